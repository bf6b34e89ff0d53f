"""Support package: estimators of other libraries as the package uses them."""
