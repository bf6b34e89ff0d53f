import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.decomposition import PCA

from tabrix.corvane.transforms.fexcore import TransformBase, WholeMap


@pytest.fixture
def data():
    rs = np.random.RandomState(0)
    X = rs.rand(60, 4)
    return X, ["a", "b", "c", "d"], [X.dtype] * 4


class Seen:
    """Records what fit and transform receive; answers a fixed block."""

    def __init__(self, block=None):
        self.block = block
        self.fit_dtypes = []

    def fit(self, X):
        self.fit_dtypes.append(X.dtype)
        return None

    def transform(self, X):
        self.transform_dtype = X.dtype
        return X if self.block is None else self.block


def test_pca_road(data):
    X, names, dtypes = data
    t = TransformBase.GetTransformObj("pca")
    out = t.fit(X, None, names, dtypes).transform(X)
    expected = PCA().fit(X).transform(X)
    assert out.shape == (60, 8)
    np.testing.assert_array_equal(out[:, :4], X)
    np.testing.assert_allclose(out[:, 4:], expected)
    assert t.new_column_names_ == ["pca_0", "pca_1", "pca_2", "pca_3"]
    assert t.new_column_as_json_objects_[1] == {"featureName": "pca_1", "type": "feature"}
    assert t.new_column_dtypes_ == [np.dtype("float64")] * 4
    assert t.cands == [(0, 1, 2, 3)]
    assert not hasattr(t.tans_class, "components_") and hasattr(t.trans_class_obj_, "components_")
    np.testing.assert_allclose(t.transform(X, return_new_cols_only=True), expected)


def test_name_none_takes_the_type_name(data):
    X, names, dtypes = data
    by_object = WholeMap(PCA(n_components=2), None).fit(X, None, names, dtypes)
    by_object.transform(X)
    assert by_object.new_column_names_ == ["PCA_0", "PCA_1"] and by_object.uid.startswith("WholeMap-None_")
    by_class = WholeMap(Seen, None).fit(X, None, names, dtypes)
    by_class.transform(X)
    assert by_class.new_column_names_[0] == "type_0"
    assert type(by_class.trans_class_obj_) is Seen
    assert WholeMap(PCA, None).name == "ABCMeta"  # the metaclass, whatever it is


def test_taken_names_get_a_suffix(data):
    X, _, dtypes = data
    t = WholeMap(PCA(n_components=2), "pca").fit(X, None, ["pca_0", "b", "c", "d"], dtypes)
    t.transform(X)
    assert t.new_column_names_[0].startswith("pca_0-") and t.new_column_names_[1] == "pca_1"


@pytest.mark.filterwarnings("error")
def test_overflowing_products_fit_on_float64():
    X = np.full((5, 2), 1e20, dtype=np.float32)
    est = Seen()
    t = WholeMap(est, "s").fit(X, None, ["a", "b"], [X.dtype] * 2)
    assert t.trans_class_obj_.fit_dtypes == [np.float64] and est.fit_dtypes == []
    t.transform(X)
    assert t.trans_class_obj_.transform_dtype == np.float32
    small = np.ones((5, 2), dtype=np.float32)
    assert WholeMap(Seen(), "s").fit(small, None, ["a", "b"], [small.dtype] * 2).trans_class_obj_.fit_dtypes == [
        np.float32
    ]


def test_outputs_are_cleaned_and_the_input_is_left_alone():
    X = np.array([[1.0, np.nan], [np.inf, 2.0], [3.0, -np.inf]])
    kept = X.copy()
    t = WholeMap(Seen(), "s").fit(np.ones((3, 2)), None, ["a", "b"], [X.dtype] * 2)
    out = t.transform(X)
    np.testing.assert_array_equal(X, kept)  # a view of the input is copied before cleaning
    np.testing.assert_array_equal(out[:, 2:], np.nan_to_num(kept, nan=0.0, posinf=0.0, neginf=0.0))


def test_zero_output_columns(data):
    X, names, dtypes = data
    t = WholeMap(Seen(block=np.empty((60, 0))), "s").fit(X, None, names, dtypes)
    out = t.transform(X)
    assert out.shape == X.shape and out is not X
    assert t.new_column_names_ == t.new_column_dtypes_ == t.new_column_as_json_objects_ == []


def test_graph_and_apply_all_do_not_matter(data):
    X, names, dtypes = data
    a = WholeMap(PCA(n_components=2), "p").fit(X, None, names, dtypes).transform(X)
    b = WholeMap(PCA(n_components=2), "p", tgraph=object(), apply_all=False).fit(X, None, names, dtypes).transform(X)
    np.testing.assert_array_equal(a, b)


def test_candidates_and_descriptor(data):
    X, names, dtypes = data
    t = WholeMap(PCA, "p")
    assert t.get_candidates(X, None, None) == [(0, 1, 2, 3)]
    space = t.get_candidates_space_descriptor(X, None, None)
    assert space.get_size() == 1 and space.get_candidate(0) == (0, 1, 2, 3)


def test_fitted_object_pickles_and_clones(data):
    X, names, dtypes = data
    t = TransformBase.GetTransformObj("featureagglomeration").fit(X, None, names, dtypes)
    expected = t.transform(X)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(t)).transform(X), expected)
    fresh = clone(t)
    assert not hasattr(fresh, "trans_class_obj_") and fresh.tans_class is not t.tans_class
    np.testing.assert_array_equal(fresh.fit(X, None).transform(X), expected)
