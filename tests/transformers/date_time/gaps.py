"""Date columns with a gap: the kinds of missing date, and a check for pandas' NA."""
import numpy as np
import pandas as pd
import pytest

MISSING_KINDS = [pytest.param(np.nan, id="nan"), pytest.param(None, id="none"), pytest.param(pd.NaT, id="nat")]


def has_pd_na(values):
    return any(v is pd.NA for v in np.asarray(values, dtype=object).ravel())
