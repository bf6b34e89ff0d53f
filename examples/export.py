"""The generated features that have an ONNX export, and their selection, as one fitted
scikit-learn Pipeline: converted to ONNX, run under onnxruntime and compared with Python."""
import numpy as np
import onnxruntime as ort
from onnxruntime_extensions import get_library_path
from skl2onnx import to_onnx
from sklearn.pipeline import Pipeline

import feature_generation
from tabrix.corvane.transforms.fexcore import SelA, TransformBase
from tabrix.onnx_converters import nodecraft  # noqa: F401  (kernels of the custom nodes)
from tabrix.onnx_converters.corvane import freemap, sel, unomap  # noqa: F401  (converters)

EXPORTABLE = ["sqrt", "log", "square", "groupbymean", "binning"]


def main(X, y, names):
    names = list(names)
    dtypes = feature_generation.column_dtypes(X, names)
    graph = feature_generation.SearchGraph(cap=5)
    steps, Xt, jsons = [], X, None
    for name in EXPORTABLE:
        transform = TransformBase.GetTransformObj(name, graph)
        transform.fit(Xt, y, names, dtypes, jsons)
        Xt = transform.transform(Xt)
        names, dtypes = names + transform.new_column_names_, dtypes + transform.new_column_dtypes_
        jsons = transform.col_as_json_objects_ + transform.new_column_as_json_objects_
        steps.append((name, transform))
    steps.append(("select", SelA(list(range(X.shape[1])), 8, "regression").fit(Xt, y)))
    pipeline = Pipeline(steps)

    onx = to_onnx(pipeline, X[:1], target_opset=17)
    options = ort.SessionOptions()
    options.register_custom_ops_library(get_library_path())
    session = ort.InferenceSession(onx.SerializeToString(), options, providers=["CPUExecutionProvider"])
    got = session.run(None, {session.get_inputs()[0].name: X})[0]
    expected = pipeline.transform(X)
    print(f"pipeline: {' -> '.join(name for name, _ in steps)}")
    print(f"ONNX graph: {len(onx.graph.node)} nodes, output {got.shape}; "
          f"largest difference from Python: {np.abs(got - expected).max():.3g}")
