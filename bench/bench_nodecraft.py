"""Custom kernels and an exported preprocessing pipeline run inside onnxruntime,
against the same computation in Python (a hashlib / float() loop, the fitted
pipeline's transform). The onnxruntime times include handing the tensors to
the kernels and back, which onnxruntime-extensions does through Python lists;
each kernel row notes that cost alone (the same graph with a kernel that does
nothing), which bounds the speed-up a kernel can reach: about 4-6x here."""
import hashlib
import sys
from pathlib import Path

import numpy as np
from onnx import TensorProto, helper
from onnxruntime_extensions import PyCustomOpDef, onnx_op
from skl2onnx import convert_sklearn
from skl2onnx.common.data_types import FloatTensorType, StringTensorType
from sklearn.pipeline import Pipeline

from run import timed

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from tests.onnx_converters.ortrun import IR_VERSION, OPSETS, session  # noqa: E402
from tabrix.onnx_converters.transformers.exportable import narrowgraph, unseenfill, wringer  # noqa: E402,F401
from tabrix.transformers.exportable import UnseenFill, Wringer, narrowcast  # noqa: E402

ROWS, COLUMNS = 100_000, 4


@onnx_op(op_type="HandOverOnly", inputs=[PyCustomOpDef.dt_string, PyCustomOpDef.dt_string],
         outputs=[PyCustomOpDef.dt_double])
def hand_over_only(X, markers):
    """A kernel that does no work: what is left is the cost of reaching a kernel."""
    return np.zeros(X.shape)


def one_node_session(op_type, output_type):
    node = helper.make_node(op_type, ["X", "markers"], ["Y"], domain="ai.onnx.contrib")
    graph = helper.make_graph(
        [node], op_type,
        [helper.make_tensor_value_info("X", TensorProto.STRING, [None, COLUMNS])],
        [helper.make_tensor_value_info("Y", output_type, None)],
        initializer=[helper.make_tensor("markers", TensorProto.STRING, [1], ["?"])],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid(d, v) for d, v in OPSETS.items()],
                              ir_version=IR_VERSION)
    return session(model)


def texts(kind, seed):
    rng = np.random.default_rng(seed)
    if kind == "short":
        cells = [f"c{i}" for i in rng.integers(0, 50, size=ROWS * COLUMNS)]
    elif kind == "long":
        cells = [f"customer {i} of segment {i % 97} in region {i % 13}" for i in rng.integers(0, 10**9, size=ROWS * COLUMNS)]
    else:  # float texts
        cells = [repr(v) for v in rng.normal(scale=1e4, size=ROWS * COLUMNS)]
    X = np.array(cells, dtype=object).reshape(ROWS, COLUMNS)
    X[rng.random(X.shape) < 0.02] = "?"
    return X


def hash_loop(X):
    Y = np.empty(X.shape)
    for i, row in enumerate(X):
        for j, t in enumerate(row):
            Y[i, j] = np.nan if t == "?" else int(hashlib.md5(t.encode(), usedforsecurity=False).hexdigest(), 16)
    return Y


def float_loop(X):
    Y = np.empty(X.shape, np.float32)
    for i, row in enumerate(X):
        for j, t in enumerate(row):
            try:
                Y[i, j] = np.nan if t == "?" else float(t)
            except ValueError:
                Y[i, j] = np.nan
    return Y


def pipeline_case():
    rng = np.random.default_rng(3)
    n = ROWS
    X = np.empty((n, 3), dtype=object)
    X[:, 0] = [f"item {i}" for i in rng.integers(0, 500, size=n)]
    X[:, 1] = rng.integers(0, 40, size=n).astype(float)
    X[:, 2] = [f"tag {i}" for i in rng.integers(0, 30, size=n)]
    pipeline = Pipeline([
        ("compress", Wringer(dtypes_list=["char_str", "float_num", "char_str"], misslist_list=[["?"], [], ["?"]],
                             compress_type="hash")),
        ("unseen", UnseenFill(filling_values=-1)),
        ("narrow", narrowcast()),
    ]).fit(X[: n // 2])
    types = [("s", StringTensorType([None, 1])), ("f", FloatTensorType([None, 1])), ("t", StringTensorType([None, 1]))]
    model = convert_sklearn(pipeline, initial_types=types, target_opset=dict(OPSETS))
    return pipeline, session(model), X


def run():
    rows = []
    for op_type, out_type, loop, kind, note in [
        ("CompressToHash", TensorProto.DOUBLE, hash_loop, "short", "1e5 x 4 short texts (50 values)"),
        ("CompressToHash", TensorProto.DOUBLE, hash_loop, "long", "1e5 x 4 texts of ~40 characters"),
        ("NumParse", TensorProto.FLOAT, float_loop, "floats", "1e5 x 4 float texts, 2% markers"),
    ]:
        X = texts(kind, seed=len(rows))
        s = one_node_session(op_type, out_type)
        ours_t, ours = timed(lambda: s.run(None, {"X": X})[0])
        plain_t, plain = timed(lambda: loop(X), repeat=1)
        np.testing.assert_array_equal(ours, plain)
        idle = one_node_session("HandOverOnly", TensorProto.DOUBLE)
        idle_t, _ = timed(lambda: idle.run(None, {"X": X})[0])
        rows.append((f"{op_type} in onnxruntime vs Python loop", ours_t, plain_t,
                     f"{note}; a kernel doing nothing: {idle_t:.4f} s"))

    pipeline, s, X = pipeline_case()
    for n in (1, ROWS):
        part = X[:n]
        feeds = {"s": part[:, :1], "f": part[:, 1:2].astype(np.float32), "t": part[:, 2:]}
        ours_t, ours = timed(lambda: s.run(None, feeds)[0], repeat=20 if n == 1 else 3)
        plain_t, plain = timed(lambda: pipeline.transform(part), repeat=20 if n == 1 else 3)
        np.testing.assert_array_equal(ours, plain)
        rows.append(("wringer+unseenfill+narrowcast: onnxruntime vs transform", ours_t, plain_t, f"{n} row(s) x 3"))
    return rows
