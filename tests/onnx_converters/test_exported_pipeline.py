"""A fitted preprocessing pipeline exported whole runs under onnxruntime as it runs in Python."""
import numpy as np
import pytest
from skl2onnx.common.data_types import FloatTensorType, StringTensorType
from sklearn.pipeline import Pipeline

from tabrix.onnx_converters.transformers.exportable import narrowgraph, unseenfill, wringer  # noqa: F401
from tabrix.transformers.exportable import UnseenFill, Wringer, narrowcast
from tests.onnx_converters.ortrun import convert, run_model

TRAIN = np.array([["red car", 1.5, "x"], ["?", 2.0, "y y"], ["blue  van", 1.5, "x"], ["red car", 3.0, "-"]], dtype=object)
NEW = np.array([["red car", 2.0, "y y"], ["green", 9.0, "x"], ["?", 1.5, "zz"]], dtype=object)
INPUTS = [("s", StringTensorType([None, 1])), ("f", FloatTensorType([None, 1])), ("t", StringTensorType([None, 1]))]


def feeds(X):
    return {"s": X[:, :1], "f": X[:, 1:2].astype(np.float32), "t": X[:, 2:]}


@pytest.mark.parametrize("rows", [slice(0, 1), slice(None)])
def test_compress_fill_narrow(rows):
    pipeline = Pipeline([
        ("compress", Wringer(dtypes_list=["char_str", "float_num", "char_str"], misslist_list=[["?"], [], ["-"]],
                             compress_type="hash")),
        ("unseen", UnseenFill(filling_values=-1)),
        ("narrow", narrowcast()),
    ]).fit(TRAIN)
    model = convert(pipeline, INPUTS)
    got = run_model(model, feeds(NEW[rows]))[0]
    expected = pipeline.transform(NEW[rows])
    assert got.dtype == expected.dtype == np.float32
    np.testing.assert_array_equal(got, expected)
    if len(expected) == 3:  # unseen texts and numbers replaced; the marker is NaN, and NaN was seen
        np.testing.assert_array_equal(expected == -1, [[0, 0, 0], [1, 1, 0], [0, 0, 1]])
        assert np.isnan(expected[2, 0])
