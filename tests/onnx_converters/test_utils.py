"""The input-type predicates of the converters."""
import pytest
from skl2onnx.common.data_types import BooleanTensorType, DoubleTensorType, FloatTensorType, Int64TensorType, StringTensorType

from tabrix.onnx_converters.utils import is_all_non_numeric, is_all_numeric


class Var:
    def __init__(self, t):
        self.type = t([None, 1])


@pytest.mark.parametrize("types, numeric, non_numeric", [
    ([FloatTensorType, DoubleTensorType, Int64TensorType, BooleanTensorType], True, False),
    ([StringTensorType, StringTensorType], False, True),
    ([StringTensorType, FloatTensorType], False, False),
    ([], False, False),
])
def test_predicates(types, numeric, non_numeric):
    inputs = [Var(t) for t in types]
    assert is_all_numeric(inputs) is numeric and is_all_non_numeric(inputs) is non_numeric
