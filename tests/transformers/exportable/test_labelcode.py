import importlib
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder

from tabrix.transformers.exportable import LabelCode

labelcode = importlib.import_module("tabrix.transformers.exportable.labelcode")

pytestmark = pytest.mark.filterwarnings("ignore:'force_all_finite' was renamed:FutureWarning")

TRAIN = np.array([["a", "x"], ["b", "y"], ["a", "y"]], dtype=object)
UNSEEN = np.array([["c", "x"], ["a", "y"]], dtype=object)


def fitted(encoding="onehot", dtype=np.float64, **kwargs):
    return LabelCode(encoding, "auto", dtype, "error", **kwargs).fit(TRAIN)


@pytest.fixture(autouse=True)
def quiet(log):
    log("labelcode")


@pytest.fixture
def versions(monkeypatch):
    def set_versions(*parts):
        monkeypatch.setattr(labelcode, "sklearn_version_list", list(parts))

    return set_versions


def test_constructor_stores_parameters_and_builds_the_encoder():
    t = LabelCode("onehot", [["a", "b"]], np.float32, "ignore")
    assert list(vars(t)) == [
        "encoding", "categories", "dtype", "handle_unknown", "sklearn_version_family", "activate_flag", "encoder"]
    assert t.sklearn_version_family == labelcode.global_sklearn_version_family
    assert t.encoder.get_params() == OneHotEncoder(
        categories=[["a", "b"]], sparse_output=True, dtype=np.float32, handle_unknown="ignore").get_params()


@pytest.mark.parametrize("encoding", ["ordinal", "Ordinal", "one-hot", "ONEHOT", None])
def test_any_other_encoding_is_the_ordinal_encoder_without_handle_unknown(encoding):
    t = LabelCode(encoding, "auto", np.float32, "ignore")
    assert type(t.encoder) is OrdinalEncoder and t.encoder.handle_unknown == "error"
    np.testing.assert_array_equal(t.fit(TRAIN).transform(TRAIN), [[0, 0], [1, 1], [0, 1]])


def test_onehot_is_sparse_and_onehot_dense_the_same_values():
    sparse, dense = fitted("onehot").transform(TRAIN), fitted("onehot-dense").transform(TRAIN)
    assert sp.issparse(sparse) and isinstance(dense, np.ndarray)
    np.testing.assert_array_equal(sparse.toarray(), dense)
    assert [c.tolist() for c in fitted().categories_found] == [["a", "b"], ["x", "y"]]


def test_switched_off_it_fits_nothing_and_passes_through(log):
    recorder = log("labelcode")
    t = LabelCode("onehot", "auto", np.float64, "error", activate_flag=False)
    encoder = t.encoder
    t.fit(TRAIN)
    assert t.encoder is encoder and not hasattr(t, "categories_found") and not hasattr(encoder, "categories_")
    assert t.transform(UNSEEN) is UNSEEN
    assert recorder.messages[0] == "LabelCode: Starting fit(3x2)"


@pytest.mark.parametrize("parts", [("1", "7", "2"), ("0", "24")])
def test_unknown_categories_are_warned_and_ignored(versions, parts):
    versions(*parts)
    t = fitted()
    with pytest.warns(Warning) as caught:
        Y = t.transform(UNSEEN)
    assert [(w.category, str(w.message)) for w in caught if w.category is not FutureWarning] == [
        (Warning, "Found unknown categories  in column 0 during transform")]
    expected = OneHotEncoder(handle_unknown="ignore", dtype=np.float64).fit(TRAIN).transform(UNSEEN)
    np.testing.assert_array_equal(Y.toarray(), expected.toarray())
    assert t.encoder.handle_unknown == "error" and t.handle_unknown == "error"


@pytest.mark.parametrize("parts", [("0", "23"), ("2", "0"), ("3",)])
def test_other_versions_raise_the_encoders_error(versions, parts):
    versions(*parts)
    with warnings.catch_warnings():
        warnings.simplefilter("error", Warning)
        warnings.filterwarnings("ignore", "'force_all_finite'", FutureWarning)
        with pytest.raises(ValueError, match=r"^Found unknown categories \['c'\] in column 0"):
            fitted().transform(UNSEEN)


def test_a_minor_version_that_is_not_a_number_fails_in_the_handling(versions):
    versions("0", "x")
    with pytest.raises(ValueError, match="invalid literal for int") as caught:
        fitted().transform(UNSEEN)
    assert str(caught.value.__context__).startswith("Found unknown categories")


class Refusing:
    """An encoder whose transform fails with a given text."""

    def __init__(self, text):
        self.text, self.handle_unknown = text, "error"

    def transform(self, X):
        raise ValueError(self.text)


@pytest.mark.parametrize(
    "text, error",
    [
        ("Error: Found unknown categories ['c'] in column 0", ValueError),  # a prefix test, not a search
        ("Found unknown categories c in column 0", IndexError),  # no "[": no warning text
        ("Found unknown categories [c in column 0", IndexError),  # no "]" after it
    ],
)
def test_error_texts_that_give_no_retry(versions, text, error):
    versions("1", "7")
    t = fitted()
    t.encoder = Refusing(text)
    with pytest.raises(error) as caught:
        t.transform(UNSEEN)
    if error is ValueError:
        assert caught.value.args == (text,)
    else:
        assert isinstance(caught.value.__context__, ValueError)


def test_transform_before_fit_raises_the_not_fitted_error():
    with pytest.raises(NotFittedError):
        LabelCode("onehot", "auto", np.float64, "error").transform(TRAIN)


def test_a_failing_retry_restores_the_encoders_setting(versions):
    versions("1", "7")
    t = fitted()

    class FailsOnIgnore(Refusing):
        def transform(self, X):
            raise ValueError("Found unknown categories ['c'] in column 0" if self.handle_unknown == "error" else "no")

    t.encoder = FailsOnIgnore("")
    with pytest.warns(Warning), pytest.raises(ValueError, match="^no$"):
        t.transform(UNSEEN)
    assert t.encoder.handle_unknown == "error"


def test_ordinal_unseen_categories_get_a_code_no_category_has(versions):
    versions("1", "7")
    t = fitted("ordinal")
    with pytest.warns(Warning, match="^Found unknown categories  in column 0 during transform$"):
        Y = t.transform(UNSEEN)
    np.testing.assert_array_equal(Y, [[np.nan, 0], [0, 1]])
    assert (t.encoder.handle_unknown, t.encoder.unknown_value) == ("error", None)


def test_ordinal_unseen_categories_with_an_integer_dtype_keep_the_error(versions):
    versions("1", "7")
    with warnings.catch_warnings():
        warnings.simplefilter("error", Warning)
        warnings.filterwarnings("ignore", "'force_all_finite'", FutureWarning)
        with pytest.raises(ValueError, match=r"^Found unknown categories \['c'\]"):
            fitted("ordinal", dtype=np.int64).transform(UNSEEN)


def test_set_params_reaches_the_encoder_at_the_next_fit():
    t = fitted("onehot")
    t.set_params(encoding="onehot-dense", categories=[["a", "b", "z"], ["x", "y"]])
    assert t.encoder.sparse_output  # not before fit
    t.fit(TRAIN)
    assert not t.encoder.sparse_output and t.transform(TRAIN).shape == (3, 5)
    t.set_params(encoding="ordinal", dtype=np.int32)
    assert t.fit(TRAIN).transform(TRAIN).dtype == np.int32
