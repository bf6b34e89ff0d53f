"""Data handling of the pipeline library."""
