"""NumParse.transform against a plain float() loop with the missing-marker test."""
import numpy as np

from run import timed
from tabrix.transformers.exportable import NumParse
from tabrix.utils.arrkit import global_missing_values_reference_list as MARKERS

N = 1_000_000


def make_texts(kind, n=N, seed=5):
    rng = np.random.default_rng(seed)
    if kind == "short":
        texts = [f"{v:.1f}" for v in rng.integers(0, 1000, size=n) / 10]
    else:
        texts = [repr(v) for v in rng.normal(scale=1e6, size=n)]
    X = np.array(texts, dtype=object)
    X[rng.random(n) < 0.03] = "?"
    X[rng.random(n) < 0.02] = "n/a"
    return X.reshape(-1, 1)


def plain(X, markers=MARKERS):
    Y = X.copy().astype(object)
    for i, value in enumerate(X[:, 0]):
        if value in markers:
            Y[i, 0] = np.nan
            continue
        try:
            Y[i, 0] = float(value)
        except (ValueError, TypeError):
            Y[i, 0] = np.nan
    return Y


def run():
    rows = []
    for kind, label in [("short", "short texts like 12.3"), ("long", "long texts like -1234567.891011121")]:
        X = make_texts(kind)
        t = NumParse(["float_str"])
        ours_t, ours = timed(lambda: t.transform(X))
        plain_t, expected = timed(lambda: plain(X), repeat=1)
        np.testing.assert_array_equal(ours.astype(float), expected.astype(float))
        rows.append(("NumParse.transform vs float() loop", ours_t, plain_t, f"{N:.0e} {label}, 5% missing/junk"))
    return rows
