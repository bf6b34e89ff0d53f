"""Test stand-in for the tree-ensemble library vorlex; not shipped with tabrix.

Two small boosted estimators. Each boosting round fits one clone of a
scikit-learn regressor (a depth-3 tree unless told otherwise) per class
column to the residual of the current margin, so a fitted model is

    margin = base_score_ + learning_rate * sum of the sub-ensembles' outputs

with sub-ensemble k feeding class column k mod n_classes_ (a single column
for two classes and for regression). Given a `base_ensemble`, the bundle fits
that estimator instead and defers to it.
"""
import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone
from sklearn.tree import DecisionTreeRegressor
from sklearn.utils.validation import check_is_fitted, validate_data

__all__ = ["GroveBundleClassifier", "GroveBundleRegressor"]


class _GroveBundle(BaseEstimator):
    def __init__(self, n_estimators=10, learning_rate=0.1, estimator=None, base_ensemble=None):
        self.n_estimators = n_estimators
        self.learning_rate = learning_rate
        self.estimator = estimator
        self.base_ensemble = base_ensemble

    def _new_sub_ensemble(self):
        if self.estimator is None:
            return DecisionTreeRegressor(max_depth=3, random_state=0)
        return clone(self.estimator)

    def _fit_base_ensemble(self, X, y):
        """Fits `base_ensemble` in place of the rounds; returns whether there is one."""
        if self.base_ensemble is None:
            return False
        self.base_ensemble_fitted_ = clone(self.base_ensemble).fit(X, y)
        self.ensembles_ = []
        return True

    def _boost(self, X, target, margin, link):
        """Fits the rounds; `target` and `margin` are [N, columns] arrays."""
        self.base_ensemble_fitted_ = None
        self.ensembles_ = []
        for _ in range(self.n_estimators):
            residual = target - link(margin)
            for column in range(margin.shape[1]):
                sub = self._new_sub_ensemble().fit(X, residual[:, column])
                self.ensembles_.append(sub)
                margin[:, column] += self.learning_rate * sub.predict(X)

    def _margin(self, X, n_columns):
        X = validate_data(self, X, reset=False)
        margin = np.empty((X.shape[0], n_columns))
        margin[:] = self.base_score_
        for k, sub in enumerate(self.ensembles_):
            margin[:, k % n_columns] += self.learning_rate * sub.predict(X)
        return margin

    def _defers(self):
        check_is_fitted(self)
        return bool(self.base_ensemble_fitted_)


def _sigmoid(margin):
    return 1.0 / (1.0 + np.exp(-margin))


def _softmax(margin):
    e = np.exp(margin - margin.max(axis=1, keepdims=True))
    return e / e.sum(axis=1, keepdims=True)


class GroveBundleClassifier(ClassifierMixin, _GroveBundle):
    def fit(self, X, y):
        X, y = validate_data(self, X, y)
        self.classes_, codes = np.unique(y, return_inverse=True)
        self.n_classes_ = len(self.classes_)
        if self.n_classes_ < 2:
            raise ValueError("GroveBundleClassifier needs at least two classes in y.")
        if self._fit_base_ensemble(X, y):
            return self
        prior = np.bincount(codes, minlength=self.n_classes_) / len(codes)
        if self.n_classes_ > 2:
            self.base_score_ = np.log(prior)
            target = np.eye(self.n_classes_)[codes]
            link = _softmax
        else:
            self.base_score_ = float(np.log(prior[1] / prior[0]))
            target = codes[:, None].astype(float)
            link = _sigmoid
        self._boost(X, target, np.tile(np.ravel(self.base_score_), (len(codes), 1)), link)
        return self

    def decision_function(self, X):
        """The margin: [N, n_classes_] for more than two classes, else [N]."""
        margin = self._margin(X, self.n_classes_ if self.n_classes_ > 2 else 1)
        return margin if self.n_classes_ > 2 else margin[:, 0]

    def predict_proba(self, X):
        if self._defers():
            return self.base_ensemble_fitted_.predict_proba(X)
        margin = self.decision_function(X)
        if self.n_classes_ > 2:
            return _softmax(margin)
        positive = _sigmoid(margin)
        return np.column_stack([1.0 - positive, positive])

    def predict(self, X):
        if self._defers():
            return self.base_ensemble_fitted_.predict(X)
        margin = self.decision_function(X)
        index = margin.argmax(axis=1) if self.n_classes_ > 2 else (margin > 0).astype(np.int64)
        return self.classes_[index]


class GroveBundleRegressor(RegressorMixin, _GroveBundle):
    def fit(self, X, y):
        X, y = validate_data(self, X, y, y_numeric=True)
        if self._fit_base_ensemble(X, y):
            return self
        self.base_score_ = float(np.mean(y))
        self._boost(X, y[:, None].astype(float), np.full((len(y), 1), self.base_score_), lambda m: m)
        return self

    def predict(self, X):
        if self._defers():
            return self.base_ensemble_fitted_.predict(X)
        return self._margin(X, 1)[:, 0]
