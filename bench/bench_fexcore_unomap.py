"""UnoMap and DuoMap against a plain numpy loop over the same columns."""
import warnings

import numpy as np

from run import timed
from tabrix.corvane.transforms import fexcore


def _plain_unary(X, fun):
    cols = []
    for j in range(X.shape[1]):
        c = fun(X[:, j])[:, None]
        c[~np.isfinite(c)] = 0
        cols.append(c)
    return np.concatenate([X] + cols, axis=1)


def _whole_array_unary(X, fun):
    S = fun(X)
    S[~np.isfinite(S)] = 0
    return np.concatenate([X, S], axis=1)


def _plain_pairs(X, fun):
    cols = []
    n = X.shape[1]
    for i in range(n):
        for j in range(i + 1, n):
            c = fun(X[:, i], X[:, j])[:, None]
            c[~np.isfinite(c)] = 0
            cols.append(c)
    return np.concatenate([X] + cols, axis=1)


def run():
    rows = []
    rng = np.random.default_rng(0)
    warnings.simplefilter("ignore", RuntimeWarning)

    X = rng.normal(size=(10_000, 1000))  # half the values negative: sqrt gives NaN to clean
    names = [f"c{i}" for i in range(X.shape[1])]
    dtypes = [X.dtype] * X.shape[1]
    uno = fexcore.UnoMap(np.sqrt, datatypes=["float"])
    t_fit, _ = timed(lambda: uno.fit(X, None, col_names=names, col_dtypes=dtypes), repeat=1)
    t_ours, r_ours = timed(lambda: uno.transform(X))
    t_plain, r_plain = timed(lambda: _plain_unary(X, np.sqrt))
    np.testing.assert_array_equal(r_ours, r_plain)
    rows.append(("fexcore.UnoMap sqrt transform (1e4 x 1000) vs column loop", t_ours, t_plain, f"fit {t_fit:.3f}s"))
    t_whole, r_whole = timed(lambda: _whole_array_unary(X, np.sqrt))
    np.testing.assert_array_equal(r_ours, r_whole)
    rows.append(("fexcore.UnoMap sqrt transform (1e4 x 1000) vs whole array", t_ours, t_whole, ""))

    X_narrow = rng.normal(size=(1_000_000, 5))
    narrow_names = [f"c{i}" for i in range(5)]
    uno_narrow = fexcore.UnoMap(np.sqrt, datatypes=["float"])
    uno_narrow.fit(X_narrow, None, col_names=narrow_names, col_dtypes=[X_narrow.dtype] * 5)
    t_ours3, r_ours3 = timed(lambda: uno_narrow.transform(X_narrow))
    t_whole3, r_whole3 = timed(lambda: _whole_array_unary(X_narrow, np.sqrt))
    np.testing.assert_array_equal(r_ours3, r_whole3)
    rows.append(("fexcore.UnoMap sqrt transform (1e6 x 5) vs whole array", t_ours3, t_whole3, ""))

    X2 = rng.normal(size=(10_000, 100))
    names2 = [f"c{i}" for i in range(X2.shape[1])]
    duo = fexcore.DuoMap(np.multiply, "product", ["float"], None, ["float"], None)
    t_fit2, _ = timed(lambda: duo.fit(X2, None, col_names=names2, col_dtypes=[X2.dtype] * 100), repeat=1)
    t_ours2, r_ours2 = timed(lambda: duo.transform(X2))
    t_plain2, r_plain2 = timed(lambda: _plain_pairs(X2, np.multiply))
    np.testing.assert_array_equal(r_ours2, r_plain2)
    rows.append(("fexcore.DuoMap product transform (1e4 x 100, 4950 pairs)", t_ours2, t_plain2,
                 f"fit {t_fit2:.3f}s"))
    return rows
