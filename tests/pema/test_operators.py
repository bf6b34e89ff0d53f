"""The six feature-engineering operators: metadata, and how the
implementation classes drive the wrapped transforms and selectors."""
import copy

import jsonschema
import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA

from tabrix.corvane.transforms import fexcore
from tabrix.corvane.transforms.fexaddons import Frequency

from .conftest import wrapper

LINK = "\n\n.. _`tabrix`: https://pypi.org/project/tabrix/"

# module: operator, docstring sentence, required hyper-parameters (in order),
# transient ones (in order), whether fit passes further keywords on.
OPERATORS = {
    "idlepass": (
        "IdlePass",
        "Passes the data through unchanged.",
        ["fun", "name", "datatypes", "feat_constraints", "tgraph"],
        ["fun", "name", "datatypes", "feat_constraints"],
        True,
    ),
    "duomap": (
        "DuoMap",
        "Feature transformation for binary stateless functions, such as sum or product.",
        ["fun", "name", "datatypes1", "feat_constraints1", "datatypes2", "feat_constraints2",
         "tgraph", "apply_all", "col_names", "col_dtypes", "col_as_json_objects"],
        ["fun", "name", "datatypes1", "feat_constraints1", "datatypes2", "feat_constraints2"],
        True,
    ),
    "unofit": (
        "UnoFit",
        "Feature transformation for unary state-based transformations (with fit/transform), such as frequent count.",
        ["tans_class", "name", "datatypes", "feat_constraints",
         "tgraph", "apply_all", "col_names", "col_dtypes", "col_as_json_objects"],
        ["tans_class", "name", "datatypes", "feat_constraints"],
        True,
    ),
    "wholemap": (
        "WholeMap",
        "Feature transformation that applies at the data level, such as PCA.",
        ["tans_class", "name", "tgraph", "apply_all", "col_names", "col_dtypes", "col_as_json_objects"],
        ["tans_class", "name"],
        True,
    ),
    "selb": (
        "SelB",
        "Feature selection, type 2.",
        ["cols_ids_must_keep", "additional_col_count_to_keep", "ptype", "eval_algo"],
        ["cols_ids_must_keep", "additional_col_count_to_keep", "ptype", "eval_algo"],
        False,
    ),
    "sela": (
        "SelA",
        "Feature selection, type 1 (using pairwise correlation between each feature and target.)",
        ["cols_ids_must_keep", "additional_col_count_to_keep", "ptype"],
        ["cols_ids_must_keep", "additional_col_count_to_keep", "ptype"],
        False,
    ),
}

# One valid set of hyper-parameters per operator.
VALID_HYPERPARAMS = {
    "idlepass": {"fun": np.add, "name": "idle", "datatypes": None, "feat_constraints": None, "tgraph": None},
    "duomap": {"fun": np.add, "name": "sum", "datatypes1": ["numeric"], "feat_constraints1": [],
               "datatypes2": ["numeric"], "feat_constraints2": None, "tgraph": None, "apply_all": True,
               "col_names": ["a", "b"], "col_dtypes": None, "col_as_json_objects": None},
    "unofit": {"tans_class": Frequency, "name": "freq", "datatypes": ["numeric"], "feat_constraints": [],
               "tgraph": object(), "apply_all": False, "col_names": None, "col_dtypes": ["float64"],
               "col_as_json_objects": [{"type": "feature", "featureName": "a"}]},
    "wholemap": {"tans_class": PCA(2), "name": "pca", "tgraph": None, "apply_all": True, "col_names": None,
                 "col_dtypes": None, "col_as_json_objects": None},
    "selb": {"cols_ids_must_keep": [0], "additional_col_count_to_keep": 2, "ptype": "classification",
             "eval_algo": None},
    "sela": {"cols_ids_must_keep": [], "additional_col_count_to_keep": 0.5, "ptype": "regression"},
}


def hyperparams_object(module):
    return wrapper(module).schema_with_metadata["properties"]["hyperparams"]


def first_object(module):
    return hyperparams_object(module)["allOf"][0]


@pytest.mark.parametrize("module", OPERATORS)
def test_metadata_transient_marks_and_docstring(module):
    name, sentence, required, transient, _ = OPERATORS[module]
    mod = wrapper(module)
    schema = mod.schema_with_metadata
    op = getattr(mod, name)
    assert schema["import_from"] == "tabrix.corvane.transforms.fexcore"
    assert schema["tags"] == {"pre": [], "op": ["transformer"], "post": []}
    assert list(schema["tags"]) == ["pre", "op", "post"]
    first = first_object(module)
    assert first["required"] == required
    assert list(first["properties"]) == required
    assert first["additionalProperties"] is False
    assert first["relevantToOptimizer"] == []
    marked = [hp for hp, s in first["properties"].items() if "transient" in s]
    assert marked == transient
    assert all(first["properties"][hp]["transient"] == "alwaysPrint" for hp in transient)
    description = f"Operator from `tabrix`_. {sentence}{LINK}"
    assert schema["description"] == description
    # The public operator is the one made from the amended dictionary, with its docstrings.
    assert op._schemas is schema
    assert op.__doc__.startswith(description + "\n\nParameters\n")
    assert getattr(mod, f"_{name}Impl").__name__ == f"_{name}Impl"


@pytest.mark.parametrize("module", OPERATORS)
def test_hyperparameter_object_requires_all_and_admits_no_other(module):
    schema = hyperparams_object(module)
    valid = VALID_HYPERPARAMS[module]
    jsonschema.validate(valid, schema)
    for missing in valid:
        reduced = {k: v for k, v in valid.items() if k != missing}
        with pytest.raises(jsonschema.ValidationError, match=f"'{missing}' is a required property"):
            jsonschema.validate(reduced, schema)
    with pytest.raises(jsonschema.ValidationError, match="Additional properties"):
        jsonschema.validate({**valid, "n_jobs": 1}, schema)


def test_datatypes_and_feat_constraints_of_duomap_are_separate_schemas():
    props = first_object("duomap")["properties"]
    assert props["datatypes1"]["description"] != props["datatypes2"]["description"]
    assert props["feat_constraints1"]["description"] != props["feat_constraints2"]["description"]
    assert "`numeric`" in props["datatypes1"]["description"] and "`" not in props["datatypes2"]["description"]


X2 = [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize(
    "module, part, instance, valid",
    [
        ("duomap", "input_fit", {"X": X2}, True),
        ("duomap", "input_fit", {"X": X2, "y": "anything"}, True),
        ("duomap", "input_fit", {"X": [1.0, 2.0]}, False),  # one-dimensional
        ("duomap", "input_fit", {"y": [1]}, False),
        ("duomap", "input_transform", {"X": X2, "y": [1, 2]}, False),
        ("duomap", "output_transform", X2, True),
        ("unofit", "input_transform", {"X": X2}, True),
        ("wholemap", "output_transform", [1.0], False),
        ("selb", "input_fit", {"X": X2}, False),  # the selectors need the target
        ("selb", "input_fit", {"X": X2, "y": [0, 1]}, True),
        ("sela", "input_fit", {"X": X2, "y": 1}, False),
        ("idlepass", "input_fit", {"X": "any data at all"}, True),
        ("idlepass", "input_fit", {"X": 3, "y": None}, True),
        ("idlepass", "input_transform", {"X": None, "y": None}, False),
        ("idlepass", "output_transform", {"a": 1}, True),
    ],
)
def test_data_schemas(module, part, instance, valid):
    schema = wrapper(module).schema_with_metadata["properties"][part]
    if valid:
        jsonschema.validate(instance, schema)
    else:
        with pytest.raises(jsonschema.ValidationError):
            jsonschema.validate(instance, schema)


class Recorder:
    """Stands in for a wrapped class: records its construction and calls."""

    def __init__(self, **hyperparams):
        self.hyperparams = hyperparams
        self.calls = []
        self.cols_to_keep_final_ = [0]
        self.result = object()

    def fit(self, *args, **kwargs):
        self.calls.append(("fit", args, kwargs))
        return "the wrapped fit's own result"

    def transform(self, *args, **kwargs):
        self.calls.append(("transform", args, kwargs))
        return self.result


@pytest.fixture
def recorded(monkeypatch):
    """The implementation class of a module, its wrapped class replaced by Recorder."""

    def make(module):
        name = OPERATORS[module][0]
        monkeypatch.setattr(fexcore, name, Recorder)  # looked up at each construction
        return getattr(wrapper(module), f"_{name}Impl")

    return make


@pytest.mark.parametrize("module", OPERATORS)
def test_implementation_forwards_exactly_its_arguments(module, recorded):
    impl_class = recorded(module)
    hyperparams = {"a": 1, "name": None}
    impl = impl_class(**hyperparams)
    wrapped = impl._wrapped_model
    assert isinstance(wrapped, Recorder) and wrapped.hyperparams == hyperparams
    assert vars(impl) == {"_wrapped_model": wrapped}

    X, y = np.zeros((2, 2)), np.ones(2)
    assert impl.fit(X) is impl
    assert impl.fit(X, y) is impl
    assert impl.transform(X) is wrapped.result
    expected = [("fit", (X, None)), ("fit", (X, y)), ("transform", (X,))]
    assert [(kind, kwargs) for kind, _, kwargs in wrapped.calls] == [(kind, {}) for kind, _ in expected]
    for (_, args, _), (_, expected_args) in zip(wrapped.calls, expected):
        assert len(args) == len(expected_args) and all(a is b for a, b in zip(args, expected_args))


@pytest.mark.parametrize("module", OPERATORS)
def test_fit_keywords_are_passed_on_only_where_accepted(module, recorded):
    impl = recorded(module)(name="x")
    names = ["a", "b"]
    if OPERATORS[module][4]:
        impl.fit("X", "y", col_names=names, col_dtypes=None)
        assert impl._wrapped_model.calls == [("fit", ("X", "y"), {"col_names": names, "col_dtypes": None})]
        assert impl._wrapped_model.calls[0][2]["col_names"] is names
    else:
        with pytest.raises(TypeError, match="col_names"):
            impl.fit("X", "y", col_names=names)
        assert impl._wrapped_model.calls == []


@pytest.mark.parametrize("module", OPERATORS)
def test_constructor_takes_keywords_only(module, recorded):
    with pytest.raises(TypeError, match="positional"):
        recorded(module)("positional")


def test_wrapped_errors_reach_the_caller_unchanged():
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        wrapper("wholemap")._WholeMapImpl(tans_class=PCA, name="pca", bogus=1)
    with pytest.raises(TypeError, match="missing"):
        wrapper("duomap")._DuoMapImpl(fun=np.add, name="sum")
    impl = wrapper("idlepass")._IdlePassImpl(fun=None, name="n", datatypes=None, feat_constraints=None)
    with pytest.raises(TypeError, match="unexpected keyword argument 'col_names'"):
        impl.fit(np.zeros((2, 2)), None, col_names=["a", "b"])
    with pytest.raises(AttributeError, match="cols_to_keep_final_"):
        wrapper("sela")._SelAImpl(cols_ids_must_keep=[], additional_col_count_to_keep=1, ptype="r").transform(
            np.zeros((3, 2))
        )


@pytest.fixture
def numeric_data():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(30, 3)) + 3.0
    return X, (X[:, 0] > 3).astype(int), ["a", "b", "c"], [X.dtype] * 3


@pytest.mark.parametrize("data", [np.arange(6.0).reshape(3, 2), pd.DataFrame({"a": [1, 2]}), [1, "x"], "text"])
def test_idlepass_returns_whatever_it_is_given(data):
    impl = wrapper("idlepass")._IdlePassImpl(fun=np.add, name="idle", datatypes=None, feat_constraints=None,
                                             tgraph=None)
    assert impl._wrapped_model.fun is None  # the function is documented as ignored
    assert impl.transform(data) is data  # with or without fit
    assert impl.fit(data) is impl and impl._wrapped_model.colids_ == []
    assert impl.transform(data) is data


@pytest.mark.parametrize(
    "module, name, hyperparams",
    [
        ("duomap", "DuoMap", dict(fun=np.multiply, name="product", datatypes1=["numeric"], feat_constraints1=[],
                                  datatypes2=["numeric"], feat_constraints2=[])),
        ("unofit", "UnoFit", dict(tans_class=Frequency, name="frequency", datatypes=["numeric"],
                                  feat_constraints=[])),
        ("wholemap", "WholeMap", dict(tans_class=PCA(2, random_state=0), name="pca")),
    ],
)
def test_operators_transform_as_the_transforms_themselves(numeric_data, module, name, hyperparams):
    X, y, names, dtypes = numeric_data
    fit_kw = {"col_names": names, "col_dtypes": dtypes}
    direct = getattr(fexcore, name)(**copy.deepcopy(hyperparams)).fit(X, y, **fit_kw)
    trained = getattr(wrapper(module), name)(**hyperparams).fit(X, y, **fit_kw)
    out = trained.transform(X)
    np.testing.assert_allclose(out, direct.transform(X))
    assert out.shape[1] > X.shape[1]
    assert trained.impl._wrapped_model.new_column_names_ == direct.new_column_names_


def test_unofit_declining_the_input_gives_none_from_transform():
    impl = wrapper("unofit")._UnoFitImpl(tans_class=Frequency, name="frequency", datatypes=["numeric"],
                                         feat_constraints=[], apply_all=False)
    X = np.arange(8.0).reshape(4, 2)
    assert impl.fit(X, col_names=["a", "b"], col_dtypes=[X.dtype] * 2) is impl  # the wrapped fit gave None
    assert impl.transform(X) is None
    one = X[:, :1]
    impl.fit(one, None, col_names=["a"], col_dtypes=[X.dtype])
    assert impl.transform(one).shape == (4, 2)
