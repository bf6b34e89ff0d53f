"""The text chain's per-cell loops against the same steps in plain numpy/pandas (numpy.vectorize, Python loops).

Where detect_sentence_type's time goes (4 columns, 10,000 values drawn from each): short texts take about 4-5 ms
against 32 ms the plain way, long texts about 9 ms against 73 ms. Both sides share two fixed costs: the date detector
on the first ten rows (1.1-1.5 ms; its type sniffer takes 0.25 ms a column, a quarter of it in pandas' date parser)
and the seven draws of numpy's choice (0.7 ms). The rest is one pass over each sample, bound by memory: the drawn
rows and their text objects lie anywhere in memory (0.4-0.6 ms a short column, 2.5 ms a column of 3 MB of long texts).
On a busy machine the short row varies most, as its fixed costs are half of its time.
"""
import sys
import warnings
from pathlib import Path

import numpy as np

from run import timed

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from tests.transformers.plain_wordmill import PlainTextDetector, replace_special_chars, replace_unicode  # noqa: E402
from tabrix.transformers import wordmill  # noqa: E402

ROWS = 100_000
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

        # One call per text on both sides, so numpy.vectorize's own per-element
        # cost (measured with an identity function) bounds the ratio.
        texts = wordmill.replace_nan(column)
        t_ours, ours = timed(lambda: np.vectorize(wordmill.replace_unicode, otypes=[object])(texts))
        t_plain, plain = timed(lambda: np.vectorize(replace_unicode, otypes=[object])(texts))
        t_vectorize, _ = timed(lambda: np.vectorize(lambda text: text, otypes=[object])(texts))
        assert ours.tolist() == plain.tolist()
        rows.append(("wordmill.replace_unicode per text vs numpy.vectorize", t_ours, t_plain,
                     f"{note}; numpy.vectorize alone {t_vectorize:.4f} s"))

        wg = wordmill.WordGraph({})
        texts = X[:, :2]
        t_ours, ours = timed(lambda: wg.replace_special_chars(texts))
        t_plain, plain = timed(lambda: replace_special_chars(texts), repeat=1)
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
