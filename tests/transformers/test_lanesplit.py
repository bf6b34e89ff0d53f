import copy
import inspect
import pickle
from typing import Union

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.pipeline import Pipeline

from tabrix.transformers import lanesplit
from tabrix.transformers.basestep import TabrixTransformer
from tabrix.transformers.lanesplit import LaneSplit


class Doubler(LaneSplit, BaseEstimator):
    """Appends twice each referenced column (a group: their sum, twice); may drop the sources."""

    def perform_transformation(self, X, column_ref):
        cols = list(column_ref) if isinstance(column_ref, tuple) else [column_ref]
        return np.column_stack([X, 2 * X[:, cols].sum(axis=1)])

    def is_colref_valid(self, X, column_ref):
        cols = column_ref if isinstance(column_ref, tuple) else (column_ref,)
        return all(isinstance(c, int) and 0 <= c < X.shape[1] for c in cols)

    def perform_delete(self, X, column_ref):
        drop = set()
        for ref in column_ref:
            drop.update(ref if isinstance(ref, tuple) else (ref,))
        return np.delete(X, sorted(drop), axis=1)


class Recorder(LaneSplit):
    """Records every call; answers validity from a table."""

    def __init__(self, cols, valid=None, **kwargs):
        super().__init__(cols, **kwargs)
        self.valid = valid or {}
        self.calls = []

    def perform_transformation(self, X, column_ref):
        self.calls.append(("step", column_ref, X))
        return X + [column_ref]

    def is_colref_valid(self, X, column_ref):
        self.calls.append(("valid", column_ref))
        return self.valid.get(column_ref, True)

    def perform_delete(self, X, column_ref):
        self.calls.append(("delete", column_ref))
        return ["deleted", X]


class NoDelete(LaneSplit):
    def perform_transformation(self, X, column_ref):
        return X

    def is_colref_valid(self, X, column_ref):
        return True


class CallsBase(Doubler):
    def perform_transformation(self, X, column_ref):
        return LaneSplit.perform_transformation(self, X, column_ref)


X = np.arange(12.0).reshape(4, 3)


def test_shape():
    assert LaneSplit.__bases__ == (TabrixTransformer,)
    assert LaneSplit.__abstractmethods__ == frozenset({"perform_transformation", "is_colref_valid", "perform_delete"})
    own = [k for k, v in vars(LaneSplit).items() if callable(v)]
    assert own == ["__init__", "perform_transformation", "is_colref_valid", "perform_delete", "is_valid", "fit",
                   "transform"]
    assert LaneSplit.__doc__.startswith("LaneSplit represents a transformer that acts on columns or tuples of columns.")
    assert "Args:" in LaneSplit.__doc__ and LaneSplit.__doc__.rstrip().endswith("Kwargs:")
    for text in ("If True, perform_transformation will pass the x and the col_ref, not the entire column",
                 "If True, delete the source columns of the transformation."):
        assert text in LaneSplit.__doc__
    init = inspect.signature(LaneSplit.__init__)
    assert str(init) == (
        "(self, cols_to_be_transformed: Union[list, int], pass_x_and_col_ref_only: bool = False, "
        "delete_source_columns: bool = False)"
    )
    assert inspect.signature(LaneSplit.perform_transformation).parameters["column_ref"].annotation == Union[tuple, int]
    assert lanesplit.TabrixTransformer is TabrixTransformer


@pytest.mark.parametrize("cls", [LaneSplit, NoDelete])
def test_abstract_classes_refuse_instances(cls):
    with pytest.raises(TypeError, match="abstract"):
        cls([0])


def test_base_bodies_raise_without_message():
    with pytest.raises(NotImplementedError) as info:
        CallsBase([0]).transform(X)
    assert info.value.args == ()


@pytest.mark.parametrize(
    "given, stored",
    [(3, [3]), (True, [True]), ((1, 2), (1, 2)), ([(1, 2)], [(1, 2)]), ([], [])],
)
def test_constructor_storage(given, stored):
    step = Doubler(given)
    assert step.cols_to_be_transformed == stored and type(step.cols_to_be_transformed) is type(stored)
    assert step.pass_x_and_col_ref_only is False and step.delete_source_columns is False


def test_given_list_is_kept_itself():
    cols = [0, 2]
    assert Doubler(cols, True, True).cols_to_be_transformed is cols


def test_numpy_integer_is_not_wrapped():
    step = Doubler(np.int64(1))
    assert step.cols_to_be_transformed == np.int64(1)
    with pytest.raises(TypeError):
        step.transform(X)
    with pytest.raises(TypeError):
        step.is_valid(X)


def test_steps_are_chained_in_order_then_one_delete():
    refs = [0, (1, 2), 0]
    step = Recorder(refs, delete_source_columns=True)
    assert step.transform([]) == ["deleted", [0, (1, 2), 0]]
    kinds = [(c[0], c[1]) for c in step.calls]
    assert kinds == [("step", 0), ("step", (1, 2)), ("step", 0), ("delete", refs)]
    assert step.calls[1][2] == [0] and step.calls[2][2] == [0, (1, 2)]  # each step sees the previous result
    assert step.calls[-1][1] is refs


def test_delete_gets_the_list_the_instance_holds_after_the_steps():
    class Renumbering(Recorder):
        """Each step appends a column, so it points the list at the shifted sources."""

        def perform_transformation(self, X, column_ref):
            self.cols_to_be_transformed = [ref + 1 for ref in self.cols_to_be_transformed]
            return super().perform_transformation(X, column_ref)

    step = Renumbering([0, 1], delete_source_columns=True)
    step.transform([])
    assert [c[:2] for c in step.calls] == [("step", 0), ("step", 1), ("delete", [2, 3])]
    assert step.calls[-1][1] is step.cols_to_be_transformed


def test_tuple_is_walked_as_separate_references():
    step = Recorder((1, 2))
    assert step.transform([]) == [1, 2]
    group = Recorder([(1, 2)])
    assert group.transform([]) == [(1, 2)]


def test_empty_list():
    step = Recorder([])
    X_in = ["x"]
    assert step.is_valid(X_in) is True and step.transform(X_in) is X_in
    assert Recorder([], delete_source_columns=True).transform(X_in) == ["deleted", X_in]


def test_is_valid_stops_at_the_first_failing_reference():
    step = Recorder([0, 1, 2], valid={1: 0})
    assert step.is_valid([]) is False
    assert step.calls == [("valid", 0), ("valid", 1)]


def test_fit_learns_nothing():
    step = Recorder([0])
    before = dict(vars(step))
    assert step.fit("anything") is step and step.fit(X, [1, 2]) is step
    assert vars(step) == before


def test_a_complete_subclass_transforms_and_round_trips():
    step = Doubler([0, (1, 2)], delete_source_columns=True)
    expected = np.column_stack([2 * X[:, 0], 2 * (X[:, 1] + X[:, 2])])
    assert step.is_valid(X) and not Doubler([0, 3]).is_valid(X)
    np.testing.assert_array_equal(step.fit_transform(X), expected)
    fresh = clone(step)
    assert fresh.get_params() == {
        "cols_to_be_transformed": [0, (1, 2)],
        "pass_x_and_col_ref_only": False,
        "delete_source_columns": True,
    }
    for twin in (fresh, pickle.loads(pickle.dumps(step)), copy.deepcopy(step)):
        np.testing.assert_array_equal(twin.transform(X), expected)
    pipeline = Pipeline([("first", Doubler(0)), ("second", Doubler([3], delete_source_columns=True))])
    out = pipeline.fit_transform(X)
    np.testing.assert_array_equal(out, np.column_stack([X, 4 * X[:, 0]]))
