"""Support module: LanePick, the column selector that CalendarOp fits on its output."""
from sklearn.base import BaseEstimator, TransformerMixin


class LanePick(BaseEstimator, TransformerMixin):
    """Keeps the columns at `columns_indices_list`, in list order.

    With `activate_flag` false or no positions (None or empty), `transform` returns
    its input itself, as the exported graph passes its input through.
    """

    def __init__(self, columns_indices_list=None, activate_flag=True):
        self.columns_indices_list = columns_indices_list
        self.activate_flag = activate_flag

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        indices = self.columns_indices_list
        if not self.activate_flag or indices is None or len(indices) == 0:  # arrays of positions too
            return X
        return X[:, list(indices)]
