"""Models whose graphs from skl2onnx differ from Python: inside a bundle they are mended where the mend is
exact, and refused by name where it is not."""
import os
import subprocess
import sys

import numpy as np
import pytest
from sklearn.calibration import CalibratedClassifierCV
from lightgbm import LGBMClassifier, LGBMRegressor
from sklearn.ensemble import (
    BaggingClassifier,
    BaggingRegressor,
    ExtraTreesClassifier,
    HistGradientBoostingClassifier,
    HistGradientBoostingRegressor,
    RandomForestClassifier,
    StackingRegressor,
    VotingClassifier,
    VotingRegressor,
)
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.pipeline import make_pipeline
from sklearn.neighbors import KNeighborsClassifier
from sklearn.preprocessing import (Binarizer, FunctionTransformer, KBinsDiscretizer, MaxAbsScaler, PowerTransformer,
                                   QuantileTransformer, StandardScaler)
from skl2onnx import to_onnx
from sklearn.svm import SVC, SVR, LinearSVC
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor
from xgboost import XGBRegressor

from tabrix.onnx_converters import foreignfit  # noqa: F401  (registers LightGBM's and XGBoost's converters)
from tabrix.onnx_converters.ensembles import groveblend, grovevote  # noqa: F401  (registers the converters)
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import OPSETS, run
from .test_model_walk import assert_python_s_predictions
from .test_sklearn_sweep import assert_bundle_gives_python_s
from ..ortrun import assert_listed_refusal

DTYPES = [np.float32, np.float64, np.int64, np.int32]
LGBM = {"n_estimators": 3, "verbose": -1}


def data(dtype, classes=2):
    # small integers: exact in float32, so no split lies within a rounding of a value
    rng = np.random.default_rng(7)
    X = rng.integers(0, 8, size=(300, 3))
    sums = X[:, 0] + X[:, 1]
    # classes cut from x0 + x1, or on more than three its remainders
    labels = (sums > 7).astype(int) if classes == 2 else np.digitize(sums, [5, 9]) if classes == 3 else sums % classes
    return X.astype(dtype), np.exp(X[:, 0] / 4) + X[:, 1] / 8, labels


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
    assert_python_s_predictions(model, X, 1.0 if classifier else float(np.abs(y).max()))


CATEGORICAL = ("cannot export {} as {} with categorical_features: skl2onnx's converter for it drops the categorical "
               "splits")
# (model, refusal, input types[, number of classes])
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
    # folds of a LinearSVC whose drawn rows leave a class no weight, scored by one column for three classes
    "calibration of a model scoring fewer classes in a bagging": (
        lambda: GroveBundleClassifier(base_ensemble=BaggingClassifier(
            CalibratedClassifierCV(LinearSVC(), cv=2), n_estimators=4, max_samples=0.02, random_state=0)),
        "cannot export CalibratedClassifierCV as the model inside a bagging with a fold's model scoring fewer "
        "classes than it holds: the graph calibrates a score column a class, where Python calibrates the columns "
        "that model gives in the first classes' places", DTYPES, 3),
    # its SVMs' ten pair decisions for five classes, whose average the graph labels by the classes: an index past
    # them failed the graph when it ran (probe seed 26242, case 824)
    "calibration of a bagging of one-vs-one SVMs": (
        lambda: GroveBundleClassifier(base_ensemble=CalibratedClassifierCV(BaggingClassifier(
            SVC(decision_function_shape="ovo", probability=True, random_state=0), n_estimators=2, random_state=0),
            cv=2)),
        "cannot export BaggingClassifier as the model inside a calibration with models giving more pairs' decisions "
        "than it has classes: skl2onnx's graph labels their average by the classes, and fails where a pair's column "
        "passes their count", DTYPES, 5),
}


# refused by the bundle's walk at their place, before skl2onnx or foreignfit is handed them
def squared_error(y, margin):
    return margin - y, np.ones_like(margin)


MEMBER = "cannot export {} as {} with {}"
GBTREE_ONLY = "its converter reads gbtree boosters only"
LIGHTGBM_DUMP = ": its converter reads them from LightGBM's JSON dump, which writes them as no number"
REFUSED.update({
    "quantile transformer to a normal distribution": (
        lambda: GroveBundleRegressor(base_ensemble=make_pipeline(
            QuantileTransformer(output_distribution="normal", n_quantiles=50), Ridge())),
        MEMBER.format("QuantileTransformer", "a pipeline's step", "output_distribution=normal") +
        ": skl2onnx's converter for it writes the uniform distribution only", DTYPES),
    # a scaler hands on a sparse matrix again, and k-neighbours pick other ones among equally distant rows on one
    **{f"bins one-hot in a sparse matrix before {type(after()).__name__}": (
        lambda after=after: GroveBundleRegressor(base_ensemble=make_pipeline(
            KBinsDiscretizer(3, encode="onehot"), after(), Ridge())),
        MEMBER.format("KBinsDiscretizer", "a pipeline's step", "encode=onehot") +
        ": it hands on a sparse matrix, which the graph holds dense, to a step the bundle's table does not show "
        "computing on it what it computes on the dense one", DTYPES)
        for after in (MaxAbsScaler, lambda: StandardScaler(with_mean=False))},
    "bins one-hot in a sparse matrix before k-neighbours": (
        lambda: GroveBundleClassifier(base_ensemble=make_pipeline(KBinsDiscretizer(encode="onehot"),
                                                                  KNeighborsClassifier())),
        MEMBER.format("KBinsDiscretizer", "a pipeline's step", "encode=onehot before k-neighbours") +
        ": it hands them a sparse matrix of 0s and 1s, a grid, where neighbours at an equal distance are the rule, "
        "and skl2onnx's graph picks other ones among them than scikit-learn",
        DTYPES),
    # integers 0 to 7 as bins, 0s and 1s, or one-hot bins scaled, whose rows tie in distance as integers do
    **{f"k-neighbours after {name}": (
        lambda steps=steps: GroveBundleClassifier(base_ensemble=make_pipeline(*steps(), KNeighborsClassifier())),
        "cannot export KNeighborsClassifier as a pipeline's step on {} input: a step before it hands on a grid, "
        "where neighbours at an equal distance are the rule, and skl2onnx's graph picks other ones among them than "
        "scikit-learn", DTYPES[1:2]) for name, steps in {
            "ordinal bins": lambda: [KBinsDiscretizer(encode="ordinal")],
            "a Binarizer": lambda: [Binarizer(threshold=3.5)],
            "one-hot bins scaled": lambda: [KBinsDiscretizer(encode="onehot-dense"), StandardScaler()]}.items()},
    "bins in float32 on what the graph reads in double": (
        lambda: GroveBundleRegressor(base_ensemble=make_pipeline(
            KBinsDiscretizer(3, encode="ordinal", dtype=np.float32), Ridge())),
        MEMBER.format("KBinsDiscretizer", "a pipeline's step", "dtype=float32") +
        " on {} input: it rounds what it reads to float32 and hands on float32, where the graph hands on double",
        DTYPES[1:]),
    "bins in double on float32": (
        lambda: GroveBundleRegressor(base_ensemble=make_pipeline(
            KBinsDiscretizer(3, encode="ordinal", dtype=np.float64), Ridge())),
        MEMBER.format("KBinsDiscretizer", "a pipeline's step", "dtype=float64") +
        " on float input: it hands on double, where the graph hands on float32", DTYPES[:1]),
    "function transformer of a function": (
        lambda: GroveBundleRegressor(base_ensemble=make_pipeline(FunctionTransformer(np.log1p), Ridge())),
        MEMBER.format("FunctionTransformer", "a pipeline's step", "a func other than None") +
        ": skl2onnx's converter for it writes the identity only", DTYPES),
    "XGBoost with NaN leaves": (
        lambda: GroveBundleRegressor(base_ensemble=XGBRegressor(objective="reg:tweedie", base_score=0,
                                                                n_estimators=3)),
        MEMBER.format("XGBRegressor", "the bundle's model", "leaves that are no finite number") +
        ": its converter reads them from XGBoost's JSON dump, which writes them as no number, where XGBoost "
        "predicts NaN", DTYPES),
    # a learning rate that overflows the leaves, as a tweedie regressor's zero weighted labels give -inf
    "LightGBM with infinite leaves": (
        lambda: GroveBundleRegressor(base_ensemble=LGBMRegressor(learning_rate=1e308, **LGBM)),
        MEMBER.format("LGBMRegressor", "the bundle's model", "leaves that are no finite number") + LIGHTGBM_DUMP,
        DTYPES),
    "LightGBM with infinite leaves in a vote": (
        lambda: GroveBundleClassifier(base_ensemble=VotingClassifier(
            [("lgbm", LGBMClassifier(learning_rate=1e308, **LGBM))], voting="soft")),
        MEMBER.format("LGBMClassifier", "a vote's member", "leaves that are no finite number") + LIGHTGBM_DUMP,
        DTYPES),
    "XGBoost dart in a vote": (
        lambda: GroveBundleRegressor(base_ensemble=VotingRegressor(
            [("xgb", XGBRegressor(booster="dart", n_estimators=3)), ("linear", Ridge())])),
        MEMBER.format("XGBRegressor", "a vote's member", "booster=dart") + ": " + GBTREE_ONLY, DTYPES),
    "XGBoost gblinear in a bagging": (
        lambda: GroveBundleRegressor(base_ensemble=BaggingRegressor(
            XGBRegressor(booster="gblinear", n_estimators=3), n_estimators=2, random_state=0)),
        MEMBER.format("XGBRegressor", "the model inside a bagging", "booster=gblinear") + ": " + GBTREE_ONLY,
        DTYPES),
    "LightGBM linear trees in a vote": (
        lambda: GroveBundleClassifier(base_ensemble=VotingClassifier(
            [("lgbm", LGBMClassifier(linear_tree=True, **LGBM))], voting="soft")),
        MEMBER.format("LGBMClassifier", "a vote's member", "linear_tree=1") +
        ": its converter drops the linear models of the leaves", DTYPES),
    "LightGBM linear trees in a bagging": (
        lambda: GroveBundleRegressor(base_ensemble=BaggingRegressor(
            LGBMRegressor(linear_tree=True, **LGBM), n_estimators=2, random_state=0)),
        MEMBER.format("LGBMRegressor", "the model inside a bagging", "linear_tree=1") +
        ": its converter drops the linear models of the leaves", DTYPES),
    # a pipeline takes no sample weights, so the bagging hands it the 2 rows it draws, of one class here
    "LightGBM fitted on one class in a bagging": (
        lambda: GroveBundleClassifier(base_ensemble=BaggingClassifier(make_pipeline(LGBMClassifier(**LGBM)),
                                                                      max_samples=2, n_estimators=2, random_state=0)),
        MEMBER.format("LGBMClassifier", "a pipeline's step", "a fit on one class") +
        ": LightGBM gives it the probabilities of two classes", DTYPES),
    "LightGBM random forest classifier": (
        lambda: GroveBundleClassifier(base_ensemble=LGBMClassifier(
            boosting_type="rf", bagging_freq=1, bagging_fraction=0.5, **LGBM)),
        MEMBER.format("LGBMClassifier", "the bundle's model", "boosting=rf") +
        ": its converter does not average the trees as LightGBM does", DTYPES),
    "LightGBM zero as missing classifier": (
        lambda: GroveBundleClassifier(base_ensemble=LGBMClassifier(zero_as_missing=True, **LGBM)),
        MEMBER.format("LGBMClassifier", "the bundle's model", "zero_as_missing=1") +
        ": its converter does not send zeros the way of missing values", DTYPES),
    "LightGBM random forest in a stacking": (
        lambda: GroveBundleRegressor(base_ensemble=StackingRegressor(
            [("lgbm", LGBMRegressor(boosting_type="rf", bagging_freq=1, bagging_fraction=0.5, **LGBM))])),
        MEMBER.format("LGBMRegressor", "a stacking's member with stack_method=predict", "boosting=rf") +
        ": its converter does not average the trees as LightGBM does", DTYPES),
    "LightGBM zero as missing in a pipeline": (
        lambda: GroveBundleRegressor(base_ensemble=make_pipeline(
            StandardScaler(), LGBMRegressor(zero_as_missing=True, **LGBM))),
        MEMBER.format("LGBMRegressor", "a pipeline's step", "zero_as_missing=1") +
        ": its converter does not send zeros the way of missing values", DTYPES),
    "LightGBM one logistic a class in a vote": (
        lambda: GroveBundleClassifier(base_ensemble=VotingClassifier(
            [("lgbm", LGBMClassifier(objective="multiclassova", **LGBM))], voting="soft")),
        MEMBER.format("LGBMClassifier", "a vote's member", "objective=multiclassova") +
        ": its converter writes a softmax where LightGBM gives one logistic per class", DTYPES, 3),
    # settings foreignfit refuses, named by the model's place (nested LightGBM refuses integer input first)
    "LightGBM objective foreignfit's converter does not know, in a bagging": (
        lambda: GroveBundleRegressor(base_ensemble=BaggingRegressor(
            LGBMRegressor(objective="fair", **LGBM), n_estimators=2, random_state=0)),
        MEMBER.format("LGBMRegressor", "the model inside a bagging", "objective=fair") +
        ": its converter does not know the objective", DTYPES[:2]),
    "LightGBM callable objective": (
        lambda: GroveBundleRegressor(base_ensemble=LGBMRegressor(objective=squared_error, **LGBM)),
        MEMBER.format("LGBMRegressor", "the bundle's model", "objective=custom") +
        ": its converter takes a callable objective for a classifier's", DTYPES),
    "LightGBM stopping early in a soft vote": (
        lambda: GroveBundleClassifier(base_ensemble=VotingClassifier(
            [("lgbm", LGBMClassifier(pred_early_stop=True, **LGBM))], voting="soft")),
        MEMBER.format("LGBMClassifier", "a vote's member", "pred_early_stop=True") +
        ": LightGBM stops a row's prediction once its margin is wide enough, and the graph sums every tree",
        DTYPES[:2]),
    "XGBoost hinge in a vote": (
        lambda: GroveBundleRegressor(base_ensemble=VotingRegressor(
            [("xgb", XGBRegressor(objective="binary:hinge", n_estimators=3)), ("linear", Ridge())])),
        MEMBER.format("XGBRegressor", "a vote's member", "objective=binary:hinge") +
        ": its converter gives the margin where XGBoost gives 0 or 1", DTYPES),
    "XGBoost missing values of -1 in a pipeline": (
        lambda: GroveBundleRegressor(base_ensemble=make_pipeline(
            StandardScaler(), XGBRegressor(missing=-1.0, n_estimators=3))),
        MEMBER.format("XGBRegressor", "a pipeline's step", "missing=-1.0") +
        ": its converter takes only NaN for a missing value", DTYPES),
    "a parallel bagging in a calibration": (
        lambda: GroveBundleClassifier(base_ensemble=CalibratedClassifierCV(BaggingClassifier(
            DecisionTreeClassifier(max_depth=3), n_estimators=2, n_jobs=2, random_state=0), cv=2)),
        MEMBER.format("BaggingClassifier", "the model inside a calibration", "n_jobs other than 1") +
        ": Python adds its models' probabilities in one partial sum a job, whose split follows the machine's cores",
        DTYPES[:1]),
})


@pytest.mark.parametrize("case", list(REFUSED))
def test_models_skl2onnx_cannot_export_exactly_are_refused_by_name(case):
    make, message, dtypes, *classes = REFUSED[case]  # and the number of classes, where not 2
    for dtype in dtypes:
        X, y, labels = data(dtype, *classes)
        model = make()
        model.fit(X, labels if isinstance(model, GroveBundleClassifier) else y)
        name = {np.float64: "double"}.get(dtype, np.dtype(dtype).name)
        expected = f"{type(model).__name__} {message.format(name)}"
        with pytest.raises(ValueError) as refused:
            convert(model, X)
        assert str(refused.value) == expected
        assert_listed_refusal(refused.value, [model], X.dtype)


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
    assert_bundle_gives_python_s(model, fresh, run(convert(model, X), fresh))


# Runs the graph argv[1] on the rows argv[2] into argv[3] within 1 GB of address space.
RUN_WITHIN_A_GIGABYTE = """
import resource, sys
import numpy as np
resource.setrlimit(resource.RLIMIT_AS, (2 ** 30, 2 ** 30))
import onnxruntime as ort
options = ort.SessionOptions()
options.intra_op_num_threads = 1
session = ort.InferenceSession(sys.argv[1], options, providers=["CPUExecutionProvider"])
np.save(sys.argv[3], session.run(None, {session.get_inputs()[0].name: np.load(sys.argv[2])})[0])
"""


def test_an_rbf_svm_takes_the_distances_of_wide_rows_a_row_at_a_time(tmp_path):
    # 1,000 rows of 800 columns against 271 support vectors: their differences all at once take 1.7 GB
    rng = np.random.default_rng(0)
    X, fresh = rng.normal(size=(300, 800)), rng.normal(size=(1000, 800))
    model = GroveBundleRegressor(base_ensemble=SVR()).fit(X, X[:, 0])
    graph, rows, outputs = (tmp_path / name for name in ("graph.onnx", "rows.npy", "outputs.npy"))
    graph.write_bytes(convert(model, fresh).SerializeToString())
    np.save(rows, fresh)
    ran = subprocess.run([sys.executable, "-c", RUN_WITHIN_A_GIGABYTE, str(graph), str(rows), str(outputs)],
                         capture_output=True, text=True, env=dict(os.environ, OMP_NUM_THREADS="1",
                                                                   OPENBLAS_NUM_THREADS="1"))
    assert ran.returncode == 0, ran.stderr[-600:]
    assert_bundle_gives_python_s(model, fresh, [np.load(outputs)], float(np.abs(X[:, 0]).max()))
