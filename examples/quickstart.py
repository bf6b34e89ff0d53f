"""Quick start: one tour of a raw frame (examples/raw_frame.py). Probe its columns,
generate and select new features, turn its date and text columns into numbers, run
steps as pipeline operators, and export the fitted features to ONNX."""
import pathlib
import sys

# The pipeline library's stand-in, for the operator step; an installed library wins.
sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent / "standins"))

import pandas as pd

import dates_and_text
import export
import feature_generation
import operators
import raw_frame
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


def probe(frame, numeric):
    print(f"all columns numeric: {TableKit.all_feats_numeric(frame)}")
    table = pd.DataFrame(
        {name: [bool(getattr(FC, name)(frame[col])) for col in numeric] for name in PROBES},
        index=numeric,
    )
    print(table.to_string())


def main():
    frame, y, numeric = raw_frame.load()
    print(frame.head(3).to_string(), end="\n\n")
    print("== probes of the numeric columns")
    probe(frame, numeric)
    print("\n== generated and selected features")
    feature_generation.main(frame[numeric].to_numpy(), y, numeric)
    print("\n== date and text features")
    dates_and_text.main(frame)
    print("\n== the steps as pipeline operators")
    operators.main(frame, y, numeric)
    print("\n== the fitted features exported to ONNX")
    export.main(frame[numeric].to_numpy(), y, numeric)


if __name__ == "__main__":
    main()
