import logging
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.decomposition import PCA

from tabrix.corvane.transforms.fexcore import Sieve


class Ratios:
    """An analyzer with given explained-variance ratios; component i is column i times (i + 1)."""

    def __init__(self, ratios):
        self.explained_variance_ratio_ = np.array(ratios)
        self.n_components_ = len(ratios)
        self.fitted_on = None

    def fit(self, X):
        self.fitted_on = X.copy()
        return self

    def transform(self, X):
        return np.column_stack([X[:, 0] * (i + 1) for i in range(self.n_components_)])


class NoRatios:
    def fit(self, X):
        self.fitted = True

    def transform(self, X):
        return X[:, ::-1] * 10


@pytest.fixture
def X():
    return np.random.RandomState(0).rand(30, 5)


@pytest.mark.parametrize(
    "ratios, chosen",
    [
        ([0.5, 0.4, 0.1], [0, 1]),
        ([0.95, 0.03, 0.02], [0]),
        ([0.5, 0.3, 0.15, 0.05], [0, 1, 2]),
        ([0.2, 0.2, 0.2], [0, 1, 2]),
        (np.array([0.5, 0.4, 0.1], dtype=np.float32), [0, 1]),
    ],
)
def test_ninety_percent_rule(ratios, chosen, X):
    s = Sieve([0.0] * 5, analyzer=Ratios(ratios))
    out = s.fit(X).transform(X)
    assert s.num_of_additional_columns == len(chosen)
    np.testing.assert_allclose(out, np.column_stack([X[:, 0] * (i + 1) for i in chosen]))


def test_significant_and_protected_columns(X):
    analyzer = Ratios([0.95, 0.05])
    s = Sieve([0.2, 0.0, 0.7, -1.0, np.nan], protected_cols=[3], analyzer=analyzer)
    out = s.fit(X, y=np.ones(30)).transform(X)
    assert s.significant_columns == [0, 2, 3] and s.nonsignificant_columns == [1, 4]
    np.testing.assert_array_equal(analyzer.fitted_on, X[:, [1, 4]])
    np.testing.assert_array_equal(out[:, :3], X[:, [0, 2, 3]])
    np.testing.assert_array_equal(out[:, 3], X[:, 1])
    assert s.protected_cols_transformed_ == {3: 2} and s.num_of_additional_columns == 1


def test_analyzer_without_ratios_adds_its_first_column(X):
    s = Sieve([1, 0, 0, 1, 0], analyzer=NoRatios())
    out = s.fit(X).transform(X)
    assert out.shape == (30, 3) and s.num_of_additional_columns == 1
    np.testing.assert_array_equal(out[:, 2], X[:, 4] * 10)


def test_default_pca(X):
    s = Sieve([0.0] * 5)
    assert type(s.analyzer) is PCA and s.protected_cols == []
    assert s.get_params() == {"significance": [0.0] * 5, "protected_cols": [], "analyzer": s.analyzer}
    out = s.fit(X).transform(X)
    pca = PCA().fit(X)
    keep = int(np.searchsorted(np.cumsum(pca.explained_variance_ratio_), 0.9)) + 1
    np.testing.assert_allclose(np.abs(out), np.abs(pca.transform(X)[:, :keep]), atol=1e-9)
    assert s.protected_cols_transformed_ == {}


def test_all_significant_skips_the_analyzer(X):
    analyzer = Ratios([1.0])
    s = Sieve([1.0] * 5, analyzer=analyzer)
    out = s.fit(X).transform(X)
    assert analyzer.fitted_on is None
    np.testing.assert_array_equal(out, X)
    assert s.nonsignificant_columns == [] and s.num_of_additional_columns == 0


def test_errors_are_logged_and_raised(X, caplog):
    caplog.set_level(logging.ERROR, logger="tabrix")
    s = Sieve([1.0] * 5)
    with pytest.raises(Exception, match="Missing column indices - transformer needs to be fitted before transformation."):
        s.transform(X)
    message = "Insufficient parameter type X (required: <class 'numpy.ndarray'>)."
    for call in (s.fit, s.transform):
        with pytest.raises(TypeError) as info:
            call(X.tolist())
        assert str(info.value) == message
    assert s.significant_columns is None
    assert [r.getMessage() for r in caplog.records][-2:] == [message, message]
    with pytest.raises(IndexError):
        Sieve([1.0, 0.0]).fit(X)


def test_fitted_object_pickles_and_clones(X):
    s = Sieve([0.5, 0.0, 0.0, 0.5, 0.0], protected_cols=[1]).fit(X)
    expected = s.transform(X)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(s)).transform(X), expected)
    fresh = clone(s)
    assert fresh.significant_columns is None and fresh.analyzer is not s.analyzer
    np.testing.assert_allclose(fresh.fit(X).transform(X), expected)
