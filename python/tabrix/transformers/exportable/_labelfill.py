"""Support module: LabelFill, the categorical imputer."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.impute import SimpleImputer


class LabelFill(BaseEstimator, TransformerMixin):
    """Fills the missing values of categorical columns, texts or numbers, with
    a fitted `SimpleImputer` (most frequent value by default); with
    `activate_flag` false the input passes through."""

    def __init__(self, missing_values=np.nan, strategy="most_frequent", fill_value=None, activate_flag=True):
        self.missing_values = missing_values
        self.strategy = strategy
        self.fill_value = fill_value
        self.activate_flag = activate_flag

    def fit(self, X, y=None):
        self.imputer = SimpleImputer(
            missing_values=self.missing_values, strategy=self.strategy, fill_value=self.fill_value
        ).fit(np.asarray(X))
        self.n_features_in_ = self.imputer.n_features_in_
        return self

    def transform(self, X):
        if not self.activate_flag:
            return X
        return self.imputer.transform(np.asarray(X))
