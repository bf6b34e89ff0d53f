"""Converters that add up their inputs' widths refuse an input whose width is open."""
import numpy as np
import pytest
from skl2onnx.common.data_types import BooleanTensorType, FloatTensorType

from tabrix.onnx_converters.transformers.exportable import labelfill, narrowgraph, numfill, truthgraph, unseenfill  # noqa: F401
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill, narrowcast, truthnum
from tests.onnx_converters.ortrun import convert

FIT = np.array([[1.0, 2.0], [np.nan, 3.0]])


@pytest.mark.parametrize("model, tensor", [
    (UnseenFill().fit(FIT), FloatTensorType),
    (NumFill().fit(FIT), FloatTensorType),
    (LabelFill().fit(FIT), FloatTensorType),
    (truthnum(), BooleanTensorType),
    (narrowcast(), FloatTensorType),
])
def test_an_open_width_fails_the_conversion(model, tensor):
    with pytest.raises(TypeError):
        convert(model, [("a", tensor([None, 1])), ("b", tensor([None, None]))])
