"""Test-time stand-in for the pipeline library's fairness-aware splitter: a
stratified train/test split whose strata also keep the share of favorable
labels within each protected group. Not shipped.
"""
import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split


def _is_range(value):
    return isinstance(value, (list, tuple)) and len(value) == 2


def _matches(values, allowed):
    """Boolean mask: the entry equals one of `allowed` or lies in one of its [low, high] ranges."""
    values = pd.Series(np.asarray(values).ravel())
    mask = np.zeros(len(values), dtype=bool)
    for item in allowed:
        if _is_range(item):
            mask |= values.between(item[0], item[1]).to_numpy()
        else:
            mask |= (values == item).to_numpy()
    return mask


def _column(X, feature):
    if isinstance(X, pd.DataFrame):
        return X[feature]
    return np.asarray(X)[:, feature]


def fair_stratified_train_test_split(
    X, y, *arrays, favorable_labels, protected_attributes, test_size=0.25, random_state=None
):
    """Split like scikit-learn's train_test_split, stratified on whether the label
    is favorable crossed with whether the row is in each protected attribute's
    reference group.

    `favorable_labels` holds label values or [low, high] ranges;
    `protected_attributes` holds dicts with "feature" (a column name, or a
    position for arrays) and "reference_group" (values or ranges). Errors of the
    split, such as a stratum with a single row, are scikit-learn's own.
    """
    strata = _matches(y, favorable_labels).astype(np.int64)
    for bit, attribute in enumerate(protected_attributes, start=1):
        in_reference = _matches(_column(X, attribute["feature"]), attribute["reference_group"])
        strata |= in_reference.astype(np.int64) << bit
    return train_test_split(
        X, y, *arrays, test_size=test_size, random_state=random_state, shuffle=True, stratify=strata
    )
