"""remove_outliers against the same fences and masking written in plain pandas."""
import numpy as np
import pandas as pd

from run import timed
from tabrix.utils import tametails

LEVELS = [0.125, 0.25, 0.5, 0.75, 0.875]


def make_frame(rows, cols, seed=5):
    """Heavy-tailed floats, with every fourth column integer and a few NaN."""
    rng = np.random.default_rng(seed)
    data = {}
    for j in range(cols):
        if j % 4 == 3:
            data[f"c{j}"] = rng.integers(-1000, 1000, rows) ** 3 // 1000
        else:
            column = rng.standard_t(3, rows) * (j + 1)
            column[rng.integers(0, rows, rows // 100)] = np.nan
            data[f"c{j}"] = column
    return pd.DataFrame(data)


def plain_fences(df):
    q125, q1, q2, q3, q875 = (row for _, row in df.quantile(LEVELS).iterrows())
    iqr = q3 - q1
    skew = (((q3 - q2) - (q2 - q1)) / iqr + ((q875 - q2) - (q2 - q125)) / (q875 - q125)) / 2
    positive = skew >= 0
    lower = q1 - 1.5 * np.exp(skew.where(positive, 0) * -3.5 + skew.where(~positive, 0) * -4) * iqr
    upper = q3 + 1.5 * np.exp(skew.where(positive, 0) * 4 + skew.where(~positive, 0) * 3.5) * iqr
    return lower, upper


def plain_replace(df):
    lower, upper = plain_fences(df)
    return df.mask((df < lower) | (df > upper))


def plain_remove(df):
    lower, upper = plain_fences(df)
    return df[~((df < lower) | (df > upper)).any(axis=1)]


def run():
    rows = []
    for n_rows, n_cols in [(1_000_000, 20), (100_000, 200)]:
        df = make_frame(n_rows, n_cols)
        columns = list(df.columns)
        note = f"{n_rows:.0e} x {n_cols}, 1 in 4 columns integer"
        for mode, plain in [("replace", plain_replace), ("remove", plain_remove)]:
            replace = mode == "replace"
            # remove_outliers changes its argument: each timed call gets its own copy, made untimed.
            copies = iter([df.copy() for _ in range(3)])
            ours_t, ours = timed(lambda: tametails.remove_outliers(next(copies), columns, replace_with_nan=replace))
            plain_t, expected = timed(lambda: plain(df))
            pd.testing.assert_frame_equal(ours, expected, check_dtype=False)
            rows.append((f"remove_outliers {mode} vs pandas", ours_t, plain_t, note))
    return rows
