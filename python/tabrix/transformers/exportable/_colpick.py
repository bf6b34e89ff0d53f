"""Support module: ColPick, the numpy column selector."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin


class ColPick(BaseEstimator, TransformerMixin):
    """Keeps the columns at the positions `columns`, in that order (negative
    positions count from the end); empty or None keeps every column."""

    def __init__(self, columns=None):
        self.columns = columns

    def fit(self, X, y=None):
        self.n_features_in_ = np.asarray(X).shape[1]
        return self

    def transform(self, X):
        X = np.asarray(X)
        if not self.columns:
            return X
        return X[:, list(self.columns)]
