"""The quick start's raw frame: scikit-learn's diabetes data as a clinic might export it,
with a patient id, the visit's date and time as text and a free-text note."""
import numpy as np
import pandas as pd
from sklearn.datasets import load_diabetes

WORDS = ("tired thirsty dizzy fine stable improving worse headache fatigue vision blurred diet "
         "exercise sleep poor good follow-up requested medication changed").split()


def load(seed=0):
    """The frame and the regression target (disease progression after one year)."""
    data = load_diabetes(scaled=False, as_frame=True)
    frame = data.frame.drop(columns="target")
    numeric = list(frame.columns)
    rng = np.random.default_rng(seed)
    n = len(frame)
    visits = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365 * 24 * 60, n), unit="min")
    frame.insert(0, "patient_id", np.arange(1000, 1000 + n))
    frame["visit"] = visits.strftime("%Y-%m-%d %H:%M")
    frame["note"] = [" ".join(rng.choice(WORDS, size=rng.integers(3, 9))) for _ in range(n)]
    return frame, data.target.to_numpy(), numeric
