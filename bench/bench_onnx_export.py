"""The quick start's fitted feature pipeline exported to ONNX and run under onnxruntime,
against the Python pipeline's transform: one row (latency) and 100,000 rows (throughput)."""
import collections
import json
import pathlib
import sys
import tempfile
import warnings

import numpy as np
from skl2onnx import to_onnx

from run import timed

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
import export  # noqa: E402  (the quick start's export step)
import raw_frame  # noqa: E402


def time_by_node_kind(onx, data):
    """The largest shares of the graph's kernel time by node kind, from onnxruntime's own profile."""
    with tempfile.TemporaryDirectory() as folder:
        session = export.session_of(onx, intra_op_num_threads=1, enable_profiling=True,
                                    profile_file_prefix=str(pathlib.Path(folder) / "run"))
        session.run(None, {session.get_inputs()[0].name: data})
        events = json.loads(pathlib.Path(session.end_profiling()).read_text())
    totals = collections.Counter()
    for event in events:
        if event.get("cat") == "Node" and event["name"].endswith("_kernel_time"):
            totals[event["args"]["op_name"]] += event["dur"]
    whole = sum(totals.values())
    return ", ".join(f"{kind} {100 * time / whole:.0f}%" for kind, time in totals.most_common(4))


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
        note = f"{got.shape[1]} output cols"
        if len(data) > 1:
            # The graph's shape (a Gather, a function, a clean-up and a Concat per new column) sets its cost.
            note += f"; graph time by node kind: {time_by_node_kind(onx, data)}"
        rows.append((f"feature pipeline as ONNX vs Python transform, {label} x 10 cols", t_graph, t_python, note))
    return rows


if __name__ == "__main__":
    for row in run():
        print(row)
