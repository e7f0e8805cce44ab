// Placeholder translation unit of the photo library until its sources land.
