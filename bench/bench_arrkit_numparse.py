"""numpy_numparse against a Python float() loop and pandas.to_numeric."""
import numpy as np
import pandas as pd

from run import timed
from tabrix.utils import arrkit

N = 1_000_000


def make_column(n=N, seed=7):
    rng = np.random.default_rng(seed)
    values = rng.normal(scale=1e4, size=n)
    texts = np.array([repr(v) for v in values], dtype=object)
    texts[rng.random(n) < 0.05] = "n/a"
    return texts


SHORT_POOL = ["1.5", "abc", "?", "2e3", " 7 ", "-0.25", "nan", "1_000", "x1"]


def short_pool_column(n=N, seed=3):
    """Short texts drawn from a small pool: the same few objects again and again."""
    rng = np.random.default_rng(seed)
    return np.array(SHORT_POOL, dtype=object)[rng.integers(0, len(SHORT_POOL), size=n)]


def plain_float_loop(X, markers=()):
    out = np.empty(X.shape[0])
    for i, value in enumerate(X):
        if value in markers:
            out[i] = np.nan
            continue
        try:
            out[i] = float(value)
        except (ValueError, TypeError):
            out[i] = np.nan
    return out


def run():
    X = make_column()
    ours_t, ours = timed(lambda: arrkit.numpy_numparse(X))
    loop_t, loop = timed(lambda: plain_float_loop(X), repeat=1)
    pandas_t, by_pandas = timed(lambda: pd.to_numeric(X, errors="coerce"))
    np.testing.assert_array_equal(ours, loop)
    np.testing.assert_allclose(ours, by_pandas, rtol=1e-15)  # pandas' parser may round the last bit
    note = f"{N:.0e} float texts, 5% junk"
    S = short_pool_column()
    short_t, short = timed(lambda: arrkit.numpy_numparse(S, ["?"]))
    short_loop_t, short_loop = timed(lambda: plain_float_loop(S, ["?"]), repeat=1)
    np.testing.assert_array_equal(short, short_loop)
    return [
        ("numpy_numparse vs float() loop", ours_t, loop_t, note),
        ("numpy_numparse vs pandas.to_numeric", ours_t, pandas_t, note),
        ("numpy_numparse vs marker test + float() loop", short_t, short_loop_t, f"{N:.0e} short texts from a pool of 9"),
    ]
