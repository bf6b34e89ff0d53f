import inspect

import pytest

from tabrix.utils.intspans import uniform_integers


@pytest.mark.parametrize(
    "rmin, rmax, size, expected",
    [
        (1, 10, 5, [1, 3, 5, 7, 9, 10]),  # step 2.2 -> 2, rmax appended
        (0, 3, 2, [0, 2, 3]),  # 2.5 rounds half to even: 2
        (0, 5, 2, [0, 4, 5]),  # 3.5 rounds half to even: 4
        (5, 5, 3, [5]),  # last value already rmax: nothing appended
        (0, 100, 1000, list(range(101))),  # step rounds to 0, becomes 1
        (10, 1, 5, [10, 9, 8, 7, 6, 5, 4, 3, 1]),  # negative step counts down
        (0, 10, 2.0, [0, 6, 10]),  # a float size divides the same way
        (-3, 3, 3, [-3, 0, 3]),  # 8 / 3 rounds to 3, rmax already last
    ],
)
def test_grid(rmin, rmax, size, expected):
    assert uniform_integers(rmin, rmax, size) == expected


def test_keywords_and_ends():
    values = uniform_integers(rmin=7, rmax=1000, size=13)
    assert values[0] == 7 and values[-1] == 1000
    assert values == sorted(set(values))


def test_big_integers_keep_exact_arithmetic():
    lo = 10**30
    assert uniform_integers(lo, lo + 4, 2) == [lo, lo + 3, lo + 4]


@pytest.mark.parametrize(
    "args, error",
    [
        ((5, 3, 10), IndexError),  # empty grid
        ((5, 4, 3), IndexError),
        ((5, 2, 3), IndexError),
        ((0, 10, 0), ZeroDivisionError),
        ((0.0, 10.0, 3), TypeError),  # range needs integers
    ],
)
def test_errors(args, error):
    with pytest.raises(error):
        uniform_integers(*args)


def test_all_parameters_required_and_documented():
    assert list(inspect.signature(uniform_integers).parameters) == ["rmin", "rmax", "size"]
    with pytest.raises(TypeError):
        uniform_integers(1, 10)
    assert "rmin" in uniform_integers.__doc__ and "size" in uniform_integers.__doc__
