// Placeholder translation unit of the ai module until its sources land.
