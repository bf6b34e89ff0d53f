import copy
import logging
import pickle

import numpy as np
import pytest
from sklearn.base import clone

from tabrix.detectors.date_time import calendarspot
from tabrix.detectors.date_time.calendarspot import DateDatasetDetector
from tabrix.detectors.tinyspot import TinySpot
from tabrix.utils import arrkit

pytestmark = pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")

DATES = ["2021-01-05", "2021-02-07", "2021-03-09"]


def objects(*columns):
    return np.array(list(zip(*columns)), dtype=object)


@pytest.fixture
def dates_and_words():
    return objects(DATES, ["red", "blue", "green"])


def test_finds_the_date_column(dates_and_words, caplog):
    d = DateDatasetDetector(dates_and_words)
    with caplog.at_level(logging.DEBUG, logger="tabrix"):
        assert d.detect() is True
    assert d.flag is True and d.get_date_columns_indices() == [0]
    assert d.get_date_columns_indices() is d.date_columns_indices
    np.testing.assert_array_equal(d.get_date_columns(), dates_and_words[:, [0]])
    assert [r.msg for r in caplog.records if r.name == "tabrix"] == [
        "DateDatasetDetector: Starting detection of columns with date values",
        "DateDatasetDetector: Ending detection of columns with date values"]


@pytest.mark.parametrize("X, reason", [
    (np.arange(12.0).reshape(4, 3), "numeric"),
    (objects(["2021-01-05", "?", "2021-03-09"], ["a", "b", "c"]), "a marker defeats the whole column"),
    (objects(["1", "2", "3"], ["x", "y", "z"]), "integer texts"),
])
def test_finds_nothing(X, reason):
    d = DateDatasetDetector(X)
    assert d.detect() is False, reason
    assert d.date_columns_indices == [] and d.get_date_columns().shape == (X.shape[0], 0)


def test_finds_several_columns_in_order():
    X = objects(["x", "y", "z"], DATES, [1, 2, 3], ["2020-05-01 10:00", "2020-05-02 11:00", "2020-05-03 12:00"])
    d = DateDatasetDetector(X)
    assert d.detect() is True and d.date_columns_indices == [1, 3]


def test_one_column_two_dimensional():
    X = objects(DATES)
    d = DateDatasetDetector(X)
    assert d.num_columns == 1 and d.detect() is True and d.date_columns_indices == [0]


@pytest.mark.parametrize("values, found", [(DATES, True), (["red", "blue", "green"], False)])
def test_one_dimensional_input_with_names(values, found):
    X = np.array(values, dtype=object)
    d = DateDatasetDetector(X, column_headers_list=["when"])
    assert d.num_columns == 1 and d.num_rows == 3
    assert d.detect() is found
    assert d.get_date_columns() is (X if found else None)


def test_one_dimensional_input_without_names_fails():
    with pytest.raises(IndexError):
        DateDatasetDetector(np.array(DATES, dtype=object))


def test_construction_defaults(dates_and_words):
    y = np.zeros(3)
    d = DateDatasetDetector(dates_and_words, y)
    assert d.missing_values_reference_list is arrkit.global_missing_values_reference_list
    assert d.column_headers_list == [0, 1] and d.X is dates_and_words and d.y is y
    assert (d.flag, d.date_columns_indices, d.num_columns, d.num_rows) == (False, [], 2, 3)
    assert list(vars(d)) == ["missing_values_reference_list", "column_headers_list", "X", "y", "flag",
                             "date_columns_indices", "num_columns", "num_rows"]
    markers = ["n/a"]
    assert DateDatasetDetector(dates_and_words, missing_values_reference_list=markers) \
        .missing_values_reference_list is markers


def test_a_second_detect_appends_again(dates_and_words):
    d = DateDatasetDetector(dates_and_words)
    d.detect()
    assert d.detect() is True and d.date_columns_indices == [0, 0]


def test_is_valid(dates_and_words, caplog, monkeypatch):
    assert isinstance(DateDatasetDetector(dates_and_words), TinySpot)
    assert DateDatasetDetector(np.arange(6).reshape(3, 2)).is_valid() is True  # ran, found nothing

    def broken(*args, **kwargs):
        raise RuntimeError("sniffer broke")

    monkeypatch.setattr(calendarspot, "numpy_whatis", broken)
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        assert DateDatasetDetector(dates_and_words).is_valid() is False
    assert [r.msg for r in caplog.records if r.levelno == logging.WARNING] == ["The detector is invalid."]


def test_docstring_lists_the_parameters():
    doc = DateDatasetDetector.__doc__
    assert doc.startswith("DateDatasetDetector class for detecting columns with date.")
    headings = [line.strip() for line in doc.splitlines() if " : " in line]
    assert headings == ["X : np.ndarray, required", "y : np.ndarray, required", "column_headers_list : list, optional",
                        "missing_values_reference_list : list, optional"]
    assert "List with column names (strings)." in doc and "List with missing values." in doc


def test_methods_take_only_the_object(dates_and_words):
    d = DateDatasetDetector(dates_and_words)
    for method in (d.detect, d.get_date_columns_indices, d.get_date_columns):
        with pytest.raises(TypeError):
            method(1)


def test_copies_and_pickles(dates_and_words):
    d = DateDatasetDetector(dates_and_words, column_headers_list=["when", "colour"])
    d.detect()
    for twin in (pickle.loads(pickle.dumps(d)), copy.deepcopy(d), clone(d, safe=False)):
        assert type(twin) is DateDatasetDetector
        assert twin.date_columns_indices == [0] and twin.column_headers_list == ["when", "colour"]
        np.testing.assert_array_equal(twin.get_date_columns(), d.get_date_columns())
