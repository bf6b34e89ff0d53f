"""Graph inputs for the imputer exports: float32, float64 and int64 inputs alone and in pairs, with
values near the float32 limits, and the array Python sees (the inputs side by side)."""
import numpy as np

from tests.onnx_converters.ortrun import graph_inputs

nan = np.nan
# NaN marks a missing cell; under a numeric marker the cell holds that marker.
FLOATS32 = [[3.4e38, nan], [1.00000001, 2.5], [nan, 2.5], [-3.4e38, 0.5], [0.5, nan]]
DOUBLES = [[1e300, 1.00000001], [nan, 1e-310], [1e-310, nan], [-1e300, 1.00000001], [2.0, 1e300]]
INTEGERS = [[3, 0], [0, 2], [2, 2], [5, 0], [2**40, 9]]  # missing under the marker 0

LAYOUTS = {
    "float32": [(np.float32, FLOATS32)],
    "float64": [(np.float64, DOUBLES)],
    "int64": [(np.int64, INTEGERS)],
    "int64+double": [(np.int64, INTEGERS), (np.float64, DOUBLES)],
    "float+double": [(np.float32, FLOATS32), (np.float64, DOUBLES)],
}


def imputer_inputs(layout, marker):
    """(initial types, feeds, the inputs side by side) of `layout`, a missing cell holding `marker`."""
    arrays = [np.where(np.isnan(np.asarray(values, dtype=np.float64)), marker, values).astype(dtype)
              for dtype, values in LAYOUTS[layout]]
    types, feeds = graph_inputs(arrays)
    return types, feeds, np.hstack(arrays)
