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


def fitted_pipeline(X, y, names):
    """The exportable registry transforms fitted one after the other, then SelA, as one Pipeline."""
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
    return Pipeline(steps)


def session_of(onx, **settings):
    """An onnxruntime session that knows the custom nodes' library."""
    options = ort.SessionOptions()
    options.register_custom_ops_library(get_library_path())
    for key, value in settings.items():
        setattr(options, key, value)
    return ort.InferenceSession(onx.SerializeToString(), options, providers=["CPUExecutionProvider"])


def main(X, y, names):
    pipeline = fitted_pipeline(X, y, names)
    onx = to_onnx(pipeline, X[:1], target_opset=17)
    session = session_of(onx)
    got = session.run(None, {session.get_inputs()[0].name: X})[0]
    expected = pipeline.transform(X)
    print(f"pipeline: {' -> '.join(name for name, _ in pipeline.steps)}")
    print(f"ONNX graph: {len(onx.graph.node)} nodes, output {got.shape}; "
          f"largest difference from Python: {np.abs(got - expected).max():.3g}")
