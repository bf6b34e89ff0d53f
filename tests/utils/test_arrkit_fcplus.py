import logging

import numpy as np
import pandas as pd
import pytest

from tabrix.utils import arrkit

pytestmark = pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")

F = arrkit.FCplus


def obj(*values):
    return np.array(values, dtype=object)


def repeated(distinct, rows):
    return np.arange(rows) % distinct


def frame(*values):
    return pd.DataFrame(list(values))


# ---------------------------------------------------------------- categorical tests

@pytest.mark.parametrize("column, expected", [
    (repeated(3, 40), True),      # 3 < 100 and 3/40 < 0.1
    (repeated(3, 20), True),      # fewer than 5 values over fewer than 30 rows
    (repeated(4, 30), False),     # 4/30 is not below 0.1 and 30 is not below 30
    (repeated(2, 7), True),       # two values are always categorical
    (repeated(2, 5000), True),
    (repeated(150, 1000), False),
    (repeated(99, 1000), True),
    (repeated(100, 1001), False),  # 100 is not below 100
])
def test_num_column_categorical_thresholds(column, expected):
    assert F.is_num_column_categorical(column) is expected


def test_num_column_categorical_takes_its_thresholds():
    column = repeated(3, 40)
    assert F.is_num_column_categorical(column, uni_max=3) is False
    assert F.is_num_column_categorical(column, uni_ratio=0.05) is False
    assert F.is_num_column_categorical(column, 4, 0.08) is True


def test_num_column_categorical_on_empty_column():
    with pytest.raises(ZeroDivisionError, match="float division"):
        F.is_num_column_categorical(np.array([]))


@pytest.mark.parametrize("column, third_debug", [
    (pd.Series(["a", np.nan, "b"], dtype=object), True),
    (np.array(["a", np.nan, "b"], dtype=object), None),  # no isnull(): numpy's error leaves
])
def test_num_column_categorical_logs_and_reraises(column, third_debug, caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"), pytest.raises(TypeError):
        F.is_num_column_categorical(column)
    records = caplog.records
    assert (records[0].levelno, records[0].msg) == (logging.ERROR, "exception ")
    assert records[0].exc_info[0] is TypeError
    assert records[1].msg is type(column) and records[2].msg is column
    if third_debug is None:
        assert len(records) == 3
    else:
        assert bool(records[3].msg) is third_debug


@pytest.mark.parametrize("column, expected", [
    (np.array([str(i) for i in range(1000)], dtype=object), True),    # int texts, however many
    (obj("a", "b", "c"), True),
    (np.array([0.5, 1.5] * 10), False),                               # fractional floats, however few
    (repeated(3, 40), True),
    (repeated(3, 40).astype(float), True),                            # integral floats count as ints
    (repeated(150, 1000), False),
    (np.array([True, False] * 10), False),
    (obj("1.5", "2.5"), False),
])
def test_column_categorical_by_type_class(column, expected):
    assert F.is_column_categorical(column) is expected
    assert F.is_numerical(column) is (not expected)
    assert F.is_column_not_categorical(column) is (not expected)


def test_column_categorical_drops_found_missing_rows_before_counting():
    # 29 ints with 4 values plus one marker: 4 values over 29 rows is categorical,
    # over 30 rows it would not be
    column = np.array(list(repeated(4, 29)) + ["?"], dtype=object)
    assert F.is_column_categorical(column) is True


@pytest.mark.parametrize("column, expected", [
    (repeated(2, 40), False),
    (repeated(3, 40), True),
    (np.array([0.5, 1.5, 2.5] * 10), False),
])
def test_categorical_mult_cats(column, expected):
    assert F.is_column_categorical_mult_cats(column) is expected


@pytest.mark.parametrize("answer", [0, "", None, False])
def test_mult_cats_passes_a_false_answer_on_without_counting(answer, monkeypatch):
    class Stub(F):
        @staticmethod
        def is_column_categorical(dfc, missing_values_reference_list=None):
            return answer

    monkeypatch.setattr(arrkit, "FCplus", Stub)
    # numpy cannot sort these, so counting the distinct values would fail
    unsortable = obj(1, "a")
    assert F.is_column_categorical_mult_cats(unsortable) is answer
    Stub.is_column_categorical = staticmethod(lambda dfc, missing_values_reference_list=None: True)
    with pytest.raises(TypeError):
        F.is_column_categorical_mult_cats(unsortable)


def test_find_columns_split_the_columns():
    X = np.empty((40, 4), dtype=object)
    X[:, 0] = np.arange(40) * 0.5 + 0.25    # fractional floats
    X[:, 1] = ["w%d" % (i % 3) for i in range(40)]
    X[:, 2] = np.arange(40)                  # 40 distinct ints in 40 rows
    X[:, 3] = np.arange(40) % 2
    assert F.find_categorical_columns(X) == [1, 3]
    assert F.find_numerical_columns(X) == [0, 2]


@pytest.mark.parametrize("column, categorical", [
    (repeated(3, 40), [0]),
    (np.arange(40) * 0.5, []),
])
def test_find_columns_on_one_dimension(column, categorical):
    assert F.find_categorical_columns(column) == categorical
    assert F.find_numerical_columns(column) == ([] if categorical else [0])


# ---------------------------------------------------------------- missing, string, timestamp

@pytest.mark.parametrize("column, markers, missing, string", [
    (obj("a", "?", "b"), None, True, True),
    (obj("a", "?", "b"), [], False, True),
    (obj("1", "2"), None, False, False),       # integer texts are not a string column
    (obj("1.5", "x", "y"), None, False, True),
    (np.array([1.0, np.nan]), None, True, False),
])
def test_missing_and_string(column, markers, missing, string):
    assert F.is_column_missing(column, markers) is missing
    assert F.is_column_string(column, missing_values_reference_list=markers) is string


def test_timestamp():
    assert F.is_column_timestamp(frame("2020-01-01", "2020-01-02")) is False
    with pytest.raises(IndexError):
        F.is_column_timestamp(pd.Series(pd.to_datetime(["2020-01-01"])))


# ---------------------------------------------------------------- forwarding members

class ProbeStub:
    """Stands in for the probe module: records calls, answers with a marker."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def probe(*args):
            self.calls.append((name, args))
            return ("answer", name)
        return probe


@pytest.mark.parametrize("member, probe, guarded, extra", [
    ("is_column_positive", "is_positive", True, ()),
    ("is_column_non_negative", "is_non_negative", True, ()),
    ("is_column_not_all_non_negative", "is_not_all_non_negative", True, ()),
    ("is_column_lt80pc_unique_int", "is_lt80pc_unique_int", True, ()),
    ("is_column_constant", "is_constant", False, ()),
    ("is_column_epoch", "is_epoch", False, ()),
    ("is_column_distance", "is_distance", False, ()),
    ("is_column_longitude", "is_longitude", False, (None,)),
    ("is_column_latitude", "is_latitude", False, (None,)),
    ("is_column_string_in_datetime_format", "is_string_in_datetime_format", False, ()),
])
def test_forwarding_members(member, probe, guarded, extra, monkeypatch):
    stub = ProbeStub()
    monkeypatch.setattr(arrkit, "FC", stub)
    numbers = frame(1, 2)
    assert getattr(F, member)(numbers) == ("answer", probe)
    assert stub.calls == [(probe, (numbers,) + extra)]
    stub.calls.clear()
    text_first = frame("5", 6)
    result = getattr(F, member)(text_first)
    if guarded:
        assert result is False and stub.calls == []
    else:
        assert result == ("answer", probe)


def test_coordinate_members_pass_the_name(monkeypatch):
    stub = ProbeStub()
    monkeypatch.setattr(arrkit, "FC", stub)
    column = pd.Series([1.0])
    F.is_column_longitude(column, "lon")
    F.is_column_latitude(column, name="lat")
    assert stub.calls == [("is_longitude", (column, "lon")), ("is_latitude", (column, "lat"))]


def test_forwarding_returns_the_probes_own_object(monkeypatch):
    sentinel = object()
    monkeypatch.setattr(arrkit, "FC", type("Probes", (), {"is_positive": staticmethod(lambda dfc: sentinel)}))
    assert F.is_column_positive(frame(1, 2)) is sentinel


def test_datetime_string_test_matches_the_probe():
    from tabrix.utils import colprobe
    for column in [pd.Series(["2020-01-01", "2021-06-30"], dtype=object),
                   pd.Series(["2020-01-01", "abc"], dtype=object),
                   pd.Series([1, 2]),
                   pd.Series(pd.to_datetime(["2020-01-01"])),
                   np.array(["2020-01-01"], dtype=object)]:
        assert F.is_column_string_in_datetime_format(column) is \
            colprobe.is_string_in_datetime_format(column)


# ---------------------------------------------------------------- getClasses

def test_get_classes_in_first_occurrence_order_with_float_counts():
    classes = F.getClasses(np.array([2, 1, 2, 3]))
    assert classes == [(2, 2.0), (1, 1.0), (3, 1.0)]
    assert all(type(count) is float for _, count in classes)


@pytest.mark.parametrize("flag, expected", [
    (True, [("a", 2.0)]),
    (False, [("a", 2.0), ("?", 1.0)]),
])
def test_get_classes_missing_class(flag, expected):
    assert F.getClasses(obj("a", "?", "a"), exclude_missing_class_flag=flag) == expected


def test_get_classes_keeps_every_nan_as_its_own_class():
    classes = F.getClasses(np.array([1.0, np.nan, np.nan]))
    assert classes[0] == (1.0, 1.0)
    assert [np.isnan(v) for v, _ in classes[1:]] == [True, True]
    assert [c for _, c in classes[1:]] == [1.0, 1.0]


# ---------------------------------------------------------------- late binding

def test_members_reach_each_other_through_the_module_name(monkeypatch):
    class Stub(F):
        @staticmethod
        def is_num_column_categorical(dfc, uni_max=100, uni_ratio=0.1):
            return "stub"

    monkeypatch.setattr(arrkit, "FCplus", Stub)
    assert F.is_column_categorical(repeated(3, 40)) == "stub"


def test_members_sniff_through_the_module_name(monkeypatch):
    seen = []

    def whatis(column, markers):
        seen.append(markers)
        return [], "char_str"

    monkeypatch.setattr(arrkit, "numpy_whatis", whatis)
    assert F.is_column_string(np.array([1.0])) is True
    assert F.is_column_string(np.array([1.0]), ["x"]) is True
    assert seen == [M_DEFAULT, ["x"]]


M_DEFAULT = arrkit.global_missing_values_reference_list


def test_datetime_member_uses_the_module_function(monkeypatch):
    column = np.array(["2020-01-01"], dtype=object)
    assert F.is_column_datetime(column) is True
    assert F.is_column_datetime(np.array(["not a date"], dtype=object)) is False
    monkeypatch.setattr(arrkit, "numpy_is_column_datetime", lambda c: ("answer", c))
    assert F.is_column_datetime(column) == ("answer", column)


@pytest.mark.parametrize("result, error, message", [
    (([], "char_str", {}), ValueError, r"too many values to unpack \(expected 2\)"),
    ((["?"],), ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
    (None, TypeError, "cannot unpack non-iterable NoneType object"),
])
@pytest.mark.parametrize("call", [
    lambda: F.is_column_string(np.array([1.0])),
    lambda: F.is_column_age(frame(1)),
    lambda: F.is_dataset_numeric(np.array([1.0])),
], ids=["column", "age", "dataset"])
def test_sniffer_results_must_be_pairs(result, error, message, call, monkeypatch):
    monkeypatch.setattr(arrkit, "numpy_whatis", lambda column, markers: result)
    with pytest.raises(error, match=message):
        call()


def test_annotations():
    assert F.is_column_categorical.__annotations__ == {"y": "np.ndarray", "return": "bool"}
    assert F.is_dataset_for_classification.__annotations__ == {
        "y": "np.ndarray", "X": "np.ndarray", "return": "bool"}
    assert F.getClasses.__annotations__ == {"y": "np.ndarray"}


# ---------------------------------------------------------------- statistics and body measures

HEIGHT = (66.4, 3.9250000000000003, 21.49, 107.08, 3)


@pytest.mark.parametrize("values, stats, factors, expected", [
    ([65.0, 70.0, 60.0], HEIGHT, [1, 2.54], True),
    ([10.0, 20.0], (10, 100, 0, 20, 1), [1], True),         # equal to the maximum passes
    ([10.0, 20.000001], (10, 100, 0, 20, 1), [1], False),
    ([10.0, 0.0], (10, 100, 0, 20, 1), [1], True),          # equal to the minimum passes
    ([25.0, 28.0, 30.0], HEIGHT, [1, 2.54], True),           # only the second factor fits
    ([65.0, np.nan, 60.0], HEIGHT, [1], True),               # NaN fails no comparison
    ([65.0, 90.0], HEIGHT, [1, 2.54], False),
    ([65.0], HEIGHT, [], False),                             # no factor: no plausible reading
])
def test_check_statistics(values, stats, factors, expected):
    assert F.check_statistics(pd.Series(values), *stats, factors) is expected


def test_check_statistics_reads_two_dimensions_row_by_row():
    assert F.check_statistics(pd.DataFrame([[65.0, 66.0], [67.0, 68.0]]), *HEIGHT, [1]) is True
    assert F.check_statistics(pd.DataFrame([[65.0, 66.0], [67.0, 99.0]]), *HEIGHT, [1]) is False


def test_check_statistics_propagates_operand_errors():
    with pytest.raises(TypeError):
        F.check_statistics(pd.Series([65.0, None], dtype=object), *HEIGHT, [1])


@pytest.mark.parametrize("member, values, expected", [
    ("is_column_height", [25, 28, 30], True),
    ("is_column_height", [60, 70, 75], True),
    ("is_column_height", [40, 41, 42], False),
    ("is_column_weight", [150, 180, 250], True),
    ("is_column_weight", [300, 600], True),
    ("is_column_weight", [90, 150], False),
    ("is_column_age", [5, 30, 79], True),
    ("is_column_age", [5, 30, 85], False),
    ("is_column_age", [5.0, 30.0], False),     # the first value is not "int_num"
    ("is_column_height", ["65", 70], False),   # a text first cell rules the column out
    ("is_column_weight", ["150", 180], False),
    ("is_column_age", ["5", 30], False),
])
def test_body_measures(member, values, expected):
    assert getattr(F, member)(frame(*values)) is expected


@pytest.mark.parametrize("values, expected", [
    (["Male", "FEMALE"], True),
    (["f", "m", "m"], True),
    (["M", "F", "m"], False),                # three distinct values before lower-casing
    (["male", "female", np.nan], False),
    (["male", "man"], False),
    ([1, 2], False),
])
def test_sex(values, expected):
    assert F.is_column_sex(frame(*values)) is expected


def test_sex_reads_the_column_labelled_zero():
    assert F.is_column_sex(pd.DataFrame({"x": [1, 2]})) is False   # never read: the first cell is a number
    with pytest.raises(KeyError):
        F.is_column_sex(pd.DataFrame({"x": ["male", "female"]}))


def test_numeric_probes_call_check_statistics_through_the_class(monkeypatch):
    calls = []

    class Stub(F):
        @staticmethod
        def check_statistics(*args):
            calls.append(args[1:])
            return "stub"

    monkeypatch.setattr(arrkit, "FCplus", Stub)
    assert F.is_column_height(frame(1)) == "stub"
    assert F.is_column_weight(frame(1)) == "stub"
    assert F.is_column_age(frame(1)) == "stub"
    assert calls == [(66.4, 3.9250000000000003, 21.49, 107.08, 3, [1, 2.54]),
                     (177.9, 40.9, 102, 300, 3, [1, 0.453592]),
                     (40, 20, 0, 100, 2, [1])]
    assert [type(v) for v in calls[1]] == [float, float, int, int, int, list]


# ---------------------------------------------------------------- data-set predicates

DATASET = np.empty((3, 3), dtype=object)
DATASET[:, 0] = [1.0, 2.5, 3.5]
DATASET[:, 1] = ["free text", "more words", "x"]
DATASET[:, 2] = ["1", "2", "3"]


@pytest.mark.parametrize("X, markers, preprocessed, no_missing, missing_cols, numeric, non_numeric", [
    (np.zeros((3, 0)), None, True, True, [], True, []),
    (obj("?", "a", "b"), None, False, False, [0], False, [0]),
    (obj("?", "a", "b"), [], False, True, [], False, [0]),   # an empty marker list stays empty
    (np.array([[1.0, 2.0], [3.0, 4.5]]), None, True, True, [], True, []),
    (DATASET, None, False, True, [], False, [1, 2]),
    (np.array([[1.0, np.nan], [2.0, 3.0]]), None, False, False, [1], True, []),
])
def test_dataset_predicates(X, markers, preprocessed, no_missing, missing_cols, numeric, non_numeric):
    assert F.is_dataset_preprocessed(X, markers) is preprocessed
    assert F.is_dataset_missing(X, markers) is no_missing
    assert F.get_dataset_missing_columns(X, markers) == missing_cols
    assert F.is_dataset_numeric(X, markers) is numeric
    assert F.get_dataset_non_numeric_columns(X, missing_values_reference_list=markers) == non_numeric


def test_boolean_dataset_predicates_stop_at_the_first_column_that_counts(monkeypatch):
    seen = []

    def whatis(column, markers):
        seen.append(column[0])
        return [], "char_str"

    monkeypatch.setattr(arrkit, "numpy_whatis", whatis)
    X = np.array([[1, 2, 3]])
    assert F.is_dataset_numeric(X) is False
    assert seen == [1]
    assert F.get_dataset_non_numeric_columns(X) == [0, 1, 2]


@pytest.mark.parametrize("X", [None, np.zeros((2, 2)), "anything"])
def test_dataset_for_classification_ignores_X(X):
    assert F.is_dataset_for_classification(repeated(3, 40), X) is True
    assert F.is_dataset_for_classification(np.arange(40) * 0.5, X) is False
