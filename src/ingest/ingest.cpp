// Placeholder translation unit of the ingest module until its sources land.
