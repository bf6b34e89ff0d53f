"""GapFill (missing-value replacement of the exportable namespace) against the pandas way."""
import numpy as np
import pandas as pd

from run import timed
from tabrix.transformers.exportable import GapFill


def pandas_gapfill(X, markers, fill):
    frame = pd.DataFrame(X)
    values = [m for m in markers if not pd.isna(m)]
    mask = frame.isin(values)
    if len(values) < len(markers):
        mask |= frame.isna()
    return frame.mask(mask, fill).to_numpy(dtype=object)


def same(a, b):
    nulls = pd.isna(a)
    np.testing.assert_array_equal(nulls, pd.isna(b))
    assert (a[~nulls] == b[~nulls]).all()


def text_table(rows, seed=1):
    pool = np.array(["red", "green", "?", "", "-", "blue", None, "sky blue and grey", np.nan, "7"], dtype=object)
    return pool[np.random.default_rng(seed).integers(0, len(pool), size=(rows, 4))]


def long_distinct_table(rows, seed=5):
    """Notes of some sixty characters, nearly every cell its own text; a few markers."""
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, 10**9, size=(rows, 4))
    X = np.array([f"patient reported item {c} after the follow-up visit, see chart" for c in codes.ravel()],
                 dtype=object).reshape(rows, 4)
    X[::13, 0] = "?"
    X[::17, 3] = None
    return X


def number_table(rows, seed=2):
    X = np.random.default_rng(seed).normal(size=(rows, 4))
    X[::7, 1] = -999.0
    X[::11, 2] = np.nan
    return X


def run():
    rows = []
    for label, X, markers, fill in [
        ("short texts, shared markers", text_table(250_000), ["?", "", "-", np.nan], np.nan),
        ("long distinct texts, shared markers", long_distinct_table(100_000), ["?", "", "-", np.nan], "gap"),
        ("floats, -999 and NaN", number_table(250_000), [-999.0, np.nan], 0.0),
        ("floats, one marker", number_table(250_000), [-999.0], np.nan),
    ]:
        step = GapFill(markers, fill).fit(X)
        ours_t, ours = timed(lambda: step.transform(X))
        plain_t, plain = timed(lambda: pandas_gapfill(X, markers, fill))
        same(ours, plain)
        rows.append(("GapFill vs DataFrame.mask(isin)", ours_t, plain_t, f"{X.shape[0]}x{X.shape[1]} {label}"))
    return rows
