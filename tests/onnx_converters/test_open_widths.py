"""Graph inputs whose column count is open: a step whose graph needs no width declares an open
one and gives Python's result on any width; a step that Python holds to its fitted width declares
that width; a step that fills each column from its own fitted values refuses."""
import numpy as np
import pytest
from onnxruntime.capi.onnxruntime_pybind11_state import InvalidArgument
from skl2onnx.common.data_types import BooleanTensorType, DoubleTensorType, FloatTensorType

from tabrix.corvane.transforms import fexaddons, fexcore
from tabrix.onnx_converters.corvane import freemap, sel, unomap  # noqa: F401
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
    (truthnum().fit(np.zeros((1, 5), bool)), BooleanTensorType, np.array([[True, False, True]])),
    (narrowcast(), FloatTensorType, np.array([[1.5, -2.0, 3.0], [0.0, 1.0, 2.0]], dtype=np.float32)),
], ids=["UnoMap", "FreeMap", "UnseenFill", "NumFill off", "truthnum", "fitted truthnum", "narrowcast"])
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


WIDE = np.array([[1.5, -2.0, 3.0, 1e300], [0.0, 1.0, 2.0, -4.25]])


@pytest.mark.parametrize("widths, cuts", [([None], []), ([1, None], [1]), ([None, 2], [2])], ids=str)
def test_a_fitted_narrowcast_declares_the_width_it_was_fitted_on(widths, cuts):
    model = narrowcast().fit(WIDE)
    split = np.split(WIDE, cuts, axis=1)
    names = [f"x{k}" for k in range(len(widths))]
    onx = convert(model, [(name, DoubleTensorType([None, w])) for name, w in zip(names, widths)])
    assert [dims for _, dims in output_types(onx).values()] == [[None, 4]]
    (got,) = run_model(onx, dict(zip(names, split)))
    expected = model.transform(WIDE)
    assert got.dtype == expected.dtype == np.float32
    np.testing.assert_array_equal(got, expected)
    # Python refuses another width; so does the graph
    wider = dict(zip(names, split))
    wider[names[-1]] = np.hstack([split[-1], split[-1][:, :1]])
    with pytest.raises(ValueError, match="expecting 4 features"):
        model.transform(np.hstack(list(wider.values())))
    with pytest.raises(InvalidArgument):
        run_model(onx, wider)


@pytest.mark.parametrize("model, widths, message", [
    (narrowcast().fit(WIDE), [None, None], "narrowcast cannot export several inputs whose number of columns is "
                                           "open: it reads the 4 columns it was fitted on"),
    (narrowcast().fit(WIDE), [4, None], "narrowcast was fitted on 4 columns, its inputs hold at least 5"),
    (fexcore.SelC([1]), [None], "SelC cannot export an input whose number of columns is open: it keeps every "
                                "column it does not remove, which needs their number"),
], ids=["narrowcast on two open inputs", "narrowcast on too many columns", "SelC"])
def test_an_open_width_that_cannot_be_placed_is_refused(model, widths, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        convert(model, [(f"x{k}", DoubleTensorType([None, w])) for k, w in enumerate(widths)])
