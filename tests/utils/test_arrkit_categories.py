import numpy as np
import pytest

from tabrix.utils import arrkit

pytestmark = pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")

M = arrkit.global_missing_values_reference_list

TABLE = np.array([["New York", "1", 2.5],
                  ["Boston", "2", 3.5],
                  ["?", "3", 2.5],
                  ["a-b", "1", 2.5]], dtype=object)


@pytest.mark.parametrize("X, cat_indices, expected", [
    # texts lose their white space unless alphanumeric or a found marker
    (TABLE, [0], [["Boston", "NewYork", "a-b"]]),
    (TABLE, [2, 1], [["1", "2", "3"], [2.5, 3.5]]),    # ascending column order, not index order
    (TABLE, [1, 7], [["1", "2", "3"]]),                # indices past the last column add nothing
    (TABLE, [], []),
    (np.array(["x y", "z", "x y"]), [0], [["xy", "z"]]),
    (np.array(["x y", "z"]), [1], []),                 # a 1-D column is column 0 only
])
def test_category_lists(X, cat_indices, expected):
    assert arrkit.numpy_get_categories(X, cat_indices, M) == expected


def test_only_text_columns_are_squeezed():
    column = np.array(["b c", "-", "d", " q"], dtype=object)
    assert arrkit.numpy_get_categories(column, [0], ["-"]) == [["q", "bc", "d"]]
    column = np.array(["1", "2", "a b"], dtype=object)     # one text among int texts: "int_str"
    assert arrkit.numpy_get_categories(column, [0], M) == [["1", "2", "a b"]]


def test_extends_the_callers_list():
    given = [["old"]]
    result = arrkit.numpy_get_categories(TABLE, [1], M, given)
    assert result is given
    assert given == [["old"], ["1", "2", "3"]]
    assert arrkit.numpy_get_categories(TABLE, [], M, categories_list2=given) is given


def test_uses_the_module_functions(monkeypatch):
    monkeypatch.setattr(arrkit, "compress_string", lambda s: "<" + s + ">")
    column = np.array(["a b", "c"], dtype=object)
    assert arrkit.numpy_get_categories(column, [0], M) == [["<a b>", "c"]]
