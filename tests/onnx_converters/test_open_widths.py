"""Graph inputs whose column count is open: a step whose graph needs no width declares an open
one and gives Python's result on any width; a step that fills each column from its own fitted
values refuses."""
import numpy as np
import pytest
from skl2onnx.common.data_types import BooleanTensorType, DoubleTensorType, FloatTensorType

from tabrix.corvane.transforms import fexaddons, fexcore
from tabrix.onnx_converters.corvane import freemap, unomap  # noqa: F401
from tabrix.onnx_converters.transformers.exportable import labelfill, narrowgraph, numfill, truthgraph, unseenfill  # noqa: F401
from tabrix.transformers.exportable import LabelFill, NumFill, UnseenFill, narrowcast, truthnum
from tests.onnx_converters.ortrun import convert, output_types, run_model

FIT = np.array([[1.0, 2.0], [np.nan, 3.0]])


def one_list_for_every_column(values):
    step = UnseenFill(filling_values=-1.0)
    step.known_values_list = values
    return step


def names(width):
    return {"col_names": [f"c{k}" for k in range(width)], "col_dtypes": [np.dtype(np.float64)] * width}


ROWS = np.array([[4.0, 9.0, 2.0], [1.0, 0.0, 16.0]])


@pytest.mark.parametrize("model, tensor, rows", [
    (fexcore.UnoMap(np.sqrt, "sqrt", ["numeric"], **names(3)).fit(ROWS, None), DoubleTensorType, ROWS),
    (fexcore.FreeMap(fexaddons.NXOR, "nxor", 2, [["numeric"]] * 2, [[]] * 2, **names(3)).fit(ROWS, None),
     DoubleTensorType, ROWS),
    (one_list_for_every_column([1.0, 2.0]), FloatTensorType,
     np.array([[1.0, 5.0, 2.0], [7.0, 2.0, 1.0]], dtype=np.float32)),
    (NumFill(activate_flag=False).fit(FIT), FloatTensorType, np.array([[np.nan, 2.0, 4.0]], dtype=np.float32)),
    (truthnum(), BooleanTensorType, np.array([[True, False, True]])),
    (narrowcast(), FloatTensorType, np.array([[1.5, -2.0, 3.0], [0.0, 1.0, 2.0]], dtype=np.float32)),
], ids=["UnoMap", "FreeMap", "UnseenFill", "NumFill off", "truthnum", "narrowcast"])
def test_an_open_width_is_declared_open_and_runs_on_any_width(model, tensor, rows):
    onx = convert(model, [("a", tensor([None, 1])), ("b", tensor([None, None]))])
    assert [dims for _, dims in output_types(onx).values()] == [[None, None]]
    (got,) = run_model(onx, {"a": rows[:, :1], "b": rows[:, 1:]})
    expected = model.transform(rows)
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("model", [
    UnseenFill(filling_values=-1.0).fit(FIT), NumFill().fit(FIT), LabelFill().fit(FIT)], ids=lambda m: type(m).__name__)
def test_a_step_that_fills_each_column_refuses_an_open_width(model):
    name = type(model).__name__
    with pytest.raises(ValueError, match=f"^{name} cannot export an input whose number of columns is open: it fills "
                                         "each column from its own fitted values$"):
        convert(model, [("a", FloatTensorType([None, 1])), ("b", FloatTensorType([None, None]))])
