"""Test-time stand-in for the pipeline library ``pema``: the operator making,
schema classes, docstrings and data schemas that tabrix's operator wrappers
use, and nothing more. Not shipped; a real installed ``pema`` takes its place.
"""
