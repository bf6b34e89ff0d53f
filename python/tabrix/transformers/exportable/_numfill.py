"""Support module: NumFill, the numeric imputer."""
import numbers

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.impute import SimpleImputer


class NumFill(BaseEstimator, TransformerMixin):
    """Fills the missing values of numeric columns with a fitted `SimpleImputer`.

    Every column keeps its place, also one that was empty in fitting.
    `bad_columns` lists the columns for which the imputer has no value (its
    statistic is NaN, as with the "constant" strategy and a NaN `fill_value`);
    with the "constant" strategy what stays NaN there becomes 0. The output is
    float64; with `activate_flag` false the input passes through.
    """

    def __init__(self, strategy="mean", fill_value=None, missing_values=np.nan, activate_flag=True):
        self.strategy = strategy
        self.fill_value = fill_value
        self.missing_values = missing_values
        self.activate_flag = activate_flag

    def fit(self, X, y=None):
        # The imputer sees float64 data only, and its exported form takes a
        # float marker only: an integer marker is given to it as that float.
        missing = self.missing_values
        if isinstance(missing, numbers.Integral):
            missing = float(missing)
        self.imputer = SimpleImputer(
            missing_values=missing, strategy=self.strategy, fill_value=self.fill_value,
            keep_empty_features=True,
        ).fit(np.asarray(X, dtype=np.float64))
        self.bad_columns = [j for j, value in enumerate(self.imputer.statistics_) if np.isnan(value)]
        self.n_features_in_ = self.imputer.n_features_in_
        return self

    def transform(self, X):
        if not self.activate_flag:
            return X
        Y = self.imputer.transform(np.asarray(X, dtype=np.float64))
        if self.strategy == "constant" and self.bad_columns:
            Y = np.where(np.isnan(Y), 0.0, Y)
        return np.asarray(Y, dtype=np.float64)
