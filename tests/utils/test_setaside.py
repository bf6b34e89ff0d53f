import inspect
import sys
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from tabrix.utils import setaside

TOO_FEW_HOLDOUT_ROWS = (
    "The number of classes is greater than the number of rows reserved as holdout data. To resolve this, either "
    "increase the proportion of the holdout data, or increase the size of the data set."
)
IMBALANCED = "Label distribution is too imbalanced to generate a holdout set"


def rows(n, width=2):
    return np.arange(n * width).reshape(n, width)


def assert_parts_equal(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        np.testing.assert_array_equal(np.asarray(g), np.asarray(e))


def split(**kwargs):
    return setaside.make_holdout_split(**kwargs)


# ---------------------------------------------------------------- interface


def test_holdout_split_takes_keywords_only():
    x, y = rows(10), np.array([0, 1] * 5)
    with pytest.raises(TypeError, match="takes 0 positional arguments"):
        setaside.make_holdout_split(x, y=y, learning_type="binary", test_size=0.2)
    with pytest.raises(TypeError, match="missing 2 required keyword-only arguments: 'learning_type' and 'test_size'"):
        setaside.make_holdout_split(x=x, y=y)
    signature = inspect.signature(setaside.make_holdout_split)
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in signature.parameters.values())
    assert setaside.make_holdout_split.__kwdefaults__ == {
        "random_state": 33,
        "fairness_info": None,
        "return_only_holdout": True,
        "time_ordered_data": False,
    }
    assert setaside.make_holdout_split.__annotations__["fairness_info"] == "Dict[str, list]"
    assert setaside.__all__ == ["make_holdout_split", "numpy_remove_missing_target_rows"]


# ------------------------------------------------------- classification branch


@pytest.mark.parametrize("learning_type", ["classification", "binary", "multiclass"])
def test_classification_is_sklearns_stratified_split(learning_type):
    x, y = rows(30), np.array([0, 1, 2] * 10)
    got = split(x=x, y=y, learning_type=learning_type, test_size=0.2, random_state=4, return_only_holdout=False)
    expected = train_test_split(x, y, range(30), test_size=0.2, random_state=4, stratify=y, shuffle=True)
    assert_parts_equal(got, expected)
    assert np.bincount(got[3]).tolist() == [2, 2, 2]


def test_a_capitalised_learning_type_is_neither_stratified_nor_retried():
    x, y = rows(30), np.array([0, 1, 2] * 10)
    got = split(x=x, y=y, learning_type="Classification", test_size=0.2, return_only_holdout=False)
    assert_parts_equal(got, train_test_split(x, y, range(30), test_size=0.2, random_state=33, shuffle=True))


def test_a_single_member_class_falls_back_to_an_unstratified_split():
    x, y = rows(20), np.array([0, 1] * 9 + [2, 0])
    got = split(x=x, y=y, learning_type="classification", test_size=0.25)
    expected = train_test_split(x, y, range(20), test_size=0.25, random_state=33, stratify=None, shuffle=True)
    assert_parts_equal(got, (expected[1], expected[3], expected[5]))


def test_fewer_holdout_rows_than_classes_is_reported_with_sklearns_error_as_cause():
    x, y = rows(20), np.arange(20) % 5
    with pytest.raises(ValueError) as caught:
        split(x=x, y=y, learning_type="binary", test_size=2)
    assert str(caught.value) == TOO_FEW_HOLDOUT_ROWS
    assert "should be greater or equal to the number of classes" in str(caught.value.__cause__)


@pytest.fixture
def recorded_sizes(monkeypatch):
    """Splits whose holdout always holds one label; records each requested size."""
    sizes = []

    def one_label_holdout(x, y, positions, *, test_size, random_state, shuffle, stratify=None):
        sizes.append(test_size)
        return x[2:], x[:2], y[2:], np.zeros(2), list(positions)[2:], list(positions)[:2]

    monkeypatch.setattr(setaside, "train_test_split", one_label_holdout)
    return sizes


@pytest.mark.parametrize(
    "test_size, attempts",
    [(0.1, [0.1, 0.2, 0.4, 0.8]), (0.3, [0.3, 0.6]), (0.5, [0.5]), (20, [20])],
)
def test_holdout_grows_until_half_then_reports_imbalance(recorded_sizes, test_size, attempts):
    with pytest.raises(ValueError, match=IMBALANCED) as caught:
        split(x=rows(40), y=np.array([0, 1] * 20), learning_type="binary", test_size=test_size)
    assert recorded_sizes == attempts
    assert [type(s) for s in recorded_sizes] == [type(test_size)] * len(attempts)
    assert caught.value.__cause__ is None


def test_a_lone_positive_label_ends_in_the_imbalance_error():
    # Whatever the split, one part holds only zeros.
    with pytest.raises(ValueError, match=IMBALANCED):
        split(x=rows(20), y=np.array([0] * 19 + [1]), learning_type="binary", test_size=0.1)


def test_a_failing_fallback_is_raised_while_the_first_error_is_handled(monkeypatch):
    def failing(x, y, positions, *, stratify, **kwargs):
        if stratify is not None:
            raise ValueError("The least populated class in y has only 1 member")
        raise RuntimeError("fallback failed")

    monkeypatch.setattr(setaside, "train_test_split", failing)
    with pytest.raises(RuntimeError, match="fallback failed") as caught:
        split(x=rows(4), y=np.array([0, 1, 0, 1]), learning_type="binary", test_size=0.5)
    assert "least populated" in str(caught.value.__context__)


def test_other_split_errors_pass_unchanged():
    with pytest.raises(ValueError, match="The 'test_size' parameter of train_test_split must be"):
        split(x=rows(20), y=np.array([0, 1] * 10), learning_type="binary", test_size=1.5)


# ----------------------------------------------------------------- fairness


@pytest.fixture
def credit():
    """Four equal strata: favorable label x age inside [20, 40]."""
    n = 80
    age = np.where(np.arange(n) % 2 == 0, 30, 55)
    label = np.where((np.arange(n) // 2) % 2 == 0, "No Risk", "Risk")
    x = pd.DataFrame({"Age": age, "amount": np.arange(n)}, index=np.arange(n) + 1000)
    return x, pd.Series(label, index=x.index)


FAIRNESS = {
    "favorable_labels": ["No Risk"],
    "protected_attributes": [{"feature": "Age", "reference_group": [[20, 40]]}],
}


def test_fairness_settings_stratify_on_label_and_protected_group(credit):
    x, y = credit
    x_hold, y_hold, positions = split(x=x, y=y, learning_type="binary", test_size=0.25, fairness_info=FAIRNESS)
    groups = pd.crosstab(x_hold["Age"].to_numpy() <= 40, y_hold.to_numpy())
    assert (groups.to_numpy() == 5).all()
    assert sorted(positions) == sorted(x.index.get_indexer(x_hold.index))
    assert max(positions) < len(x)


def test_fairness_split_of_a_single_member_stratum_falls_back_without_fairness(credit):
    x, y = credit
    lone = {"feature": "amount", "reference_group": [0]}  # one row in its reference group
    fairness = {**FAIRNESS, "protected_attributes": FAIRNESS["protected_attributes"] + [lone]}
    got = split(x=x, y=y, learning_type="binary", test_size=0.25, fairness_info=fairness, return_only_holdout=False)
    expected = train_test_split(x, y, range(len(x)), test_size=0.25, random_state=33, stratify=None, shuffle=True)
    assert_parts_equal(got, expected)


def test_a_fairness_module_without_the_splitter_fails_as_a_from_import(monkeypatch):
    monkeypatch.setitem(sys.modules, "pema.lib.equiset.util", types.ModuleType("pema.lib.equiset.util"))
    with pytest.raises(ImportError, match="cannot import name 'fair_stratified_train_test_split'"):
        split(x=rows(20), y=np.array([0, 1] * 10), learning_type="binary", test_size=0.2, fairness_info=FAIRNESS)


def test_empty_fairness_settings_take_the_fairness_path():
    with pytest.raises(KeyError, match="favorable_labels"):
        split(x=rows(20), y=np.array([0, 1] * 10), learning_type="binary", test_size=0.2, fairness_info={})


# --------------------------------------------------------------- plain branch


def test_time_ordered_regression_holds_out_the_tail():
    x, y = rows(10), np.arange(10.0)
    x_hold, y_hold, positions = split(x=x, y=y, learning_type="regression", test_size=0.3, time_ordered_data=True)
    assert list(positions) == [7, 8, 9]
    np.testing.assert_array_equal(y_hold, [7.0, 8.0, 9.0])


def test_regression_shuffles_with_the_seed_and_returns_six_items_on_falsy_flag():
    x = pd.DataFrame({"a": range(10)}, index=list("abcdefghij"))
    y = pd.Series(np.arange(10.0), index=x.index)
    got = split(x=x, y=y, learning_type="regression", test_size=0.3, random_state=5, return_only_holdout=0)
    expected = train_test_split(x, y, range(10), test_size=0.3, random_state=5, shuffle=True)
    assert len(got) == 6
    pd.testing.assert_frame_equal(got[1], expected[1])
    assert got[5] == expected[5] and set(got[4]) | set(got[5]) == set(range(10))


# ------------------------------------------------------- target-value helpers

WORDS = np.array(["one", "two", "three", "four"])


@pytest.mark.parametrize(
    "output_type, invert, expected",
    [
        ("list", False, [0, 1]),
        ("int", False, [1, 1, 0, 0]),
        ("bool", False, [True, True, False, False]),
        ("bool", True, [False, False, True, True]),
        ("int", True, [0, 0, 1, 1]),
        ("positions", True, [2, 3]),
    ],
)
def test_ref_values_indicator_forms(output_type, invert, expected):
    got = setaside.ref_values_indicator(WORDS, {"two", "one"}, invert, output_type)
    assert type(got) is list and got == expected


@pytest.mark.parametrize("ref_values", [None, set(), []])
@pytest.mark.parametrize("output_type", ["list", "int", "bool"])
def test_ref_values_indicator_without_reference_values_is_empty(ref_values, output_type):
    assert setaside.ref_values_indicator(WORDS, ref_values, output_type=output_type) == []


def test_ref_values_indicator_refuses_plain_lists():
    with pytest.raises(ValueError, match=r"^y is not of type: pd.DataFrame or np.array. y type: <class 'list'>$"):
        setaside.ref_values_indicator(["one"], ["one"])


TARGET_WITH_GAPS = np.array(["a", "?", "b", np.nan, "c"], dtype=object)


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, [1, 3]),
        ({"output_non_missing_indicator_flag": True}, [0, 2, 4]),
        ({"missing_values_reference_list": []}, []),
        ({"missing_values_reference_list": ["c"], "output_type": "rows"}, [4]),
    ],
)
def test_missing_values_indicator_positions(kwargs, expected):
    assert setaside.missing_values_indicator(TARGET_WITH_GAPS, **kwargs) == expected


def test_missing_values_indicator_vectors_are_numpy_arrays():
    as_int = setaside.missing_values_indicator(TARGET_WITH_GAPS, output_type="int")
    as_bool = setaside.missing_values_indicator(TARGET_WITH_GAPS, output_type="bool")
    assert as_int.dtype == np.int64 and as_int.tolist() == [0, 1, 0, 1, 0]
    assert as_bool.dtype == bool and as_bool.tolist() == [False, True, False, True, False]


@pytest.mark.parametrize(
    "full, exclude, expected",
    [([3, 1, 3, 2], [3, 7], [1, 2]), ([1, 1, 2], [2], [1, 1]), ([1, 2], [], [1, 2]), (["a", 1.0], [1], ["a"])],
)
def test_filter_list(full, exclude, expected):
    assert setaside.filter_list(full, exclude) == expected


def test_filter_list_needs_hashable_exclusions():
    with pytest.raises(TypeError):
        setaside.filter_list([1], [[1]])


def test_split_on_target_values_layouts():
    y = np.array(["x", "y", "x", "z"])
    X = rows(4)
    X_ref, y_ref, X_other, y_other, ref, other = setaside.numpy_split_on_target_values(y, X, ["x"], True)
    assert (ref, other) == ([0, 2], [1, 3])
    np.testing.assert_array_equal(X_ref, X[[0, 2]])
    np.testing.assert_array_equal(X_other, X[[1, 3]])
    assert y_ref.tolist() == ["x", "x"] and y_other.tolist() == ["y", "z"]
    y_ref, y_other = setaside.numpy_split_on_target_values(y, ref_values={"z"})
    assert y_ref.tolist() == ["z"] and y_other.tolist() == ["x", "y", "x"]


def test_split_on_target_values_without_reference_values_returns_the_input():
    y, X = np.array([1, 2]), rows(2)
    assert setaside.numpy_split_on_target_values(y, X, []) is X
    assert setaside.numpy_split_on_target_values(y, None, None) is y
    # No check of y before the reference values are known.
    assert setaside.numpy_split_on_target_values("not a target") == "not a target"


def test_split_on_target_values_with_no_matching_row():
    y, X = np.array([1, 2, 3]), pd.DataFrame(rows(3))
    got = setaside.numpy_split_on_target_values(y, X, [9], return_indices=True)
    assert got[:2] == (None, None) and got[2] is X and got[3] is y and got[4:] == ([], [0, 1, 2])


def test_split_on_target_values_turns_frame_parts_into_arrays():
    y, X = np.array([1, 2, 3]), pd.DataFrame(rows(3), index=[7, 8, 9])
    X_ref, _, X_other, _ = setaside.numpy_split_on_target_values(y, X, [2])
    np.testing.assert_array_equal(X_ref, [[2, 3]])
    np.testing.assert_array_equal(X_other, [[0, 1], [4, 5]])


def test_remove_missing_target_rows():
    y, X = np.array(["a", "?", "b"], dtype=object), rows(3)
    X_kept, y_kept, kept, X_missing, y_missing, missing = setaside.numpy_remove_missing_target_rows(y, X)
    np.testing.assert_array_equal(X_kept, X[[0, 2]])
    np.testing.assert_array_equal(X_missing, X[[1]])
    assert y_kept.tolist() == ["a", "b"] and y_missing.tolist() == ["?"]
    assert (kept, missing) == ([0, 2], [1])


def test_remove_missing_target_rows_without_missing_entries():
    y, X = np.array([1.0, 2.0]), rows(2)
    got = setaside.numpy_remove_missing_target_rows(y, X)
    assert got[0] is X and got[1] is y and got[2:] == ([0, 1], None, None, [])
    got = setaside.numpy_remove_missing_target_rows(y)
    assert got[0] is y and got[1:] == ([0, 1], None, [])


@pytest.mark.parametrize("index", [[10, 11, 12], [2, 0, 1]])
def test_series_targets_are_split_by_position_not_label(index):
    y = pd.Series(["a", "?", "b"], index=index)
    X = rows(3)
    _, y_kept, _, _, y_missing, _ = setaside.numpy_remove_missing_target_rows(y, X)
    assert y_kept.tolist() == ["a", "b"] and y_missing.tolist() == ["?"]
    _, y_ref, _, y_other = setaside.numpy_split_on_target_values(y, X, ["b"])
    assert y_ref.tolist() == ["b"] and y_other.tolist() == ["a", "?"]
