"""The text operator always hands the text transformer both of its lists."""
import numpy as np
import pandas as pd
import pytest

from tabrix.pema import termweight as module
from tabrix.transformers.wordmill import TermWeight

WORDS = ["red", "green", "blue", "dark", "light", "sky", "grass", "sea"]


@pytest.fixture(scope="module")
def notes():
    rng = np.random.default_rng(4)
    texts = [" ".join(rng.choice(WORDS, size=5)) for _ in range(30)]
    return np.array([[i, float(i) / 2, text] for i, text in enumerate(texts)], dtype=object)


@pytest.mark.parametrize(
    "given, expected",
    [
        ({}, {"column_headers_list": [], "text_processing_options": []}),
        ({"column_headers_list": None, "text_processing_options": None},
         {"column_headers_list": [], "text_processing_options": []}),
        ({"column_headers_list": ["a"], "text_processing_options": {}},
         {"column_headers_list": ["a"], "text_processing_options": {}}),
        ({"text_processing_options": {"output_dim": 2}, "min_count": 1},
         {"column_headers_list": [], "text_processing_options": {"output_dim": 2}, "min_count": 1}),
    ],
    ids=["missing", "none", "given", "other-keywords"],
)
def test_missing_or_none_lists_become_new_empty_lists(given, expected, spy):
    spy("tabrix.transformers.wordmill", "TermWeight")
    mapping = dict(given)
    first = module._TermWeightImpl(**mapping)._wrapped_model.hyperparams
    second = module._TermWeightImpl(**mapping)._wrapped_model.hyperparams
    assert first == second == expected
    assert mapping == given
    for name in ("column_headers_list", "text_processing_options"):
        if given.get(name) is None:
            assert first[name] is not second[name]
        else:
            assert first[name] is given[name]


def test_default_construction_keeps_the_transformers_own_min_count():
    model = module._TermWeightImpl()._wrapped_model
    assert type(model) is TermWeight and model.min_count == 3 and model.output_dim == 30


def test_frames_reach_the_transformer_unchanged(spy):
    wrapped = spy("tabrix.transformers.wordmill", "TermWeight")
    impl = module._TermWeightImpl()
    frame = pd.DataFrame({"note": ["a b", "c d"]})
    assert impl.fit(frame) is impl
    assert impl.transform(frame) is wrapped.result
    model = impl._wrapped_model
    assert model.fit_calls[0][0][0] is frame and model.fit_calls[0][0][1] is None
    assert model.transform_calls[0][0][0] is frame


def test_operator_on_text_gives_what_the_transformer_gives(notes):
    names = ["id", "half", "note"]
    settings = {"column_headers_list": names, "text_processing_options": {"output_dim": 2}, "drop_columns": True}
    trained = module.TermWeight(**settings).fit(notes)
    out = trained.transform(notes)
    direct = TermWeight(**{**settings, "column_headers_list": list(names)}).fit(notes)
    expected = direct.transform(notes)
    assert out.shape == expected.shape == (30, 4)
    np.testing.assert_allclose(out.astype(float), expected.astype(float))
    assert list(trained.impl._wrapped_model.text_columns) == [2]
