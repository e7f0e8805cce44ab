// Placeholder translation unit of the platform module until its sources land.
