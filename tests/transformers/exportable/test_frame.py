"""The fit/transform frame every exportable transformer shares, seen through narrowcast and OpenFlowTransformer."""
import importlib
import os
import re
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

from tabrix.transformers.exportable import OpenFlowTransformer, ZScale, narrowcast

pytestmark = pytest.mark.filterwarnings("ignore:'force_all_finite' was renamed:FutureWarning")


@pytest.mark.parametrize(
    "X, size",
    [(np.zeros((100, 5)), "100x5"), (np.zeros(7), "7x1"), (np.zeros((4, 2, 3)), "4x6")],
    ids=["2d", "1d", "3d"],
)
def test_fit_messages_give_rows_and_folded_columns(log, X, size):
    recorder = log("narrowcast")
    t = narrowcast()
    assert t.fit(X) is t
    assert recorder.messages == [f"narrowcast: Starting fit({size})", f"narrowcast: Ending fit({size})"]


def test_fit_without_rows_fails_on_its_size_message(log):
    recorder = log("narrowcast")
    with pytest.raises(ValueError, match="cannot reshape"):
        narrowcast().fit(np.zeros((0, 3)))
    assert recorder.messages == []


def test_timings_lengthen_the_end_messages(log):
    recorder = log("openflow", timings=True)
    X = np.zeros((3, 2))
    OpenFlowTransformer().fit(X).transform(X)
    starts, ends = recorder.messages[0::2], recorder.messages[1::2]
    assert starts == ["OpenFlowTransformer: Starting fit(3x2)", "OpenFlowTransformer: Starting transform(3x2)"]
    for end, step in zip(ends, ["fit", "transform"]):
        match = re.fullmatch(rf"OpenFlowTransformer: Ending {step}\(3x2\), elapsed_time \(s\): (.+)", end)
        assert match and float(match.group(1)) >= 0


def test_timings_switched_on_during_the_work_fail_cleanly(log, monkeypatch):
    module = importlib.import_module("tabrix.transformers.exportable.narrowcast")  # the name alone is the class
    log("narrowcast")

    def switching(X):
        module.debug_timings = True
        return X

    monkeypatch.setattr(module, "convert_float32", switching)
    with pytest.raises(UnboundLocalError, match="start_time"):
        narrowcast().transform(np.zeros((2, 2)))


def test_return_message_names_the_run_time_class_and_keeps_the_prefix(log):
    recorder = log("narrowcast", transform_return=True)

    class Narrower(narrowcast):
        pass

    X = np.array([[1.5, 2.0]])
    Y = Narrower().fit(X).transform(X)
    assert recorder.messages[:2] == ["narrowcast: Starting fit(1x2)", "narrowcast: Ending fit(1x2)"]
    assert recorder.messages[2:] == [
        "narrowcast: Starting transform(1x2)",
        "narrowcast: Ending transform(1x2)",
        f"Narrower.transform({X})->{Y}",
    ]


def test_end_message_of_transform_gives_the_size_of_the_result(log):
    recorder = log("zscale")
    X = np.arange(12.0).reshape(4, 3)
    ZScale().fit(X).transform(X)
    assert recorder.messages == ["ZScale: Starting transform(4x3)", "ZScale: Ending transform(4x3)"]


def test_a_module_reads_its_own_names_at_each_call(log):
    import tabrix.transformers.exportable._debug as debug

    recorder = log("narrowcast")
    debug.debug_timings = True  # already imported: does not reach narrowcast
    try:
        narrowcast().fit(np.zeros((2, 2)))
    finally:
        debug.debug_timings = False
    assert recorder.messages[-1] == "narrowcast: Ending fit(2x2)"


@pytest.mark.parametrize(
    "X, error",
    [
        (np.array([[1.0, np.inf]]), ValueError),
        (np.zeros((0, 2)), ValueError),
        (np.zeros(7), AssertionError),
        (pd.DataFrame({"a": [1.0]}), AttributeError),
    ],
    ids=["infinite", "no-rows", "1d", "frame-has-no-reshape"],
)
def test_transform_checks(log, X, error):
    recorder = log("openflow")
    with pytest.raises(error):
        OpenFlowTransformer().transform(X)
    assert recorder.messages == []


@pytest.mark.parametrize(
    "X",
    [np.array([[1.0, np.nan]]), np.array([["a", None]], dtype=object), sp.csr_matrix(np.eye(3))],
    ids=["nan", "object", "sparse"],
)
def test_transform_passes_nan_objects_and_sparse_through(log, X):
    recorder = log("openflow")
    assert OpenFlowTransformer().transform(X) is X
    assert recorder.messages[0] == f"OpenFlowTransformer: Starting transform({X.shape[0]}x{X.shape[1]})"


def test_column_count_is_checked_only_after_fit(log):
    log("narrowcast")
    t = narrowcast()
    t.transform(np.zeros((2, 4)))  # never fitted: no count to check
    t.fit(np.zeros((2, 5)))
    with pytest.raises(ValueError, match="X has 4 features"):
        t.transform(np.zeros((2, 4)))


def test_a_failing_start_message_stops_the_work(monkeypatch):
    import tabrix.transformers.exportable.zscale as module

    class Refusing:
        def debug(self, message):
            raise RuntimeError(message)

    t = ZScale().fit(np.arange(6.0).reshape(3, 2))
    monkeypatch.setattr(t, "scaler", None)  # the work would fail differently
    monkeypatch.setattr(module, "logger", Refusing())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        with pytest.raises(RuntimeError, match=r"^ZScale: Starting transform\(3x2\)$"):
            t.transform(np.zeros((3, 2)))


def test_assertions_are_skipped_under_optimize():
    code = (
        "import numpy as np\n"
        "from tabrix.transformers.exportable import OpenFlowTransformer\n"
        "try:\n"
        "    OpenFlowTransformer().transform(np.zeros(3))\n"
        "except Exception as error:\n"
        "    print(type(error).__name__)\n"
    )
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    run = subprocess.run([sys.executable, "-O", "-W", "ignore", "-c", code], capture_output=True, text=True, env=env)
    assert run.stdout.strip() == "ValueError", run.stderr  # check_array's 2-D rule instead
