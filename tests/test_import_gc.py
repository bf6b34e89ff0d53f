"""A garbage collection at any step of a module's init, or of the first calls after it, must do no harm."""
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def with_standins():
    """The environment, with the stand-ins after the given PYTHONPATH, as conftest puts them."""
    paths = [os.environ.get("PYTHONPATH", ""), str(HERE.parent / "standins")]
    return {**os.environ, "PYTHONPATH": os.pathsep.join(path for path in paths if path)}


def test_every_module_imports_under_a_sweep_of_gc_thresholds(all_native_modules):
    sweep = subprocess.run(
        # -P: the script's folder (tests/, whose subpackages mirror names such as
        # sklearn) stays off sys.path.
        [sys.executable, "-P", str(HERE / "gc_import_sweep.py"), "1", "200", *all_native_modules],
        capture_output=True,
        text=True,
        env=with_standins(),
    )
    assert sweep.returncode == 0, sweep.stdout + sweep.stderr[-4000:]


def test_behaviour_tests_pass_with_a_collection_at_every_allocation():
    run_with_threshold_one = (
        "import gc, sys, pytest\n"
        "gc.set_threshold(1)\n"
        "sys.exit(pytest.main(sys.argv[1:]))\n"
    )
    files = [HERE / "test_protocol.py", HERE / "utils" / "test_tablekit.py", HERE / "utils" / "test_colprobe.py"]
    run = subprocess.run(
        [sys.executable, "-c", run_with_threshold_one, "-q", "-p", "no:cacheprovider", *map(str, files)],
        capture_output=True,
        text=True,
        cwd=HERE.parent,
    )
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-4000:]
