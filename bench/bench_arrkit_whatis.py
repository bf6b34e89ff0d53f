"""numpy_whatis against the same sniffing logic written in plain Python.

Both sides take their unique values and missing masks from the same module
functions; the difference is the classification scan over the unique values.
"""
import datetime
import numbers
import warnings

import numpy as np

from run import timed
from tabrix.utils import arrkit

CLASSES = ["missing", "char_str", "date_str", "date_datetime", "int_str", "float_str",
           "float_num", "float_int_num", "int_num", "boolean", "Unknown"]


def _isint(value):
    try:
        int(value)
        return True
    except ValueError:
        return False


def _isfloat(value):
    try:
        float(value)
        return True
    except (ValueError, TypeError):
        return False


def plain_whatis(X, missing_values_reference_list=None, unique=None):
    """The sniffer's steps in Python; returns (markers, class, class counts)."""
    X = arrkit.numpy_flatten_column(X)
    markers = [] if missing_values_reference_list is None else list(missing_values_reference_list)
    if X.dtype == "float32" or X.dtype == "float16":
        X = X.astype(float)
    if markers:
        mask, _, exist = arrkit.numpy_compute_missing_indicator(X, markers)
        X_non_missing = X[~mask]
        XX, counts = unique or arrkit.get_unique_values(X_non_missing, return_counts=True)
    else:
        exist, X_non_missing = [], X
        XX, counts = unique or arrkit.get_unique_values(X, [np.nan], return_counts=True)
    dtype_str = "missing" if X_non_missing.shape[0] == 0 else "Unknown"
    cnt = dict.fromkeys(CLASSES, 0)
    cnt["missing"] = X.shape[0] - X_non_missing.shape[0]
    found = "missing"
    nonmissing = int_str = float_str = string = False
    start, weird = [], []
    for i in range(len(XX)):
        elt = XX[i]
        if isinstance(elt, str):
            if nonmissing and (elt == "" or (len(elt) == 1 and not elt.isalnum())):
                weird.append(elt)
                break
            dtype_str = found = "char_str"
            if _isint(elt) and "." not in elt:
                dtype_str = found = "int_str"
                if not int_str and not float_str and string:
                    start = list(XX[:i])
                int_str = nonmissing = True
            if _isfloat(elt) and "." in elt:
                dtype_str = found = "float_str"
                if not int_str and not float_str and string:
                    start = list(XX[:i])
                float_str = nonmissing = True
            if dtype_str == "char_str":
                string = True
                if (float_str or int_str) and elt not in start:
                    start.append(elt)
        else:
            if isinstance(elt, float):
                found = "float_int_num" if elt.is_integer() else "float_num"
                dtype_str = "float_num" if dtype_str == "float_num" or not elt.is_integer() else found
                nonmissing = True
            if type(elt) is int or isinstance(elt, (np.integer, numbers.Integral)):
                dtype_str = found = "int_num"
                nonmissing = True
            if "bool" in str(type(elt)) or isinstance(elt, np.bool_):
                dtype_str = found = "boolean"
                nonmissing = True
            kind = str(type(elt)).lower()
            if "date" in kind or "time" in kind or isinstance(elt, datetime.date):
                dtype_str = found = "date_datetime"
                nonmissing = True
        cnt[found] += 1
    if float_str and int_str:
        dtype_str = "float_str"
    classes = [k for k in CLASSES if k != "missing" and cnt[k] > 0]
    start_flag = False
    if not classes:
        dtype_str1 = "missing" if cnt["missing"] > 0 else "Unknown"
    elif len(classes) == 1:
        dtype_str1 = classes[0]
    else:
        dtype_str1 = "Unknown"
        if "char_str" in classes:
            dtype_str1 = "char_str"
            if cnt["char_str"] == 1 or weird:
                if "float_str" in classes:
                    dtype_str1, start_flag = "float_str", True
                elif "int_str" in classes:
                    dtype_str1, start_flag = "int_str", True
        elif "float_str" in classes:
            dtype_str1 = "float_str"
        if "float_num" in classes:
            dtype_str1 = "float_num"
    arrkit.FCplus.is_column_string_in_datetime_format(XX[list(range(min(50, len(XX))))])
    markers_found = list(exist) + (start if start_flag else []) + weird
    return markers_found, dtype_str1, cnt


def ours(X, markers=None):
    missing, dtype_str, stats = arrkit.numpy_whatis(X, markers, return_stats_flag=True)
    return missing, dtype_str, stats["dtypes_cnt"]


def run():
    rng = np.random.default_rng(0)
    rows = 200_000
    ids = np.array(["cust_%07d" % v for v in rng.integers(0, 10**7, rows)], dtype=object)
    prices = np.array(["%d.%02d" % (a, b) for a, b in zip(rng.integers(0, 10**5, rows),
                                                         rng.integers(0, 100, rows))], dtype=object)
    # numbers first, then words: every word is taken for a missing value
    mixed = np.array([str(v) for v in rng.integers(0, 1000, 5000)] +
                     ["w%05d" % v for v in rng.integers(0, 10**5, 5000)], dtype=object)
    cases = [("text ids, 200k rows", ids, None),
             ("float texts, 200k rows", prices, None),
             ("int texts then words, 10k rows", mixed, arrkit.global_missing_values_reference_list)]
    results = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for label, column, markers in cases:
            t_ours, r_ours = timed(lambda: ours(column, markers))
            t_plain, r_plain = timed(lambda: plain_whatis(column, markers))
            assert r_ours == r_plain, (label, r_ours[:2], r_plain[:2])
            results.append(("arrkit.numpy_whatis " + label, t_ours, t_plain,
                            "whole call; same unique values both ways"))

        # The scan alone: both sides get the unique values already computed.
        unique = arrkit.get_unique_values(ids, [np.nan], return_counts=True)
        original = arrkit.get_unique_values
        arrkit.get_unique_values = lambda *args, **kwargs: unique
        try:
            t_ours, r_ours = timed(lambda: ours(ids))
        finally:
            arrkit.get_unique_values = original
        t_plain, r_plain = timed(lambda: plain_whatis(ids, unique=unique))
        assert r_ours == r_plain
        results.append(("arrkit.numpy_whatis scan, text ids", t_ours, t_plain,
                        "%d unique values, unique step excluded" % len(unique[0])))
    return results
