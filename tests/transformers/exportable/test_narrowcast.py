import numpy as np
import pytest

from tabrix.transformers.exportable import narrowcast

pytestmark = pytest.mark.filterwarnings("ignore:'force_all_finite' was renamed:FutureWarning")


def test_float64_is_narrowed_to_a_new_float32_array(log):
    log("narrowcast")
    X = np.array([[0.1, 2.0], [3.0, 1e-40], [-0.5, 7.0]])
    Y = narrowcast().fit(X).transform(X)
    assert Y.dtype == np.float32 and Y.shape == (3, 2)
    np.testing.assert_array_equal(Y, X.astype(np.float32))
    assert X.dtype == np.float64  # the input is left alone


@pytest.mark.parametrize(
    "X",
    [np.ones((3, 2), dtype=np.float32), np.ones((3, 2), dtype=np.int64), np.array([["a"]], dtype=object)],
    ids=["float32", "int", "object"],
)
def test_other_dtypes_come_back_as_the_input_itself(log, X):
    log("narrowcast")
    assert narrowcast().transform(X) is X


def test_the_switch_is_read_at_each_call(log):
    log("narrowcast")
    X = np.ones((2, 2))
    off = narrowcast(False)
    assert off.get_params() == narrowcast(activate_flag=False).get_params() == {"activate_flag": False}
    assert off.transform(X) is X
    off.set_params(activate_flag=True)
    assert off.transform(X).dtype == np.float32
