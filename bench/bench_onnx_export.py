"""The quick start's fitted feature pipeline exported to ONNX and run under onnxruntime,
against the Python pipeline's transform: one row (latency) and 100,000 rows (throughput)."""
import pathlib
import sys
import warnings

import numpy as np
from skl2onnx import to_onnx

from run import timed

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
import export  # noqa: E402  (the quick start's export step)
import raw_frame  # noqa: E402


def run():
    warnings.simplefilter("ignore")
    frame, y, numeric = raw_frame.load()
    X = frame[numeric].to_numpy()
    pipeline = export.fitted_pipeline(X, y, numeric)
    onx = to_onnx(pipeline, X[:1], target_opset=17)
    # One thread, like the Python pipeline: a spinning thread pool on a shared machine measures the load.
    session = export.session_of(onx, intra_op_num_threads=1)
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
