import numpy as np
import pytest

from tabrix.transformers.exportable import NumParse
from tabrix.utils.arrkit import global_missing_values_reference_list

pytestmark = pytest.mark.filterwarnings("ignore:'force_all_finite' was renamed:FutureWarning")

TEXTS = np.array([["1.5", "a"], ["?", "b"], ["", "c"], ["abc", "d"], ["2e3", "e"]], dtype=object)


@pytest.fixture(autouse=True)
def quiet(log):
    log("numparse")


@pytest.mark.parametrize(
    "markers, expected",
    [
        (None, [1.5, np.nan, np.nan, np.nan, 2000.0]),
        ([], [1.5, np.nan, np.nan, np.nan, 2000.0]),
        (["2e3"], [1.5, np.nan, np.nan, np.nan, np.nan]),
    ],
    ids=["shared-markers", "no-markers", "own-marker"],
)
def test_marked_column_becomes_floats(markers, expected):
    X = TEXTS.copy()
    Y = NumParse(["float_str", "char_str"], markers).fit(X).transform(X)
    assert Y.dtype == object and Y is not X
    assert all(type(v) is float for v in Y[:, 0])
    np.testing.assert_array_equal(Y[:, 0].astype(float), expected)
    assert Y[:, 1].tolist() == TEXTS[:, 1].tolist()
    np.testing.assert_array_equal(X, TEXTS)


def test_none_stores_the_shared_markers():
    t = NumParse([])
    assert t.missing_values_reference_list is global_missing_values_reference_list
    assert t.get_params()["missing_values_reference_list"] is global_missing_values_reference_list


@pytest.mark.parametrize(
    "dtypes", [[], ["float_num", "char_str"], ["Float_Str", "float_str "], ["char_str"]],
    ids=["empty", "other-types", "other-spelling", "shorter"],
)
def test_other_columns_are_copied_unchanged(dtypes):
    Y = NumParse(dtypes).transform(TEXTS)
    assert Y.dtype == object and Y is not TEXTS
    assert Y.tolist() == TEXTS.tolist()


def test_numbers_and_marked_columns_of_a_float_array():
    X = np.array([[1.0, 2.0], [np.nan, 4.0]])
    Y = NumParse(["float_str", "float_str"]).transform(X)
    assert Y.dtype == object
    np.testing.assert_array_equal(Y.astype(float), X)


def test_switched_off_it_returns_its_input_without_reading_the_types():
    assert NumParse(None, activate_flag=False).transform(TEXTS) is TEXTS


@pytest.mark.parametrize(
    "dtypes, error", [(["char_str", "char_str", "float_str"], IndexError), (None, TypeError)],
    ids=["beyond-the-columns", "not-iterable"],
)
def test_bad_type_lists(dtypes, error):
    with pytest.raises(error):
        NumParse(dtypes).transform(TEXTS)
    NumParse(["char_str", "char_str", "int_str"]).transform(TEXTS)  # extra entries not marked are ignored


def test_constructor_and_fit_checks():
    with pytest.raises(TypeError):
        NumParse()
    with pytest.raises(TypeError):
        NumParse([], None, True, 4)
    with pytest.raises(AssertionError):
        NumParse([]).fit(TEXTS[:, 0])
