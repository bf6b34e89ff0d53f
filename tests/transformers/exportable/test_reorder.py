import numpy as np
import pytest

from tabrix.transformers.exportable import Reorder

X = np.arange(9).reshape(3, 3)


@pytest.mark.parametrize(
    "indices, axis, expected",
    [
        ([2, 0, 1], None, X[:, [1, 2, 0]]),
        ([2, 0, 1], 0, X[:, [1, 2, 0]]),
        ([2, 0, 1], 1, X[[1, 2, 0], :]),
        (np.array([2, 0, 1]), 0, X[:, [1, 2, 0]]),
        ([1, 0], 0, X[:, [1, 0]]),
        (None, 0, X),
        ([2, 0, 1], 2, X),
    ],
    ids=["default-axis", "columns", "rows", "index-array", "fewer-columns", "no-permutation", "other-axis"],
)
def test_permutes(indices, axis, expected):
    out = Reorder(indices, axis).fit(X).transform(X)
    np.testing.assert_array_equal(out, expected)
    assert out is not X


def test_a_permutation_longer_than_the_array_fails():
    with pytest.raises(IndexError):
        Reorder([3, 2, 1, 0]).transform(X)
