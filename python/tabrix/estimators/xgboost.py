"""Support module: the package's XGBoost classifier, the xgboost library's own.

Without the xgboost library this module still imports, and defines no
classifier: the operator of tabrix.pema.xgboost reports the missing library
when it is constructed.
"""
try:
    import xgboost as _xgboost
except ImportError:
    _xgboost = None

if _xgboost is not None:

    class XGBClassifier(_xgboost.XGBClassifier):
        """Gradient boosted decision trees classifier (xgboost's scikit-learn estimator)."""
