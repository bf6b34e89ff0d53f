"""The XGBoost classifier operator: its estimator implementation, schemas, messages and import paths."""
import json
import os
import subprocess
import sys
import textwrap

import jsonschema
import numpy as np
import pytest
import xgboost

import tabrix.estimators.xgboost as estimators
from tabrix.pema import xgboost as module

from .conftest import XGBOOST_SCHEMA_METHODS, as_json_text, snapshot

NOT_INSTALLED = (
    "Your Python environment does not have xgboost installed. You can install it with\n"
    "            pip install xgboost\n"
    "        or with\n"
    "            pip install 'pema[full]'"
)
UNAVAILABLE = "tabrix.pema.XGBClassifier will be unavailable. To install, run:\npip install 'tabrix-kit[xgboost-wrapper]'"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(60, 4))
    y = (X[:, 0] + X[:, 1] > 0).astype(int)
    return X, y


def test_schemas_are_the_pipeline_librarys_own_with_tags_and_origin():
    schema = json.loads(json.dumps(module.schema_with_metadata))
    for key, method in XGBOOST_SCHEMA_METHODS.items():
        assert schema["properties"][key] == getattr(module.XGBClassifier_pema, method)()
        jsonschema.Draft202012Validator.check_schema(schema["properties"][key])
        schema["properties"][key] = "<the pipeline library's own>"
    assert as_json_text(schema) == snapshot("xgboost")
    assert module.XGBClassifier._schemas is module.schema_with_metadata
    assert module.XGBClassifier._impl_class is module._XGBClassifierImpl


def test_operator_fits_and_predicts_as_xgboost_does(data):
    X, y = data
    params = {"n_estimators": 8, "max_depth": 2, "random_state": 0}
    trained = module.XGBClassifier(**params).fit(X, y)
    reference = xgboost.XGBClassifier(**params).fit(X, y)
    np.testing.assert_array_equal(trained.predict(X), reference.predict(X))
    np.testing.assert_allclose(trained.predict_proba(X), reference.predict_proba(X))
    impl = trained.impl
    assert impl.score(X, y) == reference.score(X, y)
    assert type(impl._wrapped_model) is estimators.XGBClassifier
    assert impl._hyperparams == params
    assert impl.get_params()["max_depth"] == 2


def test_implementation_arguments(data):
    X, y = data
    impl = module._XGBClassifierImpl(n_estimators=4)
    assert impl.fit(X, y, sample_weight=np.ones(len(y)), verbose=False) is impl
    margins = impl.predict(X, output_margin=True)
    np.testing.assert_allclose(margins, impl._wrapped_model.predict(X, output_margin=True))
    assert not np.array_equal(margins, impl.predict(X))
    with pytest.raises(TypeError):
        impl.fit(X)
    with pytest.raises(TypeError):
        impl.predict_proba(X, validate_features=False)
    with pytest.raises(TypeError):
        impl.score(X, y, sample_weight=None)
    with pytest.raises(TypeError):
        module._XGBClassifierImpl(4)


def test_get_params_passes_deep_by_keyword(monkeypatch):
    seen = []

    class Recording:
        def __init__(self, **kwargs):
            pass

        def get_params(self, *args, **kwargs):
            seen.append((args, kwargs))
            return {}

    monkeypatch.setattr(estimators, "XGBClassifier", Recording)
    impl = module._XGBClassifierImpl()
    impl.get_params()
    impl.get_params(False)
    assert seen == [((), {"deep": True}), ((), {"deep": False})]


def test_validate_hyperparams_ignores_the_hyperparameters():
    assert module._XGBClassifierImpl.validate_hyperparams() is None
    assert module._XGBClassifierImpl.validate_hyperparams(no_such_name=1, n_estimators="x") is None
    assert module._XGBClassifierImpl.__annotations__ == {"_wrapped_model": "tabrix.estimators.xgboost.XGBClassifier"}


# A fresh interpreter per import path: an extension module initialises once per process.
PROBE = textwrap.dedent(
    """
    import json, sys, warnings
    for blocked in sys.argv[1:]:
        sys.modules[blocked] = None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        import tabrix.pema.xgboost as m
    report = {
        "warnings": [[w.category.__name__, str(w.message)] for w in caught],
        "operator": hasattr(m, "XGBClassifier"),
        "schema": hasattr(m, "schema_with_metadata"),
        "impl": hasattr(m, "_XGBClassifierImpl"),
        "installed": m.xgboost_installed,
        "library_bound": hasattr(m, "xgboost"),
    }
    impl = m._XGBClassifierImpl.__new__(m._XGBClassifierImpl)
    try:
        impl.__init__(n_estimators=3)
        report["construct"] = "ok"
    except Exception as error:
        report["construct"] = [type(error).__name__, str(error)]
    report["state"] = sorted(vars(impl))
    print(json.dumps(report))
    """
)


def probe(*blocked, optimize=False):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    command = [sys.executable] + (["-O"] if optimize else []) + ["-c", PROBE, *blocked]
    done = subprocess.run(command, capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize(
    "blocked, optimize, expected",
    [
        (
            [],
            False,
            {"warnings": [], "operator": True, "schema": True, "installed": True, "library_bound": True,
             "construct": "ok", "state": ["_hyperparams", "_wrapped_model"]},
        ),
        (
            ["pema.lib.xgboost.xgb_classifier"],
            False,
            {"warnings": [["UserWarning", UNAVAILABLE]], "operator": False, "schema": False, "installed": True,
             "library_bound": True, "construct": "ok", "state": ["_hyperparams", "_wrapped_model"]},
        ),
        (
            ["xgboost"],
            False,
            {"warnings": [], "operator": True, "schema": True, "installed": False, "library_bound": False,
             "construct": ["AssertionError", NOT_INSTALLED], "state": []},
        ),
        (
            ["xgboost"],
            True,
            {"warnings": [], "operator": True, "schema": True, "installed": False, "library_bound": False,
             "construct": ["AttributeError", "module 'tabrix.estimators.xgboost' has no attribute 'XGBClassifier'"],
             "state": ["_hyperparams"]},
        ),
    ],
    ids=["both-importable", "no-pipeline-operator", "no-xgboost", "no-xgboost-without-assertions"],
)
def test_import_paths(blocked, optimize, expected):
    report = probe(*blocked, optimize=optimize)
    assert report.pop("impl") is True
    assert report == expected
