"""Support module: Wringer, the string compressor whose exported graph uses custom nodes."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from tabrix.utils import arrkit

STRING_COLUMN = "char_str"


def _text_markers():
    return [m for m in arrkit.global_missing_values_reference_list if isinstance(m, str)]


class Wringer(BaseEstimator, TransformerMixin):
    """Compresses the columns that `dtypes_list` marks "char_str".

    With `compress_type` "string" every text that is neither a missing-value
    marker of its column (`misslist_list[j]`) nor alphanumeric loses its
    whitespace; with any other `compress_type` every text becomes the MD5
    digest of its UTF-8 bytes read as a number, stored as the nearest float,
    and markers become NaN. Other
    columns pass through, and so does everything when `activate_flag` is false.
    `misslist_list` None takes the shared text markers for every column.
    """

    def __init__(self, dtypes_list=None, misslist_list=None, compress_type="string", activate_flag=True):
        self.dtypes_list = dtypes_list
        self.misslist_list = misslist_list
        self.compress_type = compress_type
        self.activate_flag = activate_flag

    def _check_width(self, X):
        if X.ndim != 2:
            raise ValueError(f"Wringer expects a two-dimensional array, got {X.ndim} dimension(s)")
        for name in ("dtypes_list", "misslist_list"):
            given = getattr(self, name)
            if given is not None and len(given) != X.shape[1]:
                raise ValueError(f"{name} has {len(given)} entries for {X.shape[1]} columns")

    def fit(self, X, y=None):
        X = np.asarray(X)
        self._check_width(X)
        self.n_features_in_ = X.shape[1]
        return self

    def transform(self, X):
        X = np.asarray(X)
        self._check_width(X)
        if not self.activate_flag or self.dtypes_list is None:
            return X
        Y = X.astype(object)
        for j, dtype in enumerate(self.dtypes_list):
            if dtype != STRING_COLUMN:
                continue
            markers = _text_markers() if self.misslist_list is None else list(self.misslist_list[j])
            compressed = arrkit.compress_str_column(X[:, j].astype(object), markers, self.compress_type)
            if self.compress_type != "string":
                # Each digest as the nearest float64, the value the exported graph gives.
                compressed = np.asarray(compressed, dtype=np.float64)
            Y[:, j] = compressed
        return Y
