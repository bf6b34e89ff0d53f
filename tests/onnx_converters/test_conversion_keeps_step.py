"""A conversion reads the fitted step and changes nothing on it: every exportable step, behind
UnoMap, pickles to the same bytes before and after its export."""
import pickle

import numpy as np
import pytest

from tabrix.transformers.exportable import LabelFill, UnseenFill

from . import test_behind_unomap as models
from .ortrun import convert_behind_unomap, fitted_behind_unomap
from .transformers import test_behind_unomap as transformers

# name: (the step, the rows it is fitted on, its target, its fit parameters)
CASES = {name: (make, models.X, y, fit_params) for name, (make, y, fit_params) in models.CASES.items()}
CASES.update({name: (make, transformers.FIT, None, {}) for name, make in transformers.CASES.items()})
CASES.update({
    # markers and fills the graph writes as Python floats
    "UnseenFill numpy filling value": (lambda: UnseenFill(filling_values=np.float32(-1.5)), transformers.FIT, None, {}),
    "LabelFill numpy marker": (lambda: LabelFill(missing_values=np.float64(np.nan), strategy="mean"),
                               transformers.FIT, None, {}),
})


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("case", list(CASES))
def test_a_conversion_leaves_the_fitted_step_as_it_was(case, dtype):
    make, X, y, fit_params = CASES[case]
    X = X.astype(dtype)
    pipeline = fitted_behind_unomap(make(), X, y, **fit_params)
    before = pickle.dumps(pipeline)
    convert_behind_unomap(pipeline, X)
    assert pickle.dumps(pipeline) == before
