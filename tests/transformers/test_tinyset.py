import copy
import inspect
import logging
import pickle

import numpy as np
import pytest
import sklearn.base
from sklearn.base import BaseEstimator, clone
from sklearn.pipeline import Pipeline

from tabrix.mixins.optimization import OptimizationParametersMixin
from tabrix.transformers import basestep, tinyset
from tabrix.transformers.basestep import TabrixTransformer
from tabrix.transformers.tinyset import TinySet
from tabrix.utils.knobkinds import IntegerParameter


class Centre(TabrixTransformer, BaseEstimator):
    """A complete subclass of the abstract base: subtracts the column means."""

    def __init__(self, offset=0.0):
        self.offset = offset

    def fit(self, X, y=None):
        self.means_ = np.asarray(X).mean(axis=0)
        return self

    def transform(self, X):
        return np.asarray(X) - self.means_ + self.offset

    def get_param_objects(self):
        return {"offset": IntegerParameter(vmin=0, vmax=4, default=1)}


class Small(TinySet, BaseEstimator):
    def __init__(self, scale=2):
        super().__init__()
        self.scale = scale

    def fit(self, X, y=None):
        if np.asarray(X).size == 0:
            raise ValueError("no rows to fit")
        self.fitted_ = True
        return self

    def transform(self, X):
        return np.asarray(X)[:, :0] if self.scale == 0 else np.asarray(X) * self.scale


class Lazy(TinySet):
    def fit(self, X, y=None):
        self.fitted_ = True  # forgets to return self

    def transform(self, X):
        return X


class Interrupted(TinySet):
    def fit(self, X, y=None):
        raise KeyboardInterrupt

    def transform(self, X):
        return X


class Half(TinySet):
    def fit(self, X, y=None):
        return self


class CallsBase(TabrixTransformer):
    def fit(self, X, y=None):
        return super().fit(X, y)

    def transform(self, X):
        return super().transform(X)


X = np.arange(12.0).reshape(4, 3)


def test_transformer_base_shape():
    assert TabrixTransformer.__bases__ == (basestep.ABC, sklearn.base.TransformerMixin, OptimizationParametersMixin)
    assert type(TabrixTransformer) is basestep.ABC.__class__
    assert TabrixTransformer.__abstractmethods__ == frozenset({"fit", "transform"})
    assert "TransformerMixin" in TabrixTransformer.__doc__
    fit = inspect.signature(TabrixTransformer.fit)
    assert str(fit) == "(self, X: numpy.ndarray, y: numpy.ndarray = None) -> 'TabrixTransformer'"
    assert str(inspect.signature(TabrixTransformer.transform)) == "(self, X: numpy.ndarray) -> numpy.ndarray"
    for name in ("ABC", "abstractmethod", "np", "sklearn", "OptimizationParametersMixin"):
        assert hasattr(basestep, name)


def test_small_set_base_shape():
    assert TinySet.__bases__ == (TabrixTransformer,) and TinySet.__doc__ is None
    assert [k for k, v in vars(TinySet).items() if callable(v)] == ["__init__", "is_valid"]
    assert str(inspect.signature(TinySet.is_valid)) == "(self, X: numpy.ndarray) -> bool"
    assert tinyset.logger is logging.getLogger("tabrix")
    assert tinyset.TabrixTransformer is TabrixTransformer


@pytest.mark.parametrize("cls", [TabrixTransformer, TinySet, Half])
def test_abstract_classes_refuse_instances(cls):
    with pytest.raises(TypeError, match="abstract"):
        cls()


def test_base_bodies_return_none():
    step = CallsBase()
    assert step.fit(X) is None and step.transform(X) is None


def test_complete_subclass_works_with_clone_pickle_and_pipeline():
    step = Centre(offset=1.0)
    expected = X - X.mean(axis=0) + 1.0
    np.testing.assert_array_equal(step.fit_transform(X), expected)
    fresh = clone(step)
    assert type(fresh) is Centre and fresh.get_params() == {"offset": 1.0} and not hasattr(fresh, "means_")
    for twin in (pickle.loads(pickle.dumps(step)), copy.deepcopy(step)):
        np.testing.assert_array_equal(twin.transform(X), expected)
    pipeline = Pipeline([("centre", Centre(offset=1.0)), ("small", Small(scale=3))])
    np.testing.assert_array_equal(pipeline.fit(X).transform(X), expected * 3)
    np.testing.assert_array_equal(clone(pipeline).fit_transform(X), expected * 3)


def test_hyper_parameters_through_the_mixin():
    step = Centre()
    assert step.get_param_ranges() == ({"offset": (0, 4, 1)}, {})
    assert step.get_param_dist() == {"offset": [0, 1, 2, 3, 4]}
    with pytest.raises(NotImplementedError):
        Small().get_param_ranges()  # no descriptors of its own
    with pytest.raises(NotImplementedError):
        Small().set_params({"scale": 3})  # the mixin's set_params comes first in the order


def test_is_valid_fits_the_transformer():
    step = Small(scale=0)  # transform gives an empty array: still valid
    assert step.is_valid(X) is True and step.fitted_ is True


@pytest.mark.parametrize(
    "step, data, name, error, text",
    [
        (Small(), np.empty((0, 2)), "Small", ValueError, "no rows to fit"),
        (Lazy(), [[1, 2]], "Lazy", AttributeError, "'NoneType' object has no attribute 'transform'"),
    ],
)
def test_is_valid_turns_failures_into_a_warning(caplog, step, data, name, error, text):
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        assert step.is_valid(data) is False
    records = [r for r in caplog.records if r.name == "tabrix"]
    assert len(records) == 1 and records[0].levelno == logging.WARNING
    assert records[0].getMessage() == (
        f"Transfomer {name}, error in fit_transform, type(X): {type(data)}, error={text}"
    )
    assert isinstance(records[0].exc_info[1], error)


def test_is_valid_keeps_partial_state_and_lets_interrupts_through():
    lazy = Lazy()
    lazy.is_valid([[1]])
    assert lazy.fitted_ is True
    with pytest.raises(KeyboardInterrupt):
        Interrupted().is_valid(X)


def test_small_set_constructor_follows_the_method_order():
    calls = []

    class After:
        def __init__(self):
            calls.append("after")

    class Mixed(TinySet, After):
        def fit(self, X, y=None):
            return self

        def transform(self, X):
            return X

    Mixed()
    assert calls == ["after"]
