import pathlib
import sys

# Stand-ins for the pipeline and tree-ensemble libraries, which tabrix does not
# ship; appended, so an installed real library wins.
sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent / "standins"))
