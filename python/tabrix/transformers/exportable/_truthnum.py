"""Support module: truthnum, which turns booleans and boolean texts into floats."""
import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin

from tabrix.utils import arrkit

_WORDS = {"true": 1.0, "false": 0.0}


def _as_float(value):
    if isinstance(value, (bool, np.bool_)):
        return float(value)
    if isinstance(value, str):
        word = value.strip().lower()
        if word in _WORDS:
            return _WORDS[word]
        if value in arrkit.global_missing_values_reference_list:
            return np.nan
    if value is None or (not isinstance(value, str) and pd.isna(value)):
        return np.nan
    try:
        return float(value)
    except (TypeError, ValueError):
        return np.nan


class truthnum(BaseEstimator, TransformerMixin):
    """Turns booleans into floats (True 1.0, False 0.0).

    A boolean array becomes float64. In object and text arrays the words
    "True" and "False" (any case, blanks around) count as booleans, number
    texts as their values, and missing values and other texts become NaN.
    Other arrays, and every input when `activate_flag` is false, pass through.
    """

    def __init__(self, activate_flag=True):
        self.activate_flag = activate_flag

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        if not self.activate_flag:
            return X
        X = np.asarray(X)
        if X.dtype == bool:
            return X.astype(np.float64)
        if X.dtype.kind in "OUS":
            return np.vectorize(_as_float, otypes=[np.float64])(X) if X.size else X.astype(np.float64)
        return X
