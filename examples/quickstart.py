"""Quick start: probe the columns of a data set that ships with scikit-learn, then
generate and select new features from them (examples/feature_generation.py)."""
import pandas as pd
from sklearn.datasets import load_diabetes

import feature_generation
from tabrix.utils import colprobe as FC
from tabrix.utils.tablekit import TableKit

PROBES = [
    "is_positive",
    "is_non_negative",
    "is_categorical",
    "is_categorical_mult_cats",
    "is_lt80pc_unique_int",
    "is_constant",
]


def main():
    frame = load_diabetes(as_frame=True).frame
    print(f"all columns numeric: {TableKit.all_feats_numeric(frame)}")
    table = pd.DataFrame(
        {name: [bool(getattr(FC, name)(frame[col])) for col in frame.columns] for name in PROBES},
        index=frame.columns,
    )
    print(table.to_string())
    print()
    feature_generation.main()


if __name__ == "__main__":
    main()
