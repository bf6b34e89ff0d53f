"""A QuantileTransformer of 12 columns fitted on 2,000 rows before a LogisticRegression, inside a tree bundle:
the bundle's conversion, which writes the step's graph itself, against skl2onnx's own conversion of the same
fitted pipeline, whose time grows with the square of the quantiles. skl2onnx's runs in a subprocess under a
time limit; past it, the limit stands for its time and the ratio is a lower bound. Both graphs are run on rows at
every quantile, an ulp beside each and beyond the lowest and highest: the bundle's gives Python's probabilities,
and skl2onnx's the bundle's, where it finishes."""
import pathlib
import pickle
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import onnxruntime
from skl2onnx import to_onnx
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import QuantileTransformer

from run import timed

sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent / "standins"))  # the stand-in bundle
from tabrix.onnx_converters.ensembles import grovevote  # noqa: E402,F401  (registers the bundle's converter)
from vorlex import GroveBundleClassifier  # noqa: E402

OPSETS = {"": 17, "ai.onnx.ml": 3}
LIMIT = 60.0  # seconds skl2onnx may take
# the child converts the pickled pipeline and writes its graph; its time is that of to_onnx alone
CHILD = """
import pickle, sys, time
from skl2onnx import to_onnx
with open(sys.argv[1], "rb") as f:
    pipeline, row = pickle.load(f)
start = time.perf_counter()
onx = to_onnx(pipeline, row, target_opset={"": 17, "ai.onnx.ml": 3}, options={id(pipeline): {"zipmap": False}})
seconds = time.perf_counter() - start
with open(sys.argv[2], "wb") as f:
    f.write(onx.SerializeToString())
print(seconds)
"""


def probabilities(model_bytes, Z):
    session = onnxruntime.InferenceSession(model_bytes, providers=["CPUExecutionProvider"])
    return session.run(None, {session.get_inputs()[0].name: Z})[1]


def skl2onnx_conversion(pipeline, row):
    """skl2onnx's seconds for the pipeline and its graph, or None for both past LIMIT."""
    with tempfile.TemporaryDirectory() as folder:
        fitted, graph = pathlib.Path(folder) / "fitted.pkl", pathlib.Path(folder) / "graph.onnx"
        fitted.write_bytes(pickle.dumps((pipeline, row)))
        try:
            done = subprocess.run([sys.executable, "-c", CHILD, str(fitted), str(graph)], capture_output=True,
                                  text=True, timeout=LIMIT, check=True)
        except subprocess.TimeoutExpired:
            return None, None
        return float(done.stdout.split()[-1]), graph.read_bytes()


def rows_at_the_quantiles(quantiles):
    return np.vstack([quantiles, np.nextafter(quantiles, -np.inf), np.nextafter(quantiles, np.inf),
                      quantiles.min(axis=0) - 1, quantiles.max(axis=0) + 1])


def run():
    warnings.simplefilter("ignore")
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(size=(2000, 8)) * 10, rng.integers(0, 5, size=(2000, 4))]).astype(np.float64)
    y = np.digitize(X[:, 0] + X[:, 3] + X[:, 9] + rng.normal(size=2000), [-5.0, 5.0])
    rows = []
    for n_quantiles in (100, 1000):
        step = QuantileTransformer(n_quantiles=n_quantiles, random_state=0)
        bundle = GroveBundleClassifier(base_ensemble=make_pipeline(step, LogisticRegression(max_iter=1000)))
        bundle.fit(X, y)
        Z = rows_at_the_quantiles(bundle.base_ensemble_fitted_.steps[0][1].quantiles_)
        ours, onx = timed(lambda: to_onnx(bundle, X[:1], target_opset=OPSETS,
                                          options={id(bundle): {"zipmap": False}}), repeat=3)
        got = probabilities(onx.SerializeToString(), Z)
        np.testing.assert_allclose(got, bundle.predict_proba(Z), rtol=0, atol=1e-12)
        theirs, graph = skl2onnx_conversion(bundle.base_ensemble_fitted_, X[:1])
        if graph is None:
            theirs, note = LIMIT, f"skl2onnx stopped at the {LIMIT:.0f} s limit: the ratio is a lower bound"
        else:
            np.testing.assert_allclose(probabilities(graph, Z), got, rtol=0, atol=1e-9)
            note = "both give the same probabilities"
        label = "default 1,000" if n_quantiles == 1000 else f"{n_quantiles:,}"
        rows.append((f"QuantileTransformer ({label} quantiles, 12 cols) conversion: bundle vs skl2onnx", ours,
                     theirs, f"{note}; {len(onx.graph.node)} nodes in the bundle's graph"))
    return rows


if __name__ == "__main__":
    for row in run():
        print(row)
