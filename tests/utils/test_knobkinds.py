import collections
import inspect
import logging
import pickle

import numpy as np
import pytest

from tabrix.utils import knobkinds as kk
from tabrix.utils.knobkinds import (
    BooleanParameter,
    CategoricalParameter,
    FloatParameter,
    IntegerParameter,
    NullParameter,
    Parameter,
    get_param_dist_from_objects,
    get_param_ranges_from_objects,
)


def worked_example():
    return CategoricalParameter(name="mode", values=["b", "a", "c"], default="b")


def handled_warnings(caplog):
    return [r for r in caplog.records if r.name == "tabrix" and r.getMessage() == "handled exception "]


# ---- module top level ------------------------------------------------------------------------


def test_aliases():
    assert kk.Category is str
    assert kk.NumberOrCategory == (kk.Number | str)
    assert isinstance(3.5, kk.NumberOrCategory) and isinstance("a", kk.NumberOrCategory)
    assert kk.logger is logging.getLogger("tabrix")


def test_classes():
    for cls in (NullParameter, BooleanParameter, IntegerParameter, FloatParameter, CategoricalParameter):
        assert cls.__bases__ == (Parameter,)
    assert Parameter.__bases__ == (object,) and Parameter.__doc__ is None
    assert "__init__" not in vars(NullParameter)


# ---- scalar descriptors ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "param, attributes",
    [
        (Parameter("p"), dict(type=None, name="p", vmin=None, vmax=None, default=None, list=None)),
        (NullParameter("n"), dict(type=None, name="n", vmin=None, vmax=None, default=None, list=None)),
        (BooleanParameter("b"), dict(type=bool, name="b", vmin=False, vmax=True, default=None, list=None)),
        (IntegerParameter("i"), dict(type=int, name="i", vmin=0, vmax=1, default=None, list=None)),
        (FloatParameter("f"), dict(type=float, name="f", vmin=0.0, vmax=1.0, default=None, list=None)),
    ],
)
def test_constructor_attributes(param, attributes):
    assert vars(param) == attributes
    assert list(vars(param)) == ["type", "name", "vmin", "vmax", "default", "list"]


def test_integer_accessors():
    p = IntegerParameter(name="depth", vmin=1, vmax=10, default=5)
    assert p.get_min_max_default_tuple() == (1, 10, 5)
    assert p.get_range() == (1, 10)
    assert p.get_type() is int
    assert p.get_as_values_list(5) == [1, 3, 5, 7, 9, 10]
    with pytest.raises(TypeError):
        p.get_as_values_list()  # size is needed by the grid
    assert p.encode(7) == 7 and p.decode(7) == 7


def test_integer_grid_goes_through_the_module_name(monkeypatch):
    monkeypatch.setattr(kk, "uniform_integers", lambda a, b, n: ["grid", a, b, n])
    assert IntegerParameter(vmin=2, vmax=4).get_as_values_list(size=3) == ["grid", 2, 4, 3]


def test_float_draws():
    p = FloatParameter(vmin=2.0, vmax=4.0)
    values = p.get_as_values_list(3)
    assert isinstance(values, np.ndarray) and values.dtype == np.float64 and values.shape == (3,)
    assert np.all((values >= 2.0) & (values < 4.0))
    one = p.get_as_values_list()
    assert isinstance(one, float) and 2.0 <= one < 4.0
    np.random.seed(5)
    first = p.get_as_values_list(4)
    np.random.seed(5)
    np.testing.assert_array_equal(p.get_as_values_list(4), first)  # numpy's global generator


@pytest.mark.parametrize(
    "default, expected",
    [(None, [False, True]), (True, [False, True]), (False, [True, False])],
)
def test_boolean_values(default, expected):
    assert BooleanParameter(default=default).get_as_values_list() == expected


def test_boolean_codes():
    p = BooleanParameter(default=False)
    assert [p.encode(False), p.encode(True), p.encode(2)] == [0, 1, None]
    assert [p.decode(0), p.decode(1), p.decode(7)] == [False, True, None]


def test_add_widens_one_bound_per_call():
    p = NullParameter()
    p.add(3)
    assert p.get_range() == (3, 3)
    p.add(1)
    assert p.get_range() == (1, 3)
    p.add(2)
    assert p.get_range() == (1, 3)
    p.add(9)
    assert p.get_range() == (1, 9)
    half = Parameter()
    half.vmin = 0
    with pytest.raises(TypeError):
        half.add(5)  # vmax None cannot be ordered


def test_set_default_and_base_no_ops():
    p = Parameter("x")
    assert p.keep_sorted() is None and p.surround(1) is None
    p.set_default(4)
    assert p.default == 4
    assert p.get_as_values_list(10) == []


# ---- text forms --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "param, short, call",
    [
        (IntegerParameter(vmin=1, vmax=10, default=5), "(int(1), int(10), int(5))",
         "IntegerParameter(values=None,vmin=1,vmax=10,default=5)"),
        (FloatParameter(vmin=0.0, vmax=1.0, default=0.5), "(float(0.0), float(1.0), float(0.5))",
         "FloatParameter(values=None,vmin=0.0,vmax=1.0,default=0.5)"),
        (FloatParameter(vmin=0, vmax=1, default=0.5), "(int(0), int(1), None)",
         "FloatParameter(values=None,vmin=0,vmax=1,default=0.5)"),
        (FloatParameter(vmin=1e-05, vmax=1e20), "(float(1e-05), float(1e+20), None)",
         "FloatParameter(values=None,vmin=1e-05,vmax=1e+20,default=None)"),
        (IntegerParameter(vmin=0, vmax=3, default=True), "(int(0), int(3), True)",
         "IntegerParameter(values=None,vmin=0,vmax=3,default=True)"),
        (BooleanParameter(default=True), "(False, True, True)",
         "BooleanParameter(values=None,vmin=False,vmax=True,default=True)"),
        (NullParameter(), "(None, None, None)", "NullParameter(values=None,vmin=None,vmax=None,default=None)"),
        (IntegerParameter(default="x"), "(int(0), int(1), None)",
         "IntegerParameter(values=None,vmin=0,vmax=1,default='x')"),
        (worked_example(), "(int(0), int(2), int(2)) # ['a', 'c', 'b']",
         "CategoricalParameter(values=['a', 'c', 'b'],vmin=0,vmax=2,default='b')"),
        (CategoricalParameter(values=[3, 1, 2], default=2), "(int(0), int(2), None) # [1, 3, 2]",
         "CategoricalParameter(values=[1, 3, 2],vmin=0,vmax=2,default=2)"),
    ],
)
def test_text_forms(param, short, call):
    assert repr(param) == short
    assert param.get_invocation() == call


def test_invocation_leaves_out_missing_attributes():
    p = IntegerParameter(vmin=1, vmax=2)
    del p.list, p.default
    assert p.get_invocation() == "IntegerParameter(vmin=1,vmax=2)"
    for name in ("vmin", "vmax"):
        delattr(p, name)
    assert p.get_invocation() == "IntegerParameter)"


def test_invocation_only_skips_absent_attributes():
    class Broken(IntegerParameter):
        @property
        def list(self):
            raise RuntimeError("unreadable")

        @list.setter
        def list(self, value):
            pass

    with pytest.raises(RuntimeError, match="unreadable"):
        Broken().get_invocation()


def test_categorical_short_form_of_a_text_default_outside_the_list():
    p = CategoricalParameter(values=[])
    p.default = "zz"
    with pytest.raises(ValueError):
        repr(p)


def test_subclass_short_form_is_not_the_categorical_one():
    class Sub(CategoricalParameter):
        pass

    # only the exact categorical class shows a text default as its position
    assert repr(Sub(values=["a", "b"], default="b")) == "(int(0), int(1), None) # ['a', 'b']"


# ---- factory -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "triple, categories, cls",
    [
        ((0.01, 1.0, 0.1), None, FloatParameter),
        ((1, 10, 5), None, IntegerParameter),
        ((False, True, True), None, BooleanParameter),
        ((0, 2, "b"), ["a", "b", "c"], CategoricalParameter),
        (None, None, NullParameter),
        ([1, 10, 5], None, NullParameter),
        (collections.namedtuple("T", "a b c")(1, 10, 5), None, NullParameter),
    ],
)
def test_construct_from_range(triple, categories, cls):
    p = IntegerParameter.construct_from_range(name="hp", min_max_default=triple, categories=categories)
    assert type(p) is cls and p.name == "hp"
    if cls is not NullParameter:
        assert p.default == triple[2]
    if cls is CategoricalParameter:
        assert p.list == ["a", "c", "b"]


@pytest.mark.parametrize(
    "triple, error, message",
    [
        (("a", "z", "b"), TypeError, "No parameter_type for type <class 'str'>"),
        ((np.int64(1), 3, 2), TypeError, "No parameter_type for type <class 'numpy.int64'>"),
        ((np.float64(0.5), 1.0, 0.7), TypeError, "No parameter_type for type <class 'numpy.float64'>"),
        ((1, 10), ValueError, "not enough values to unpack (expected 3, got 2)"),
        ((1, 10, 5, 7), ValueError, "too many values to unpack (expected 3)"),
    ],
)
def test_construct_from_range_errors(triple, error, message):
    with pytest.raises(error) as info:
        Parameter.construct_from_range("hp", triple)
    assert str(info.value) == message


# ---- categorical descriptor ---------------------------------------------------------------------


def test_categorical_worked_example():
    p = worked_example()
    assert (p.list, p.vmin, p.vmax, p.outliers, p.type) == (["a", "c", "b"], 0, 2, [], int)
    assert [p.encode("c"), p.encode("b")] == [1, 2]
    p.surround("z")
    assert p.encode("z") == 3
    assert p.get_min_max_default_tuple() == (0, 2, 2)
    p.set_default("a")
    assert p.list == ["b", "c", "a"]
    with pytest.raises(ValueError):
        p.encode("unseen")


@pytest.mark.parametrize(
    "values, default, expected_list, vmax",
    [
        (["b", "a", "", "b", "a"], None, ["b", "a"], 1),  # duplicates once, empty texts never, order kept
        (["a", "b"], "z", ["a", "b", "z"], 2),  # default outside the values still joins, last
        (None, None, [None], 0),
        ("abc", None, ["a", "b", "c"], 2),  # a text is split into characters
        (5, None, [5], 0),
        ([3, 1, 2], 2, [1, 3, 2], 2),
        ([], None, [], None),
    ],
)
def test_categorical_lists(values, default, expected_list, vmax):
    p = CategoricalParameter(values=values, default=default)
    assert p.list == expected_list and p.vmax == vmax
    assert p.get_as_values_list() == expected_list and p.get_as_values_list() is not p.list


def test_categorical_without_default_keeps_insertion_order():
    p = CategoricalParameter(values=["b", "a"])
    assert p.get_min_max_default_tuple() == (0, 1, 1)


@pytest.mark.parametrize(
    "values, default, expected_list",
    [
        (None, "x", ["x"]),  # None against a text cannot be sorted
        ([1, "a"], 1, [1]),  # entries gathered before the failed sort only
    ],
)
def test_failed_sort_is_logged_and_keeps_the_default(caplog, values, default, expected_list):
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        p = CategoricalParameter(values=values, default=default)
    assert p.list == expected_list and p.vmax == 0
    records = handled_warnings(caplog)
    assert records and all(r.levelno == logging.WARNING for r in records)
    assert isinstance(records[0].exc_info[1], TypeError)


def test_failed_comparison_mid_sort_keeps_earlier_entries(caplog):
    class Touchy:
        def __init__(self, v):
            self.v = v

        def __lt__(self, other):
            return self.v < other.v

        def __ne__(self, other):
            if self.v == 3:
                raise RuntimeError("no")
            return self.v != other.v

    p = CategoricalParameter(values=[])
    items = [Touchy(v) for v in (1, 2, 3, 4)]
    p.list = list(items)
    p.default = items[1]
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        p.keep_sorted()
    assert p.list == [items[0], items[1]] and p.vmax == 1
    assert len(handled_warnings(caplog)) == 1


def test_keep_sorted_interrupt_is_not_swallowed():
    class Stop:
        def __lt__(self, other):
            raise KeyboardInterrupt

    p = CategoricalParameter(values=[])
    p.list = [Stop(), Stop()]
    p.default = "d"
    with pytest.raises(KeyboardInterrupt):
        p.keep_sorted()


def test_extend_falls_back_to_the_whole_argument():
    p = CategoricalParameter(values=["a"])
    p.extend(7.5)
    assert p.list == ["a", 7.5]
    p.extend(("b", ["unhashable", "list"]))
    assert p.list == ["a", 7.5, "b", ["unhashable", "list"]]


def test_surround_records_each_outlier_once():
    p = worked_example()
    for value in ("a", "z", "z", "y"):
        p.surround(value)
    assert p.outliers == ["z", "y"]
    assert [p.encode("z"), p.encode("y")] == [3, 4]


def test_decode_returns_its_argument():
    assert worked_example().decode(1) == 1


def test_descriptors_pickle():
    p = worked_example()
    p.surround("z")
    twin = pickle.loads(pickle.dumps(p))
    assert type(twin) is CategoricalParameter and vars(twin) == vars(p)


# ---- collections --------------------------------------------------------------------------------


def test_param_dist():
    objects = {
        "null": NullParameter("null"),
        "depth": IntegerParameter(vmin=1, vmax=10),
        "mode": worked_example(),
        "flag": BooleanParameter(),
        "plain": Parameter(),
    }
    dist = get_param_dist_from_objects(objects)
    assert list(dist) == ["depth", "mode", "flag", "plain"]
    assert dist["depth"] == list(range(1, 11))
    assert dist["mode"] == ["a", "c", "b"] and dist["mode"] is not objects["mode"].list
    assert dist["flag"] == [False, True] and dist["plain"] == []
    assert get_param_dist_from_objects({"depth": objects["depth"]}, size=5) == {"depth": [1, 3, 5, 7, 9, 10]}
    floats = get_param_dist_from_objects({"rate": FloatParameter()}, 4)["rate"]
    assert isinstance(floats, np.ndarray) and floats.shape == (4,)


def test_param_ranges():
    mode, depth = worked_example(), IntegerParameter(vmin=1, vmax=10, default=5)
    ranges, categorical = get_param_ranges_from_objects({"mode": mode, "null": NullParameter(), "depth": depth})
    assert ranges == {"mode": ["a", "c", "b"], "depth": (1, 10, 5)}
    assert ranges["mode"] is mode.list
    assert categorical == {"mode": (0, 2, 2)}
    assert get_param_ranges_from_objects({"null": NullParameter()}) == ({}, {})
    assert get_param_ranges_from_objects({}) == ({}, {})


def test_collections_need_a_mapping():
    with pytest.raises(AttributeError):
        get_param_ranges_from_objects()
    with pytest.raises(AttributeError):
        get_param_dist_from_objects(None)


def test_collection_errors_propagate():
    with pytest.raises(IndexError):
        get_param_dist_from_objects({"bad": IntegerParameter(vmin=5, vmax=2)}, size=3)


def test_signatures():
    assert str(inspect.signature(get_param_dist_from_objects)) == (
        "(param_objects: 'dict[str, Parameter]', size: 'int' = 10) -> 'dict[str, list[NumberOrCategory]]'"
    )
    assert str(inspect.signature(get_param_ranges_from_objects)) == "(param_objects=None)"
    assert str(inspect.signature(CategoricalParameter)) == "(name=None, values=None, default=None)"
    assert str(inspect.signature(BooleanParameter)) == "(name=None, vmin=False, vmax=True, default=None)"
    assert str(inspect.signature(Parameter.construct_from_range)) == (
        "(name=None, min_max_default=None, categories=None)"
    )
    assert callable(NullParameter._NullParameter__init)
