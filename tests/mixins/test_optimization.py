import inspect

import pytest

from tabrix.mixins import optimization
from tabrix.mixins.optimization import OptimizationParametersMixin
from tabrix.utils.knobkinds import CategoricalParameter, IntegerParameter, NullParameter


class Tuned(OptimizationParametersMixin):
    def __init__(self, objects):
        self.objects = objects

    def get_param_objects(self):
        return self.objects


def test_class_shape():
    assert OptimizationParametersMixin.__bases__ == (object,)
    assert OptimizationParametersMixin.__doc__ == (
        "Detailed description of the hyperparameters that are available to optimize, and the ability to set them"
    )
    own = [k for k in vars(OptimizationParametersMixin) if not k.startswith("__")]
    assert own == ["get_param_objects", "get_param_ranges", "get_param_dist", "set_params", "get_tags"]
    assert optimization.NumberOrCategory == (optimization.Number | str)
    assert str(inspect.signature(OptimizationParametersMixin.set_params)) == "(self, params: 'dict') -> 'None'"


def test_ranges_and_distributions_of_a_component():
    mode = CategoricalParameter(name="mode", values=["b", "a", "c"], default="b")
    component = Tuned({"mode": mode, "skip": NullParameter("skip"), "depth": IntegerParameter(vmin=1, vmax=10, default=5)})
    ranges, categorical = component.get_param_ranges()
    assert ranges == {"mode": ["a", "c", "b"], "depth": (1, 10, 5)}
    assert ranges["mode"] is mode.list
    assert categorical == {"mode": (0, 2, 2)}
    assert component.get_param_dist() == {"mode": ["a", "c", "b"], "depth": list(range(1, 11))}  # size 10


def test_none_gives_fresh_empty_results():
    component = Tuned(None)
    first, second = component.get_param_ranges(), component.get_param_ranges()
    assert first == ({}, {}) and first[0] is not first[1] and first[0] is not second[0]
    assert component.get_param_dist() == {} and component.get_param_dist() is not component.get_param_dist()


def test_empty_dictionary_goes_to_the_collection_functions(monkeypatch):
    calls = []
    monkeypatch.setattr(optimization, "get_param_ranges_from_objects", lambda o: calls.append(o) or ("r", "c"))
    monkeypatch.setattr(optimization, "get_param_dist_from_objects", lambda o: calls.append(o) or "d")
    component = Tuned({})
    assert component.get_param_ranges() == ("r", "c") and component.get_param_dist() == "d"
    assert calls == [{}, {}]


def test_unimplemented_parts():
    bare = OptimizationParametersMixin()
    for call in (bare.get_param_ranges, bare.get_param_dist, bare.get_param_objects):
        with pytest.raises(NotImplementedError) as info:
            call()
        assert info.value.args == ()
    before = dict(vars(bare))
    with pytest.raises(NotImplementedError):
        bare.set_params({})
    assert vars(bare) == before


def test_tags():
    bare = OptimizationParametersMixin()
    with pytest.raises(AttributeError, match="tabrix_tags"):
        bare.get_tags()
    tags = ["dense", "numeric"]
    bare.tabrix_tags = tags
    assert bare.get_tags() is tags
