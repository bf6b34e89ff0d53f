"""GroveBundleClassifier to ONNX: the boosting-margin graph against the model's own predictions."""
import mpmath
import numpy as np
import onnx
import pytest
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common._registration import _converter_pool
from sklearn.datasets import load_iris, make_classification
from sklearn.ensemble import BaggingClassifier, RandomForestClassifier, RandomForestRegressor, VotingClassifier
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor

from tabrix.onnx_converters.ensembles import grovevote  # noqa: F401  (registers the converter)
from vorlex import GroveBundleClassifier

from ..ortrun import GRAPH_ULPS, PYTHON_ULPS
from .graphs import OPSETS, GraphView, proto_float, run
from .test_sklearn_sweep import assert_bundle_gives_python_s

TP = onnx.TensorProto
X3, Y3 = load_iris(return_X_y=True)
X2, Y2 = make_classification(120, n_features=6, random_state=0)

LABELS = {
    "three classes 5..7": (X3, Y3 + 5),
    "three text classes": (X3, np.array(["setosa", "versicolor", "virginica"])[Y3]),
    "two classes 0, 1": (X2, Y2),
    "two text classes": (X2, np.where(Y2 == 1, "yes", "no")),
    "two float classes": (X2, np.where(Y2 == 1, 2.5, -1.0)),
    "two bool classes": (X2, Y2 == 1),
}


def convert(model, X, dtype, **kw):
    return to_onnx(model, X[:1].astype(dtype), target_opset=OPSETS, **kw)


def assert_same_predictions(model, onx, X, dtype):
    for rows in (X[:1], X):  # one row too: the label keeps its row dimension
        rows = rows.astype(dtype)
        assert_bundle_gives_python_s(model, rows, run(onx, rows))


LABEL_TYPES = {"U": TP.STRING, "i": TP.INT64, "f": TP.DOUBLE, "b": TP.BOOL}


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("labels", list(LABELS))
def test_labels_and_probabilities_match_python(labels, dtype):
    X, y = LABELS[labels]
    model = GroveBundleClassifier(n_estimators=4).fit(X.astype(dtype), y)
    onx = convert(model, X, dtype)
    declared = {
        o.name: (o.type.tensor_type.elem_type, [d.dim_value or None for d in o.type.tensor_type.shape.dim])
        for o in onx.graph.output
    }
    assert declared == {
        "val_label": (LABEL_TYPES[model.classes_.dtype.kind], [None]),
        "val_prob": (proto_float(dtype), [None, len(model.classes_)]),
    }
    assert_same_predictions(model, onx, X, dtype)


@pytest.mark.parametrize(
    "estimator", [Ridge(), RandomForestRegressor(n_estimators=3, max_depth=3, random_state=0)], ids=["linear", "forest"]
)
@pytest.mark.parametrize("labels", ["three text classes", "two classes 0, 1"])
def test_other_sub_ensembles(labels, estimator):
    X, y = LABELS[labels]
    model = GroveBundleClassifier(n_estimators=3, estimator=estimator).fit(X.astype(np.float32), y)
    assert_same_predictions(model, convert(model, X, np.float32), X, np.float32)


def test_last_step_of_a_pipeline():
    X, y = LABELS["three text classes"]
    model = make_pipeline(StandardScaler(), GroveBundleClassifier(n_estimators=3)).fit(X.astype(np.float32), y)
    assert_same_predictions(model, convert(model, X, np.float32), X, np.float32)


def test_three_classes_over_seven_sub_ensembles():
    model = GroveBundleClassifier(n_estimators=3, learning_rate=0.3).fit(X3, Y3)
    model.ensembles_ = model.ensembles_[:7]  # rounds need not fill every class
    onx = convert(model, X3, np.float32)
    g = GraphView(onx)

    margin = g.margin_node()
    assert (margin.op_type, margin.domain) == ("CustomMarginCreation_32", "ai.onnx.contrib")
    assert margin.input[0] == onx.graph.input[0].name
    base_score = g.tensor(margin.input[1])
    assert base_score.data_type == TP.FLOAT and list(base_score.dims) == [3]
    np.testing.assert_allclose(g.value(margin.input[1]), model.base_score_, rtol=1e-6)
    assert g.value(margin.input[2]) == 3 and g.tensor(margin.input[2]).data_type == TP.INT64

    masks = []
    for add in g.add_chain():
        mul = g.producer[add.input[1]]
        assert mul.op_type == "Mul" and g.value(mul.input[0]) == pytest.approx(0.3)
        matmul = g.producer[mul.input[1]]
        reshape = g.producer[matmul.input[0]]
        assert (matmul.op_type, reshape.op_type) == ("MatMul", "Reshape")
        np.testing.assert_array_equal(g.value(reshape.input[1]), [-1, 1])
        assert g.tensor(matmul.input[1]).name.startswith("cls_mask_name+")
        masks.append(g.value(matmul.input[1]))
    expected = np.eye(3, dtype=np.float32)[[0, 1, 2, 0, 1, 2, 0]][:, None, :]
    np.testing.assert_array_equal(masks, expected)
    assert_same_predictions(model, onx, X3, np.float32)


@pytest.mark.parametrize("labels", ["three classes 5..7", "two classes 0, 1"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_element_type_follows_the_input(labels, dtype):
    X, y = LABELS[labels]
    model = GroveBundleClassifier(n_estimators=2).fit(X, y)
    g = GraphView(convert(model, X, dtype))
    T = proto_float(dtype)
    assert g.margin_node().op_type == ("CustomMarginCreation_64" if T == TP.DOUBLE else "CustomMarginCreation_32")
    # the margin follows the input; two-class probabilities are taken from it in double, as Python takes them
    two_classes = len(model.classes_) == 2
    floating = {t.name: t.data_type for t in g.tensors.values() if t.data_type in (TP.FLOAT, TP.DOUBLE)}
    in_double = {name for name in floating if name.startswith("one_cost")} if two_classes else set()
    assert floating and all(kind == (TP.DOUBLE if name in in_double else T) for name, kind in floating.items())
    to_double = [n for n in g.of_type("Cast") if g.attribute(n, "to") == TP.DOUBLE]
    assert len(to_double) == (len(model.ensembles_) if T == TP.DOUBLE else int(two_classes))


def test_two_classes_margin_and_label_mapping():
    model = GroveBundleClassifier(n_estimators=2, learning_rate=0.5).fit(X2, np.where(Y2 == 1, "B", "A"))
    g = GraphView(convert(model, X2, np.float32))
    margin = g.margin_node()
    assert g.value(margin.input[1]) == pytest.approx(model.base_score_)
    assert g.value(margin.input[2]) == 1
    chain = g.add_chain()
    assert len(chain) == 2 and not g.of_type("MatMul") and not g.of_type("Reshape")
    (greater,) = g.of_type("Greater")
    assert greater.input[0] == chain[-1].output[0] and g.value(greater.input[1]) == 0.0
    (encoder,) = g.of_type("LabelEncoder")
    assert encoder.domain == "ai.onnx.ml"
    assert g.attribute(encoder, "keys_int64s") == [0, 1]
    assert g.attribute(encoder, "values_strings") == [b"A", b"B"]
    assert not g.of_type("Gather")


@pytest.mark.parametrize("labels", ["three classes 5..7", "two float classes"])
def test_numeric_labels_are_looked_up_not_encoded(labels):
    X, y = LABELS[labels]
    model = GroveBundleClassifier(n_estimators=1).fit(X, y)
    g = GraphView(convert(model, X, np.float32))
    assert not g.of_type("LabelEncoder")
    (gather,) = g.of_type("Gather")
    np.testing.assert_array_equal(g.value(gather.input[0]), model.classes_)


def test_margin_of_zero_gives_the_first_class_and_even_odds():
    y = np.array(["no", "yes"] * 6)
    model = GroveBundleClassifier(n_estimators=0).fit(X2[:12], y)
    assert model.base_score_ == 0.0 and model.ensembles_ == []
    onx = convert(model, X2, np.float32)
    g = GraphView(onx)
    assert not g.add_chain() and "learning_rate" in g.tensors
    label, proba = run(onx, X2[:3].astype(np.float32))
    np.testing.assert_array_equal(label, ["no"] * 3)
    np.testing.assert_array_equal(proba, np.full((3, 2), 0.5, dtype=np.float32))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_two_class_probabilities_keep_their_relative_precision(dtype):
    # one tree whose leaves are the margins, exact in float32, so that the graph's margin is Python's
    margins = np.arange(-40.0, 40.25, 0.25)
    rows = np.arange(len(margins), dtype=dtype).reshape(-1, 1)
    model = GroveBundleClassifier(n_estimators=0).fit(rows, (margins > 0).astype(int))
    model.base_score_, model.learning_rate = 0.0, 1.0
    model.ensembles_ = [DecisionTreeRegressor().fit(rows, margins)]
    np.testing.assert_array_equal(model.decision_function(rows), margins)
    _, proba = run(convert(model, rows, dtype), rows)
    assert proba.dtype == dtype
    # Both sides compute in double: exp's error, in units in the last place of its result, is its relative
    # error in 1 + exp(-m) and in the quotient; the sum and the quotient round once more each. A float32
    # graph then rounds to float32, by half an ulp.
    eps = np.finfo(np.float64).eps
    rounding = np.finfo(dtype).eps / 2 if dtype == np.float32 else 0.0
    graph = (GRAPH_ULPS[np.exp][0] + 1) * eps
    python = (PYTHON_ULPS[np.exp][0] + 1) * eps
    with mpmath.workprec(200):
        exact = [1 / (1 + mpmath.exp(-mpmath.mpf(m))) for m in margins]
        worst = max(abs(mpmath.mpf(float(p)) - e) / e for p, e in zip(proba[:, 1], exact))
    assert worst <= graph + rounding * (1 + graph)
    expected = model.predict_proba(rows)
    np.testing.assert_allclose(proba[:, 1], expected[:, 1], rtol=graph + python + rounding * (1 + graph + python),
                               atol=0)
    # 1 - p differs by the difference of the two p and the rounding of each side's 1 - p in double, then by the
    # graph's rounding, so small negative probabilities keep float32's relative precision
    apart = graph + python + eps
    np.testing.assert_allclose(proba[:, 0], expected[:, 0], rtol=rounding, atol=apart * (1 + rounding))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("labels", ["three text classes", "two classes 0, 1"])
def test_a_fitted_base_ensemble_converts_alone(labels, dtype):
    # The forest's converter writes float probabilities whatever the input: cast to the declared type.
    X, y = LABELS[labels]
    model = GroveBundleClassifier(base_ensemble=RandomForestClassifier(5, max_depth=4, random_state=0))
    model.fit(X.astype(dtype), y)
    onx = convert(model, X, dtype)
    g = GraphView(onx)
    assert not [n for n in g.nodes if n.domain == "ai.onnx.contrib"]
    assert not [name for name in g.tensors if name.startswith(("base_score", "n_classes", "learning_rate"))]
    assert_same_predictions(model, onx, X, dtype)


def forest_pipeline():
    return make_pipeline(RandomForestClassifier(5, max_depth=4, random_state=0))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("labels", ["three text classes", "two classes 0, 1"])
@pytest.mark.parametrize(
    "base",
    [lambda: BaggingClassifier(forest_pipeline(), n_estimators=3, random_state=0),
     lambda: VotingClassifier([("a", forest_pipeline()), ("b", forest_pipeline())], voting="soft",
                              flatten_transform=False)],
    ids=["bagged", "voted"],
)
def test_classifier_pipelines_inside_a_base_ensemble(base, labels, dtype):
    # the unfitted templates (estimator, estimators) hold pipelines without classes_
    X, y = LABELS[labels]
    model = GroveBundleClassifier(base_ensemble=base()).fit(X.astype(dtype), y)
    assert_same_predictions(model, convert(model, X, dtype, options={id(model): {"zipmap": False}}), X, dtype)


# classes that skl2onnx's classifiers write as int64 labels
WRITTEN_AS_INT64 = {
    "bool": Y2 == 1,
    "int32": Y2.astype(np.int32),
    "whole floats": np.where(Y2 == 1, 2.0, -1.0),
}
BASES = {
    "forest": lambda: RandomForestClassifier(5, max_depth=4, random_state=0),
    "forest behind an imputer": lambda: make_pipeline(
        SimpleImputer(), RandomForestClassifier(5, max_depth=4, random_state=0)
    ),
}


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize(
    "classes, base",
    [("bool", "forest"), ("bool", "forest behind an imputer"), ("int32", "forest"), ("whole floats", "forest")],
)
def test_a_base_ensemble_gives_labels_of_the_classes_type(classes, base, dtype):
    # the bundle declares the label in the classes' type; onnxruntime refuses a
    # graph whose node writes int64 under it
    model = GroveBundleClassifier(base_ensemble=BASES[base]()).fit(X2.astype(dtype), WRITTEN_AS_INT64[classes])
    onx = convert(model, X2, dtype, options={id(model): {"zipmap": False}})
    label = next(o for o in onx.graph.output if o.name == "val_label")
    assert label.type.tensor_type.elem_type == onnx.helper.np_dtype_to_tensor_dtype(model.classes_.dtype)
    assert_same_predictions(model, onx, X2, dtype)


def test_zipmap_option_leaves_the_graph_unchanged():
    model = GroveBundleClassifier(n_estimators=2).fit(X3, Y3)
    graphs = {
        convert(model, X3, np.float32, options={id(model): {"zipmap": zipmap}}).graph.SerializeToString()
        for zipmap in (True, False, "columns")
    }
    assert len(graphs) == 1


@pytest.mark.parametrize("shape", [(3, 1), (2, 3), (1, 1, 3), (4,)])
def test_base_scores_that_cannot_start_the_margin_are_refused(shape):
    model = GroveBundleClassifier(n_estimators=1).fit(X3, Y3)
    model.base_score_ = np.zeros(shape)
    with pytest.raises(ValueError, match=r"base_score_ of shape .* cannot start the margin of 3 classes"):
        convert(model, X3, np.float32)


@pytest.mark.parametrize(
    "labels, attribute, error, message",
    [
        ("three classes 5..7", "learning_rate", TypeError, "learning_rate of GroveBundleClassifier is None"),
        ("two classes 0, 1", "learning_rate", TypeError, "learning_rate of GroveBundleClassifier is None"),
        ("two classes 0, 1", "base_score_", TypeError, "base_score_ of GroveBundleClassifier is None"),
        ("three classes 5..7", "base_score_", AttributeError, "shape"),
        ("three classes 5..7", "n_classes_", TypeError, "'>' not supported"),
        ("two classes 0, 1", "ensembles_", TypeError, "not iterable"),
    ],
)
def test_a_fitted_value_of_none_fails_the_conversion(labels, attribute, error, message):
    # onnx would keep a None number as NaN: a graph that converts, then predicts NaN everywhere
    X, y = LABELS[labels]
    model = GroveBundleClassifier(n_estimators=1).fit(X, y)
    setattr(model, attribute, None)
    with pytest.raises(error, match=message):
        convert(model, X, np.float32)


def test_registration():
    assert get_model_alias(GroveBundleClassifier) == "TabrixGroveBundleClassifier"
    converter = _converter_pool["TabrixGroveBundleClassifier"]
    assert converter.get_allowed_options() == {"zipmap": [True, False, "columns"]}
