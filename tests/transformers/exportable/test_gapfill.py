import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from tabrix.transformers.exportable import GapFill

MIXED = np.array([["a", "?", None], ["-", "", "b"], [np.nan, "c", "?"]], dtype=object)


@pytest.mark.parametrize(
    "missing_values, filling_values, expected",
    [
        (None, -1, [["a", -1, -1], [-1, -1, "b"], [-1, "c", -1]]),
        (["?"], "gap", [["a", "gap", None], ["-", "", "b"], [np.nan, "c", "gap"]]),
        ([np.nan], 0, [["a", "?", 0], ["-", "", "b"], [0, "c", "?"]]),
        ([], -1, MIXED.tolist()),
    ],
    ids=["shared-markers", "own-marker", "null-marks-every-null", "nothing-missing"],
)
def test_replaces_the_listed_values(missing_values, filling_values, expected):
    X = MIXED.copy()
    out = GapFill(missing_values, filling_values).fit(X).transform(X)
    assert [[str(v) for v in row] for row in out.tolist()] == [[str(v) for v in row] for row in expected]
    assert [[str(v) for v in row] for row in X.tolist()] == [[str(v) for v in row] for row in MIXED.tolist()]


def test_numbers_and_frames():
    X = np.array([[1.0, np.nan], [-999.0, 4.0]])
    out = GapFill([-999.0, np.nan]).transform(X)
    np.testing.assert_array_equal(out.astype(float), [[1.0, np.nan], [np.nan, 4.0]])
    np.testing.assert_array_equal(GapFill([-999.0]).transform(X[:, 0]).astype(float), [1.0, np.nan])
    assert GapFill().transform(np.empty((0, 2))).shape == (0, 2)
    frame_out = GapFill([-999.0]).transform(pd.DataFrame(X))
    np.testing.assert_array_equal(frame_out.astype(float), [[1.0, np.nan], [np.nan, 4.0]])


def test_parameters_clone():
    t = GapFill(["?"], 0)
    assert clone(t).get_params() == {"missing_values": ["?"], "filling_values": 0}
