"""Column meta-data carried through the feature-selection operators."""
import numpy as np
import pytest

from tabrix.corvane.transforms import fexcore
from tabrix.pema import sela, selb

NAMES = ["a", "b", "c", "d", "e"]
DTYPES = ["int", "float", "str", "float", "int"]


class FixedSelector:
    """A selector whose kept columns are given; transform returns a marker."""

    kept = [0, 2, 4]

    def __init__(self, **hyperparams):
        self.hyperparams = hyperparams

    def fit(self, X, y):
        self.cols_to_keep_final_ = list(self.kept)
        return self

    def transform(self, X):
        return ("selection", X)


@pytest.fixture(params=["SelB", "SelA"])
def make_impl(request, monkeypatch):
    """An implementation whose selector keeps the given columns."""
    name = request.param
    monkeypatch.setattr(fexcore, name, FixedSelector)
    impl_class = {"SelB": selb._SelBImpl, "SelA": sela._SelAImpl}[name]

    def make(kept, meta=None):
        monkeypatch.setattr(FixedSelector, "kept", kept)
        impl = impl_class(cols_ids_must_keep=[], additional_col_count_to_keep=1, ptype="classification")
        if meta is not None:
            impl.set_meta_data(meta)
        return impl.fit("X", "y")

    make.operator = name
    return make


def test_selected_columns_keep_their_names_and_dtypes(make_impl):
    names, dtypes = list(NAMES), list(DTYPES)
    impl = make_impl([0, 2, 4], {"column_names": names, "column_dtypes": dtypes})
    assert impl.transform("X") == ("selection", "X")
    assert impl.get_transform_meta_output() == {"column_names": ["a", "c", "e"], "column_dtypes": ["int", "str", "int"]}
    assert names == NAMES and dtypes == DTYPES  # the caller's lists are never changed in place


@pytest.mark.parametrize(
    "kept, meta, expected",
    [
        # Only what was handed in is re-indexed and reported; other keys are ignored.
        ([1, 3], {"column_dtypes": DTYPES, "rows": 9}, {"column_dtypes": ["float", "float"]}),
        ([1, 3], {}, {}),
        # Values that cannot be indexed stay as handed in.
        ([0], {"column_names": None}, {"column_names": None}),
        ([0], {"column_names": 7}, {"column_names": 7}),
    ],
)
def test_meta_data_handed_in_and_out(make_impl, kept, meta, expected):
    impl = make_impl(kept, meta)
    impl.transform("X")
    out = impl.get_transform_meta_output()
    assert out == expected and list(out) == list(expected)


def test_without_meta_data_transform_selects_and_reports_nothing(make_impl):
    impl = make_impl([0, 1])
    assert impl.transform("X") == ("selection", "X")
    assert impl.get_transform_meta_output() == {}


def test_every_column_kept_reports_the_same_content(make_impl):
    names = list(NAMES)
    impl = make_impl([0, 1, 2, 3, 4], {"column_names": names})
    impl.transform("X")
    assert impl.get_transform_meta_output()["column_names"] == NAMES


def test_meta_data_given_after_fit_is_reindexed_by_the_next_transform(make_impl):
    impl = make_impl([4, 0])
    impl.set_meta_data({"column_names": list(NAMES)})
    impl.transform("X")
    assert impl.column_names == ["e", "a"]


def test_selb_reindexes_at_every_transform_and_swallows_its_failures(monkeypatch):
    monkeypatch.setattr(fexcore, "SelB", FixedSelector)
    monkeypatch.setattr(FixedSelector, "kept", [0, 2])
    impl = selb._SelBImpl(cols_ids_must_keep=[], additional_col_count_to_keep=1, ptype="c", eval_algo=None)
    impl.set_meta_data({"column_names": list(NAMES), "column_dtypes": list(DTYPES)})
    impl.fit("X", "y")
    impl.transform("X")
    assert impl.get_transform_meta_output() == {"column_names": ["a", "c"], "column_dtypes": ["int", "str"]}
    # Index 2 is now past the end: the failure is swallowed and both lists keep two entries.
    assert impl.transform("X2") == ("selection", "X2")
    assert impl.get_transform_meta_output() == {"column_names": ["a", "c"], "column_dtypes": ["int", "str"]}


@pytest.mark.parametrize(
    "names, dtypes, expected_names, expected_dtypes",
    [
        # The names step fails: neither list changes.
        (["a", "b"], list(DTYPES), ["a", "b"], DTYPES),
        # The dtypes step fails after the names were replaced.
        (list(NAMES), ["int"], ["a", "c", "e"], ["int"]),
    ],
)
def test_selb_failure_keeps_what_was_already_replaced(monkeypatch, names, dtypes, expected_names, expected_dtypes):
    monkeypatch.setattr(fexcore, "SelB", FixedSelector)
    monkeypatch.setattr(FixedSelector, "kept", [0, 2, 4])
    impl = selb._SelBImpl(cols_ids_must_keep=[], additional_col_count_to_keep=1, ptype="c", eval_algo=None)
    impl.set_meta_data({"column_names": names, "column_dtypes": dtypes})
    impl.fit("X", "y").transform("X")
    assert impl.column_names == expected_names and impl.column_dtypes == expected_dtypes


def test_selb_with_no_column_kept_empties_every_value(monkeypatch):
    monkeypatch.setattr(fexcore, "SelB", FixedSelector)
    monkeypatch.setattr(FixedSelector, "kept", [])
    impl = selb._SelBImpl(cols_ids_must_keep=[], additional_col_count_to_keep=1, ptype="c", eval_algo=None)
    impl.set_meta_data({"column_names": None, "column_dtypes": list(DTYPES)})
    impl.fit("X", "y").transform("X")
    assert impl.get_transform_meta_output() == {"column_names": [], "column_dtypes": []}


def test_sela_leaves_a_list_alone_once_it_fits_the_kept_columns(monkeypatch):
    monkeypatch.setattr(fexcore, "SelA", FixedSelector)
    monkeypatch.setattr(FixedSelector, "kept", [0, 2])
    impl = sela._SelAImpl(cols_ids_must_keep=[], additional_col_count_to_keep=1, ptype="c")
    ready = ["x", "y"]  # already one entry per kept column
    impl.set_meta_data({"column_names": list(NAMES), "column_dtypes": ready})
    impl.fit("X", "y").transform("X")
    assert impl.column_names == ["a", "c"] and impl.column_dtypes is ready
    reduced = impl.column_names
    impl.transform("X")  # a second transform changes nothing
    assert impl.column_names is reduced and impl.column_dtypes is ready


def test_sela_value_without_length_ends_the_reindexing(monkeypatch):
    monkeypatch.setattr(fexcore, "SelA", FixedSelector)
    monkeypatch.setattr(FixedSelector, "kept", [0, 2])
    impl = sela._SelAImpl(cols_ids_must_keep=[], additional_col_count_to_keep=1, ptype="c")
    impl.set_meta_data({"column_names": 5, "column_dtypes": list(DTYPES)})
    assert impl.fit("X", "y").transform("X") == ("selection", "X")
    assert impl.get_transform_meta_output() == {"column_names": 5, "column_dtypes": DTYPES}


def test_set_meta_data_errors_reach_the_caller(make_impl):
    impl = make_impl([0])
    with pytest.raises(AttributeError, match="keys"):
        impl.set_meta_data([("column_names", NAMES)])

    class BrokenLookup(dict):
        def __getitem__(self, key):
            if key == "column_dtypes":
                raise LookupError("no dtypes")
            return super().__getitem__(key)

    with pytest.raises(LookupError, match="no dtypes"):
        impl.set_meta_data(BrokenLookup(column_names=NAMES, column_dtypes=DTYPES))
    assert impl.column_names is NAMES and not hasattr(impl, "column_dtypes")


def test_a_failing_selection_leaves_the_meta_data_alone(make_impl, monkeypatch):
    impl = make_impl([0], {"column_names": list(NAMES)})

    def broken(X):
        raise ValueError("bad input")

    monkeypatch.setattr(impl._wrapped_model, "transform", broken)
    with pytest.raises(ValueError, match="bad input"):
        impl.transform("X")
    assert impl.column_names == NAMES


class Importances:
    """A supervised model whose importances favour columns 2 and 4."""

    def __init__(self, random_state=None):
        self.random_state = random_state

    def fit(self, X, y):
        self.feature_importances_ = np.array([0.0, 0.1, 0.5, 0.0, 0.4])
        return self


@pytest.mark.parametrize("eval_algo", [Importances, Importances(random_state=1)])
def test_real_selb_operator_keeps_names_of_its_columns(eval_algo):
    X = np.arange(50.0).reshape(10, 5)
    y = np.arange(10) % 2
    trained = selb.SelB(
        cols_ids_must_keep=[0], additional_col_count_to_keep=2, ptype="classification", eval_algo=eval_algo
    )
    impl = trained.impl
    impl.set_meta_data({"column_names": list(NAMES), "column_dtypes": ["float64"] * 5})
    impl.fit(X, y)
    np.testing.assert_array_equal(impl.transform(X), X[:, [0, 2, 4]])
    assert impl.get_transform_meta_output() == {"column_names": ["a", "c", "e"], "column_dtypes": ["float64"] * 3}


def test_real_sela_operator_selects_by_scores():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(60, 5))
    y = X[:, 3] * 4 + rng.normal(scale=0.1, size=60)
    impl = sela.SelA(cols_ids_must_keep=[1], additional_col_count_to_keep=1, ptype="regression").impl
    impl.set_meta_data({"column_names": list(NAMES)})
    np.testing.assert_array_equal(impl.fit(X, y).transform(X), X[:, [1, 3]])
    assert impl.get_transform_meta_output() == {"column_names": ["b", "d"]}
