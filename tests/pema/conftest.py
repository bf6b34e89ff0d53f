import importlib
import json
import pathlib

import pytest

SNAPSHOTS = pathlib.Path(__file__).parent / "snapshots"
# The xgboost operator's schema parts, each the pipeline library's own schema method.
XGBOOST_SCHEMA_METHODS = {
    "hyperparams": "hyperparam_schema",
    "input_fit": "input_schema_fit",
    "input_predict": "input_schema_predict",
    "output_predict": "output_schema_predict",
    "input_predict_proba": "input_schema_predict_proba",
    "output_predict_proba": "output_schema_predict_proba",
}


def wrapper(leaf):
    """The module tabrix.pema.<leaf>."""
    return importlib.import_module(f"tabrix.pema.{leaf}")


def as_json_text(schema):
    """Schema dictionaries compared with their key order."""
    return json.dumps(schema, indent=1) + "\n"


def snapshot(leaf):
    return (SNAPSHOTS / f"{leaf}.json").read_text()


class Spy:
    """Stands in for a wrapped class: keeps what it is given, returns `result` from transform."""

    result = None

    def __init__(self, **hyperparams):
        self.hyperparams = hyperparams
        self.fit_calls = []
        self.transform_calls = []

    def fit(self, *args, **kwargs):
        self.fit_calls.append((args, kwargs))
        return "not the implementation"

    def transform(self, *args, **kwargs):
        self.transform_calls.append((args, kwargs))
        return self.result


@pytest.fixture
def spy(monkeypatch):
    """spy(module, name) puts a fresh Spy class in place of module.name."""

    def patch(module, name):
        cls = type("Spy", (Spy,), {"result": object()})
        monkeypatch.setattr(importlib.import_module(module), name, cls)
        return cls

    return patch
