"""NaN in the graph goes where scikit-learn's trees send it (each node's missing_go_to_left), for trees fitted with
and without missing values, given as a bundle's base ensemble or nested in one, against Python's predictions."""
import numpy as np
import pytest
from skl2onnx import to_onnx
from sklearn.datasets import make_classification
from sklearn.ensemble import (
    BaggingClassifier,
    BaggingRegressor,
    ExtraTreesClassifier,
    ExtraTreesRegressor,
    RandomForestClassifier,
    RandomForestRegressor,
    VotingClassifier,
    VotingRegressor,
)
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registers the converters)
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import OPSETS, run

X, Y3 = make_classification(300, n_features=5, n_informative=4, n_redundant=0, n_classes=3, random_state=0)


def with_nan(X, share, seed):
    X = X.copy()
    X[np.random.default_rng(seed).random(X.shape) < share] = np.nan
    return X


# base ensembles by kind, as (classifier, regressor)
BASES = {
    "forest": lambda: (RandomForestClassifier(n_estimators=7, random_state=0),
                       RandomForestRegressor(n_estimators=7, random_state=0)),
    "extra trees": lambda: (ExtraTreesClassifier(n_estimators=7, random_state=0),
                            ExtraTreesRegressor(n_estimators=7, random_state=0)),
    "tree": lambda: (DecisionTreeClassifier(random_state=0), DecisionTreeRegressor(random_state=0)),
    # the trees nested in another model
    "bagged trees": lambda: (BaggingClassifier(DecisionTreeClassifier(), n_estimators=5, random_state=0),
                             BaggingRegressor(DecisionTreeRegressor(), n_estimators=5, random_state=0)),
    "voted forest": lambda: (
        VotingClassifier([("forest", RandomForestClassifier(n_estimators=5, random_state=0))], voting="soft",
                         flatten_transform=False),
        VotingRegressor([("forest", RandomForestRegressor(n_estimators=5, random_state=0))])),
    # the scaler hands its trees doubles on double input
    "forest behind a scaler": lambda: (
        make_pipeline(StandardScaler(), RandomForestClassifier(n_estimators=5, random_state=0)),
        make_pipeline(StandardScaler(), RandomForestRegressor(n_estimators=5, random_state=0))),
}

# On float32 Python's scaler divides in double and rounds, the graph's multiplies in float32.
SCALED = {"forest behind a scaler"}


def cases():
    for dtype in (np.float32, np.float64):
        for base in BASES:
            if not (base in SCALED and dtype == np.float32):
                yield pytest.param(base, dtype, id=f"{base}-{np.dtype(dtype).name}")


@pytest.mark.parametrize("fit_share", [0.0, 0.2], ids=["fitted without nan", "fitted with nan"])
@pytest.mark.parametrize("base, dtype", list(cases()))
@pytest.mark.parametrize("kind", ["classifier", "regressor"])
def test_nan_takes_the_branch_python_takes(kind, base, dtype, fit_share):
    classifier, regressor = BASES[base]()
    y = Y3 if kind == "classifier" else X @ np.arange(1.0, 6.0)
    model = (GroveBundleClassifier(base_ensemble=classifier) if kind == "classifier"
             else GroveBundleRegressor(base_ensemble=regressor)).fit(X.astype(dtype), y)
    # the stand-in's fit refuses NaN, its base ensemble takes them: refitted in place on them
    model.base_ensemble_fitted_.fit(with_nan(X, fit_share, 1).astype(dtype), y)
    new = with_nan(X, 0.3, 2).astype(dtype)
    if kind == "classifier":
        onx = to_onnx(model, new[:1], target_opset=OPSETS, options={id(model): {"zipmap": False}})
        label, proba = run(onx, new)
        # the forests' probabilities are float32 sums in the graph
        expected = model.predict_proba(new)
        np.testing.assert_allclose(proba, expected, rtol=1e-5, atol=1e-6)
        # a tie between classes (3 of 7 trees each) may break either way in float32: the label is one of the
        # classes whose probability is within float32 rounding of the largest
        near_top = expected >= expected.max(axis=1, keepdims=True) - 1e-6
        tied = near_top.sum(axis=1) > 1
        np.testing.assert_array_equal(label[~tied], model.predict(new)[~tied])
        assert near_top[tied, label[tied]].all()
    else:
        (out,) = run(to_onnx(model, new[:1], target_opset=OPSETS), new)
        np.testing.assert_allclose(out[:, 0], model.predict(new), rtol=1e-5, atol=1e-4)
