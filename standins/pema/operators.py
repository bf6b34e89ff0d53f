"""Operators: an implementation class with the schema dictionary that describes
its hyper-parameters, inputs and outputs.

``make_operator(impl)`` starts from a blank schema; ``customize_schema``
returns a new operator on a deep copy of the schema, so the operator it is
called on never changes. Calling an operator with hyper-parameters gives an
instance whose ``fit`` constructs the implementation class with them and
drives it.
"""
import copy

import pema.datasets.data_schemas  # noqa: F401  (reached as pema.datasets.data_schemas)
from pema.schemas import Schema

SCHEMA_DIALECT = "https://json-schema.org/draft/2020-12/schema"


def _as_dict(schema):
    if isinstance(schema, Schema):
        return schema.to_dict()
    if isinstance(schema, dict):
        return copy.deepcopy(schema)
    raise TypeError(f"expected a schema object or a dict, not {type(schema).__name__}")


def _blank_schemas(impl):
    return {
        "$schema": SCHEMA_DIALECT,
        "description": impl.__doc__ or "",
        "type": "object",
        "tags": {"pre": [], "op": [], "post": []},
        "properties": {"hyperparams": {"allOf": [{"type": "object", "properties": {}}]}},
    }


def _operator_name(impl):
    name = impl.__name__
    if name.startswith("_") and name.endswith("Impl"):
        name = name[1:-4]
    return name


class Operator:
    """A planned operator: implementation class and schemas, no hyper-parameter values."""

    def __init__(self, impl, schemas):
        self._impl_class = impl
        self._schemas = schemas
        self._name = _operator_name(impl)

    def name(self):
        return self._name

    def _first_hyperparams_object(self, schemas):
        return schemas["properties"]["hyperparams"]["allOf"][0]

    def customize_schema(self, schemas=None, /, *, relevantToOptimizer=None, tags=None, **hyperparams):
        """A new operator whose schema is a deep copy of this one's, amended.

        `schemas` (an object schema of the whole operator) replaces the entries
        it holds; `relevantToOptimizer` and each hyper-parameter keyword go to
        the first object of the hyper-parameter schema; `tags` replaces the tags.
        """
        new = copy.deepcopy(self._schemas)
        if schemas is not None:
            new.update(_as_dict(schemas))
        if relevantToOptimizer is not None or hyperparams:
            first = self._first_hyperparams_object(new)
            if relevantToOptimizer is not None:
                first["relevantToOptimizer"] = list(relevantToOptimizer)
            properties = first.setdefault("properties", {})
            for name, schema in hyperparams.items():
                properties[name] = _as_dict(schema)
        if tags is not None:
            new["tags"] = copy.deepcopy(tags)
        return Operator(self._impl_class, new)

    def __call__(self, **hyperparams):
        return OperatorInstance(self, hyperparams)

    def _part(self, key):
        return copy.deepcopy(self._schemas["properties"][key])

    def hyperparam_schema(self):
        return self._part("hyperparams")

    def input_schema_fit(self):
        return self._part("input_fit")

    def input_schema_transform(self):
        return self._part("input_transform")

    def output_schema_transform(self):
        return self._part("output_transform")

    def input_schema_predict(self):
        return self._part("input_predict")

    def output_schema_predict(self):
        return self._part("output_predict")

    def input_schema_predict_proba(self):
        return self._part("input_predict_proba")

    def output_schema_predict_proba(self):
        return self._part("output_predict_proba")

    def __repr__(self):
        return f"<operator {self._name}>"


class OperatorInstance:
    """An operator with hyper-parameter values; holds one implementation object once used."""

    def __init__(self, op, hyperparams):
        self._op = op
        self._hyperparams = hyperparams
        self._impl = None

    def hyperparams(self):
        return dict(self._hyperparams)

    @property
    def impl(self):
        """The implementation object, constructed at first use."""
        if self._impl is None:
            self._impl = self._op._impl_class(**self._hyperparams)
        return self._impl

    def fit(self, X, y=None, **fit_params):
        self._impl = None
        self.impl.fit(X, y, **fit_params)
        return self

    def transform(self, X):
        return self.impl.transform(X)

    def predict(self, X, **predict_params):
        return self.impl.predict(X, **predict_params)

    def predict_proba(self, X):
        return self.impl.predict_proba(X)

    def __repr__(self):
        args = ", ".join(f"{key}={value!r}" for key, value in self._hyperparams.items())
        return f"{self._op.name()}({args})"


def make_operator(impl, schemas=None):
    """An operator of the implementation class `impl`, described by `schemas`
    (kept as given) or by a blank schema."""
    if not isinstance(impl, type):
        raise TypeError(f"make_operator expects a class, not {type(impl).__name__}")
    if schemas is None:
        schemas = _blank_schemas(impl)
    elif not isinstance(schemas, dict):
        raise TypeError(f"schemas must be a dict, not {type(schemas).__name__}")
    return Operator(impl, schemas)
