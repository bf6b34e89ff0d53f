import copy
import logging
import os
import pickle
import re
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer

from tabrix.corvane.transforms import fexaddons as F
from tabrix.corvane.transforms.estbridge import CorvaneTransformer
from tabrix.utils import colprobe

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


@pytest.fixture(autouse=True)
def quiet_date_parsing():
    # Free text probed as dates makes pandas warn about guessing a format.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        yield


# --- module -----------------------------------------------------------------------


def test_module_names_and_class_order():
    names = [n for n in vars(F) if not n.startswith("__")]
    assert names == [
        "uuid", "np", "pd", "DBSCAN", "IsolationForest", "KNeighborsClassifier", "StandardScaler",
        "FC", "CorvaneTransformer", "Imputer", "logging", "logger",
        "ImputerWrapper", "StringLabeler", "Frequency", "GroupByMean", "GroupByStd",
        "GroupByMedian", "GroupByMin", "GroupByMax", "NXOR", "ClusterDBSCAN",
        "IsolationForestAnomaly", "ToValues",
    ]  # fmt: skip
    assert F.FC is colprobe
    assert F.Imputer is SimpleImputer
    assert F.logger is logging.getLogger("tabrix")
    assert F.CorvaneTransformer is CorvaneTransformer
    for name in names[12:-1]:
        cls = getattr(F, name)
        assert cls.__bases__ == (object,) and cls.__module__ == F.__name__
        assert not isinstance(cls.__new__(cls), CorvaneTransformer)
    assert F.ToValues.__bases__ == (CorvaneTransformer,)


# The older imputer class is taken when scikit-learn still offers it; only an ImportError falls back.
@pytest.mark.parametrize(
    "preprocessing_patch, expected",
    [
        ("pre.Imputer = type('Imputer', (), {})", "Imputer"),
        ("pre.__getattr__ = lambda name: (_ for _ in ()).throw(ModuleNotFoundError(name))", "SimpleImputer"),
        ("pre.__getattr__ = lambda name: (_ for _ in ()).throw(RuntimeError(name))", "RuntimeError"),
    ],
)
def test_imputer_binding_at_import(preprocessing_patch, expected):
    code = textwrap.dedent(
        f"""
        import sklearn.preprocessing as pre
        {preprocessing_patch}
        try:
            from tabrix.corvane.transforms import fexaddons
        except Exception as error:
            print(type(error).__name__)
        else:
            print(fexaddons.Imputer.__name__)
        """
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    assert result.stdout.split() == [expected]


# --- ToValues ----------------------------------------------------------------------


def test_to_values_identity_and_parameters():
    a, b = F.ToValues(), F.ToValues()
    assert re.fullmatch("TV-_" + UUID, a.uid)
    assert a.uid == a.long_name == a.name
    assert a.uid != b.uid
    assert a.get_params() == {}
    assert repr(a) == "tabrix.corvane.transforms.fexaddons.ToValues()"
    assert isinstance(a.rng, np.random.Generator)


def test_to_values_returns_frame_values():
    frame = pd.DataFrame({"n": [1, 2, 3], "s": ["a", "b", "c"]})
    t = F.ToValues()
    out = t.transform(frame)  # no fit needed
    assert out.dtype == object and out.shape == (3, 2)
    assert out.tolist() == [[1, "a"], [2, "b"], [3, "c"]]
    assert t.fit(frame, None) is t
    np.testing.assert_array_equal(t.fit_transform(frame, [0, 1, 0]), out)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda t: t.fit(pd.DataFrame({"a": [1]})), TypeError),
        (lambda t: t.fit_transform(pd.DataFrame({"a": [1]})), TypeError),
        (lambda t: t.transform(np.ones((2, 2))), AttributeError),
    ],
)
def test_to_values_errors(call, error):
    with pytest.raises(error):
        call(F.ToValues())


# --- ImputerWrapper ---------------------------------------------------------------


def test_imputer_wrapper_identity():
    a, b = F.ImputerWrapper(), F.ImputerWrapper()
    assert a.name == "Imputer"
    assert re.fullmatch("DuoMap-Imputer_" + UUID, a.uid)
    assert a.long_name is a.uid and a.uid != b.uid
    assert isinstance(a.sklimputr, F.Imputer)
    with pytest.raises(TypeError):
        F.ImputerWrapper(1)


def test_imputer_wrapper_restores_fit_dtypes_and_resets_index():
    fit_frame = pd.DataFrame(
        {"i": [1, 2, 4], "f": [0.5, np.nan, 1.5], "b": [True, False, True]}, index=[10, 11, 12]
    )
    w = F.ImputerWrapper()
    assert w.fit(fit_frame, None) is w
    same = w.transform(fit_frame)
    assert same.index.tolist() == [0, 1, 2]
    assert same.columns.tolist() == ["i", "f", "b"]
    assert same.dtypes.tolist() == fit_frame.dtypes.tolist()
    assert same["i"].tolist() == [1, 2, 4] and same["b"].tolist() == [True, False, True]

    holes = pd.DataFrame({"i": [np.nan, 2.0, 4.0], "f": [np.nan, 1.0, 1.0], "b": [0.0, 1.0, np.nan]})
    out = w.transform(holes)
    assert out["i"].dtype == np.int64 and out["i"].tolist() == [2, 2, 4]  # mean 2.33 truncated
    assert out["f"].tolist() == [1.0, 1.0, 1.0]
    assert out["b"].tolist() == [False, True, True]  # filled with the mean 2/3, non-zero


def test_imputer_wrapper_keeps_a_column_that_was_empty_at_fit():
    w = F.ImputerWrapper().fit(pd.DataFrame({"a": [1, 2, 4], "gone": [np.nan] * 3}), None)
    out = w.transform(pd.DataFrame({"a": [np.nan, 2.0, 4.0], "gone": [1.0, np.nan, 3.0]}))
    assert out.columns.tolist() == ["a", "gone"]
    assert out["a"].tolist() == [2, 2, 4]
    assert out["gone"].tolist() == [1.0, 0.0, 3.0]


def test_imputer_wrapper_errors_pass_through():
    with pytest.raises(NotFittedError):
        F.ImputerWrapper().transform(pd.DataFrame({"a": [1.0]}))
    with pytest.raises(TypeError):
        F.ImputerWrapper().fit(pd.DataFrame({"a": [1.0]}))
    with pytest.raises(ValueError):
        F.ImputerWrapper().fit(pd.DataFrame({"a": ["x", "y"]}), None)
    # Arrays carry neither dtypes nor columns.
    with pytest.raises(AttributeError):
        F.ImputerWrapper().fit(np.ones((2, 1)), None)
    fitted = F.ImputerWrapper().fit(pd.DataFrame({"a": [1.0, 2.0]}), None)
    with pytest.raises(AttributeError):
        fitted.transform(np.ones((2, 1)))


# --- StringLabeler ----------------------------------------------------------------


def test_label_map_and_labels():
    label_map = F.StringLabeler.get_label_map(np.array(["b", "a", "b", "b"], dtype=object))
    assert label_map == {"b": 0, "a": 1}
    codes = F.StringLabeler.get_labels(np.array(["a", "z", "b"], dtype=object), label_map)
    assert codes.tolist() == [1, -1, 0] and codes.dtype == np.dtype(int)
    # Dictionary-key equality: 1, 1.0 and True are one value.
    assert F.StringLabeler.get_label_map([1, 1.0, True, 2]) == {1: 0, 2: 1}
    grid = F.StringLabeler.get_labels([["a", "b"], ["q", "a"]], {"a": 0, "b": 1})
    assert grid.tolist() == [[0, 1], [-1, 0]]
    assert F.StringLabeler.get_labels(np.array([], dtype=object), {}).shape == (0,)


NAN = float("nan")


# Each element is looked up as the object the input holds; the result type is that of the first code.
@pytest.mark.parametrize(
    "column, label_map, expected, dtype",
    [
        ([1, "a"], {1: 0}, [0, -1], np.dtype(int)),  # not the text "1" of a text array
        ([NAN, NAN], {NAN: 0}, [0, 0], np.dtype(int)),  # the very NaN object of the map
        (
            pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02"])),  # Timestamps, not nanosecond counts
            {pd.Timestamp("2020-01-01"): 0},
            [0, -1],
            np.dtype(int),
        ),
        (["a", "b"], {"a": "zz", "b": "yyyy"}, ["zz", "yyyy"], np.dtype("<U4")),  # text codes keep their width
        (["a", "b", "c"], {"a": 1.5, "b": 2}, [1.5, 2.0, -1.0], np.dtype(float)),
        (["a", "b"], {"a": 2, "b": 2.7}, [2, 2], np.dtype(int)),  # later codes cast to the first one's type
    ],
)
def test_labels_of_inputs_that_are_not_object_arrays(column, label_map, expected, dtype):
    codes = F.StringLabeler.get_labels(column, label_map)
    assert isinstance(codes, np.ndarray) and codes.dtype == dtype
    assert codes.tolist() == expected


def test_string_labeler_constructor():
    s = F.StringLabeler(col_names=["a"])
    assert list(vars(s)) == [
        "drop_string_cols", "datetime_to_epoch", "name", "uid", "long_name", "col_names", "col_dtypes",
    ]  # fmt: skip
    assert s.name == "StringLabeler" and s.long_name == s.uid
    assert re.fullmatch("DuoMap-StringLabeler_" + UUID, s.uid)
    assert s.drop_string_cols is True and s.datetime_to_epoch is True
    assert s.col_names == ["a"] and s.col_dtypes is None


# number, categorical text, dates, free text
MIXED = np.array(
    [
        [1.5, "b", "2020-01-01", "the cat"],
        [2.5, "a", "2020-01-02", "sat on"],
        [3.5, "b", "2020-01-03", "the mat"],
        [4.5, "b", "2020-01-04", "quietly"],
    ],
    dtype=object,
)
MIXED_NAMES = ["num", "cat", "day", "txt"]
MIXED_DTYPES = [np.dtype("float64"), "object", np.dtype(object), "object"]


def test_string_labeler_fit_and_transform():
    s = F.StringLabeler()
    assert s.fit(MIXED, None, MIXED_NAMES, MIXED_DTYPES) is s
    assert s.string_feats_ == [1, 2, 3]
    assert s.string_datetime_feats_ == [2]
    assert s.string_categorical_feats_ == [1]
    assert s.label_maps_ == {1: {"b": 0, "a": 1}}
    assert s.col_count_ == 4

    new = np.array([[7.0, "a", "1970-01-02", "x"], [8.0, "z", "1970-01-01", "y"], [9.0, "b", "1970-01-03", "z"]], dtype=object)
    out = s.transform(new)
    day = 86_400 * 10**9
    np.testing.assert_array_equal(out, [[7.0, 1, day], [8.0, -1, 0], [9.0, 0, 2 * day]])
    assert s.new_column_names_ == ["num", "cat__catlist", "day__dt"]
    assert s.new_column_dtypes_ == [np.dtype("float64"), np.dtype("int16"), np.dtype("int64")]
    assert s.new_column_dtypes_[0] is MIXED_DTYPES[0]


@pytest.mark.parametrize(
    "flag, dates_detected", [(True, True), (1, False), (np.True_, False), (False, False)]
)
def test_string_labeler_date_detection_needs_the_true_object(flag, dates_detected):
    repeated_days = np.array([["2020-01-01"], ["2020-01-02"]] * 5, dtype=object)
    s = F.StringLabeler(datetime_to_epoch=flag).fit(repeated_days, None, ["d"], ["object"])
    if dates_detected:
        assert s.string_datetime_feats_ == [0] and s.string_categorical_feats_ == []
        assert s.transform(repeated_days).dtype == np.int64
        assert s.new_column_names_ == ["d__dt"]
    else:  # two distinct values: categorical instead
        assert s.string_datetime_feats_ == [] and s.string_categorical_feats_ == [0]
        assert s.transform(repeated_days)[:2, 0].tolist() == [0, 1]
        assert s.new_column_names_ == ["d__catlist"]


def test_string_labeler_dates_that_are_not_categorical_are_dropped_without_date_flag():
    s = F.StringLabeler(datetime_to_epoch=1).fit(MIXED, None, MIXED_NAMES, MIXED_DTYPES)
    out = s.transform(MIXED)
    assert out.shape == (4, 2)
    assert s.new_column_names_ == ["num", "cat__catlist"]


def test_string_labeler_keeps_order_and_non_text_names():
    X = np.array([[1, "free a", "x"], [2, "free b", "y"], [3, "free c", "x"], [4, "free d", "x"]], dtype=object)
    s = F.StringLabeler().fit(X, None, [3, "txt", 5], ["int64", "object", "object"])
    out = s.transform(X)
    np.testing.assert_array_equal(out, [[1, 0], [2, 1], [3, 0], [4, 0]])
    assert s.new_column_names_ == [3, "5__catlist"]
    assert s.new_column_names_[0] == 3 and isinstance(s.new_column_names_[0], int)


def test_string_labeler_casts_non_text_columns():
    X = np.array([[1, 2.5], [3, 4.5]], dtype=object)
    s = F.StringLabeler(col_names=["a", "b"], col_dtypes=["int32", "float64"]).fit(X, None)
    out = s.transform(X)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, [[1, 2.5], [3, 4.5]])
    assert s.new_column_names_ == ["a", "b"] and s.new_column_dtypes_ == ["int32", "float64"]


def test_string_labeler_fit_arguments_win_over_constructor():
    s = F.StringLabeler(col_names=["c1"], col_dtypes=["float64"])
    s.fit(np.array([[1.0], [2.0]]), None, col_names=["f1"])
    assert s.col_names_ == ["f1"] and s.col_dtypes_ == ["float64"]
    assert s.col_names == ["c1"]
    s.transform(np.array([[1.0]]))
    assert s.new_column_names_ == ["f1"]


def test_string_labeler_only_free_text_gives_an_empty_block():
    X = np.array([["alpha one"], ["beta two"], ["gamma three"], ["delta four"]], dtype=object)
    s = F.StringLabeler().fit(X, None, ["txt"], ["object"])
    out = s.transform(X)
    assert out.shape == (4, 0)
    assert s.new_column_names_ == [] and s.new_column_dtypes_ == []


def test_string_labeler_width_mismatch():
    X = np.ones((3, 5))
    s = F.StringLabeler().fit(X, None, list("abcde"), ["float64"] * 5)
    s.transform(X)
    with pytest.raises(ValueError) as info:
        s.transform(X[:, :4])
    assert str(info.value) == "Input dimensions not the same as in fit (5) and predict (4)"
    assert s.new_column_names_ == [] and s.new_column_dtypes_ == []


def test_string_labeler_transform_before_fit_resets_lists_first():
    s = F.StringLabeler()
    with pytest.raises(AttributeError):
        s.transform(np.ones((2, 2)))
    assert s.new_column_names_ == [] and s.new_column_dtypes_ == []


def test_string_labeler_checks_its_output_width():
    X = np.ones((2, 2))
    s = F.StringLabeler().fit(X, None, ["a", "b"], ["float64", "float64"])
    s.string_datetime_feats_.append(7)  # state no longer describes the output
    with pytest.raises(AssertionError):
        s.transform(X)


@pytest.mark.parametrize(
    "call",
    [
        lambda s, X: s.fit(X),  # y is required
        lambda s, X: s.fit(X, None, ["a"]),  # no dtypes anywhere
        lambda s, X: s.fit(X, None, None, ["float64"]).transform(X),  # no names anywhere
    ],
)
def test_string_labeler_type_errors(call):
    with pytest.raises(TypeError):
        call(F.StringLabeler(), np.ones((3, 1)))


def test_string_labeler_text_with_missing_values_fails_in_the_categorical_probe(caplog):
    # numpy cannot order text and NaN; the probe logs the failure and fit stops.
    X = np.array([["u"], [np.nan], ["v"]], dtype=object)
    with pytest.raises(Exception):
        F.StringLabeler().fit(X, None, ["t"], ["object"])
    errors = [r for r in caplog.records if r.name == "tabrix" and r.levelno == logging.ERROR]
    assert [r.msg for r in errors] == ["exception "]
    assert errors[0].exc_info[0] is TypeError


def test_string_labeler_refit_starts_from_scratch():
    s = F.StringLabeler()
    s.fit(np.array([["p"], ["q"]] * 5, dtype=object), None, ["c"], ["object"])
    s.fit(np.array([["r"], ["s"]] * 5, dtype=object), None, ["c"], ["object"])
    assert s.label_maps_ == {0: {"r": 0, "s": 1}}


# --- travelling --------------------------------------------------------------------


def fitted_preprocessors():
    frame = pd.DataFrame({"a": [1, 2, 4], "b": [0.5, np.nan, 2.0]})
    labeler = F.StringLabeler().fit(MIXED, None, MIXED_NAMES, MIXED_DTYPES)
    return [
        (F.ImputerWrapper().fit(frame, None), frame),
        (labeler, MIXED),
        (F.ToValues().fit(frame, None), frame),
    ]


@pytest.mark.parametrize("travel", [lambda o: pickle.loads(pickle.dumps(o)), copy.deepcopy], ids=["pickle", "deepcopy"])
def test_fitted_preprocessors_round_trip(travel):
    for est, X in fitted_preprocessors():
        moved = travel(est)
        assert type(moved) is type(est) and moved.uid == est.uid
        expected, got = est.transform(X), moved.transform(X)
        if isinstance(expected, pd.DataFrame):
            pd.testing.assert_frame_equal(got, expected)
        else:
            np.testing.assert_array_equal(got, expected)
        if isinstance(est, F.StringLabeler):
            assert moved.new_column_names_ == est.new_column_names_
