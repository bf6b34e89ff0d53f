import logging
import re

import numpy as np
import pandas as pd
import pytest

from tabrix.corvane.transforms import fexcore


def test_idlepass():
    t = fexcore.IdlePass(np.sqrt, "idle", ["float"], None)
    assert t.fun is None and t.feat_constraints == [] and t.tgraph is None
    assert re.fullmatch(r"IdlePass-idle_[0-9a-f-]{36}", t.uid) and t.long_name == t.uid
    assert t.get_params()["fun"] is None
    df = pd.DataFrame({"a": [1]})
    assert t.fit(df, None) is t and t.colids_ == []
    assert t.transform(df, n_jobs=4) is df
    empty = np.empty((0, 0))
    assert t.fit_transform(empty, 0) is empty


def test_relay_around_a_fitted_unomap():
    X = np.array([[1.0, 4.0], [9.0, 16.0]])
    inner = fexcore.UnoMap(np.sqrt, datatypes=["float"]).fit(X, None, col_names=["a", "b"],
                                                               col_dtypes=[X.dtype] * 2)
    r = fexcore.Relay(inner)
    assert (r.name, r.long_name, r.uid) == (inner.name, inner.long_name, inner.long_name)
    assert r.fit(None, None, None, None) is r
    out = r.transform(X, n_jobs=4)
    np.testing.assert_array_equal(out, inner.transform(X))
    assert r.new_column_names_ is not None
    r.transform(X)
    assert r.new_column_names_ is inner.new_column_names_
    assert r.new_column_as_json_objects_ is inner.new_column_as_json_objects_
    assert r.get_params() == {"trobj": inner}


def test_relay_passes_x_only_and_fails_like_the_wrapped_object():
    class Wrapped:
        name, long_name = "w", "W-1"

        def transform(self, X, *rest, **kw):
            assert not rest and not kw
            self.new_column_names_, self.new_column_dtypes_, self.new_column_as_json_objects_ = [1], [2], [3]
            return "done"

    r = fexcore.Relay(Wrapped())
    assert r.transform("X", n_jobs=4) == "done" and r.new_column_dtypes_ == [2]
    unfitted = fexcore.Relay(fexcore.UnoMap(np.sqrt, datatypes=["float"]))
    unfitted.fit(None, None, None, None)
    with pytest.raises(AttributeError):
        unfitted.transform(np.zeros((1, 1)))
    with pytest.raises(AttributeError):
        fexcore.Relay(object())


def test_makedfready(caplog):
    df = pd.DataFrame({"i": np.array([1, 2], dtype="int64"), "o": ["x", "y"],
                       "f": np.array([1.0, 2.0], dtype="float32"), "b": [True, False]})
    m = fexcore.MakeDFReady()
    assert m.name.startswith("SkReady-") and m.uid == m.name == m.long_name and m.run_ is None
    with pytest.raises(ValueError, match="MakeDFReady issue"):
        m.transform(df)
    assert m.fit(df, None) is m and m.run_ is True and m.numeric_colids_ == [0, 2]
    pd.testing.assert_frame_equal(m.transform(df, n_jobs=9), df.iloc[:, [0, 2]])
    # Positions found on an array select from a frame.
    arr = np.zeros((3, 2))
    m.fit(arr, None)
    assert list(m.transform(pd.DataFrame(arr, columns=["p", "q"])).columns) == ["p", "q"]
    # No numeric column: all rows, no column.
    m.fit(pd.DataFrame({"o": ["a"]}), None)
    assert m.transform(pd.DataFrame({"o": ["a"]})).shape == (1, 0)
    # A frame with too few columns: two error records, then a chained Exception.
    m.numeric_colids_ = [0, 5]
    with caplog.at_level(logging.ERROR, logger="tabrix"), pytest.raises(Exception) as info:
        m.transform(df)
    assert str(info.value) == "Issue in MakeDFReady.transform" and type(info.value) is Exception
    assert info.value.__context__ is not None
    assert [r.getMessage() for r in caplog.records] == ["present columns: 4", "numeric columns to keep[0, 5]"]
    # A numpy array: reading its columns for the record fails instead, nothing logged.
    caplog.clear()
    with pytest.raises(AttributeError) as info:
        m.transform(np.zeros((2, 6)))
    assert info.value.__context__ is not None and caplog.records == []


def test_dataset_s():
    class SparkLike:
        def __init__(self, cols):
            self.cols = cols

        @property
        def columns(self):
            return list(self.cols)

        def __getitem__(self, k):
            return self.cols[k]

        def withColumn(self, name, values):
            return SparkLike({**self.cols, name: values})

    d = fexcore.DatasetS(SparkLike({"a": 1, "b": 2}))
    assert d.AddNewColumns(lambda v: v * 10) is None
    assert d.df.cols == {"a": 1, "b": 2, "loga": 10, "logb": 20}
    with pytest.raises(AttributeError):
        fexcore.DatasetS(pd.DataFrame({"a": [1.0]})).AddNewColumns(np.log)
    assert fexcore.DatasetS.GetTargetType(np.arange(100.0)) == "regression"
    assert fexcore.DatasetS.GetTargetType(np.array([0, 1] * 50)) == "classification"
