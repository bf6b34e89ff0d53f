"""Date and text columns of the raw frame turned into numeric features."""
import warnings

from tabrix.detectors.date_time.calendarspot import DateDatasetDetector
from tabrix.transformers.date_time.calendarize import CalendarOp
from tabrix.transformers.wordmill import WordGraph

# pandas warns when it tries, and fails, to read the free-text column as dates
warnings.filterwarnings("ignore", message="Could not infer format")


def main(frame):
    """Returns the raw columns used and the fitted date and text transformers."""
    names = ["patient_id", "visit", "note"]
    X = frame[names].to_numpy(dtype=object)

    detector = DateDatasetDetector(X, column_headers_list=names)
    print(f"date columns found: {detector.detect()}, at {detector.get_date_columns_indices()}")
    dates = CalendarOp(column_headers_list=names).fit(X)
    Y = dates.transform(X)
    print(f"{X.shape[1]} columns -> {Y.shape[1]}:")
    for name in dates.new_column_headers_list:
        print(f"  {name}")

    # The text detector finds the note column; TF-IDF reduced by truncated SVD replaces it.
    text = WordGraph({"tf_idf": {"output_dim": 4}}, column_headers_list=names, drop_columns=True)
    Z = text.fit(X).transform(X)
    print(f"text columns found at {text.text_columns}; {X.shape[1]} columns -> {Z.shape[1]}:")
    for name in text.column_headers_list:
        print(f"  {name}")
    return X, dates, text
