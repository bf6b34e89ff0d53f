import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from tabrix.transformers.exportable import ZScale

pytestmark = pytest.mark.filterwarnings("ignore:'force_all_finite' was renamed:FutureWarning")

X = np.array([[1.0, 10.0, 5.0], [2.0, 20.0, 5.0], [3.0, 0.0, 5.0], [6.0, 30.0, 5.0]])


def test_defaults_build_a_plain_standard_scaler():
    z = ZScale()
    assert (z.num_scaler_copy, z.num_scaler_with_mean, z.num_scaler_with_std) == (True, True, True)
    assert z.scaler.get_params() == {"copy": True, "with_mean": True, "with_std": True}


def test_scales_to_zero_mean_and_unit_deviation(log):
    log("zscale")
    Y = ZScale().fit(X).transform(X)
    np.testing.assert_allclose(Y[:, :2].mean(axis=0), 0, atol=1e-12)
    np.testing.assert_allclose(Y[:, :2].std(axis=0), 1)
    np.testing.assert_array_equal(Y[:, 2], 0)  # a constant column is only centred
    with pytest.raises(ValueError, match="features"):
        ZScale().fit(X).transform(X[:, :2])


def test_settings_reach_the_scaler_and_others_are_ignored(log):
    log("zscale")
    z = ZScale(num_scaler_with_mean=False, something_else=3)
    assert not z.scaler.with_mean and not hasattr(z, "something_else")
    np.testing.assert_allclose(z.fit(X).transform(X)[:, 0], X[:, 0] / X[:, 0].std())


def test_switched_off_it_is_a_pass_through_without_scaler(log):
    log("zscale")
    z = ZScale(False, num_scaler_with_mean=False)
    assert {"num_scaler_with_mean", "scaler"}.isdisjoint(vars(z))
    assert z.get_params() == {"use_scaler_flag": False}
    assert z.fit(X).transform(X) is X


@pytest.mark.parametrize("flag", [True, False])
def test_fit_asserts_two_dimensions_and_accepts_a_frame(flag):
    with pytest.raises(AssertionError):
        ZScale(flag).fit(np.arange(4.0))
    assert ZScale(flag).fit(pd.DataFrame(X)).n_features_in_ == 3


def test_transform_before_fit_is_the_scaler_not_fitted_error(log):
    log("zscale")
    with pytest.raises(NotFittedError):
        ZScale().transform(X)
    with pytest.raises(NotFittedError):
        ZScale(False).set_params(use_scaler_flag=True).transform(X)


def test_clone_and_set_params_carry_the_scaler_settings(log):
    log("zscale")
    z = ZScale(num_scaler_with_std=False)
    assert z.get_params() == {
        "use_scaler_flag": True, "num_scaler_copy": True, "num_scaler_with_mean": True, "num_scaler_with_std": False,
    }
    twin = clone(z)
    assert twin.scaler.with_std is False
    np.testing.assert_allclose(twin.fit(X).transform(X), X - X.mean(axis=0))
    # set after construction: the next fit uses it
    z.set_params(num_scaler_with_mean=False, num_scaler_with_std=True)
    np.testing.assert_allclose(z.fit(X).transform(X)[:, 0], X[:, 0] / X[:, 0].std())


def test_switching_on_after_construction_scales_at_the_next_fit(log):
    log("zscale")
    z = ZScale(False).set_params(use_scaler_flag=True)
    np.testing.assert_allclose(z.fit(X).transform(X), (X - X.mean(axis=0)) / np.where(X.std(axis=0), X.std(axis=0), 1))
    z.set_params(use_scaler_flag=False)
    assert z.transform(X) is X
