"""Every preprocessing and text converter behind UnoMap, whose output keeps the graph's float32 or
float64 input type: the graph loads and gives what Python's transform gives, or the conversion says
what it cannot export."""
import numpy as np
import pytest

from tabrix.onnx_converters.transformers import wordgraph  # noqa: F401  (registers the converters)
from tabrix.onnx_converters.transformers.exportable import (  # noqa: F401
    colpick, labelfill, lanepick, narrowgraph, numfill, truthgraph, unseenfill, wringer)
from tabrix.transformers.exportable import (
    ColPick, LabelFill, LanePick, NumFill, UnseenFill, Wringer, narrowcast, truthnum)
from tabrix.transformers.wordmill import WordGraph
from tests.onnx_converters.ortrun import behind_unomap

nan = np.nan
# UnoMap(sqrt) appends the square root of each of the three columns (NaN and
# negative roots become 0): the step sees six columns.
FIT = np.array([[1.0, 4.0, nan], [4.0, 9.0, 4.0], [4.0, 16.0, 4.0], [9.0, 9.0, 25.0]])
NEW = np.array([[1.0, 4.0, 4.0], [49.0, nan, 25.0], [4.0, 25.0, nan], [-4.0, 9.0, 9.0]])
WIDTH = 6

CASES = {
    "colpick": lambda: ColPick(columns=[4, 0, -1]),
    "colpick-all": lambda: ColPick(),
    "lanepick": lambda: LanePick(columns_indices_list=(1, -1, 1)),
    "lanepick-inactive": lambda: LanePick(columns_indices_list=[0], activate_flag=False),
    "wringer": lambda: Wringer(dtypes_list=["float_num"] * WIDTH, misslist_list=[[]] * WIDTH, compress_type="hash"),
    "unseenfill": lambda: UnseenFill(filling_values=np.int64(-1)),
    "numfill": lambda: NumFill(strategy="median"),
    "numfill-constant": lambda: NumFill(strategy="constant", fill_value=nan),
    "labelfill": lambda: LabelFill(),
    "narrowcast": lambda: narrowcast(),
    "truthnum": lambda: truthnum(),
    "wordgraph": lambda: WordGraph({"tf_idf": {"output_dim": 2}}),  # no text among numbers: passes through
}

REFUSED = {
    "wringer-texts": (lambda: Wringer(dtypes_list=["char_str"] * WIDTH, misslist_list=[[]] * WIDTH),
                      "Wringer compresses texts: input 'variable' has columns marked \"char_str\" but holds a "
                      "(Float|Double)TensorType"),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("case", list(CASES))
def test_graph_equals_python(case, dtype):
    got, expected = behind_unomap(CASES[case](), FIT.astype(dtype), new=NEW)
    got = np.hstack(got)
    if expected.dtype == object:  # Wringer's numbers, held as objects, which no tensor holds: the values
        assert got.dtype == dtype
        np.testing.assert_array_equal(got, expected.astype(np.float64))
        return
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("case", list(REFUSED))
def test_the_conversion_names_what_it_cannot_export(case, dtype):
    make, message = REFUSED[case]
    with pytest.raises(ValueError, match=message):
        behind_unomap(make(), FIT.astype(dtype), new=NEW)
