import numpy as np
import pytest
from sklearn.base import clone
from sklearn.preprocessing import OrdinalEncoder

from tabrix.sklearn import swiftrank
from tabrix.sklearn.swiftrank import SwiftRank

COLORS = np.array([["red", 1.0], ["blue", 2.0], ["red", 3.0], ["green", 2.0]], dtype=object)


def fresh(texts):
    """Equal texts as distinct str objects, as a parser hands them over."""
    return np.array([t.encode().decode() for t in texts], dtype=object)


# constructor and fit


def test_constructor_stores_only_its_parameters():
    e = SwiftRank()
    assert (e.categories, e.dtype, e.handle_unknown, e.unknown_value) == ("auto", np.float64, "error", None)
    assert "unknown_value" not in vars(SwiftRank(handle_unknown="use_encoded_value"))
    assert SwiftRank(categories=[["a"]], handle_unknown="use_encoded_value").get_params() == {
        "categories": [["a"]], "dtype": np.float64, "handle_unknown": "use_encoded_value"}


def test_fit_builds_one_position_table_per_column():
    e = SwiftRank().fit(COLORS)
    assert list(e.ordinalEncodingTables_) == [0, 1]
    for i, categories in enumerate(e.categories_):
        assert e.ordinalEncodingTables_[i] == {c: k for k, c in enumerate(categories)}
    assert list(e.ordinalEncodingTables_[0]) == ["blue", "green", "red"]


# the public transform against the base encoder

def random_frame(seed, rows=500):
    rng = np.random.default_rng(seed)
    texts = fresh(rng.choice(["a", "bb", "ccc", "Ω", "", "a b"], size=rows))
    numbers = rng.choice([0.5, -1.0, 7.0, np.nan], size=rows)
    mixed = rng.choice(np.array([3, None, 1.5, 10**30], dtype=object), size=rows)
    ints = rng.integers(-5, 5, size=rows)
    objects = np.column_stack([texts, numbers.astype(object), mixed, ints.astype(object)])
    return objects, np.column_stack([numbers, ints])


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("handle_unknown", ["error", "use_encoded_value"])
def test_codes_match_the_base_encoder(seed, handle_unknown):
    for X in random_frame(seed):
        kwargs = {"unknown_value": np.nan} if handle_unknown == "use_encoded_value" else {}
        ours = SwiftRank(handle_unknown=handle_unknown).fit(X)
        theirs = OrdinalEncoder(handle_unknown=handle_unknown, **kwargs).fit(X)
        np.testing.assert_array_equal(ours.transform(X), theirs.transform(X))
        np.testing.assert_array_equal(ours.transform(X[::-3]), theirs.transform(X[::-3]))


def test_numeric_columns_of_another_dtype_than_their_categories():
    e = SwiftRank(handle_unknown="use_encoded_value").fit(np.array([[1], [3]]))
    np.testing.assert_array_equal(e.transform(np.array([[3.0], [2.5], [1.0]])), [[1], [np.nan], [0]])


def test_values_equal_to_a_category_share_its_code():
    e = SwiftRank().fit(np.array([[1], [2]], dtype=object))
    np.testing.assert_array_equal(e.transform(np.array([[1.0], [True], [2], [np.int64(2)]], dtype=object)),
                                  [[0], [0], [1], [1]])


# unknown categories

def test_unknown_category_error_names_values_and_column():
    e = SwiftRank().fit(COLORS)
    X = np.array([["red", 1.0], ["pink", 9.0], ["pink", 2.0]], dtype=object)
    with pytest.raises(ValueError, match=r"^Found unknown categories \['pink'\] in column 0 during transform$"):
        e.transform(X)
    with pytest.raises(ValueError, match=r"^Found unknown categories \[9.0\] in column 1 during transform$"):
        e.transform(np.array([["red", 1.0], ["red", 9.0]], dtype=object))
    with pytest.raises(ValueError, match=r"^Found unknown categories \[np.float64\(9.0\)\] in column 0"):
        SwiftRank().fit(np.array([[1.0], [2.0]])).transform(np.array([[9.0], [2.0]]))


@pytest.mark.parametrize("X", [COLORS, np.array([["b", "a"], ["a", "b"]], dtype="<U3")], ids=["object", "str"])
def test_tolerated_unknowns_get_code_zero_and_a_false_mask(X):
    e = SwiftRank(handle_unknown="use_encoded_value").fit(X)
    unseen = X.copy()
    unseen[1, 0] = "zzz"
    codes, mask = e._transform(unseen, handle_unknown="error")  # the attribute decides
    expected = e._transform(X)[0]
    expected[1, 0] = 0
    np.testing.assert_array_equal(codes, expected)
    assert mask.tolist() == [[True, True], [False, True], [True, True], [True, True]][: len(X)]
    assert np.isnan(e.transform(unseen)[1, 0])
    assert unseen[1, 0] == "zzz"  # the caller's column is not written


def test_unhashable_values_fail_in_the_check_untranslated():
    e = SwiftRank().fit(COLORS)
    X = COLORS.copy()
    X[2, 0] = ["red"]
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        e.transform(X)


def test_feature_count_is_checked_without_n_features_in():
    e = SwiftRank().fit(COLORS)
    del e.n_features_in_
    X = np.column_stack([COLORS, COLORS[:, :1]])
    with pytest.raises(ValueError, match=r"The fitted data had 2 features and the X has 3 features\.$"):
        e._transform(X)


def test_a_table_of_its_own_is_used_for_object_columns_only():
    e = SwiftRank().fit(COLORS)
    e.ordinalEncodingTables_ = {0: {"red": 10, "blue": 20, "green": 30}, 1: {1.0: 5, 2.0: 6, 3.0: 7}}
    X = np.array([["green", 3.0], ["red", 1.0]], dtype=object)
    np.testing.assert_array_equal(e.transform(X), [[30, 7], [10, 5]])
    numeric = SwiftRank().fit(np.array([[1.0], [3.0]]))
    numeric.ordinalEncodingTables_ = {0: {1.0: 5, 3.0: 7}}
    np.testing.assert_array_equal(numeric.transform(np.array([[3.0], [1.0]])), [[1], [0]])


# the mended base-encoder settings

def test_nan_seen_at_fit_is_a_category():
    X = np.array([[1.0, "a"], [np.nan, np.nan], [2.0, "a"]], dtype=object)
    for data in (X, X[:, :1].astype(float)):
        e = SwiftRank().fit(data)
        out = e.transform(data)
        assert np.isnan(out[1]).all() and not np.isnan(out[[0, 2]]).any()
    e = SwiftRank().fit(X[:, :1].astype(float))
    assert e._transform(X[:, :1].astype(float), ensure_all_finite="allow-nan")[0].ravel().tolist() == [0, 2, 1]
    with pytest.raises(ValueError, match="Input contains NaN"):
        e._transform(X[:, :1].astype(float))


def test_use_encoded_value_works_after_set_params_on_a_clone():
    e = clone(SwiftRank()).set_params(handle_unknown="use_encoded_value").fit(COLORS)
    out = e.transform(np.array([["red", 5.0]], dtype=object))
    assert out[0, 0] == 2 and np.isnan(out[0, 1])
    assert SwiftRank(handle_unknown="use_encoded_value").set_params(handle_unknown="error").fit(COLORS)


def test_a_value_the_base_encoder_refuses_raises_its_error():
    with pytest.raises(ValueError, match="'handle_unknown' parameter of SwiftRank"):
        SwiftRank(handle_unknown="ignore").fit(COLORS)
    with pytest.raises(ValueError, match="dtype parameter should be a float dtype"):
        SwiftRank(dtype=int, handle_unknown="use_encoded_value").fit(COLORS)


# module functions

@pytest.mark.parametrize(
    "values, uniques, diff, mask",
    [
        (fresh(["a", "b", "a"]), np.array(["a", "b"], dtype=object), [], [True, True, True]),
        (fresh(["a", "z", "a"]), np.array(["a", "b"], dtype=object), ["z"], [True, False, True]),
        (np.array([1, True, 2.0, "1"], dtype=object), np.array([1, 2], dtype=object), ["1"], [1, 1, 1, 0]),
        (np.array([3, 1, 5, 5]), np.array([1, 3]), [5], [True, True, False, False]),
        (np.array([np.nan, 1.0]), np.array([1.0, np.nan]), [], [True, True]),
        (np.array([np.nan, 1.0]), np.array([1.0]), [np.nan], [False, True]),
    ],
    ids=["object-known", "object-unknown", "object-equal-numbers", "ints", "nan-known", "nan-unknown"],
)
def test_check_unknown(values, uniques, diff, mask):
    found = swiftrank._original_encode_check_unknown(values, uniques)
    assert type(found) is list
    np.testing.assert_array_equal(found, diff)
    found, valid = swiftrank._original_encode_check_unknown(values, uniques, return_mask=True)
    np.testing.assert_array_equal(found, diff)
    assert valid.dtype == bool and valid.tolist() == [bool(m) for m in mask]


def test_encode_numpy():
    uniques, inverse = swiftrank._original_encode_numpy(np.array([3, 1, 3, 2]), encode=True)
    assert uniques.tolist() == [1, 2, 3] and inverse.tolist() == [2, 0, 2, 1]
    assert swiftrank._original_encode_numpy(np.array([3, 1]), np.array([1, 3])).tolist() == [1, 3]
    assert swiftrank._original_encode_numpy(np.array([4]), np.array([1, 3]), True, False)[1].tolist() == [2]
    with pytest.raises(ValueError, match=r"^y contains previously unseen labels: \[np.int64\(4\)\]$"):
        swiftrank._original_encode_numpy(np.array([4, 1]), np.array([1, 3]), encode=True)


def test_fast_encode_python():
    values = fresh(["b", "a", "b"])
    assert swiftrank._fast_encode_python(values).tolist() == ["a", "b"]
    uniques, codes = swiftrank._fast_encode_python(values, encode=True, table={})
    assert uniques.tolist() == ["a", "b"] and codes.tolist() == [1, 0, 1] and codes.dtype == np.int64
    _, codes = swiftrank._fast_encode_python(values, uniques, True, {"a": "x", "b": "y"})
    assert codes.tolist() == ["y", "x", "y"]
    with pytest.raises(ValueError, match=r"^y contains previously unseen labels: 'c'$") as caught:
        swiftrank._fast_encode_python(fresh(["a", "c"]), uniques, True, {"a": 0})
    assert isinstance(caught.value.__context__, KeyError)


def test_fast_encode_dispatch_and_type_errors():
    with pytest.raises(TypeError, match="^argument must be a string or number$") as caught:
        swiftrank._fast_encode(np.array(["a", 1], dtype=object))
    assert isinstance(caught.value.__context__, TypeError) and caught.value.__cause__ is None
    with pytest.raises(TypeError, match="^argument must be a string or number$"):
        swiftrank._fast_encode(np.array([["a"]], dtype=object), np.array(["a"], dtype=object), True)
    _, codes = swiftrank._fast_encode(np.array([2.0, 9.0]), np.array([1.0, 2.0]), True, False, {2.0: 0})
    assert codes.tolist() == [1, 2]  # sorted search, no table and no check


def test_nan_objects_are_one_value_in_object_columns():
    X = np.array([[1.0], [np.nan], [2.0]]).astype(object)  # a new NaN object per cell
    assert X[1, 0] is not np.nan
    np.testing.assert_array_equal(SwiftRank().fit(X).transform(X.copy()), [[0], [np.nan], [1]])
    unseen = np.array([[float("nan")], [float("nan")], [1.0]], dtype=object)
    with pytest.raises(ValueError, match=r"^Found unknown categories \[nan\] in column 0 during transform$"):
        SwiftRank().fit(X[[0, 2]]).transform(unseen)


def test_clone_pickle_and_pipeline():
    import copy
    import pickle

    from sklearn.pipeline import Pipeline

    e = SwiftRank(handle_unknown="use_encoded_value").fit(COLORS)
    expected = e.transform(COLORS)
    for twin in (pickle.loads(pickle.dumps(e)), copy.deepcopy(e)):
        np.testing.assert_array_equal(twin.transform(COLORS), expected)
        assert twin.ordinalEncodingTables_ == e.ordinalEncodingTables_
    fresh = clone(e)
    assert fresh.get_params() == e.get_params() and not hasattr(fresh, "ordinalEncodingTables_")
    np.testing.assert_array_equal(Pipeline([("rank", fresh)]).fit(COLORS).transform(COLORS), expected)
    assert repr(e) == "SwiftRank(handle_unknown='use_encoded_value')"


def test_a_column_rewritten_while_it_is_coded():
    """Each cell is read at its own turn, as a Python loop over the column reads it."""
    column = np.array(["a"] * 40, dtype=object)

    class Rewriter:
        def __hash__(self):
            return hash("a")

        def __eq__(self, other):
            column[11:] = [t.encode().decode() for t in ["b"] * 29]  # cells already looked ahead at too
            return False

    e = SwiftRank(handle_unknown="use_encoded_value").fit(np.array([["a"], ["b"]], dtype=object))
    column[10] = Rewriter()
    codes, mask = e._transform(column.reshape(-1, 1), ensure_all_finite="allow-nan")
    assert codes[:11, 0].tolist() == [0] * 11 and codes[11:, 0].tolist() == [1] * 29
    assert mask[:, 0].tolist() == [i != 10 for i in range(40)]


def test_a_cell_whose_hash_lets_go_of_it():
    """A value whose __hash__ replaces its own cell is held until its lookup is done.

    Run apart, so that a freed value read by the lookup ends that process, not the suite.
    """
    import os
    import subprocess
    import sys

    code = """
import numpy as np
from tabrix.sklearn.swiftrank import SwiftRank

e = SwiftRank(handle_unknown="use_encoded_value").fit(np.array([["a"], ["b"]], dtype=object))
for _ in range(5):
    column = np.array(["a"] * 2000, dtype=object).reshape(-1, 1)

    class Dropper:
        def __init__(self, row):
            self.row = row

        def __hash__(self):
            column[self.row, 0] = "b".encode().decode()  # the column's reference goes
            return hash("a")

        def __eq__(self, other):
            return False

    for r in range(0, 2000, 2):
        column[r, 0] = Dropper(r)
    codes, mask = e._transform(column, ensure_all_finite="allow-nan")
    assert codes[:, 0].tolist() == [0] * 2000 and mask[:, 0].tolist() == [r % 2 == 1 for r in range(2000)]
    codes, mask = e._transform(column, ensure_all_finite="allow-nan")
    assert codes[:, 0].tolist() == [1, 0] * 1000 and mask.all()
    junk = [Dropper(0) for _ in range(50000)]
print("done")
"""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert (run.returncode, run.stdout.strip()) == (0, "done"), run.stderr
