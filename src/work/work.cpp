// Placeholder translation unit of the work module until its sources land.
