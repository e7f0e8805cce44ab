// Placeholder translation unit of the vars module until its sources land.
