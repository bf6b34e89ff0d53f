"""Label codes and frequency encoding against the plain numpy / pandas way."""
import numpy as np
import pandas as pd

from run import timed
from tabrix.corvane.transforms import fexaddons as F


def _plain_label_map(values):
    label_map = {}
    for x in values:
        if x not in label_map:
            label_map[x] = len(label_map)
    return label_map


def run():
    rng = np.random.default_rng(0)
    words = np.array([f"cat{k}" for k in range(50)], dtype=object)
    column = words[rng.integers(0, 50, 500_000)]
    label_map = _plain_label_map(column[:1000])
    del label_map["cat7"]  # some values unseen

    rows = []

    t_ours, r_ours = timed(lambda: F.StringLabeler.get_label_map(column))
    t_plain, r_plain = timed(lambda: _plain_label_map(column))
    assert r_ours == r_plain
    rows.append(("fexaddons.get_label_map (5e5 text)", t_ours, t_plain, "Python dict loop"))

    def plain_labels():
        return np.vectorize(lambda x: label_map[x] if x in label_map else -1)(column)

    t_ours, r_ours = timed(lambda: F.StringLabeler.get_labels(column, label_map))
    t_plain, r_plain = timed(plain_labels)
    assert r_ours.dtype == r_plain.dtype and np.array_equal(r_ours, r_plain)
    rows.append(("fexaddons.get_labels (5e5 text)", t_ours, t_plain, "numpy.vectorize"))

    keys = rng.integers(0, 1000, size=(500_000, 1)).astype(float)

    def ours_freq():
        return F.Frequency().fit(keys).transform(keys)

    def plain_freq():
        s = pd.Series(keys[:, 0])
        return s.map(s.value_counts())

    t_ours, r_ours = timed(ours_freq)
    t_plain, r_plain = timed(plain_freq)
    assert np.array_equal(r_ours.to_numpy(), r_plain.to_numpy())
    rows.append(("fexaddons.Frequency fit+transform (5e5)", t_ours, t_plain, "pandas value_counts + map"))
    return rows
