"""The text chain: cleaning functions, text detection, TF-IDF feature generators and the text transformer."""
import datetime
import decimal
import logging
import pickle
import statistics

import numpy as np
import pytest
from sklearn.base import clone

from tabrix.transformers import wordmill

from . import plain_wordmill as plain

# The date detector tries text columns with pandas' date parser, which warns on free text.
pytestmark = pytest.mark.filterwarnings("ignore:Could not infer format")


def tricky_column(n, seed=0):
    """Objects of every kind a raw text column meets, in random order."""
    kinds = [
        "plain words", "héllo wörld", "nan", "x\x00", "tab\there", "  padded  ", "", "日本語 テキスト",
        float("nan"), 1.5, -0.0, 1e16, None, 7, True, np.float64(2.5), np.int64(-3), np.str_("np text"),
        b"bytes", datetime.date(2020, 1, 2), decimal.Decimal("1.10"), np.datetime64("NaT"), complex(1, 2),
    ]
    rng = np.random.default_rng(seed)
    column = np.empty(n, dtype=object)
    column[:] = [kinds[i] for i in rng.integers(0, len(kinds), n)]
    return column


def term_weight_frame(n_terms=50, rows=60):
    """Columns id, review, score; every term of the review column is in at least three rows."""
    words = [f"term{i:02d}" for i in range(n_terms)]
    reviews = [" ".join(words[(3 * r + k) % n_terms] for k in range(3)) for r in range(rows)]
    X = np.empty((rows, 3), dtype=object)
    X[:, 0] = np.arange(rows)
    X[:, 1] = reviews
    X[:, 2] = np.linspace(0.0, 1.0, rows)
    return X


def sentence_frame(rows=120):
    """Column 0 ids, column 1 sentences (with non-ASCII letters and some NaN), column 2 a category."""
    rng = np.random.default_rng(1)
    vocab = ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "café", "naïve", "señor", "über",
             "river", "stone", "light", "green"]
    X = np.empty((rows, 3), dtype=object)
    X[:, 0] = np.arange(rows)
    X[:, 1] = [" ".join(rng.choice(vocab, 5)) for _ in range(rows)]
    X[::17, 1] = np.nan
    X[:, 2] = np.where(np.arange(rows) % 2, "red", "blue")
    return X


# --------------------------------------------------------------------------- module functions


def test_custom_unique_counts_in_value_order_and_sorts_its_argument():
    aux = np.array([3, 1, 3, 2])
    np.testing.assert_array_equal(wordmill.custom_unique(aux), [1, 1, 2])
    np.testing.assert_array_equal(aux, [1, 2, 3, 3])
    assert wordmill.custom_unique(np.array([], dtype=object)).size == 0


def test_batch_bounds():
    column = np.zeros(25000)
    assert wordmill._compute_num_batches(column, 10000) == 3
    assert [wordmill._compute_end_index(column, i, 3, 10000) for i in range(3)] == [10000, 20000, 25000]
    assert wordmill._compute_num_batches(np.zeros(0), 10000) == 0


@pytest.mark.parametrize(
    "text, expected",
    [("crème brûlée", "crme brle"), ("plain ASCII, 123!", "plain ASCII, 123!"), ("日本", ""),
     (np.str_("añb"), "ab")],
)
def test_replace_unicode_drops_every_character_outside_ascii(text, expected):
    result = wordmill.replace_unicode(text)
    assert result == expected and type(result) is str


@pytest.mark.parametrize("n", [9999, 10000, 25001])
def test_replace_nan_matches_numpy_and_leaves_its_argument_alone(n):
    column = tricky_column(n)
    before = column.copy()
    result = wordmill.replace_nan(column)
    expected = plain.replace_nan(before.copy())
    assert result.dtype == object and result is not column
    assert list(result) == list(expected)
    assert all(type(v) is str for v in result)
    assert "nan" not in set(result) and "" in set(result)
    # the caller's array, also from 10,000 rows on
    assert all(a is b for a, b in zip(column, before))


@pytest.mark.parametrize(
    "column",
    [np.array([1.5, np.nan, 2.0]), np.array(["nan", "a", "nan"]), np.array([[1, None], ["nan", 2]], dtype=object)],
    ids=["float", "str", "2-D"],
)
def test_replace_nan_of_other_arrays_follows_numpy(column):
    assert plain.replace_nan(column.copy()).tolist() == wordmill.replace_nan(column).tolist()


def test_replace_nan_refuses_a_sequence_like_numpy():
    column = np.empty(2, dtype=object)
    column[:] = [[1, 2], "a"]
    with pytest.raises(ValueError, match="sequence"):
        wordmill.replace_nan(column)


# --------------------------------------------------------------------------- word counts


@pytest.mark.parametrize(
    "values, mean",
    [
        (["two words"], 2),
        (["  two words  "], 2),
        (["two  words"], 3),
        ([""], 1),
        (["two\twords"], 1),
        (["\u3000two words\u2003"], 2),
        (["one", "two words"], 1.5),
        (["a b", None, float("nan"), "c d"], 2),
    ],
)
def test_word_counts(values, mean):
    column = np.empty(len(values), dtype=object)
    column[:] = values
    result = wordmill.SmallDataTextDetector().compute_num_words(column)
    assert result == mean and type(result) is type(mean)


def test_word_count_of_nothing_is_the_statistics_error():
    with pytest.raises(statistics.StatisticsError):
        wordmill.SmallDataTextDetector().compute_num_words(np.array([None, np.nan], dtype=object))


# --------------------------------------------------------------------------- text detection


def column_of(values):
    column = np.empty(len(values), dtype=object)
    column[:] = values
    return column


def few_words(i, words):
    return " ".join([f"w{i}"] * words)


@pytest.mark.parametrize(
    "values, verdict, count",
    [
        (["12", "3.5", "-1e-3", "7_000", " 4 ", "inf"] * 5, False, 0),
        (["12", "3.5", "-1e-3", None, " 4 ", "inf"] * 10, False, 1),  # a missing value: counted, then a category
        ([few_words(i % 10, 3) for i in range(100)], False, 3),  # 100 / 5 = 20 > 10 values
        ([few_words(i % 20, 3) for i in range(100)], True, 3),  # 20 values are no category
        ([f"w{i}" for i in range(100)], False, 1),  # unique single words
        ([f"w{i % 40}" for i in range(100)], True, 1),  # single words met 2.5 times on average
        ([few_words(i % 19, 3) for i in range(100)], False, 3),  # one value short of a fifth: a category
        ([f"w{i % 50}" for i in range(100)], True, 1),  # single words met exactly twice on average
        ([f"w{i % 51}" for i in range(100)], False, 1),  # one value more: met less than twice
    ],
)
def test_is_text(values, verdict, count):
    assert wordmill.SmallDataTextDetector()._is_text(column_of(values), return_counts=True) == (verdict, count)


@pytest.mark.parametrize("words, expected", [((2, 3), False), ((3, 4), True)])
def test_is_sentence_rounds_the_mean_word_count(words, expected):
    column = column_of([few_words(i % 20, words[i % 2]) for i in range(100)])  # means 2.5 and 3.5
    assert wordmill.SmallDataTextDetector()._is_sentence(column, 3) is expected


def mixed_frame(rows=3000):
    rng = np.random.default_rng(5)
    X = np.empty((rows, 5), dtype=object)
    X[:, 0] = tricky_column(rows, seed=2)
    X[:, 1] = [" ".join(rng.choice(["alpha", "béta", "gamma", "delta", "ω"], rng.integers(1, 6))) for _ in range(rows)]
    X[:, 2] = rng.normal(size=rows).astype(str)
    X[:, 3] = rng.choice(["a", "b", "c"], rows)
    X[:, 4] = [f"id{i}" for i in range(rows)]
    X[rng.random(rows) < 0.1, 1] = np.nan
    return X


def test_detection_is_the_plain_formulation_with_the_same_random_stream():
    X = mixed_frame()
    ours, reference = wordmill.SmallDataTextDetector(), plain.PlainTextDetector()
    for _ in range(2):  # the second call continues each stream
        np.testing.assert_array_equal(ours.detect_string_type(X), reference.detect_string_type(X))
    for j in range(X.shape[1]):
        assert ours._is_text(X[:, j], return_counts=True) == reference._is_text(X[:, j], return_counts=True)
    np.testing.assert_array_equal(ours.detect_sentence_type(X, 2), reference.detect_sentence_type(X, 2))
    assert ours.rng.bit_generator.state == reference.rng.bit_generator.state


def test_a_sample_larger_than_the_word_count_bound_counts_a_second_sample_of_it():
    rng = np.random.default_rng(3)
    column = column_of([" ".join(["w"] * k) + str(i) for i, k in enumerate(rng.integers(1, 9, 12000))])
    ours = wordmill.SmallDataTextDetector()._is_text(column, return_counts=True, max_sentences=12000)
    draws = np.random.default_rng(33)
    sample = column[draws.choice(12000, 12000, replace=False)]
    counted = sample[draws.choice(12000, 10000, replace=False)]
    assert ours == (True, statistics.mean(len(s.strip().split(" ")) for s in counted))


def test_an_overriding_compute_num_words_is_asked():
    class OneWord(wordmill.SmallDataTextDetector):
        def compute_num_words(self, column, max_sentences=10000):
            return 1

    column = column_of([few_words(i % 40, 3) for i in range(100)])  # 40 values met 2.5 times
    assert OneWord()._is_text(column, return_counts=True) == (True, 1)
    column = column_of([few_words(i, 3) for i in range(100)])  # unique values
    assert OneWord()._is_text(column, return_counts=True) == (False, 1)
    detector = wordmill.SmallDataTextDetector()
    detector.compute_num_words = lambda column: 1.5
    assert detector._is_text(column, return_counts=True) == (False, 1.5)


def test_two_fresh_detectors_agree_and_fit_keeps_the_text_columns():
    X = mixed_frame(500)
    first = wordmill.SmallDataTextDetector().fit(X)
    second = wordmill.SmallDataTextDetector().fit(X)
    np.testing.assert_array_equal(first.text_columns, second.text_columns)
    assert first.text_columns.dtype == np.arange(1).dtype
    assert first.get_params() == {}


def test_detect_string_type_edges():
    assert wordmill.SmallDataTextDetector().detect_string_type(np.empty((0, 3), dtype=object)).size == 0
    with pytest.raises(ValueError):
        wordmill.SmallDataTextDetector().detect_string_type(np.empty((5, 0), dtype=object))


def test_detect_sentence_type_skips_date_columns_without_drawing_for_them():
    X = sentence_frame()
    dated = X.copy()
    dated[:10, 1] = [f"2021-01-{d:02d}" for d in range(1, 11)]
    with_dates = wordmill.SmallDataTextDetector()
    np.testing.assert_array_equal(with_dates.detect_sentence_type(dated, 3), [])
    without = wordmill.SmallDataTextDetector()
    np.testing.assert_array_equal(without.detect_sentence_type(X, 3), [1])
    # columns 0 and 2 drew once each, the sentence column twice, the dated one never
    assert with_dates.rng.bit_generator.state != without.rng.bit_generator.state


# --------------------------------------------------------------------------- TermWeight


def fitted_term_weight(X, **params):
    return wordmill.TermWeight(column_headers_list=["id", "review", "score"], text_columns=[1], **params).fit(X)


def test_term_weight_appends_thirty_svd_columns_named_by_position():
    X = term_weight_frame()
    tw = fitted_term_weight(X)
    assert len(tw.tfidf_models[0].vocabulary_) == 50
    out = tw.transform(X)
    assert out.shape == (60, 33)
    np.testing.assert_array_equal(out[:, :3], X)
    assert tw.additional_columns == {"NewTextFeature_1_word2vec(review)": list(range(30))}
    assert tw.column_headers_list == ["id", "review", "score"] + [
        f"NewTextFeature_{i}_word2vec(review)_{i}" for i in range(30)
    ]
    again = tw.transform(X)
    np.testing.assert_array_equal(again, out)
    assert len(tw.column_headers_list) == 33


def test_term_weight_dropping_the_text_column_drops_its_header_too():
    X = term_weight_frame()
    tw = fitted_term_weight(X, drop_columns=True)
    out = tw.transform(X)
    assert out.shape == (60, 32)
    np.testing.assert_array_equal(out[:, :2], X[:, [0, 2]])
    assert tw.additional_columns == {"NewTextFeature_1_word2vec(review)": list(range(2, 32))}
    assert tw.column_headers_list == ["id", "score"] + [
        f"NewTextFeature_{i}_word2vec(review)_{i}" for i in range(2, 32)
    ]


@pytest.mark.parametrize(
    "headers, text_columns, kept",
    [(["id"], [1], ["id"]),  # a header list shorter than the array: "id" stays with its column
     ([], [1, 2], [""])],  # placeholder headers: the one of column 1 goes with it
)
def test_dropping_removes_only_the_headers_of_the_dropped_columns(headers, text_columns, kept):
    X = term_weight_frame()
    X[:, 2] = X[:, 1]
    tw = wordmill.TermWeight(column_headers_list=headers, text_columns=text_columns, output_dim=2,
                             drop_columns=True).fit(X)
    tw.transform(X)
    assert tw.column_headers_list[: len(kept)] == kept
    assert len(tw.column_headers_list) == len(kept) + 2 * len(text_columns)


@pytest.mark.parametrize("n_terms, reduced", [(30, False), (31, True)])
def test_svd_only_above_output_dim(n_terms, reduced):
    X = term_weight_frame(n_terms=n_terms)
    tw = fitted_term_weight(X)
    assert hasattr(tw.truncated_svd[0], "components_") is reduced
    block = tw.transform(X)[:, 3:]
    assert block.shape == (60, 30)
    if not reduced:
        np.testing.assert_allclose(block.astype(float), tw.tfidf_models[0].transform(X[:, 1]).toarray())


def test_empty_headers_with_two_text_columns():
    X = term_weight_frame()
    X[:, 2] = X[:, 1]
    tw = wordmill.TermWeight(text_columns=[1, 2], output_dim=2).fit(X)
    tw.transform(X)
    assert tw.column_headers_list == ["", ""] + [f"NewTextFeature_{i}_word2vec()_{i}" for i in range(4)]


@pytest.mark.parametrize("drop_columns", [False, True])
def test_no_text_column_appends_nothing(drop_columns):
    X = term_weight_frame()
    headers = ["id", "review", "score"]
    tw = wordmill.TermWeight(column_headers_list=headers, text_columns=[], drop_columns=drop_columns).fit(X)
    out = tw.transform(X)
    assert (out is X) is not drop_columns
    np.testing.assert_array_equal(out, X)
    assert tw.column_headers_list == headers and tw.column_headers_list is not headers


def test_a_column_of_numbers_becomes_one_float_column(caplog):
    X = term_weight_frame(rows=6)
    X[:, 1] = [str(v) for v in range(6)]  # single digits: no token, and all numbers
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        tw = fitted_term_weight(X)
    assert caplog.messages == ["Column containing only numbers, has been marked as text column"]
    assert tw.tfidf_models == [None]
    out = tw.transform(X)
    assert out.shape == (6, 4) and out[:, 3].tolist() == list(range(6))
    assert tw.column_headers_list[3:] == ["NewTextFeature_0_word2vec(review)_0"]


def test_tf_idf_failures():
    X = term_weight_frame(rows=2)
    with pytest.raises(ValueError, match="^ValueError occured while fitting tf-idf$") as failure:
        fitted_term_weight(X)  # fewer rows than min_count
    assert isinstance(failure.value.__cause__, ValueError)
    tw = wordmill.TermWeight(text_columns=[1])
    X = term_weight_frame(rows=6)
    X[:, 1] = list("abcdef")  # no token of two letters
    with pytest.raises(ValueError, match="empty vocabulary") as failure:
        tw.fit(X)
    assert "empty vocabulary" in str(failure.value.__context__)
    assert tw.tfidf_models[0].stop_words == []
    with pytest.raises(IndexError):
        wordmill.TermWeight(text_columns=[1]).generate_feature(0, X[:, 1])
    with pytest.raises(NotImplementedError, match="Please Implement this method"):
        wordmill.SmallDataWordGraph("x").generate_feature(0, X[:, 1])


def test_options_set_attributes():
    tw = wordmill.TermWeight(
        column_headers_list=["a"], text_processing_options={"svm_num_iter": 7, "column_headers_list": None}
    )
    assert tw.svd_num_iter == 7 and tw.output_dim == 30 and tw.column_headers_list == []
    tw = wordmill.TermWeight(output_dim=5, min_count=1, text_processing_options={"output_dim": 9, "min_count": 2})
    assert (tw.output_dim, tw.min_count) == (9, 1)
    assert not wordmill.TermWeight(text_columns=[]).columns_added_flag
    assert wordmill.TermWeight(text_processing_options={"text_columns": [0]}).columns_added_flag


def options_like_word_graph():
    return {"output_dim": 4, "text_columns": [1], "column_headers_list": ["id", "review", "score"],
            "drop_columns": False}


@pytest.mark.parametrize(
    "make",
    [lambda: wordmill.TermWeight(), lambda: wordmill.TermWeight(text_processing_options=options_like_word_graph())],
    ids=["defaults", "built-by-WordGraph"],
)
def test_term_weight_parameters_repr_and_clone(make):
    tw = make()
    params = tw.get_params()
    assert params["text_processing_options"] is tw.text_processing_options
    assert repr(tw).startswith("TermWeight(")
    twin = clone(tw)
    assert repr(twin) == repr(tw)
    X = term_weight_frame()
    if tw.text_columns is None:
        tw.text_columns = twin.text_columns = [1]
    np.testing.assert_array_equal(twin.fit(X).transform(X), tw.fit(X).transform(X))
    assert twin.column_headers_list == tw.column_headers_list
    restored = pickle.loads(pickle.dumps(tw))
    np.testing.assert_array_equal(restored.transform(X), tw.transform(X))


# --------------------------------------------------------------------------- WordGraph


def test_word_graph_appends_named_features_and_never_writes_the_callers_array():
    X = sentence_frame()
    before = X.copy()
    wg = wordmill.WordGraph({"tf_idf": {"output_dim": 3}}, column_headers_list=["id", "text", "colour"])
    wg.fit(X)
    out = wg.transform(X)
    assert_untouched(X, before)
    np.testing.assert_array_equal(wg.text_columns, [1])
    assert out.shape == (120, 6) and out.dtype == object
    np.testing.assert_array_equal(out[:, [0, 2]], X[:, [0, 2]])
    assert wg.column_headers_list == ["id", "text", "colour"] + [
        f"NewTextFeature_{i}_word2vec(text)_{i}" for i in range(3)
    ]
    # the generator learnt from the cleaned texts: no NaN text, nothing outside ASCII
    vocabulary = wg.transformer_objs[0].tfidf_models[0].vocabulary_
    assert "caf" in vocabulary and "nan" not in vocabulary and all(t.isascii() for t in vocabulary)
    assert out[1, 1] == replace_text(X[1, 1]) and out[0, 1] == ""  # row 0 holds NaN
    second = wg.transform(X)
    np.testing.assert_array_equal(second, out)
    assert len(wg.column_headers_list) == 6


def assert_untouched(X, before):
    """Every cell still holds the very object it held (NaN, non-ASCII texts and numbers included)."""
    assert X.dtype == before.dtype and all(a is b for a, b in zip(X.ravel(), before.ravel()))


def replace_text(value):
    return plain.replace_unicode(str(value))


def test_two_fresh_word_graphs_give_the_same_output():
    X = sentence_frame()
    outputs = [wordmill.WordGraph({"tf_idf": {"output_dim": 3}}).fit(X).transform(X) for _ in range(2)]
    np.testing.assert_array_equal(*outputs)


def test_fit_that_fails_leaves_the_callers_array_alone():
    X = sentence_frame()
    before = X.copy()
    with pytest.raises(AttributeError):
        wordmill.WordGraph(None, text_columns=[1]).fit(X)
    assert_untouched(X, before)
    with pytest.raises(TypeError, match="argument after \\*\\* must be a mapping, not NoneType"):
        wordmill.WordGraph({"tf_idf": None}, text_columns=[1]).fit(X)
    with pytest.raises(KeyError):
        wordmill.WordGraph({"bag": {}}, text_columns=[1]).fit(X)


@pytest.mark.parametrize(
    "drop_columns, to_delete, expected",
    [(True, [0], {0, 3, 5}), (True, None, {3, 5}), (1, [], set()), (False, [0], {0})],
)
def test_deletion_set(drop_columns, to_delete, expected):
    X = np.empty((120, 6), dtype=object)
    sentences = sentence_frame()[:, 1]
    X[:, :] = np.arange(120)[:, None]
    X[:, 3] = sentences
    X[:, 5] = sentences[::-1]
    names = list("abcdef")
    wg = wordmill.WordGraph({"tf_idf": {"output_dim": 2}}, column_headers_list=names, drop_columns=drop_columns,
                            columns_to_be_deleted=to_delete, text_columns=[3, 5]).fit(X)
    assert set(wg.columns_to_be_deleted) == expected and len(wg.columns_to_be_deleted) == len(expected)
    out = wg.transform(X)
    kept = [j for j in range(6) if j not in expected]
    assert out.shape == (120, len(kept) + 4)
    np.testing.assert_array_equal(out[:, [0]], X[:, kept[:1]])
    assert wg.column_headers_list[: len(kept)] == [names[j] for j in kept]
    assert len(wg.column_headers_list) == out.shape[1]


def test_two_options_give_two_generators_in_option_order():
    X = sentence_frame()
    wg = wordmill.WordGraph({"word2vec": {"output_dim": 2}, "tf_idf": {"output_dim": 3}}).fit(X)
    assert [g.output_dim for g in wg.transformer_objs] == [2, 3]
    assert all(type(g) is wordmill.TermWeight for g in wg.transformer_objs)
    assert wg.transform(X).shape == (120, 3 + 2 + 3)


def test_nothing_to_do():
    X = sentence_frame()
    wg = wordmill.WordGraph({"tf_idf": {}}, activate_flag=False).fit(X)
    assert wg.transform(X) is X and wg.is_first and wg.column_headers_list == []
    numbers = np.arange(120.0).reshape(40, 3).astype(object)
    wg = wordmill.WordGraph({"tf_idf": {}}).fit(numbers)
    assert wg.transformer_objs == [] and len(wg.text_columns) == 0 and wg.columns_to_be_deleted == []
    assert wg.transform(numbers) is numbers
    empty = wordmill.WordGraph({}, list("abc"), text_columns=[1], drop_columns=True).fit(X)
    out = empty.transform(X)
    assert out.shape == (120, 2) and empty.columns_added_flag and empty.column_headers_list == ["a", "c"]
    with pytest.raises(TypeError):
        wordmill.WordGraph({}).transform(X)


@pytest.mark.parametrize("rows", [3, 10001])
def test_replace_special_chars_is_the_vectorized_cleanup(rows):
    X = np.empty((rows, 2), dtype=object)
    X[:, 0] = tricky_column(rows, seed=3)
    X[:, 1] = tricky_column(rows, seed=4)
    before = X.copy()
    result = wordmill.WordGraph({}).replace_special_chars(X)
    expected = plain.replace_special_chars(before.copy())
    assert result.dtype == expected.dtype and result.flags.f_contiguous == expected.flags.f_contiguous
    np.testing.assert_array_equal(result, expected)
    assert_untouched(X, before)


@pytest.mark.parametrize(
    "text",
    ["1_000", "1__0", " 1.5\n", "\u00a01", "١٢", "５", "0x10", "infinity", "-NaN", "1e", "1e5", "+.5", "\x1c1", "", "  "],
)
def test_the_numeric_test_reads_texts_as_float_does(text):
    column = column_of([text, "2"] * 15)
    ours = wordmill.SmallDataTextDetector()._is_text(column, return_counts=True)
    assert ours == plain.PlainTextDetector()._is_text(column, return_counts=True)
    try:
        float(text)
        assert ours == (False, 0)
    except ValueError:
        assert ours[1] != 0
