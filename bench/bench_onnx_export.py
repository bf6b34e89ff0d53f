"""The quick start's fitted feature pipeline exported to ONNX and run under onnxruntime,
against the Python pipeline's transform: one row (latency) and 100,000 rows (throughput)."""
import warnings

import numpy as np
import onnxruntime as ort
from onnxruntime_extensions import get_library_path
from skl2onnx import to_onnx
from sklearn.datasets import load_diabetes
from sklearn.pipeline import Pipeline

from run import timed
from tabrix.corvane.transforms.fexcore import SelA, TransformBase
from tabrix.onnx_converters import nodecraft  # noqa: F401  (the group-by kernels)
from tabrix.onnx_converters.corvane import freemap, sel, unomap  # noqa: F401  (registrations)

# The quick start's transforms that export to ONNX.
NAMES = ["sqrt", "log", "square", "groupbymean", "binning"]


class SearchGraph:
    multiprocessing = False

    def __init__(self, cap):
        self.max_feature_generate_one_node = cap
        self.cache = {}

    def fcache_contains_key(self, fc, col):
        return (fc, col) in self.cache

    def does_col_satisfy_fc(self, fc, col):
        return self.cache[(fc, col)]

    def add_to_fc_cache(self, fc, col, result):
        self.cache[(fc, col)] = result


def fitted_pipeline():
    data = load_diabetes(scaled=False)
    X, y, names = data.data, data.target, list(data.feature_names)
    dtypes = [X.dtype] * X.shape[1]
    dtypes[names.index("sex")] = np.dtype("int64")  # a key the group-by transforms group on
    graph, steps, Xt, jsons = SearchGraph(cap=5), [], X, None
    for name in NAMES:
        t = TransformBase.GetTransformObj(name, graph)
        t.fit(Xt, y, names, dtypes, jsons)
        Xt = t.transform(Xt)
        names, dtypes = names + t.new_column_names_, dtypes + t.new_column_dtypes_
        jsons = t.col_as_json_objects_ + t.new_column_as_json_objects_
        steps.append((name, t))
    steps.append(("select", SelA(list(range(X.shape[1])), 8, "regression").fit(Xt, y)))
    return Pipeline(steps), X


def run():
    warnings.simplefilter("ignore")
    pipeline, X = fitted_pipeline()
    onx = to_onnx(pipeline, X[:1], target_opset=17)
    options = ort.SessionOptions()
    options.register_custom_ops_library(get_library_path())
    # One thread, like the Python pipeline: a spinning thread pool on a shared machine measures the load.
    options.intra_op_num_threads = 1
    session = ort.InferenceSession(onx.SerializeToString(), options, providers=["CPUExecutionProvider"])
    name = session.get_inputs()[0].name
    rows = []
    many = X[np.random.default_rng(0).integers(0, len(X), 100_000)]
    for label, data, repeat in [("1 row", X[:1], 200), ("100,000 rows", many, 5)]:
        t_graph, got = timed(lambda: session.run(None, {name: data})[0], repeat=repeat)
        t_python, expected = timed(lambda: pipeline.transform(data), repeat=repeat)
        np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-9)
        rows.append((f"feature pipeline as ONNX vs Python transform, {label} x 10 cols", t_graph, t_python,
                     f"{pipeline.steps[-1][1].transform(pipeline[:-1].transform(X[:1])).shape[1]} output cols"))
    return rows


if __name__ == "__main__":
    for row in run():
        print(row)
