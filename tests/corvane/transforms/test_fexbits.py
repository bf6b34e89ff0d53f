import numpy as np
import pandas as pd
import pytest

from tabrix.corvane.transforms import fexbits


@pytest.mark.parametrize("call, expected", [
    (lambda: fexbits.dummyret2(3), (3, 6)),
    (lambda: fexbits.dummyret2(1.5), (1.5, 3.0)),
    (lambda: fexbits.distance(0, 0, 3, 4), 5.0),
    (lambda: fexbits.m_distance(0, 0, 3, 4), 7),
    (lambda: fexbits.speed(10, 2, 4), 5.0),
    (lambda: fexbits.speed(10, 4, 2), -5.0),
    (lambda: fexbits.cube(-2.0), -8.0),
    (lambda: fexbits.sigmoid(0), 0.5),
])
def test_scalar_results(call, expected):
    assert call() == expected


def test_array_results_keep_their_kind():
    cubed = fexbits.cube(np.array([1, 2, 3]))
    assert cubed.dtype.kind == "i" and cubed.tolist() == [1, 8, 27]
    np.testing.assert_allclose(fexbits.distance(np.zeros(2), np.zeros(2), np.array([3, 6]), np.array([4, 8])), [5, 10])
    assert fexbits.speed(np.array([1.0]), np.array([2.0]), np.array([2.0]))[0] == np.inf


def test_hash_pair_hashes_the_joined_texts():
    hashed = fexbits.hash_pair(pd.Series(["a", "b"]), pd.Series([1, 2]))
    assert hashed.tolist() == [hash("a,1"), hash("b,2")]
    with pytest.raises(AttributeError):
        fexbits.hash_pair(np.array(["a"]), np.array([1]))


def test_errors_propagate():
    with pytest.raises(ZeroDivisionError):
        fexbits.speed(1, 2, 2)
    with pytest.raises(TypeError):
        fexbits.distance(1, 2, 3)
