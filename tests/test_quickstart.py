"""The README's quick start runs from end to end, and its exported graph agrees with Python."""
import pathlib
import re
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def test_quickstart_tours_the_raw_frame():
    run = subprocess.run([sys.executable, str(EXAMPLES / "quickstart.py")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-4000:]
    out = run.stdout
    assert "SelA keeps" in out and "NewDateFeature_" in out and "NewTextFeature_" in out
    difference = float(re.search(r"largest difference from Python: (\S+)", out).group(1))
    assert difference < 1e-9
