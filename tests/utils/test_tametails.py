import warnings

import numpy as np
import pandas as pd
import pytest

from tabrix.utils import tametails

ONE_TO_NINE_AND_100 = [1, 2, 3, 4, 5, 6, 7, 8, 9, 100]


def reference_fences(frame, lower_q=0.25, upper_q=0.75, adjusted=True):
    """The fences worked out level by level, one quantile call each."""
    q1, q2, q3 = frame.quantile(lower_q), frame.quantile(0.5), frame.quantile(upper_q)
    q125, q875 = frame.quantile(0.125), frame.quantile(0.875)
    iqr = q3 - q1
    if not adjusted:
        return q1 - 1.5 * iqr, q3 + 1.5 * iqr
    skew = (((q3 - q2) - (q2 - q1)) / (q3 - q1) + ((q875 - q2) - (q2 - q125)) / (q875 - q125)) / 2
    a = pd.Series(np.where(skew >= 0, -3.5, -4.0), index=skew.index)
    b = pd.Series(np.where(skew >= 0, 4.0, 3.5), index=skew.index)
    return q1 - 1.5 * np.exp(a * skew) * iqr, q3 + 1.5 * np.exp(b * skew) * iqr


@pytest.fixture
def mixed():
    rng = np.random.default_rng(8)
    n = 500
    frame = pd.DataFrame(
        {
            "right": rng.lognormal(size=n),
            "left": -rng.lognormal(size=n),
            "i64": (rng.standard_t(2, n) * 100).round().astype("int64"),
            "i32": rng.standard_t(2, n).round().astype("int32") * 10,
            "i16": rng.standard_t(2, n).round().astype("int16"),
            "f32": rng.standard_t(2, n).astype("float32"),
            "f16": rng.standard_t(2, n).clip(-100, 100).astype("float16"),
            "u8": rng.integers(0, 255, n).astype("uint8"),
            "text": ["x"] * n,
        }
    )
    frame.loc[::9, "right"] = np.nan
    frame.loc[::11, "f32"] = np.nan
    return frame


NUMERIC = ["right", "left", "i64", "i32", "i16", "f32", "f16"]


@pytest.fixture
def from_matrix():
    """Built on a row-major matrix: each column is a strided view."""
    rng = np.random.default_rng(9)
    matrix = rng.standard_t(2, (400, 4)) * [1, 10, 100, 1000]
    return pd.DataFrame(matrix, columns=["a", "b", "c", "d"])


def test_the_one_to_nine_and_100_column():
    column = pd.Series(ONE_TO_NINE_AND_100, dtype="float64")
    assert tametails.calculate_IQR(column) == (3.25, 7.75, 4.5)
    for adjusted in (True, False):
        assert tametails.calculate_boundaries(column, IQR_adjusted=adjusted) == pytest.approx((-3.5, 14.5))
    frame = pd.DataFrame({"v": ONE_TO_NINE_AND_100, "w": range(10)})
    replaced = tametails.remove_outliers(frame, ["v"])
    assert replaced is frame
    assert frame["v"].isna().tolist() == [False] * 9 + [True] and frame["v"].dtype == np.float64
    assert frame["w"].tolist() == list(range(10))
    frame = pd.DataFrame({"v": ONE_TO_NINE_AND_100, "w": range(10)})
    tametails.remove_outliers(frame, ["v"], replace_with_nan=False)
    assert frame.index.tolist() == list(range(9)) and frame["v"].dtype == np.int64


def test_skew_moves_the_adjusted_fences():
    rng = np.random.default_rng(1)
    right = pd.Series(rng.lognormal(size=1000))
    for column, wider_side in [(right, "upper"), (-right, "lower")]:
        low, high = tametails.calculate_boundaries(column)
        plain_low, plain_high = tametails.calculate_boundaries(column, IQR_adjusted=False)
        if wider_side == "upper":
            assert high > plain_high and low > plain_low
        else:
            assert low < plain_low and high < plain_high


@pytest.mark.parametrize("adjusted", [True, False])
def test_boundaries_of_a_frame_match_pandas_level_by_level(mixed, adjusted):
    frame = mixed[NUMERIC]
    for got, expected in zip(
        tametails.calculate_boundaries(frame, 0.1, 0.9, adjusted), reference_fences(frame, 0.1, 0.9, adjusted)
    ):
        pd.testing.assert_series_equal(got, expected, check_names=False)
        assert got.index.tolist() == NUMERIC


@pytest.mark.parametrize("adjusted", [True, False])
@pytest.mark.parametrize("replace", [True, False])
@pytest.mark.parametrize(
    "frame_name, numeric, others", [("mixed", NUMERIC, ["u8", "text", "absent"]), ("from_matrix", ["a", "c", "d"], [])]
)
def test_remove_outliers_matches_the_fences_written_in_pandas(request, frame_name, numeric, others, adjusted, replace):
    frame = request.getfixturevalue(frame_name)
    expected = frame.copy()
    low, high = reference_fences(expected[numeric], adjusted=adjusted)
    outside = (expected[numeric] < low) | (expected[numeric] > high)
    assert outside.to_numpy().any(axis=0).all()  # every column has outliers to find
    if replace:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", FutureWarning)
            expected.loc[:, numeric] = expected[numeric].where(~outside)
    else:
        expected = expected[~outside.any(axis=1)]
    got = tametails.remove_outliers(frame, numeric + others, replace_with_nan=replace, IQR_adjusted=adjusted)
    pd.testing.assert_frame_equal(got, expected)


@pytest.mark.parametrize("adjusted", [True, False])
@pytest.mark.parametrize("replace", [True, False])
def test_values_on_a_fence_and_missing_values_are_kept(adjusted, replace):
    # Symmetric around the median, so both kinds of fence are -5 and 15; the
    # extremes sit exactly on them.
    values = [-5.0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, np.nan]
    frame = pd.DataFrame({"v": values})
    assert tametails.calculate_boundaries(frame["v"], IQR_adjusted=adjusted) == (-5.0, 15.0)
    tametails.remove_outliers(frame, ["v"], replace_with_nan=replace, IQR_adjusted=adjusted)
    pd.testing.assert_frame_equal(frame, pd.DataFrame({"v": values}))


@pytest.mark.parametrize("adjusted, outliers", [(False, [False, False, False, True, True]), (True, [False] * 5)])
def test_a_column_without_spread(adjusted, outliers):
    frame = pd.DataFrame({"v": [5.0, 5.0, 5.0, 4.0, 6.0], "w": [1.0, 2, 3, 4, 5]})
    # Quartiles of v are both 5: plain fences are 5 and 5; the adjusted ones are NaN.
    tametails.remove_outliers(frame, ["v"], IQR_adjusted=adjusted)
    assert frame["v"].isna().tolist() == outliers


@pytest.mark.parametrize("replace", [True, False])
def test_nullable_columns_count_as_numeric_and_their_missing_values_are_kept(replace):
    frame = pd.DataFrame({"v": pd.array(ONE_TO_NINE_AND_100 + [None], dtype="Int64"), "w": range(11)})
    tametails.remove_outliers(frame, ["v"], replace_with_nan=replace)
    if replace:
        assert frame["v"].dtype == "Int64" and frame["v"].isna().tolist() == [False] * 9 + [True, True]
    else:
        assert frame["w"].tolist() == list(range(9)) + [10] and frame["v"].dtype == "Int64"


@pytest.mark.parametrize("columns", [["u8", "text"], ["absent"], []])
def test_no_numeric_column_selected(mixed, columns):
    before = mixed.copy()
    with pytest.raises(ValueError, match=r"^Numerical columns names are missing\.$"):
        tametails.remove_outliers(mixed, columns)
    pd.testing.assert_frame_equal(mixed, before)


def test_only_data_frames_are_accepted():
    with pytest.raises(TypeError, match=r"^Data type <class 'numpy.ndarray'> is not supported. Use Pandas DataFrame.$"):
        tametails.remove_outliers(np.zeros((3, 2)), [0])


def test_row_removal_keeps_rows_that_share_a_label_with_an_outlier():
    frame = pd.DataFrame({"v": ONE_TO_NINE_AND_100}, index=["a", "b"] * 5)
    frame.index.name = "key"
    tametails.remove_outliers(frame, ["v"], replace_with_nan=False)
    assert frame["v"].tolist() == list(range(1, 10))
    assert frame.index.tolist() == ["a", "b"] * 4 + ["a"] and frame.index.name == "key"


def test_series_give_scalars_and_frames_give_series():
    column = pd.Series(ONE_TO_NINE_AND_100)
    low, high = tametails.calculate_boundaries(column)
    assert np.isscalar(low) and np.isscalar(high)
    low, high = tametails.calculate_boundaries(pd.DataFrame({"v": column, "w": column * 2}))
    assert low.index.tolist() == ["v", "w"] and high["w"] == pytest.approx(29.0)


def test_pandas_errors_pass_unchanged():
    with pytest.raises(ValueError, match="percentiles should all be in the interval"):
        tametails.calculate_IQR(pd.Series([1.0, 2.0]), upper_q=1.5)
