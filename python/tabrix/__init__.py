"""Data preparation and automated feature engineering for tabular machine learning."""
