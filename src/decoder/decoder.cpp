// Placeholder translation unit of the decoder module until its sources land.
