"""WordGraph exported to ONNX: the declared outputs, the graph piece, the refused states, and the graph against Python."""
import types

import numpy as np
import pytest
from skl2onnx import get_model_alias, to_onnx
from skl2onnx.common.data_types import DoubleTensorType, FloatTensorType, StringTensorType

from tabrix.onnx_converters.transformers import wordgraph
from tabrix.transformers.wordmill import WordGraph
from tests.onnx_converters.ortrun import run_model

pytestmark = pytest.mark.filterwarnings("ignore")

OPSET = 17
WORDS = "alpha beta gamma delta epsilon zeta theta iota kappa lambda".split()


def sentences(rows, seed):
    rng = np.random.default_rng(seed)
    return [" ".join(rng.choice(WORDS, size=rng.integers(4, 9))) for _ in range(rows)]


def table(rows=40, text_at=(1,), seed=0):
    """Three columns: numbers, except the text columns at `text_at`."""
    rng = np.random.default_rng(seed)
    X = np.empty((rows, 3), dtype=object)
    for j in range(3):
        X[:, j] = sentences(rows, seed + j) if j in text_at else rng.normal(size=rows)
    return X


def inputs_of(X, text_at, dtype=np.float64):
    number = FloatTensorType if dtype == np.float32 else DoubleTensorType
    return [(f"c{j}", StringTensorType([None, 1]) if j in text_at else number([None, 1])) for j in range(X.shape[1])]


def feeds_of(model, X, text_at, dtype=np.float64):
    # A kept column's output takes its input's name, so skl2onnx renames the graph inputs; they stay in order.
    names = [i.name for i in model.graph.input]
    return {names[j]: X[:, j:j + 1] if j in text_at else X[:, j:j + 1].astype(dtype) for j in range(X.shape[1])}


def fitted(X, options, **params):
    wg = WordGraph(options, column_headers_list=["a", "b", "c"], **params)
    wg.fit(X.copy())
    wg.transform(X.copy())  # the first transform names the output columns
    return wg


def check_equal(wg, X, text_at, new=None, dtype=np.float64):
    new = X if new is None else new
    model = to_onnx(wg, inputs_of(X, text_at, dtype), target_opset=OPSET)
    outputs = run_model(model, feeds_of(model, new, text_at, dtype))
    expected = wg.transform(new.copy())
    assert len(outputs) == expected.shape[1] == len(wg.column_headers_list) if wg.activate_flag else True
    for j, got in enumerate(outputs):
        assert got.shape == (len(new), 1)
        want = expected[:, j:j + 1]
        if got.dtype == object:
            assert got.tolist() == want.tolist()
        else:
            np.testing.assert_allclose(got, want.astype(got.dtype), rtol=1e-5, atol=1e-6)
    return model


def test_registered_with_its_parser():
    assert get_model_alias(WordGraph) == "TabrixWordGraph"
    assert wordgraph.transformer is WordGraph and wordgraph.PREFIX == "WORDGRAPH_"


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("drop", [True, False])
@pytest.mark.parametrize("output_dim", [2, 40], ids=["reduced", "vocabulary-not-wider"])
def test_graph_equals_python_transform(drop, output_dim, dtype):
    X = table()
    wg = fitted(X, {"tf_idf": {"output_dim": output_dim}}, drop_columns=drop)
    check_equal(wg, X, {1}, new=table(seed=5), dtype=dtype)


def test_two_generators_and_two_text_columns():
    X = table(text_at=(0, 2))
    wg = fitted(X, {"tf_idf": {"output_dim": 3}, "word2vec": {"output_dim": 2}}, text_columns=[0, 2])
    model = check_equal(wg, X, {0, 2}, new=table(text_at=(0, 2), seed=7))
    names = {v.name for v in model.graph.value_info} | {o for n in model.graph.node for o in n.output}
    assert {"transformed_col_0_0_2", "transformed_col_1_2_2"} <= names  # k is the position in text_columns
    splits = [len(n.output) for n in model.graph.node if n.op_type == "Split"]
    assert sorted(splits) == [2, 2, 3, 3]


def test_text_is_cleaned_as_python_cleans_it():
    X = table()
    wg = fitted(X, {"tf_idf": {"output_dim": 2}})
    new = table(rows=6, seed=9)
    new[:, 1] = ["alphä beta gamma", np.nan, "nan", "zeta\u00e9 iota kappa", "bétä gamma", "ηalpha lambda"]
    check_equal(wg, X, {1}, new=new)


def test_graph_piece_of_a_dropped_text_column():
    X = table()
    wg = fitted(X, {"tf_idf": {"output_dim": 2}}, drop_columns=True)
    model = to_onnx(wg, inputs_of(X, {1}), target_opset=OPSET)
    assert wg.column_headers_list[:2] == ["a", "c"]
    assert [o.name for o in model.graph.output] == ["c0", "c2", *wg.column_headers_list[2:]]  # kept: input names
    kinds = [o.type.tensor_type.elem_type for o in model.graph.output]
    assert kinds == [11, 11, 1, 1]  # kept inputs keep their type; generated columns are float
    nodes = {n.name: n for n in model.graph.node}
    assert {"Identity0", "Identity1", "Identity2", "Identity3"} <= set(nodes)
    assert list(nodes["Identity2"].input) == ["transformed_col_0_1_0"]
    split = [n for n in model.graph.node if n.op_type == "Split"]
    assert len(split) == 1 and [a.i for a in split[0].attribute if a.name == "axis"] == [1]
    assert not split[0].name.startswith("Split")  # no name is asked of the scope; the container names it
    assert list(split[0].output) == ["transformed_col_0_1_0", "transformed_col_0_1_1"]
    inits = {i.name: i for i in model.graph.initializer}
    for name, value in [("zero_scalar", 0.0), ("pos_inf", np.inf), ("neg_inf", -np.inf),
                        ("max_val", np.finfo(np.float32).max), ("min_val", np.finfo(np.float32).min)]:
        assert list(inits[name].dims) == [1] and inits[name].data_type == 1 and inits[name].float_data[0] == value
    cleanup = [n.op_type for n in model.graph.node if n.op_type in ("IsNaN", "Equal", "Where")]
    assert sorted(cleanup) == ["Equal", "Equal", "IsNaN", "Where", "Where", "Where"]
    where = [n for n in model.graph.node if n.op_type == "Where" and "cleaned_col_1" in n.output]
    assert len(where) == 1


class RecordedType(DoubleTensorType):
    """A tensor type that remembers how it was built."""

    def __init__(self, *args, **kwargs):
        self.built_with = (args, kwargs)
        super().__init__(*args, **kwargs)


def test_shape_calculator_builds_kept_columns_from_a_positional_shape():
    X = table()
    wg = fitted(X, {"tf_idf": {"output_dim": 2}}, drop_columns=True)
    variable = types.SimpleNamespace
    inputs = [variable(type=RecordedType([None, 1])), variable(type=StringTensorType([None, 1])),
              variable(type=FloatTensorType([None, 1]))]
    op = variable(raw_operator=wg, inputs=inputs, outputs=[variable(type=None) for _ in range(4)])
    wordgraph.wordgraph_shape_calculator(op)
    kept = op.outputs[0].type
    assert type(kept) is RecordedType and kept.built_with == (((None, 1),), {})
    assert op.outputs[1].type is None  # position 1 is deleted: left as the parser declared it
    assert [type(o.type) for o in op.outputs[2:]] == [FloatTensorType, FloatTensorType]


def test_a_column_of_numbers_is_cast_and_reshaped():
    X = table()
    X[:, 2] = [str(float(i % 9)) for i in range(len(X))]  # single-digit tokens: no vocabulary
    wg = fitted(X, {"tf_idf": {"output_dim": 2}}, text_columns=[1, 2])
    assert wg.transformer_objs[0].tfidf_models[1] is None
    model = check_equal(wg, X, {1, 2})
    assert {"Cast", "Reshape"} <= {n.op_type for n in model.graph.node}
    assert len([n for n in model.graph.node if n.op_type == "Split"]) == 1


@pytest.mark.parametrize("params", [{"activate_flag": False}, {"text_columns": None}], ids=["inactive", "no-text"])
def test_an_idle_wordgraph_passes_its_inputs_through(params):
    X = table(text_at=())
    X[:, 1] = X[:, 1].astype(str)
    wg = WordGraph({"tf_idf": {"output_dim": 2}}, column_headers_list=["a", "b", "c"], **params)
    wg.fit(X.copy())
    assert wg.transform(X) is X
    model = check_equal(wg, X, {1})
    assert [n.op_type for n in model.graph.node] == ["Identity"] * 3


def test_an_unfitted_wordgraph_is_refused():
    wg = WordGraph({"tf_idf": {"output_dim": 2}}, column_headers_list=["a", "b", "c"])
    with pytest.raises(ValueError, match=r"not fitted \(its text_columns is None\)"):
        to_onnx(wg, inputs_of(table(), {1}), target_opset=OPSET)


def test_a_wordgraph_never_transformed_is_refused():
    X = table()
    wg = WordGraph({"tf_idf": {"output_dim": 2}}, column_headers_list=["a", "b", "c"]).fit(X.copy())
    with pytest.raises(ValueError, match="names 3 output columns where its models make 5; it must have transformed"):
        to_onnx(wg, inputs_of(X, {1}), target_opset=OPSET)


def test_an_unfitted_reducing_svd_is_refused():
    X = table()
    wg = fitted(X, {"tf_idf": {"output_dim": 2}})
    del wg.transformer_objs[0].truncated_svd[0].components_
    with pytest.raises(ValueError, match="TruncatedSVD .* is not fitted"):
        to_onnx(wg, inputs_of(X, {1}), target_opset=OPSET)


@pytest.mark.parametrize("inputs, message", [
    ([("x", StringTensorType([None, 3]))], "every input must be one column, and 'x' has 3"),
    ([(f"c{j}", DoubleTensorType([None, 1])) for j in range(3)], "text column 1 must be a string input, and 'c1' is"),
])
def test_inputs_must_be_single_columns_and_texts_strings(inputs, message):
    X = table()
    wg = fitted(X, {"tf_idf": {"output_dim": 2}})
    with pytest.raises(ValueError, match=message):
        to_onnx(wg, inputs, target_opset=OPSET)
