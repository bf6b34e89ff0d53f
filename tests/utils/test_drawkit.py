import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from tabrix.utils import drawkit


def rows(n):
    return np.arange(2 * n).reshape(n, 2)


def test_no_size_returns_the_input_itself():
    X, y = rows(4), np.array([0, 1, 0, 1])
    X_out, y_out, positions = drawkit.sample(X, y)
    assert X_out is X and y_out is y and positions.tolist() == [0, 1, 2, 3]
    X_out, positions = drawkit.sample(X, test_size=None)
    assert X_out is X and positions.tolist() == [0, 1, 2, 3]


def test_sample_is_the_test_part_of_sklearns_split():
    X = pd.DataFrame(rows(10), index=list("abcdefghij"))
    X_out, positions = drawkit.sample(X, test_size=0.5, random_state=7)
    _, expected, _, expected_positions = train_test_split(X, np.arange(10), test_size=0.5, random_state=7)
    pd.testing.assert_frame_equal(X_out, expected)
    np.testing.assert_array_equal(positions, expected_positions)
    assert len(X_out) == 5 and X_out.index.tolist() == list(X.index[positions])


@pytest.mark.parametrize("size", [0.0, 1.0, 1.5, np.float64(-0.1), float("nan")])
def test_fractions_outside_zero_one_are_refused(size):
    message = (
        f"Parameter 'test_size' is of type: {type(size)}.It should be between 0 and 1. Its current value is: {size}"
    )
    with pytest.raises(ValueError) as caught:
        drawkit.sample(rows(10), test_size=size)
    assert str(caught.value) == message


@pytest.mark.parametrize("size", [0, 10, -3, np.int32(10), False])
def test_counts_outside_the_row_range_are_refused(size):
    message = (
        f"Parameter 'test_size' is of type: {type(size)}.It should be between 0 and maximum number of 'X' rows. "
        f"Its current value is: {size}. Maximum number of rows is: 10"
    )
    with pytest.raises(ValueError) as caught:
        drawkit.sample(rows(10), test_size=size)
    assert str(caught.value) == message


@pytest.mark.parametrize("size, count", [(9, 9), (np.int64(3), 3), (0.3, 3)])
def test_accepted_sizes(size, count):
    X_out, positions = drawkit.sample(rows(10), test_size=size)
    assert len(X_out) == count == len(positions)


@pytest.mark.parametrize("size", ["half", np.float32(0.5), True])
def test_sizes_that_pass_the_checks_reach_sklearn_unchanged(size):
    # sklearn's own parameter check refuses them, with its own message.
    with pytest.raises(ValueError, match=r"test_size.*(must be|True)") as caught:
        drawkit.sample(rows(10), test_size=size)
    assert "Parameter 'test_size' is of type" not in str(caught.value)


def test_a_target_is_split_stratified_and_always_shuffled():
    X, y = rows(20), np.array([0] * 15 + [1] * 5)
    got = drawkit.sample(X, y, test_size=0.4, random_state=2, shuffle=False)
    expected = train_test_split(X, y, np.arange(20), test_size=0.4, random_state=2, shuffle=True, stratify=y)
    for g, e in zip(got, expected[1::2]):
        np.testing.assert_array_equal(g, e)
    assert np.bincount(got[1]).tolist() == [6, 2]


def test_a_single_member_class_falls_back_to_an_unstratified_sample():
    X, y = rows(10), np.array([0, 1] * 4 + [2, 0])
    got = drawkit.sample(X, y, test_size=0.3)
    expected = train_test_split(X, y, np.arange(10), test_size=0.3, random_state=33, shuffle=True, stratify=None)
    for g, e in zip(got, expected[1::2]):
        np.testing.assert_array_equal(g, e)


def test_without_stratification_split_errors_propagate():
    X, y = rows(1), np.array([0])
    with pytest.raises(ValueError, match="the resulting train set will be empty"):
        drawkit.sample(X, y, test_size=0.2, stratify_flag=False)
    X_out, y_out, positions = drawkit.sample(X, y, test_size=0.2)
    assert X_out is X and y_out is y and positions.tolist() == [0]


def test_any_other_stratified_failure_returns_the_whole_input():
    X, y = rows(20), np.arange(20) % 5
    X_out, y_out, positions = drawkit.sample(X, y, test_size=2)
    assert X_out is X and y_out is y and positions.tolist() == list(range(20))


@pytest.mark.parametrize("size", [None, 0, -1])
def test_sample_rows_without_a_positive_size_keeps_everything(size):
    X, y = rows(3), np.array([1, 2, 3])
    X_out, y_out, positions = drawkit.numpy_sample_rows(X, y, size, "classification")
    assert X_out is X and y_out is y and positions == [0, 1, 2]
    assert drawkit.numpy_sample_rows(X, y, size, "regression", return_sampled_indices=False) == (X, y)


@pytest.mark.parametrize("learning_type, stratified", [("classification", True), ("binary", False), ("multiclass", False)])
def test_sample_rows_stratifies_for_classification_only(learning_type, stratified):
    X, y = rows(40), np.array([0] * 30 + [1] * 10)
    X_out, y_out, positions = drawkit.numpy_sample_rows(X, y, 0.25, learning_type, random_state=3)
    expected = train_test_split(
        X, y, np.arange(40), test_size=0.25, random_state=3, shuffle=True, stratify=y if stratified else None
    )
    np.testing.assert_array_equal(positions, expected[5])
    np.testing.assert_array_equal(X_out, X[positions])
    np.testing.assert_array_equal(y_out, y[positions])


def test_sample_rows_without_a_target_samples_the_features_alone():
    X = rows(10)
    X_out, y_out, positions = drawkit.numpy_sample_rows(X, None, 4, "regression")
    assert y_out is None and len(X_out) == 4
    np.testing.assert_array_equal(X_out, X[positions])
    X_out, y_out = drawkit.numpy_sample_rows(X, None, 0.5, "classification", return_sampled_indices=False)
    assert y_out is None and len(X_out) == 5
