"""Registry-driven feature generation against the same work in plain numpy / pandas.

Every unary registry name is built with TransformBase.GetTransformObj, fitted on 200
columns (eligibility through the shared constraint cache of a search graph) and applied;
the plain way tests the same column conditions once per column, applies the same
function, zeroes NaN/inf and joins the columns. One row per transform, then the total,
then two estimator-backed names on a smaller slice.
"""
import pathlib
import sys
import time
import warnings

import numpy as np
import pandas as pd
from scipy.special import expit
from sklearn.preprocessing import StandardScaler

from tabrix.corvane.transforms.fexcore import TransformBase

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
from feature_generation import SearchGraph  # noqa: E402  (the quick start's search graph)

ROWS, FLOATS, INTS = 5_000, 160, 40
REPEAT = 3


def make_data(seed=0):
    rng = np.random.default_rng(seed)
    cols = []
    for j in range(FLOATS):
        if j % 4 == 0:
            cols.append(np.round(rng.normal(size=ROWS)))  # few distinct values: categorical
        elif j % 4 == 1:
            cols.append(np.exp(rng.normal(size=ROWS)))  # positive
        else:
            cols.append(rng.normal(size=ROWS) * (j + 1))
    for j in range(INTS):
        high = 10 if j % 2 else ROWS * 10  # keys and near-unique ids
        cols.append(rng.integers(0, high, size=ROWS).astype(float))
    X = np.column_stack(cols)
    names = [f"f{j}" for j in range(FLOATS)] + [f"i{j}" for j in range(INTS)]
    dtypes = [np.dtype("float64")] * FLOATS + [np.dtype("int64")] * INTS
    return X, names, dtypes


# --- the plain way -----------------------------------------------------------

FLOAT_NAMES = {"float16", "float32", "float64"}
INT_NAMES = {"intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32", "int64",
             "short", "long", "longlong"}  # fmt: skip
TYPES = {"numeric": FLOAT_NAMES | INT_NAMES, "float": FLOAT_NAMES, "int": INT_NAMES}


def _distinct_share(col):
    u = len(np.unique(col))
    return u, u / len(col)


def _categorical(col):
    u, share = _distinct_share(col)
    return (u < 20 and share < 0.1) or u == 2


PREDICATES = {
    "is_not_categorical": lambda c: not _categorical(c),
    "is_non_negative": lambda c: bool(np.nanmin(c) >= 0),
    "is_positive": lambda c: bool(np.nanmin(c) > 0),
    "is_lt80pc_unique_int": lambda c: _distinct_share(c)[1] < 0.8,
}


def _frequency(col):
    s = pd.Series(col)
    return s.map(s.value_counts()).to_numpy()


PLAIN = {
    "sqrt": (np.sqrt, "numeric", ["is_non_negative", "is_not_categorical"]),
    "log": (np.log, "numeric", ["is_positive", "is_not_categorical"]),
    "round": (np.rint, "numeric", ["is_not_categorical"]),
    "square": (np.square, "numeric", ["is_not_categorical"]),
    "cbrt": (np.cbrt, "numeric", ["is_not_categorical"]),
    "tanh": (np.tanh, "float", ["is_not_categorical"]),
    "sin": (np.sin, "float", ["is_not_categorical"]),
    "cos": (np.cos, "float", ["is_not_categorical"]),
    "tan": (np.tan, "float", ["is_not_categorical"]),
    "abs": (np.absolute, "numeric", ["is_not_categorical"]),
    "sigmoid": (expit, "numeric", ["is_not_categorical"]),
    "freq": (_frequency, "int", ["is_lt80pc_unique_int"]),
    "stdscaler": (lambda c: StandardScaler().fit_transform(c[:, None])[:, 0], "numeric", ["is_not_categorical"]),
}


def plain_generate(name, X, names, dtypes, cache):
    fun, types, conditions = PLAIN[name]
    accepted = TYPES[types]
    blocks, new_names = [], []
    for j in range(X.shape[1]):
        if str(dtypes[j]) not in accepted:
            continue
        ok = True
        for cond in conditions:
            key = (cond, names[j])
            if key not in cache:
                cache[key] = PREDICATES[cond](X[:, j])
            if cache[key] is False:  # numpy false answers do not reject, as in the library
                ok = False
                break
        if not ok:
            continue
        col = fun(X[:, j])
        col = np.where(np.isfinite(col), col, 0) if col.dtype.kind == "f" else col
        blocks.append(col[:, None])
        new_names.append(f"{name}({names[j]})")
    return np.concatenate(blocks, axis=1), new_names


def tabrix_generate(name, X, names, dtypes, graph):
    t = TransformBase.GetTransformObj(name, graph)
    t.fit(X, None, names, dtypes)
    return t.transform(X, return_new_cols_only=True), t.new_column_names_


def one_pass(generate, order, X, names, dtypes, make_state):
    state, times, results = make_state(), {}, {}
    for name in order:
        start = time.perf_counter()
        results[name] = generate(name, X, names, dtypes, state)
        times[name] = time.perf_counter() - start
    return times, results


def best_of(generate, order, X, names, dtypes, make_state):
    best, results = None, None
    for _ in range(REPEAT):
        times, results = one_pass(generate, order, X, names, dtypes, make_state)
        best = times if best is None else {k: min(best[k], times[k]) for k in best}
    return best, results


def check_same(ours, plain):
    for name in plain:
        np.testing.assert_allclose(ours[name][0], plain[name][0], rtol=1e-12, atol=0, err_msg=name)
        assert ours[name][1] == plain[name][1], name


def run():
    warnings.simplefilter("ignore", RuntimeWarning)
    X, names, dtypes = make_data()
    order = TransformBase.GetAllUnaryTransformNames()
    ours_t, ours = best_of(tabrix_generate, order, X, names, dtypes, SearchGraph)
    plain_t, plain = best_of(plain_generate, order, X, names, dtypes, dict)
    check_same(ours, plain)
    shape = f"{ROWS} x {FLOATS + INTS}"
    rows = [
        (f"registry {name} fit+transform", ours_t[name], plain_t[name], f"{ours[name][0].shape[1]} new cols")
        for name in order
    ]
    rows.append(
        (f"registry all {len(order)} unary names ({shape})", sum(ours_t.values()), sum(plain_t.values()),
         f"{sum(r[0].shape[1] for r in ours.values())} new cols")
    )  # fmt: skip

    # A per-column estimator (UnoFit) on the same data.
    ours_s, ours_sr = best_of(tabrix_generate, ["stdscaler"], X, names, dtypes, SearchGraph)
    plain_s, plain_sr = best_of(plain_generate, ["stdscaler"], X, names, dtypes, dict)
    check_same(ours_sr, plain_sr)
    rows.append(("registry stdscaler (UnoFit) fit+transform", ours_s["stdscaler"], plain_s["stdscaler"],
                 f"{ours_sr['stdscaler'][0].shape[1]} fitted scalers"))  # fmt: skip
    return rows


if __name__ == "__main__":
    for row in run():
        name, ours, plain, note = row
        print(f"{name:<52} {ours:8.4f} {plain:8.4f} {plain / ours:6.2f}x  {note}")
