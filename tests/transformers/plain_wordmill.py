"""The text cleanup and the text detector written in plain numpy/pandas, to check the native kernels against."""
import statistics

import numpy as np
import pandas as pd

from tabrix.detectors.date_time.calendarspot import DateDatasetDetector

BATCH = 10000


def replace_nan(column):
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


def replace_unicode(text):
    return text.encode("ascii", "ignore").decode("utf-8")


def replace_special_chars(X):
    X = np.apply_along_axis(replace_nan, 0, X).astype("str")
    vectorized = np.vectorize(replace_unicode)
    for col in range(X.shape[1]):
        for start in range(0, X.shape[0], BATCH):
            X[start:start + BATCH, col] = vectorized(X[start:start + BATCH, col])
    return X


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
            values, counts = np.unique(sample, return_counts=True)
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
        dates = DateDatasetDetector(X=data[:10])
        dates.detect()
        answers = []
        for j in range(data.shape[1]):
            if j in dates.date_columns_indices:
                answers.append(False)
            else:
                verdict, count = self._is_text(data[:, j], return_counts=True)
                answers.append(round(count) >= min_num_words if verdict else False)
        return np.arange(data.shape[1])[answers]
