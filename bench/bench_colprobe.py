"""Column probes against the same questions asked with numpy directly."""
import numpy as np
import pandas as pd

from run import timed
from tabrix.utils import colprobe as FC


def run():
    rng = np.random.default_rng(0)
    columns = [pd.Series(rng.integers(0, k, 100_000)) for k in (2, 15, 5000)]

    def ours():
        return [FC.is_categorical(c) for c in columns]

    def plain():
        out = []
        for c in columns:
            u = len(np.unique(c))
            out.append((u < 20 and u / len(c) < 0.1) or u == 2)
        return out

    t_ours, r_ours = timed(ours)
    t_plain, r_plain = timed(plain)
    assert r_ours == r_plain
    return [("colprobe.is_categorical x3 (1e5 rows)", t_ours, t_plain, "numpy.unique dominates")]
