import logging

import numpy as np
import pandas as pd
import pytest

from tabrix.utils import colprobe as FC


def repeated(distinct, rows):
    return pd.Series(np.arange(rows) % distinct)


@pytest.mark.parametrize("column, categorical, mult_cats", [
    (repeated(10, 200), True, True),     # 10 < 20 and share 0.05
    (repeated(10, 50), False, False),    # share 0.2
    (repeated(19, 1000), True, True),
    (repeated(20, 1000), False, False),  # 20 distinct values, whatever the share
    (repeated(2, 3), True, False),       # two values are always categorical
    (repeated(3, 300), True, True),
])
def test_categorical_rules(column, categorical, mult_cats):
    assert FC.is_categorical(column) is categorical
    assert FC.is_not_categorical(column) is (not categorical)
    assert FC.is_categorical_mult_cats(column) is mult_cats


@pytest.mark.parametrize("distinct, expected", [(8, False), (7, True)])
def test_lt80pc_unique(distinct, expected):
    values = pd.Series(np.arange(10) % distinct, dtype=float)
    assert FC.is_lt80pc_unique_int(values) is expected


@pytest.mark.parametrize("probe", [FC.is_categorical, FC.is_lt80pc_unique_int])
def test_empty_input_divides_by_zero(probe):
    with pytest.raises(ZeroDivisionError, match="float division"):
        probe(pd.Series([], dtype=float))


@pytest.mark.parametrize("probe", [FC.is_categorical, FC.is_lt80pc_unique_int])
def test_unsortable_input_is_logged_and_reraised(probe, caplog):
    column = pd.Series(["a", np.nan, "b"], dtype=object)
    with caplog.at_level(logging.DEBUG, logger="tabrix"), pytest.raises(TypeError):
        probe(column)
    records = caplog.records
    assert (records[0].levelno, records[0].msg) == (logging.ERROR, "exception ")
    assert records[0].exc_info[0] is TypeError
    assert [r.levelno for r in records[1:4]] == [logging.DEBUG] * 3
    assert records[1].msg is pd.Series and records[2].msg is column
    assert bool(records[3].msg) is True


def test_unsortable_array_reraises_numpys_error(caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"), pytest.raises(TypeError):
        FC.is_categorical(np.array(["a", np.nan], dtype=object))
    assert caplog.records[0].msg == "exception "


def test_is_constant_fails_unlogged(caplog):
    with caplog.at_level(logging.DEBUG, logger="tabrix"), pytest.raises(TypeError):
        FC.is_constant(pd.Series(["a", np.nan], dtype=object))
    assert caplog.records == []
    assert FC.is_constant(pd.Series([4])) is True


@pytest.mark.parametrize("column, positive, non_negative", [
    (np.array([1, 2]), True, True),
    (np.array([0.0, 3.0]), False, True),
    (np.array([-4.0, -1.0, 0.0]), False, False),
    (np.array([[1.0], [np.nan]]), True, True),               # missing values are skipped
    (np.array([2, None, 5], dtype=object), True, True),
    (pd.Series([1.0, np.nan]), True, True),
    (pd.DataFrame({"a": [0.0, np.nan]}), False, True),
    (pd.Series([3, None], dtype="Int64"), True, True),
    (np.array([np.nan, np.nan]), False, False),               # nothing present
    (pd.Series([None, None], dtype="Int64"), False, False),
    # masked cells are skipped, as numpy's minimum skips them
    (np.ma.array([-1.0, 2.0, 3.0], mask=[1, 0, 0]), True, True),
    (np.ma.array([[-5], [0]], mask=[[1], [0]]), False, True),
    (np.ma.array([np.nan, 4.0], mask=[1, 0]), True, True),
    (np.ma.array([np.nan, -4.0, 5.0], mask=[0, 1, 0]), True, True),  # and NaN, unmasked
    (np.ma.array([-1, 2]), False, False),                             # nothing masked
    (np.ma.array([1.0, 2.0], mask=[1, 1]), False, False),             # nothing present
])
def test_minimum_probes_answer_bool_singletons(column, positive, non_negative):
    # The constraint test rejects only the False object itself.
    assert FC.is_positive(column) is positive
    assert FC.is_non_negative(column) is non_negative
    assert FC.is_not_all_non_negative(column) is (not non_negative)


def test_minimum_probe_rejects_as_a_feature_constraint():
    from tabrix.corvane.transforms.fexcore import UnoMap

    X = np.array([[-4.0, 1.0], [-1.0, 2.0], [0.0, 3.0]])
    t = UnoMap(np.log, "log", ["numeric"], [FC.is_positive]).fit(X, None, ["neg", "pos"], [X.dtype] * 2)
    t.transform(X)
    assert t.new_column_names_ == ["log(pos)"]


def test_minimum_of_an_empty_array_fails():
    with pytest.raises(ValueError):
        FC.is_positive(np.array([]))


def test_probes_are_reached_through_the_module(monkeypatch):
    monkeypatch.setattr(FC, "is_categorical", lambda dfc: False)
    assert FC.is_not_categorical(repeated(2, 10)) is True
    monkeypatch.setattr(FC, "is_non_negative", lambda dfc: False)
    assert FC.is_not_all_non_negative(np.array([1])) is True


@pytest.mark.parametrize("column, expected", [
    (pd.Series([1, 2]), False),
    (pd.Series(pd.to_datetime(["2020-01-01", "2020-02-01"])), True),
    (pd.Series(pd.to_datetime(["2020-01-01"]).tz_localize("UTC")), False),
    (pd.Series(["hello", "world"], dtype=object), False),
    (pd.Series(["2020-01-01", "2021-03-04"], dtype=object), True),
])
def test_is_string_in_datetime_format(column, expected):
    assert FC.is_string_in_datetime_format(column) is expected


@pytest.mark.parametrize("dtype, name, expected", [
    ("int64", "created_at__dt", True),
    ("int64", "Created_DATE", True),
    ("int64", "start_time", True),
    ("int64", "count", False),
    ("int32", "epoch", False),
    ("int64", None, False),
])
def test_is_epoch(dtype, name, expected):
    assert FC.is_epoch(pd.Series([1, 2], dtype=dtype, name=name)) is expected


@pytest.fixture
def in_range_values():
    return np.random.default_rng(0).uniform(-89, 89, 50)


@pytest.mark.parametrize("probe, name, expected", [
    (FC.is_longitude, "lon", False),
    (FC.is_longitude, "Longitude", False),
    (FC.is_longitude, "long_deg", True),
    (FC.is_longitude, "longitude (deg)", True),
    (FC.is_longitude, "x (longitude)", False),
    (FC.is_latitude, "lat", True),
    (FC.is_latitude, "Latitude", False),
    (FC.is_latitude, None, False),
])
def test_coordinate_names(in_range_values, probe, name, expected):
    assert probe(pd.Series(in_range_values, name=name)) is expected


def test_coordinate_range_and_dtype():
    np.random.seed(0)
    assert FC.is_latitude(pd.Series(np.full(100, 120.0), name="lat")) is False
    assert FC.is_longitude(pd.Series(np.full(100, 120.0), name="long")) is True
    assert FC.is_longitude(pd.Series([10, 20], name="long")) is False  # integers are not coordinates
    assert FC.is_longitude(pd.Series([1.0, np.nan], name="long")) is False
    assert FC.is_longitude(pd.Series([1.0], name="whatever"), name="long") is True


@pytest.mark.parametrize("column, expected", [
    (pd.Series([1, 2], name="distance_km"), True),
    (pd.Series([True, False], name="distance"), False),
    (pd.Series([1.0], name="Distance"), False),
    (pd.Series([1.0], name="x (distance)"), False),
])
def test_is_distance(column, expected):
    assert FC.is_distance(column) is expected
