"""Models whose graphs from skl2onnx differ from Python: inside a bundle they are mended where the mend is
exact, and refused by name where it is not."""
import numpy as np
import pytest
from sklearn.calibration import CalibratedClassifierCV
from sklearn.ensemble import (
    ExtraTreesClassifier,
    HistGradientBoostingClassifier,
    HistGradientBoostingRegressor,
    RandomForestClassifier,
    VotingClassifier,
    VotingRegressor,
)
from sklearn.linear_model import LogisticRegression, Ridge, RidgeClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import PowerTransformer, StandardScaler
from skl2onnx import to_onnx
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registers the converters)
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import OPSETS, run
from ..ortrun import assert_listed_refusal

DTYPES = [np.float32, np.float64, np.int64, np.int32]


def data(dtype):
    # small integers: exact in float32, so no split lies within a rounding of a value
    rng = np.random.default_rng(7)
    X = rng.integers(0, 8, size=(300, 3))
    return X.astype(dtype), np.exp(X[:, 0] / 4) + X[:, 1] / 8, (X[:, 0] + X[:, 1] > 7).astype(int)


def convert(model, X):
    classifier = isinstance(model, GroveBundleClassifier)
    return to_onnx(model, X[:1], target_opset=OPSETS, options={id(model): {"zipmap": False}} if classifier else None)


def hist_boosting(cls, **kw):
    return cls(max_iter=10, random_state=0, **kw)


EXPORTED = {
    # the graph gives the exp of the trees' score, as the log link does
    "poisson": lambda: GroveBundleRegressor(base_ensemble=hist_boosting(HistGradientBoostingRegressor, loss="poisson")),
    "gamma in a pipeline": lambda: GroveBundleRegressor(
        base_ensemble=make_pipeline(hist_boosting(HistGradientBoostingRegressor, loss="gamma"))),
    "poisson in a vote": lambda: GroveBundleRegressor(base_ensemble=VotingRegressor(
        [("poisson", hist_boosting(HistGradientBoostingRegressor, loss="poisson")), ("linear", Ridge())])),
    # skl2onnx reads the weights as an array
    "weighted vote": lambda: GroveBundleRegressor(base_ensemble=VotingRegressor(
        [("tree", DecisionTreeRegressor(max_depth=3, random_state=0)), ("linear", Ridge())], weights=[1, 2])),
    "weighted soft vote": lambda: GroveBundleClassifier(base_ensemble=VotingClassifier(
        [("tree", DecisionTreeClassifier(max_depth=3, random_state=0)), ("linear", LogisticRegression())],
        voting="soft", flatten_transform=False, weights=[2, 1])),
    # skl2onnx reads the i-th weight for the i-th model kept: an array keeps the dropped model's weight
    "vote weighted by an array, one model dropped": lambda: GroveBundleRegressor(base_ensemble=VotingRegressor(
        [("tree", DecisionTreeRegressor(max_depth=3, random_state=0)), ("dropped", "drop"), ("linear", Ridge())],
        weights=np.array([1, 5, 2]))),
    "soft vote weighted by an array, one model dropped": lambda: GroveBundleClassifier(base_ensemble=VotingClassifier(
        [("tree", DecisionTreeClassifier(max_depth=3, random_state=0)), ("dropped", "drop"),
         ("linear", LogisticRegression())], voting="soft", flatten_transform=False, weights=np.array([2, 5, 1]))),
    # skl2onnx's graph of a sigmoid calibration computes in the input's type
    "calibrated tree": lambda: GroveBundleClassifier(base_ensemble=CalibratedClassifierCV(DecisionTreeClassifier(),
                                                                                          cv=2)),
    "calibrated logistic regression": lambda: GroveBundleClassifier(
        base_ensemble=CalibratedClassifierCV(LogisticRegression(), cv=3)),
}


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("make", list(EXPORTED.values()), ids=list(EXPORTED))
def test_mended_models_give_what_python_gives(make, dtype):
    X, y, labels = data(dtype)
    model = make()
    classifier = isinstance(model, GroveBundleClassifier)
    model.fit(X, labels if classifier else y)
    outputs = run(convert(model, X), X)
    expected_dtype = np.float32 if dtype == np.float32 else np.float64
    # the trees' leaves are float32 in the graph
    if classifier:
        np.testing.assert_array_equal(outputs[0], model.predict(X))
        assert outputs[1].dtype == expected_dtype
        np.testing.assert_allclose(outputs[1], model.predict_proba(X), rtol=1e-6, atol=1e-7)
    else:
        assert outputs[0].dtype == expected_dtype
        np.testing.assert_allclose(outputs[0][:, 0], model.predict(X), rtol=1e-6)


CATEGORICAL = ("cannot export {} as {} with categorical_features: skl2onnx's converter for it drops the categorical "
               "splits")
MIXED = "cannot export {} as {} on {{}} input: skl2onnx's converter for it mixes float and double"
NO_DOUBLE_SCORES = "cannot export {} as {} on {{}} input: skl2onnx writes no double graph for its scores"
REFUSED = {
    "categorical regressor": (
        lambda: GroveBundleRegressor(base_ensemble=hist_boosting(HistGradientBoostingRegressor,
                                                                 categorical_features=[0])),
        CATEGORICAL.format("HistGradientBoostingRegressor", "the bundle's model"), DTYPES),
    "categorical classifier in a vote": (
        lambda: GroveBundleClassifier(base_ensemble=VotingClassifier(
            [("hist", hist_boosting(HistGradientBoostingClassifier, categorical_features=[0]))], voting="soft",
            flatten_transform=False)),
        CATEGORICAL.format("HistGradientBoostingClassifier", "a vote's member"), DTYPES),
    # on any input: the calibrated probabilities of a logistic regression, 27 of 3,000 labels off on double
    "isotonic calibration": (
        lambda: GroveBundleClassifier(base_ensemble=CalibratedClassifierCV(LogisticRegression(), cv=3,
                                                                           method="isotonic")),
        "cannot export CalibratedClassifierCV as the bundle's model with method=isotonic: skl2onnx's graph takes "
        "the nearest step where scikit-learn interpolates between steps", DTYPES),
    "power transformer": (
        lambda: GroveBundleRegressor(base_ensemble=make_pipeline(PowerTransformer(), DecisionTreeRegressor())),
        MIXED.format("PowerTransformer", "a pipeline's step"), DTYPES[1:]),
    # nested, they read the double the model around them passes on
    "ridge classifier": (
        lambda: GroveBundleClassifier(base_ensemble=make_pipeline(StandardScaler(), RidgeClassifier())),
        NO_DOUBLE_SCORES.format("RidgeClassifier", "a pipeline's step"), DTYPES[1:]),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_models_skl2onnx_cannot_export_exactly_are_refused_by_name(case):
    make, message, dtypes = REFUSED[case]
    for dtype in dtypes:
        X, y, labels = data(dtype)
        model = make()
        model.fit(X, labels if isinstance(model, GroveBundleClassifier) else y)
        name = {np.float64: "double"}.get(dtype, np.dtype(dtype).name)
        expected = f"{type(model).__name__} {message.format(name)}"
        with pytest.raises(ValueError) as refused:
            convert(model, X)
        assert str(refused.value) == expected
        assert_listed_refusal(refused.value, [model])


def grid_rows(rng, rows):
    return np.round(rng.normal(size=(rows, 4)), 2)


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("classes", [2, 3])
@pytest.mark.parametrize("forest", [RandomForestClassifier, ExtraTreesClassifier], ids=lambda f: f.__name__)
def test_forest_votes_that_tie_label_the_first_class_as_python_does(forest, classes, dtype):
    rng = np.random.default_rng(0)
    X, fresh = grid_rows(rng, 240).astype(dtype), grid_rows(rng, 2000).astype(dtype)
    y = X[:, 0] - 0.7 * X[:, 2] + 0.3 * X[:, 1] * X[:, 3]
    n_trees = 100
    model = GroveBundleClassifier(base_ensemble=forest(n_trees, random_state=0)).fit(
        X, np.digitize(y, np.quantile(y, np.linspace(0, 1, classes + 1)[1:-1])))
    expected = model.predict_proba(fresh)
    largest = np.sort(expected, axis=1)[:, -2:]
    assert (largest[:, 0] == largest[:, 1]).any()  # whole votes that tie
    label, proba = run(convert(model, X), fresh)
    np.testing.assert_array_equal(label, model.predict(fresh))
    # each leaf's fractions rounded to float32 and summed in float32 over the trees, then divided by their number
    np.testing.assert_allclose(proba, expected, rtol=0, atol=(n_trees + 2) * 2.0**-24)
