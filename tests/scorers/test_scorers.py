import math

import numpy as np
import pandas as pd
import pytest

from tabrix.scorers import scorers

E = math.e


@pytest.mark.parametrize("scorer", [scorers.neg_root_mean_squared_log_error, scorers.neg_root_mean_squared_error])
def test_a_perfect_prediction_scores_negative_zero(scorer):
    values = np.array([0.5, 2.0, 7.0])
    score = scorer(values, values.copy())
    assert score == 0 and math.copysign(1, score) == -1


@pytest.mark.parametrize(
    "y_true, y_pred, expected",
    [
        (np.array([0.0, 0.0]), np.array([E - 1, E - 1]), -1.0),
        (np.array([E - 1, 0.0]), np.array([0.0, 0.0]), -math.sqrt(0.5)),
        (np.array([0.0, 1.0]), np.array([-1.0, 1.0]), -math.inf),
    ],
)
def test_log_error_values(y_true, y_pred, expected):
    with np.errstate(divide="ignore"):
        assert scorers.neg_root_mean_squared_log_error(y_true, y_pred) == pytest.approx(expected)


def test_log_error_below_minus_one_is_not_a_number():
    with np.errstate(invalid="ignore"):
        assert math.isnan(scorers.neg_root_mean_squared_log_error(np.array([1.0]), np.array([-2.0])))


def test_root_mean_squared_error():
    assert scorers.neg_root_mean_squared_error([1, 2, 3], [1, 2, 5]) == pytest.approx(-math.sqrt(4 / 3))
    with pytest.raises(ValueError, match="inconsistent numbers of samples"):
        scorers.neg_root_mean_squared_error([1, 2, 3], [1, 2])


def test_missing_entries_follow_the_container():
    y_true, y_pred = [0.0, 0.0, 0.0], [E - 1, np.nan, E - 1]
    assert scorers.neg_root_mean_squared_log_error(pd.Series(y_true), pd.Series(y_pred)) == pytest.approx(-1.0)
    assert math.isnan(scorers.neg_root_mean_squared_log_error(np.array(y_true), np.array(y_pred)))


def test_series_are_compared_by_position_not_label():
    y_true = pd.Series([0.0, 0.0, 0.0], index=[0, 1, 2])
    y_pred = pd.Series([E - 1, 0.0, 0.0], index=[2, 3, 4])
    # By label only index 2 would pair up, scoring -1 from one sample.
    expected = -math.sqrt(1 / 3)
    assert scorers.neg_root_mean_squared_log_error(y_true, y_pred) == pytest.approx(expected)
    assert scorers.neg_root_mean_squared_log_error(y_true.to_numpy(), y_pred) == pytest.approx(expected)


@pytest.mark.parametrize("y_true, y_pred", [(np.ones(3), np.ones(4)), (np.ones(1), np.ones(3)), (np.ones(3), np.ones(1))])
def test_unequal_lengths_are_refused_before_any_logarithm(y_true, y_pred):
    with pytest.raises(ValueError, match="different lengths"):
        scorers.neg_root_mean_squared_log_error(y_true, y_pred)


def test_plain_lists_cannot_take_the_logarithmic_score():
    with pytest.raises(TypeError):
        scorers.neg_root_mean_squared_log_error([1.0], [1.0])
