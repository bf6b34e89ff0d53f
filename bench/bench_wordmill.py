"""The text chain's per-cell loops against the same steps in plain numpy/pandas (numpy.vectorize, Python loops)."""
import statistics
import warnings

import numpy as np
import pandas as pd

from run import timed
from tabrix.transformers import wordmill

ROWS = 100_000
BATCH = 10_000
WORDS = ["data", "model", "price", "rapide", "café", "naïve", "über", "señal", "東京", "fast", "table", "x"]


def text_column(rng, rows, words_per_text, nan_share=0.05):
    lengths = rng.integers(words_per_text[0], words_per_text[1] + 1, rows)
    picks = rng.integers(0, len(WORDS), lengths.sum())
    texts, at = [], 0
    for n in lengths:
        texts.append(" ".join(WORDS[i] for i in picks[at:at + n]))
        at += n
    column = np.array(texts, dtype=object)
    column[rng.random(rows) < nan_share] = np.nan
    return column


def frame(rng, rows, words_per_text):
    """Two text columns (mixed ASCII and non-ASCII, some NaN), one of numbers as texts, one category."""
    X = np.empty((rows, 4), dtype=object)
    X[:, 0] = text_column(rng, rows, words_per_text)
    X[:, 1] = text_column(rng, rows, words_per_text)
    X[:, 2] = rng.normal(size=rows).round(3).astype(str)
    X[:, 3] = rng.choice(["red", "green", "blue"], rows)
    return X


# ------------------------------------------------------------------ the plain way


def _blank(value):
    text = str(value)
    return "" if text == "nan" else text


plain_replace_nan = np.vectorize(_blank, otypes=[object])


def plain_replace_unicode(text):
    return text.encode("ascii", "ignore").decode("utf-8")


def _plain_replace_nan_batched(column):
    if len(column) < BATCH:
        texts = column.astype("str")
        texts[texts == "nan"] = ""
        return texts.astype("object")
    column = column.copy()
    for start in range(0, len(column), BATCH):
        batch = column[start:start + BATCH].astype("str")
        batch[batch == "nan"] = ""
        column[start:start + BATCH] = batch
    return column.astype("object")


def plain_replace_special_chars(X):
    X = np.apply_along_axis(_plain_replace_nan_batched, 0, X).astype("str")
    vectorized = np.vectorize(plain_replace_unicode)
    for col in range(X.shape[1]):
        for start in range(0, X.shape[0], BATCH):
            X[start:start + BATCH, col] = vectorized(X[start:start + BATCH, col])
    return X


def _custom_unique(aux):
    aux.sort(kind="stable")
    mask = np.empty(aux.shape, dtype=np.bool_)
    mask[:1] = True
    mask[1:] = aux[1:] != aux[:-1]
    return np.diff(np.concatenate(np.nonzero(mask) + ([mask.size],)))


class PlainTextDetector:
    def __init__(self):
        self.rng = np.random.default_rng(seed=33)

    def _sample(self, column, max_sentences=10000):
        n = len(column) if len(column) <= max_sentences else max_sentences
        return column[self.rng.choice(len(column), n, replace=False)]

    def compute_num_words(self, column):
        sample = self._sample(column)
        sample = sample[np.where(~pd.isna(sample))]
        return statistics.mean([len(str(s).strip().split(" ")) for s in sample])

    def _is_text(self, column, return_counts=False):
        sample = self._sample(column)
        sample = np.where(pd.isna(sample), "", sample)
        sample = pd.DataFrame(sample, dtype=str)[0].to_numpy()
        try:
            sample.astype("float", copy=False)
            verdict, count = False, 0
        except ValueError:
            count = self.compute_num_words(sample)
            counts = _custom_unique(sample)
            if len(sample) / 5 > len(counts):
                verdict = False
            elif int(count) == 1:
                verdict = int(np.mean(counts)) != 1
            else:
                verdict = True
        return (verdict, count) if return_counts else verdict

    def detect_string_type(self, data):
        return np.arange(data.shape[1])[np.apply_along_axis(self._is_text, 0, data)]

    def detect_sentence_type(self, data, min_num_words):
        dates = wordmill.DateDatasetDetector(X=data[:10])
        dates.detect()
        answers = []
        for j in range(data.shape[1]):
            if j in dates.date_columns_indices:
                answers.append(False)
            else:
                verdict, count = self._is_text(data[:, j], return_counts=True)
                answers.append(round(count) >= min_num_words if verdict else False)
        return np.arange(data.shape[1])[answers]


# ------------------------------------------------------------------ runs


def run():
    # The date detector tries every column with pandas' date parser, which warns on free text.
    warnings.filterwarnings("ignore", message="Could not infer format")
    rows = []
    for label, words in [("short texts, 1-4 words", (1, 4)), ("long texts, 20-40 words", (20, 40))]:
        X = frame(np.random.default_rng(11), ROWS, words)
        column = X[:, 0]
        note = f"{ROWS:.0e} rows, {label}, 5% NaN"

        t_ours, ours = timed(lambda: wordmill.replace_nan(column))
        t_plain, plain = timed(lambda: plain_replace_nan(column))
        assert ours.tolist() == plain.tolist()
        rows.append(("wordmill.replace_nan vs numpy.vectorize", t_ours, t_plain, note))

        wg = wordmill.WordGraph({})
        texts = X[:, :2]
        t_ours, ours = timed(lambda: wg.replace_special_chars(texts))
        t_plain, plain = timed(lambda: plain_replace_special_chars(texts), repeat=1)
        assert ours.dtype == plain.dtype and np.array_equal(ours, plain)
        rows.append(("WordGraph.replace_special_chars vs vectorize", t_ours, t_plain, note + ", 2 text columns"))

        t_ours, ours = timed(lambda: wordmill.SmallDataTextDetector().detect_string_type(X))
        t_plain, plain = timed(lambda: PlainTextDetector().detect_string_type(X))
        assert ours.tolist() == plain.tolist() == [0, 1]
        rows.append(("SmallDataTextDetector.detect_string_type vs plain", t_ours, t_plain, note + ", 4 columns"))

        t_ours, ours = timed(lambda: wordmill.SmallDataTextDetector().detect_sentence_type(X, 3))
        t_plain, plain = timed(lambda: PlainTextDetector().detect_sentence_type(X, 3))
        assert ours.tolist() == plain.tolist()
        note += ", 4 columns, the same date detector on both sides"
        rows.append(("SmallDataTextDetector.detect_sentence_type vs plain", t_ours, t_plain, note))
    return rows
