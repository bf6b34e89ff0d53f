import copy
import inspect
import multiprocessing
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.pipeline import Pipeline

from tabrix.corvane.transforms import estbridge
from tabrix.corvane.transforms.estbridge import CorvaneTransformer


class Doubler(CorvaneTransformer):
    """A transform with parameters, as the feature-engineering transforms declare them."""

    def __init__(self, fun=np.log, name="log", n=3, est=None):
        super().__init__()
        self.fun = fun
        self.name = name
        self.n = n
        self.est = est

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X * 2


class ListSpace:
    """A candidate space over a list, answering the two questions the cap asks."""

    def __init__(self, items):
        self.items = items
        self.asked = []

    def get_size(self):
        return len(self.items)

    def get_candidate(self, index):
        self.asked.append(index)
        return self.items[index]


def test_bare_instance():
    t = CorvaneTransformer()
    assert t.get_params() == {}
    assert repr(t) == "tabrix.corvane.transforms.estbridge.CorvaneTransformer()"
    assert str(t) == repr(t)
    assert estbridge.SEED == 33
    assert list(inspect.signature(CorvaneTransformer.__init__).parameters) == ["self"]
    assert str(inspect.signature(CorvaneTransformer.get_params)) == "(self, deep=True)"


def test_text_form_of_parameters_and_nested_estimators():
    inner = Doubler(fun=np.sqrt, name="inner", n=1)
    outer = Doubler(fun=np.log, name="log", n=3, est=inner)
    prefix = f"{__name__}.Doubler"
    assert repr(inner) == f"{prefix}(fun = numpy.sqrt, name = 'inner', n = 1, est = None)"
    assert repr(outer) == (f"{prefix}(fun = numpy.log, name = 'log', n = 3, est={repr(inner)})")


def test_get_params_reads_the_constructor_signature():
    t = Doubler(n=5)
    assert list(t.get_params()) == ["fun", "name", "n", "est"]
    assert t.get_params(deep=False)["n"] == 5
    del t.__dict__["n"]
    with pytest.raises(KeyError):
        t.get_params()


@pytest.mark.parametrize("kwargs", [{"alpha": 1}, {}])
def test_set_params_is_refused(kwargs):
    with pytest.raises(NotImplementedError, match="set_params not implemented yet"):
        Doubler().set_params(**kwargs)


def test_estimator_protocol_round_trips():
    t = Doubler(n=7, est=Doubler())
    for twin in (clone(t), pickle.loads(pickle.dumps(t)), copy.deepcopy(t)):
        assert type(twin) is Doubler and repr(twin) == repr(t) and twin is not t
    X = np.ones((2, 2))
    assert np.array_equal(Pipeline([("double", t)]).fit_transform(X), X * 2)


def test_cap_draws_the_generator_positions_in_input_order():
    candidates = [("c", i) for i in range(100)]
    expected = sorted(np.random.default_rng(33).choice(range(100), 10, replace=False))
    first = Doubler().reduce_count_of_candidates(candidates, 10)
    assert first == [candidates[i] for i in expected]
    assert CorvaneTransformer().reduce_count_of_candidates(candidates, 10) == first

    t = Doubler()
    t.reduce_count_of_candidates(candidates, 10)
    assert t.reduce_count_of_candidates(candidates, 10) != first  # the generator moved on


@pytest.mark.parametrize("cap", [np.int64(10), 10.0, True, None])
def test_only_a_plain_int_caps(cap):
    candidates = list(range(100))
    assert Doubler().reduce_count_of_candidates(candidates, cap) is candidates
    assert Doubler().reduce_count_of_candidates_from_search_space_descriptor(ListSpace(candidates), cap) is None


def test_cap_boundaries():
    candidates = list(range(10))
    assert Doubler().reduce_count_of_candidates(candidates, 10) is candidates
    assert Doubler().reduce_count_of_candidates_from_search_space_descriptor(ListSpace(candidates), 10) is None
    assert Doubler().reduce_count_of_candidates(list(range(5)), 0) == []
    empty = []
    assert Doubler().reduce_count_of_candidates(empty, 0) is empty


def test_descriptor_cap_asks_positions_in_ascending_order():
    space = ListSpace([f"c{i}" for i in range(50)])
    chosen = Doubler().reduce_count_of_candidates_from_search_space_descriptor(space, 5)
    expected = sorted(np.random.default_rng(33).choice(range(50), 5, replace=False))
    assert chosen == [f"c{i}" for i in expected]
    assert space.asked == expected and all(isinstance(i, np.integer) for i in space.asked)


def test_cap_needs_the_generator():
    t = Doubler()
    del t.rng
    assert t.reduce_count_of_candidates([1, 2], 5) == [1, 2]
    with pytest.raises(AttributeError):
        t.reduce_count_of_candidates([1, 2, 3], 1)


def test_clone_or_new():
    t = Doubler()
    fresh = t.get_obj_clone_or_new_class_obj(Doubler)
    assert type(fresh) is Doubler and fresh.n == 3
    est = Doubler(n=9)
    twin = t.get_obj_clone_or_new_class_obj(est)
    assert twin is not est and twin.n == 9


def test_column_concatenation():
    X = np.zeros((4, 3))
    new = [np.ones((4, 1)), np.full((4, 1), 2.0)]
    assert CorvaneTransformer.safe_computed_columns(new, X, False).shape == (4, 5)
    assert np.array_equal(CorvaneTransformer.safe_computed_columns(new, X, False)[:, 3:], np.hstack(new))
    assert CorvaneTransformer.safe_computed_columns(new, X, True).shape == (4, 2)
    assert CorvaneTransformer.safe_computed_columns([], X, False) is X
    empty = Doubler().safe_computed_columns([], X, True)
    assert empty.shape == (4, 0) and empty.dtype == np.float32
    assert CorvaneTransformer.safe_concat_columns(None, X).shape == (4, 0)
    assert CorvaneTransformer.safe_concat_columns(new, X).shape == (4, 2)
    with pytest.raises(ValueError):
        CorvaneTransformer.safe_concat_columns([np.ones(4)], X)


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_bound_methods_run_in_a_process_pool(method):
    t = CorvaneTransformer()
    jobs = [([np.ones((2, 1))], np.zeros((2, 1)), False)] * 2
    with multiprocessing.get_context(method).Pool(2) as pool:
        results = pool.starmap(t.safe_computed_columns, jobs)
        capped = pool.starmap(t.reduce_count_of_candidates, [(list(range(20)), 3)] * 2)
    assert all(r.shape == (2, 2) for r in results)
    assert capped[0] == capped[1] == t.reduce_count_of_candidates(list(range(20)), 3)


def test_wrong_arguments_raise_type_error():
    with pytest.raises(TypeError):
        CorvaneTransformer().reduce_count_of_candidates([1])
    with pytest.raises(TypeError):
        CorvaneTransformer(1)
