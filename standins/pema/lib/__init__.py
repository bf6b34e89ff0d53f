"""Operators and utilities that ``pema`` ships for other libraries."""
