"""compress_str_column (hash mode) against a Python hashlib loop.

Where the time goes (perf, 2e5 texts of 20 characters, 45-50 ns per row in
this table; the 1e6 row splits the same way at 55-60 ns): about 47% making
the 128-bit ints (30% the kernel's page faults on the allocator's fresh pages,
17% allocation and digits), 24% freeing the previous call's result (inside the
timing, as for the plain loop), 13% the pass over the str objects (bound by
memory: each row's object is read for the first time), 13% the MD5 kernel
(48 lanes at once), 3% the rest. The plain loop pays the same int and memory
costs; measured 16-19x on the 2e5 row and 14-18x on the 1e6 row, as the
machine's load moves the plain loop's time.
"""
import hashlib

import numpy as np

from run import timed
from tabrix.utils import arrkit

N = 1_000_000


def make_column(n=N, seed=5):
    rng = np.random.default_rng(seed)
    texts = np.array([f"customer {i} of segment {i % 97}" for i in rng.integers(0, 10**9, size=n)], dtype=object)
    texts[rng.random(n) < 0.02] = "?"
    return texts


def plain_hash_column(X, misslist):
    out = []
    for value in X:
        t = str(value)
        if t in misslist:
            out.append(np.nan)
        else:
            out.append(int(hashlib.md5(t.encode(), usedforsecurity=False).hexdigest(), 16))
    return np.array(out)


def twenty_char_column(n=200_000, seed=6):
    rng = np.random.default_rng(seed)
    letters = np.array(list("abcdefghijklmnopqrstuvwxyz0123456789 "))
    return np.array(["".join(row) for row in letters[rng.integers(0, len(letters), size=(n, 20))]], dtype=object)


def long_text_column(n=100_000, seed=7):
    rng = np.random.default_rng(seed)
    letters = np.array(list("abcdefghijklmnopqrstuvwxyz0123456789 "))
    rows = letters[rng.integers(0, len(letters), size=(n, 120))]
    return np.array(["".join(row[:size]) for row, size in zip(rows, rng.integers(60, 121, size=n))], dtype=object)


def run():
    rows = []
    for X, note in [(make_column(), f"{N:.0e} texts, 2% missing"), (twenty_char_column(), "2e5 texts of 20 characters"),
                    (long_text_column(), "1e5 texts of 60-120 characters")]:
        ours_t, ours = timed(lambda: arrkit.compress_str_column(X, ["?"], "hash"))
        plain_t, plain = timed(lambda: plain_hash_column(X, ["?"]))
        assert ours.dtype == plain.dtype == object
        missing = np.array([isinstance(v, float) for v in plain])
        assert all(isinstance(v, float) for v in ours[missing])
        assert list(ours[~missing]) == list(plain[~missing])
        rows.append(("compress_str_column hash vs hashlib loop", ours_t, plain_t, note))
    return rows
