"""The value bounds of exported graphs hold whichever loops numpy picks for this CPU: the tests that
compare values under a bound, rerun with numpy's dispatch lowered to each level the CPU has (all it
offers, no AVX512, numpy's baseline, whose loops are the C library's)."""
import os
import pathlib
import subprocess
import sys

import pytest
from numpy._core._multiarray_umath import __cpu_dispatch__, __cpu_features__

ROOT = pathlib.Path(__file__).resolve().parents[2]
BOUNDED = ["tests/onnx_converters/corvane/test_unomap.py::test_transcendental_functions_within_their_bounds",
           "tests/onnx_converters/corvane/test_unomap.py::test_graph_gives_python_element_type_and_values",
           "tests/onnx_converters/corvane/test_unomap.py::test_negative_cube_roots_agree_with_python",
           "tests/onnx_converters/corvane/test_unomap.py::test_zero_results_keep_pythons_sign",
           "tests/onnx_converters/test_random_pipelines.py",
           "tests/onnx_converters/test_element_types.py"]
ON = [name for name in __cpu_dispatch__ if __cpu_features__.get(name)]  # what numpy may pick beyond its baseline
# each level this CPU has, once: a level that lowers nothing here is the one above it
LEVELS = {}
for level, disabled in {"all": [], "no AVX512": [name for name in ON if name.startswith("AVX512")],
                        "baseline": ON}.items():
    if disabled not in LEVELS.values():
        LEVELS[level] = disabled


def lowered_env(disabled):
    env = dict(os.environ)
    env.pop("NPY_DISABLE_CPU_FEATURES", None)
    if disabled:
        env["NPY_DISABLE_CPU_FEATURES"] = " ".join(disabled)
    return env


@pytest.mark.parametrize("level", LEVELS)
def test_value_bounds_hold_at_each_dispatch_level(level):
    disabled = LEVELS[level]
    env = lowered_env(disabled)
    probe = "from numpy._core._multiarray_umath import __cpu_features__ as f; print(*(k for k, v in f.items() if v))"
    on = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True, check=True)
    on = on.stdout.split()
    assert not set(disabled) & set(on), f"numpy kept {set(disabled) & set(on)} on"
    # of the element-type table, only UnoMap's rows compute under a bound
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                          "-k", "unomap or random", *BOUNDED], env=env, cwd=ROOT, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
