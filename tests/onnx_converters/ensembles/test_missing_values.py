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
    GradientBoostingClassifier,
    GradientBoostingRegressor,
    HistGradientBoostingClassifier,
    HistGradientBoostingRegressor,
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

from .graphs import OPSETS
from .test_model_walk import assert_python_s_predictions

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
    "gradient boosting": lambda: (GradientBoostingClassifier(n_estimators=5, random_state=0),
                                  GradientBoostingRegressor(n_estimators=5, random_state=0)),
    # skl2onnx writes its routing of NaN itself
    "histogram boosting": lambda: (HistGradientBoostingClassifier(max_iter=5, random_state=0),
                                   HistGradientBoostingRegressor(max_iter=5, random_state=0)),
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
    # a single leaf, which skl2onnx writes as its constant: nothing to route
    "bagged single leaves": lambda: (
        BaggingClassifier(make_pipeline(DecisionTreeClassifier(min_samples_split=1000)), n_estimators=3,
                          random_state=0),
        BaggingRegressor(make_pipeline(DecisionTreeRegressor(min_samples_split=1000)), n_estimators=3,
                         random_state=0)),
    "bagged pipelines": lambda: (
        BaggingClassifier(make_pipeline(DecisionTreeClassifier()), n_estimators=5, random_state=0),
        BaggingRegressor(make_pipeline(DecisionTreeRegressor()), n_estimators=5, random_state=0)),
}

# On float32 Python's scaler divides in double and rounds, the graph's multiplies in float32.
SCALED = {"forest behind a scaler"}
# scikit-learn's gradient boosting refuses NaN in fit and predict; a graph cannot refuse, so only the rows
# without NaN are compared
REFUSES_NAN = {"gradient boosting"}


def cases():
    for dtype in (np.float32, np.float64):
        for base in BASES:
            for fit_share in (0.0, 0.2):
                if not (base in SCALED and dtype == np.float32) and not (base in REFUSES_NAN and fit_share):
                    fitted = "fitted with nan" if fit_share else "fitted without nan"
                    yield pytest.param(base, dtype, fit_share, id=f"{base}-{np.dtype(dtype).name}-{fitted}")


@pytest.mark.parametrize("base, dtype, fit_share", list(cases()))
@pytest.mark.parametrize("kind", ["classifier", "regressor"])
def test_nan_takes_the_branch_python_takes(kind, base, dtype, fit_share):
    classifier, regressor = BASES[base]()
    y = Y3 if kind == "classifier" else X @ np.arange(1.0, 6.0)
    model = (GroveBundleClassifier(base_ensemble=classifier) if kind == "classifier"
             else GroveBundleRegressor(base_ensemble=regressor)).fit(X.astype(dtype), y)
    # the stand-in's fit refuses NaN, its base ensemble takes them: refitted in place on them
    model.base_ensemble_fitted_.fit(with_nan(X, fit_share, 1).astype(dtype), y)
    new = with_nan(X, 0.3, 2).astype(dtype)
    if base in REFUSES_NAN:
        with pytest.raises(ValueError, match="does not accept missing values encoded as NaN"):
            model.predict(new)
        new = new[~np.isnan(new).any(axis=1)]
    # ties between classes (3 of 7 trees each) fall as in Python: the forests' votes add in double in the graph
    assert_python_s_predictions(model, new, 1.0 if kind == "classifier" else float(np.abs(y).max()))


def test_trees_written_without_a_tree_ensemble_node_are_refused(monkeypatch):
    # as ai.onnx.ml 5 writes them: one TreeEnsemble node, whose routing this export does not set
    real = groveblend.get_converter

    def renaming(alias):
        def convert(scope, operator, container):
            real(alias)(scope, operator, container)
            for node in container.nodes:
                if node.op_type == "TreeEnsembleRegressor":
                    node.op_type = "TreeEnsemble"
        return convert

    monkeypatch.setattr(groveblend, "get_converter", renaming)
    model = GroveBundleRegressor(n_estimators=1).fit(X, X[:, 0])
    with pytest.raises(RuntimeError, match="^cannot route missing values in the graph of DecisionTreeRegressor: it "
                                           "holds no tree-ensemble node$"):
        to_onnx(model, X[:1], target_opset=OPSETS)
