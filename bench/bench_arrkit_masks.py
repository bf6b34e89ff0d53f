"""numpy_isin / numpy_compute_missing_indicator against the np.vectorize way."""
import numpy as np
import pandas as pd

from run import timed
from tabrix.utils import arrkit

N = 1_000_000
MARKERS = ["?", "", "-", np.nan]


def make_column(n=N, seed=11):
    rng = np.random.default_rng(seed)
    words = np.array(["alpha", "beta", "gamma", "?", "-", "", "delta", None, np.nan, "7"], dtype=object)
    return words[rng.integers(0, len(words), size=n)]


def vectorized_isin(X, reference):
    """The membership mask written with numpy's vectorize over a set."""
    null_ref = pd.isnull(reference)
    contains = np.vectorize(lambda value, s: value in s, otypes=[bool], excluded={1})
    if np.any(null_ref):
        rest = [v for v, null in zip(np.asarray(reference), null_ref) if not null]
        if not rest:
            return pd.isnull(X)
        return pd.isnull(X) | contains(X, set(rest))
    return contains(X, set(reference))


def vectorized_indicator(X, markers):
    masks = [vectorized_isin(X, [m]) for m in markers]
    masks = [m for m in masks if m.any()]
    out = masks[0]
    for m in masks[1:]:
        out = out | m
    return out


def short_pool_column(n=N, seed=3):
    pool = ["1.5", "abc", "?", "2e3", " 7 ", "-0.25", "nan", "1_000", "x1"]
    return np.array(pool, dtype=object)[np.random.default_rng(seed).integers(0, len(pool), size=n)]


def distinct_objects_column(n=N, seed=4):
    """A thousand values, each row its own text object (as a file reader makes them)."""
    return np.array([str(v) for v in np.random.default_rng(seed).integers(0, 1000, size=n)], dtype=object)


def run():
    rows = []
    for label, column, ref in [
        ("short texts from a pool of 9", short_pool_column(), ["abc", "?", "7", "nan"]),
        ("distinct text objects, 1000 values", distinct_objects_column(), ["12", "?", "999", "5"]),
    ]:
        refs = set(ref)
        ours_t, ours = timed(lambda: arrkit.numpy_isin(column, ref))
        plain_t, plain = timed(lambda: np.vectorize(lambda v: v in refs)(column), repeat=1)
        np.testing.assert_array_equal(ours, plain)
        rows.append(("numpy_isin vs np.vectorize(v in refs)", ours_t, plain_t, f"{N:.0e} {label}, 4 values"))
    X = make_column()
    ref = ["?", "-", "beta", 7]
    ours_t, ours = timed(lambda: arrkit.numpy_isin(X, ref))
    plain_t, plain = timed(lambda: vectorized_isin(X, ref), repeat=1)
    np.testing.assert_array_equal(ours, plain)
    ind_t, ind = timed(lambda: arrkit.numpy_compute_missing_indicator(X, MARKERS)[0])
    vind_t, vind = timed(lambda: vectorized_indicator(X, MARKERS), repeat=1)
    np.testing.assert_array_equal(ind, vind)
    note = f"{N:.0e} object rows"
    return rows + [
        ("numpy_isin vs np.vectorize", ours_t, plain_t, note),
        ("numpy_compute_missing_indicator vs np.vectorize", ind_t, vind_t, note + ", 4 markers"),
    ]
