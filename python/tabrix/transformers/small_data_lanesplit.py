"""Support module: SmallDataLaneSplit, a LaneSplit driven by one column function.

Each listed column is handed to the function as a one-dimensional array; the
function's result is appended as a new last column, so the source columns keep
their positions until the optional deletion at the end of `transform`.
"""
import numbers

import numpy as np

from tabrix.transformers.lanesplit import LaneSplit


def _as_column(result, dtype):
    """The function's result as a one-dimensional array fit to join an array of `dtype`."""
    if dtype == object:
        # Date-times stay date-time objects instead of numpy's integer form.
        return np.asarray(result, dtype=object)
    return np.asarray(result)


def _append_column(X, result):
    column = _as_column(result, X.dtype)
    if column.ndim != 1 or column.shape[0] != X.shape[0]:
        raise ValueError(
            f"The column function returned {column.shape[0] if column.ndim else 'a scalar'} values "
            f"for {X.shape[0]} rows")
    try:
        dtype = np.result_type(X.dtype, column.dtype)
    except TypeError:  # no common numeric type (date-times beside numbers, for instance)
        dtype = np.dtype(object)
    if dtype == object and column.dtype != object:
        column = _as_column(result, dtype)
    Y = np.empty((X.shape[0], X.shape[1] + 1), dtype=dtype)
    Y[:, :-1] = X
    Y[:, -1] = column
    return Y


class SmallDataLaneSplit(LaneSplit):
    """LaneSplit whose step applies `function` to one column and appends the result.

    Args:
        function: callable taking one column (a one-dimensional numpy array) and
            returning one value per row; with `pass_x_and_col_ref_only` it takes
            the whole array and the column reference instead.
        cols_to_be_transformed: the column positions to transform, in order.
        pass_x_and_col_ref_only: hand the function the array and the reference.
        delete_source_columns: remove the listed columns after all steps.
    """

    def __init__(self, function, cols_to_be_transformed, pass_x_and_col_ref_only=False,
                 delete_source_columns=False):
        super().__init__(cols_to_be_transformed, pass_x_and_col_ref_only, delete_source_columns)
        self.function = function

    def perform_transformation(self, X, column_ref):
        if self.pass_x_and_col_ref_only:
            result = self.function(X, column_ref)
        else:
            result = self.function(X[:, column_ref])
        return _append_column(X, result)

    def is_colref_valid(self, X, column_ref):
        if isinstance(column_ref, bool) or not isinstance(column_ref, numbers.Integral):
            return False
        X = np.asarray(X)
        return X.ndim == 2 and -X.shape[1] <= column_ref < X.shape[1]

    def perform_delete(self, X, column_ref):
        return np.delete(X, list(column_ref), axis=1)
