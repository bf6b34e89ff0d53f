"""Support module: Reorder, which permutes the columns or the rows of an array."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from tabrix.utils import arrkit


class Reorder(BaseEstimator, TransformerMixin):
    """Permutes the columns (`axis` 0 or None) or the rows (`axis` 1) of a
    two-dimensional array: entry j of `permutation_indices` is the output
    position of input column (or row) j. No permutation gives a copy."""

    def __init__(self, permutation_indices=None, axis=None):
        self.permutation_indices = permutation_indices
        self.axis = axis

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        indices = self.permutation_indices
        # arrkit truth-tests the permutation, which an array of indices cannot take.
        if isinstance(indices, np.ndarray):
            indices = indices.tolist()
        return arrkit.reorder(np.asarray(X), indices, self.axis)
