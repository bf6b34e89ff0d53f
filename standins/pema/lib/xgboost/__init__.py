"""The library's own operators around the xgboost estimators."""
