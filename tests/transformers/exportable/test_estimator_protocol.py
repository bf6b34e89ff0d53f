"""Every exportable transformer clones, pickles, deep-copies and runs in a Pipeline."""
import copy
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.pipeline import Pipeline

from tabrix.transformers.exportable import LabelCode, NumParse, OpenFlowTransformer, ZScale, narrowcast

pytestmark = pytest.mark.filterwarnings("ignore:'force_all_finite' was renamed:FutureWarning")

NUMBERS = np.array([[1.0, 4.0], [2.0, 8.0], [4.0, 3.0]])
TEXTS = np.array([["1.5", "a"], ["2", "b"], ["x", "a"]], dtype=object)

CASES = [
    (lambda: narrowcast(False), NUMBERS),
    (lambda: narrowcast(), NUMBERS),
    (lambda: OpenFlowTransformer(), NUMBERS),
    (lambda: ZScale(num_scaler_with_mean=False), NUMBERS),
    (lambda: ZScale(False), NUMBERS),
    (lambda: LabelCode("onehot-dense", "auto", np.float32, "ignore"), TEXTS),
    (lambda: LabelCode("ordinal", [["1.5", "2", "x"], ["a", "b"]], np.float64, "error", "1.6", True), TEXTS),
    (lambda: NumParse(["float_str"], ["x"]), TEXTS),
]
IDS = ["narrowcast-off", "narrowcast", "openflow", "zscale", "zscale-off", "onehot", "ordinal", "numparse"]


def same(a, b):
    """Equal values and types, NaN equal to NaN."""
    as_list = lambda Y: repr(np.asarray(Y.toarray() if hasattr(Y, "toarray") else Y, dtype=object).tolist())
    assert as_list(a) == as_list(b)


@pytest.mark.parametrize("make, X", CASES, ids=IDS)
def test_clone_pickle_copy_and_pipeline(log, make, X):
    for leaf in ("narrowcast", "openflow", "zscale", "labelcode", "numparse"):
        log(leaf)
    t = make()
    fresh = clone(t)
    assert type(fresh) is type(t) and fresh.get_params() == t.get_params()
    expected = t.fit(X).transform(X)
    for twin in (pickle.loads(pickle.dumps(t)), copy.deepcopy(t)):
        same(twin.transform(X), expected)
    same(fresh.fit_transform(X), expected)
    same(Pipeline([("step", clone(t))]).fit(X).transform(X), expected)
    assert repr(t).startswith(type(t).__name__ + "(")
