"""Support module: GapFill, which replaces the missing values of an array."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from tabrix.utils import arrkit


class GapFill(BaseEstimator, TransformerMixin):
    """Replaces the entries of an array that count as missing by `filling_values`.

    `missing_values` lists the values that count as missing (a null in it
    matches every kind of null); None stands for the shared markers
    "?", "", "-" and NaN. The result is a new object array of the input's shape.
    """

    def __init__(self, missing_values=None, filling_values=np.nan):
        self.missing_values = missing_values
        self.filling_values = filling_values

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        markers = self.missing_values
        if markers is None:
            markers = arrkit.global_missing_values_reference_list
        X = np.asarray(X)
        out = X.astype(object)
        if X.size and len(markers):
            # One membership pass over all the cells, in the native hash kernel.
            missing = arrkit.numpy_isin(X.reshape(-1), list(markers))
            out[np.asarray(missing, dtype=bool).reshape(X.shape)] = self.filling_values
        return out
