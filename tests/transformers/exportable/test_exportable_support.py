"""The small exportable classes the converters read: what their transforms do and refuse."""
import numpy as np
import pytest
from sklearn.base import clone

from tabrix.transformers.exportable import ColPick, LabelFill, NumFill, UnseenFill, Wringer, truthnum

nan = np.nan


@pytest.mark.parametrize("make, X, error", [
    (lambda: Wringer(dtypes_list=["char_str"]), np.array([["a", "b"]], dtype=object), "dtypes_list has 1 entries for 2 columns"),
    (lambda: Wringer(dtypes_list=["char_str"], misslist_list=[[], []]), np.array([["a"]], dtype=object),
     "misslist_list has 2 entries for 1 columns"),
    (lambda: Wringer(), np.array(["a", "b"], dtype=object), "two-dimensional"),
    (lambda: UnseenFill(), np.empty((0, 2)), "at least one row"),
])
def test_bad_shapes_are_refused_at_fit(make, X, error):
    with pytest.raises(ValueError, match=error):
        make().fit(X)


def test_unseen_fill_refuses_another_width():
    t = UnseenFill().fit(np.ones((2, 3)))
    with pytest.raises(ValueError, match=r"fitted on 3 columns, got an array of shape \(2, 2\)"):
        t.transform(np.ones((2, 2)))


def test_wringer_defaults_to_the_shared_text_markers():
    X = np.array([["a b", "?"], ["-", "c d"]], dtype=object)
    Y = Wringer(dtypes_list=["char_str", "char_str"]).fit(X).transform(X)
    assert Y.tolist() == [["ab", "?"], ["-", "cd"]]
    assert Wringer(dtypes_list=["char_str", "char_str"], activate_flag=False).transform(X) is X


def test_num_fill_keeps_an_empty_column_in_place():
    X = np.array([[1.0, nan], [3.0, nan]])
    t = NumFill().fit(X)
    np.testing.assert_array_equal(t.transform(np.array([[nan, nan]])), [[2.0, 0.0]])
    assert t.bad_columns == []
    t = NumFill(strategy="constant", fill_value=nan).fit(X)
    assert t.bad_columns == [0, 1]
    np.testing.assert_array_equal(t.transform(np.array([[nan, 5.0]])), [[0.0, 5.0]])


def test_label_fill_most_frequent_text():
    X = np.array([["a", "?"], ["a", "b"], ["?", "b"]], dtype=object)
    assert LabelFill(missing_values="?").fit(X).transform(X).tolist() == [["a", "b"], ["a", "b"], ["a", "b"]]


def test_col_pick_and_truthnum():
    X = np.arange(6).reshape(2, 3)
    np.testing.assert_array_equal(ColPick(columns=[-1, 0]).fit(X).transform(X), [[2, 0], [5, 3]])
    assert ColPick().transform(X) is X
    Y = truthnum().fit(None).transform(np.array([[True, False]]))
    assert Y.dtype == np.float64 and Y.tolist() == [[1.0, 0.0]]
    assert truthnum().activate_flag is True


@pytest.mark.parametrize("t", [Wringer(dtypes_list=["char_str"]), UnseenFill(-1), ColPick([1]), NumFill(), LabelFill(), truthnum()])
def test_clone_keeps_the_parameters(t):
    assert clone(t).get_params() == t.get_params()
