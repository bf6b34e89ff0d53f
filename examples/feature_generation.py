"""Automated feature generation on the numeric columns of the raw frame.

Builds transforms by name from the registry, fits each one on the current columns
(names, dtypes and JSON descriptions travel along), appends the new columns, then
keeps the original columns plus the best new ones with SelA and prints their names.
"""
import json

import numpy as np

from tabrix.corvane.transforms.fexcore import SelA, TransformBase

NAMES = ["sqrt", "log", "square", "product", "groupbymean", "stdscaler", "binning", "pca"]


class SearchGraph:
    """What the engine hands the transforms: a cap per transform and a shared constraint cache."""

    def __init__(self, cap=None):
        self.max_feature_generate_one_node = cap
        self.multiprocessing = False
        self.cache = {}

    def fcache_contains_key(self, fc, col):
        return (fc, col) in self.cache

    def does_col_satisfy_fc(self, fc, col):
        return self.cache[(fc, col)]

    def add_to_fc_cache(self, fc, col, result):
        self.cache[(fc, col)] = result


def column_dtypes(X, names):
    dtypes = [X.dtype] * X.shape[1]
    # "sex" holds two codes: an integer key that the group-by transforms can group on.
    dtypes[names.index("sex")] = np.dtype("int64")
    return dtypes


def main(X, y, names):
    original = X.shape[1]
    names = list(names)
    dtypes = column_dtypes(X, names)
    jsons = None
    graph = SearchGraph(cap=5)

    for name in NAMES:
        transform = TransformBase.GetTransformObj(name, graph)
        transform.fit(X, y, names, dtypes, jsons)
        jsons = transform.col_as_json_objects_
        X = transform.transform(X)
        names = names + transform.new_column_names_
        dtypes = dtypes + transform.new_column_dtypes_
        jsons = jsons + transform.new_column_as_json_objects_
        print(f"{name:>12}: +{len(transform.new_column_names_)} columns")

    selector = SelA(list(range(original)), 8, "regression").fit(X, y)
    kept = selector.transform(X)
    chosen = [names[i] for i in selector.cols_to_keep_final_ if i >= original]
    print(f"\n{X.shape[1]} columns after generation; SelA keeps {kept.shape[1]}, the new ones being:")
    for column in chosen:
        print(f"  {column}")
    print("\nhow the first kept new column was made:")
    print(json.dumps(jsons[names.index(chosen[0])], indent=2))
