"""The pema stand-in: what the operator wrappers rely on, and that its
dictionaries are JSON Schema."""
import json
import subprocess
import sys

import jsonschema
import numpy as np
import pandas as pd
import pytest

import pema.docstrings
import pema.operators
from pema.datasets import data_schemas
from pema.schemas import JSON, AllOf, AnyOf, Array, Bool, Enum, Float, Object

ANY = JSON({"pemaType": "Any"})


@pytest.mark.parametrize(
    "schema, expected",
    [
        (JSON({"description": "d", "pemaType": "Any", "default": None}),
         {"description": "d", "pemaType": "Any", "default": None}),
        (Bool(desc="flag"), {"description": "flag", "type": "boolean"}),
        (Bool(desc="flag", default=None), {"description": "flag", "type": "boolean", "default": None}),
        (Float(), {"type": "number"}),
        (Enum(values=[0, None], desc="e"), {"description": "e", "enum": [0, None]}),
        (Array(items=ANY, desc="a"), {"description": "a", "type": "array", "items": {"pemaType": "Any"}}),
        (AnyOf([Array(items=ANY), Enum([None])]),
         {"anyOf": [{"type": "array", "items": {"pemaType": "Any"}}, {"enum": [None]}]}),
        (AnyOf(types=[Float()], desc="x", default=None), {"description": "x", "anyOf": [{"type": "number"}],
                                                            "default": None}),
        (AllOf([Object(required=["a"], additionalProperties=False)]),
         {"allOf": [{"type": "object", "additionalProperties": False, "required": ["a"]}]}),
        (Object(desc="o", a=Bool(), b=ANY),
         {"description": "o", "type": "object", "properties": {"a": {"type": "boolean"}, "b": {"pemaType": "Any"}}}),
    ],
)
def test_schema_classes_make_json_schema(schema, expected):
    out = schema.to_dict()
    assert json.dumps(out) == json.dumps(expected)  # key order included
    jsonschema.Draft202012Validator.check_schema(out)
    assert schema.to_dict() is not out  # a new dictionary each time


def test_json_schema_is_a_copy_of_its_dictionary():
    body = {"type": "array", "items": {"type": "integer"}}
    schema = JSON(body)
    body["items"]["type"] = "string"
    schema.to_dict()["items"]["type"] = "boolean"
    assert schema.to_dict() == {"type": "array", "items": {"type": "integer"}}
    with pytest.raises(TypeError, match="must be a dict"):
        JSON([1])


class Impl:
    """Records how the operator drives it."""

    made = []

    def __init__(self, **hyperparams):
        self.hyperparams = hyperparams
        self.calls = []
        Impl.made.append(self)

    def fit(self, X, y, **fit_params):
        self.calls.append(("fit", X, y, fit_params))
        return self

    def transform(self, X):
        return ("out", X)


@pytest.fixture
def operator():
    op = pema.operators.make_operator(Impl)
    op = op.customize_schema(Object(desc="An operator.", hyperparams=AllOf([Object(required=["k"])])))
    op = op.customize_schema(relevantToOptimizer=[], k=Bool(default=True))
    return op.customize_schema(tags={"pre": [], "op": ["transformer"], "post": []})


def test_customize_schema_returns_a_new_operator_on_a_copy(operator):
    before = json.dumps(operator._schemas)
    changed = operator.customize_schema(k=Float(), tags={"pre": ["x"], "op": [], "post": []})
    assert changed is not operator and json.dumps(operator._schemas) == before
    first = changed._schemas["properties"]["hyperparams"]["allOf"][0]
    assert first["properties"]["k"] == {"type": "number"} and first["required"] == ["k"]
    assert changed._schemas["tags"]["pre"] == ["x"]
    jsonschema.Draft202012Validator.check_schema(changed._schemas)


def test_make_operator_keeps_the_given_schemas(operator):
    schemas = operator._schemas
    final = pema.operators.make_operator(Impl, schemas)
    assert final._schemas is schemas and final.name() == "Impl"
    with pytest.raises(TypeError):
        pema.operators.make_operator(Impl(), schemas)


def test_operator_instances_construct_and_drive_the_implementation(operator):
    Impl.made.clear()
    trained = operator(k=False).fit("X", "y", col_names=["a"])
    impl = trained.impl
    assert Impl.made == [impl] and impl.hyperparams == {"k": False}
    assert impl.calls == [("fit", "X", "y", {"col_names": ["a"]})]
    assert trained.transform("Z") == ("out", "Z")
    with pytest.raises(TypeError):
        operator(False)


def test_set_docstrings_starts_with_the_description(operator):
    pema.docstrings.set_docstrings(operator)
    assert operator.__doc__.startswith("An operator.\n\nParameters\n----------\nk : boolean, default True")


def test_data_schemas_describe_and_carry():
    X = np.arange(6.0).reshape(2, 3)
    schema = data_schemas.to_schema(X)
    assert schema["minItems"] == 2 and schema["items"]["maxItems"] == 3 and schema["items"]["items"] == {
        "type": "number"}
    jsonschema.validate(X.tolist(), schema)
    carried = data_schemas.add_schema(X, {"type": "array"}, recalc=True)
    assert carried.json_schema == {"type": "array"} and np.shares_memory(carried, X)
    assert data_schemas.to_schema(carried) == {"type": "array"}
    assert data_schemas.to_schema(data_schemas.add_schema(carried, recalc=True)) == schema
    frame = data_schemas.add_schema(pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}))
    assert frame.json_schema["items"]["prefixItems"] == [{"type": "integer"}, {"pemaType": "Any"}]
    with pytest.raises(TypeError, match="list"):
        data_schemas.add_schema([1, 2], {"type": "array"})


def test_xgboost_operator_schemas_import_without_xgboost():
    code = (
        "import sys, json\n"
        "sys.modules['xgboost'] = None\n"  # an import of xgboost now fails
        "from pema.lib.xgboost.xgb_classifier import XGBClassifier as X\n"
        "names = ['hyperparam_schema', 'input_schema_fit', 'input_schema_predict', 'output_schema_predict',\n"
        "         'input_schema_predict_proba', 'output_schema_predict_proba']\n"
        "print(json.dumps({n: getattr(X, n)() for n in names}))\n"
        "try:\n"
        "    X().fit([[0.0]], [0])\n"
        "except ImportError:\n"
        "    pass\n"
        "else:\n"
        "    raise SystemExit('built without xgboost')\n"
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={"PYTHONPATH": ":".join(sys.path)})
    assert run.returncode == 0, run.stderr
    schemas = json.loads(run.stdout)
    for schema in schemas.values():
        jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.validate({"X": [[1.0, 2.0]], "y": [0]}, schemas["input_schema_fit"])
    jsonschema.validate({"n_estimators": 10, "max_depth": None}, schemas["hyperparam_schema"])
    with pytest.raises(jsonschema.ValidationError):
        jsonschema.validate({"n_estimators": 0}, schemas["hyperparam_schema"])


def test_xgboost_operator_fits_and_predicts():
    from pema.lib.xgboost.xgb_classifier import XGBClassifier

    X = np.array([[0.0], [1.0], [0.1], [0.9]] * 5)
    y = np.array([0, 1, 0, 1] * 5)
    trained = XGBClassifier(n_estimators=5, max_depth=2).fit(X, y)
    assert trained.predict(X).tolist() == y.tolist()
    assert trained.predict_proba(X).shape == (20, 2)
