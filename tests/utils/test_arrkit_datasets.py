import numpy as np
import pytest

from tabrix.utils import arrkit


class Frame:
    """A minimal frame: `columns`, item access and `withColumn` returning a new frame."""

    def __init__(self, columns):
        self.data = dict(columns)

    @property
    def columns(self):
        return list(self.data)

    def __getitem__(self, name):
        return self.data[name]

    def withColumn(self, name, values):
        data = dict(self.data)
        data[name] = values
        return Frame(data)


def test_holds_the_frame_itself():
    frame = Frame({"a": [1]})
    holder = arrkit.DatasetS(frame)
    assert holder.df is frame
    assert vars(holder) == {"df": frame}


def test_add_new_columns_prefixes_log_and_skips_added_columns():
    holder = arrkit.DatasetS(Frame({"a": [1, 2], "b": [3, 4]}))
    seen = []

    def fun(column):
        seen.append(column)
        return [v * 10 for v in column]

    assert holder.AddNewColumns(fun) is None
    assert holder.df.columns == ["a", "b", "loga", "logb"]
    assert holder.df["loga"] == [10, 20] and holder.df["logb"] == [30, 40]
    assert seen == [[1, 2], [3, 4]]


def test_add_new_columns_without_columns_touches_nothing():
    frame = Frame({})
    holder = arrkit.DatasetS(frame)
    holder.AddNewColumns(lambda column: pytest.fail("called"))
    assert holder.df is frame


def test_add_new_columns_keeps_earlier_columns_on_failure():
    holder = arrkit.DatasetS(Frame({"a": [1], "b": [2]}))

    def fun(column):
        if column == [2]:
            raise RuntimeError("boom")
        return column

    with pytest.raises(RuntimeError, match="boom"):
        holder.AddNewColumns(fun)
    assert holder.df.columns == ["a", "b", "loga"]


@pytest.mark.parametrize("y, expected", [
    (np.arange(1000) % 19, "classification"),
    (np.arange(1000) % 20, "regression"),
    (np.arange(100_000) % 2, "classification"),
    (np.random.default_rng(0).normal(size=5000), "regression"),
])
def test_target_type(y, expected):
    assert arrkit.DatasetS.GetTargetType(y) == expected


def test_target_type_uses_the_probe_module(monkeypatch):
    class Probes:
        @staticmethod
        def is_not_categorical(y):
            return True

    monkeypatch.setattr(arrkit, "FC", Probes)
    assert arrkit.DatasetS.GetTargetType(np.arange(1000) % 2) == "regression"
