# Sanitizer builds and fuzz targets (filled in by the hardening work).
