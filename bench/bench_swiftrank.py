"""SwiftRank.transform against scikit-learn's OrdinalEncoder.transform on object columns."""
import numpy as np
from sklearn.preprocessing import OrdinalEncoder

from run import timed
from tabrix.sklearn.swiftrank import SwiftRank

N = 1_000_000


def make_frame(categories, text_length, fresh, n=N, columns=3, seed=11):
    """Object columns drawn from `categories` texts per column. fresh: every
    cell its own str object (as a parser gives); else cells share the
    category objects."""
    rng = np.random.default_rng(seed)
    out = np.empty((n, columns), dtype=object)
    for j in range(columns):
        pool = np.array([f"c{j}_{k:0{text_length}d}" for k in range(categories)], dtype=object)
        picks = pool[rng.integers(0, categories, size=n)]
        out[:, j] = [text.encode().decode() for text in picks] if fresh else picks
    return out


SHAPES = [
    ("300 short categories, shared objects", 300, 4, False),
    ("300 short categories, fresh objects", 300, 4, True),
    ("50,000 long categories, fresh objects", 50_000, 40, True),
]


def run():
    rows = []
    for label, categories, text_length, fresh in SHAPES:
        X = make_frame(categories, text_length, fresh)
        ours = SwiftRank().fit(X)
        plain = OrdinalEncoder().fit(X)
        ours_t, ours_out = timed(lambda: ours.transform(X))
        plain_t, plain_out = timed(lambda: plain.transform(X), repeat=2)
        np.testing.assert_array_equal(ours_out, plain_out)
        rows.append(("SwiftRank.transform vs OrdinalEncoder", ours_t, plain_t, f"{N:.0e}x3, {label}"))
    return rows
