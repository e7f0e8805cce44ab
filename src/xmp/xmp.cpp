// Placeholder translation unit of the xmp module until its sources land.
