"""Support module: UnseenFill, which replaces values not seen in fitting."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from tabrix.utils import arrkit


class UnseenFill(BaseEstimator, TransformerMixin):
    """Replaces, per numeric column, every value not seen during `fit` by `filling_values`.

    `fit` sets `known_values_list`, one ascending list of the values of each
    column (NaN among them when the column held one). Set it to one flat list
    to give every column the same known values; empty or None replaces nothing.
    """

    def __init__(self, filling_values=np.nan):
        self.filling_values = filling_values

    def fit(self, X, y=None):
        X = np.asarray(X, dtype=np.float64)
        if X.ndim != 2 or X.shape[0] == 0:
            raise ValueError("UnseenFill is fitted on a two-dimensional array with at least one row")
        self.known_values_list = [np.unique(X[:, j]).tolist() for j in range(X.shape[1])]
        self.n_features_in_ = X.shape[1]
        return self

    def transform(self, X):
        X = np.asarray(X, dtype=np.float64)
        known = self.known_values_list
        if known and isinstance(known[0], list) and (X.ndim != 2 or X.shape[1] != len(known)):
            raise ValueError(f"UnseenFill was fitted on {len(known)} columns, got an array of shape {X.shape}")
        Y = arrkit.numpy_replace_values(X, self.filling_values, known, invert_flag=True)
        return np.asarray(Y, dtype=np.float64)
