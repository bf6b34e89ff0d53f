"""A fitted CalendarOp's transform against the same work done with pandas directly.

The plain way parses each date column once, takes the date parts, and stacks the
kept columns (the ones the fit kept) beside the other input columns in one go.
"""
import datetime
import warnings

import numpy as np
import pandas as pd

from run import timed
from tabrix.transformers.date_time.calendarize import CalendarOp

ROWS = 100_000
FIELDS = ["year", "month", "week", "dayofyear", "day", "dayofweek", "hour", "minute", "second"]


def dates(rng, rows, with_time, distinct):
    seconds = rng.integers(0, 10**9, distinct)[rng.integers(0, distinct, rows)]
    stamps = pd.Series(pd.to_datetime("1995-01-01") + pd.to_timedelta(seconds, unit="s"))
    return stamps.dt.strftime("%Y-%m-%d %H:%M:%S" if with_time else "%Y-%m-%d").to_numpy(dtype=object)


def make_data(with_time, distinct):
    rng = np.random.default_rng(7)
    X = np.empty((ROWS, 3), dtype=object)
    X[:, 0] = np.arange(ROWS)
    X[:, 1] = dates(rng, ROWS, with_time, distinct)
    X[:, 2] = dates(rng, ROWS, with_time, distinct)
    return X


def plain_parts(parsed):
    """The one-timestamp parts of a parsed column, in CalendarOp's order."""
    epoch = datetime.datetime(1970, 1, 1)
    seconds = (parsed.tz_localize(None) - epoch).total_seconds().astype(np.float32)
    parts = [seconds]
    for field in FIELDS:
        parts.append(parsed.isocalendar()["week"] if field == "week" else getattr(parsed, field))
    return parts


def plain_transform(X, date_columns, kept):
    others = [X[:, j] for j in range(X.shape[1]) if j not in date_columns]
    parsed = [pd.to_datetime(X[:, j]) for j in date_columns]
    per_column = [plain_parts(p) for p in parsed]
    new = [np.asarray(per_column[c][k]) for k in range(len(FIELDS) + 1) for c in range(len(date_columns))]
    columns = others + new
    return np.column_stack([columns[i] for i in kept]).astype(object, copy=False)


def case(name, with_time, distinct):
    X = make_data(with_time, distinct)
    names = ["id", "opened", "closed"]
    op = CalendarOp(column_headers_list=names).fit(X)
    kept = op.lanepick.columns_indices_list
    ours_s, ours = timed(lambda: op.transform(X))
    plain_s, plain = timed(lambda: plain_transform(X, op.date_column_indices, kept))
    assert ours.shape == plain.shape and ours.tolist() == plain.tolist(), name
    return name, ours_s, plain_s, f"{ROWS} rows, 2 date columns -> {ours.shape[1]} columns"


def run():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [
            case("CalendarOp.transform, date-times all distinct", True, ROWS),
            case("CalendarOp.transform, dates, 2,000 distinct", False, 2_000),
        ]
