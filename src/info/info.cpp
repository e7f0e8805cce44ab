// Placeholder translation unit of the info module until its sources land.
