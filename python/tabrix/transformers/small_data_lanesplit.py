"""Support module: SmallDataLaneSplit, a LaneSplit driven by one column function.

Each listed column is handed to the function as a one-dimensional array; the
function's result is appended as a new last column, so the source columns keep
their positions until the optional deletion at the end of `transform`.

A caller that runs several of these transformers in a row over one object
array (the date aggregations) opens a `_ColumnChain`: inside it the steps write
their new columns into one private buffer instead of copying the growing array
at every step, and a column is prepared (parsed) once for all the steps.
"""
import contextvars
import numbers
import operator

import numpy as np
import pandas as pd

from tabrix.transformers.lanesplit import LaneSplit


def _as_objects(values):
    """`values` as an object array; date-times stay date-time objects, not numpy's integer form."""
    if isinstance(values, np.ndarray) and values.dtype.kind in "mM":
        framed = pd.DataFrame(values) if values.ndim == 2 else pd.Series(values)
        return framed.astype(object).to_numpy()
    return np.asarray(values, dtype=object)


def _as_column(result, dtype):
    """The function's result as a one-dimensional array fit to join an array of `dtype`."""
    return _as_objects(result) if dtype == object else np.asarray(result)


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
    if dtype == object:
        X, column = _as_objects(X), _as_column(result, dtype)
    Y = np.empty((X.shape[0], X.shape[1] + 1), dtype=dtype)
    Y[:, :-1] = X
    Y[:, -1] = column
    return Y


class _ColumnChain:
    """Context manager: the steps run inside it share one buffer and one preparation per column.

    `extra_columns` is the number of columns the steps are expected to append;
    `prepare` turns a raw column into what the column functions are handed (it
    must be a function the column functions give the same results on, such as
    the parsing they start with). Only the steps see the buffer's growing views;
    `release` gives the caller the finished array without room to spare. An
    array the chain did not hand out is copied in, never written to.
    """

    _active = contextvars.ContextVar("tabrix_column_chain", default=None)

    def __init__(self, extra_columns, prepare):
        self.extra_columns = extra_columns
        self.prepare = prepare
        self._buffer = None
        self._view = None  # the last array handed out; only it may grow in place
        self._width = 0
        self._prepared = {}
        self._token = None

    def __enter__(self):
        self._token = self._active.set(self)
        return self

    def __exit__(self, *exc):
        self._active.reset(self._token)
        self._buffer = self._view = None
        self._prepared = {}
        return False

    @classmethod
    def current(cls):
        return cls._active.get()

    def takes(self, X):
        return X is self._view or (type(X) is np.ndarray and X.ndim == 2 and X.dtype == object)

    def column(self, X, column_ref):
        """The prepared column at `column_ref` of X, which the chain holds."""
        if X is not self._view:
            self._adopt(X)
        try:
            position = operator.index(column_ref)
        except TypeError:
            return self.prepare(X[:, column_ref])
        if position < 0:
            position += self._width
        if not 0 <= position < self._width:
            return self.prepare(X[:, column_ref])  # out of range: numpy says so
        if position not in self._prepared:
            self._prepared[position] = self.prepare(X[:, position])
        return self._prepared[position]

    def append(self, result):
        if type(result) is np.ndarray and result.dtype.kind not in "mMO":
            column = result  # boxed as it is written, into the same objects as outside a chain
        else:
            column = _as_column(result, np.dtype(object))
        if column.ndim != 1 or column.shape[0] != self._buffer.shape[0]:
            return _append_column(self._view, result)  # the same refusal as outside a chain
        if self._width == self._buffer.shape[1]:
            self._adopt(self._view, grow=True)
        self._buffer[:, self._width] = column
        self._width += 1
        whole = self._width == self._buffer.shape[1]
        self._view = self._buffer if whole else self._buffer[:, :self._width]
        return self._view

    def release(self, X):
        """X as the caller may keep it: a buffer view with room to spare becomes a compact copy."""
        if X is self._view and X is not self._buffer:
            return X.copy()
        return X

    def _adopt(self, X, grow=False):
        rows, width = X.shape
        extra = max(self.extra_columns, 1) if not grow else max(width, 1)
        # Column-major: each new column is written, and later copied, in one sequential run.
        buffer = np.empty((rows, width + extra), dtype=object, order="F")
        buffer[:, :width] = X
        if not grow:
            self._prepared = {}
        self._buffer, self._width = buffer, width
        self._view = buffer[:, :width]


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
            return _append_column(X, self.function(X, column_ref))
        chain = _ColumnChain.current()
        if chain is not None and chain.takes(X):
            return chain.append(self.function(chain.column(X, column_ref)))
        return _append_column(X, self.function(X[:, column_ref]))

    def is_colref_valid(self, X, column_ref):
        if isinstance(column_ref, bool) or not isinstance(column_ref, numbers.Integral):
            return False
        X = np.asarray(X)
        return X.ndim == 2 and -X.shape[1] <= column_ref < X.shape[1]

    def perform_delete(self, X, column_ref):
        return np.delete(X, list(column_ref), axis=1)
