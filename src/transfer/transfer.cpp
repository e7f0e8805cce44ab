// Placeholder translation unit of the transfer module until its sources land.
