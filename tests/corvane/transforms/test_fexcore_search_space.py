import itertools

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from tabrix.corvane.transforms import fexcore


def space(*dims):
    s = fexcore.CandidatesSpaceDescriptor()
    for d in dims:
        s.add_dimension_spec(d)
    return s


def all_candidates(s):
    return [s.get_candidate(i) for i in range(s.get_size())]


@pytest.mark.parametrize(
    "dims, expected",
    [
        (([4, 1, 7],), [1, 4, 7]),
        (([0, 1, 2], [1, 2]), [(0, 1), (0, 2), (2, 1), (1, 2)]),
        (([0, 1, 2], [2, 3]), [(0, 3), (1, 3), (2, 3), (0, 2), (1, 2)]),
        (([0, 1, 2], [1, 2], [2, 3]), [(0, 1, 3), (0, 2, 3), (2, 1, 3), (1, 2, 3), (0, 1, 2)]),
        (([5], [5]), []),
        (([], [1, 2]), []),
        (([0, 1], []), []),
        ((), []),
    ],
)
def test_candidate_order(dims, expected):
    s = space(*dims)
    assert s.get_size() == len(expected)
    assert all_candidates(s) == expected


@settings(max_examples=150, deadline=None)
@given(st.lists(st.lists(st.integers(0, 6), unique=True, max_size=5), min_size=1, max_size=4))
def test_candidates_are_exactly_the_tuples_of_distinct_ids(dims):
    s = space(*dims)
    got = all_candidates(s)
    expected = {c for c in itertools.product(*dims) if len(set(c)) == len(c)}
    if len(dims) == 1:
        expected = {c[0] for c in expected}
    assert len(got) == len(set(got)) == len(expected)
    assert set(got) == expected


def test_index_outside_the_space_raises_key_error():
    s = space([0, 1, 2], [1, 2])
    for bad in (4, -1, 10**30):
        with pytest.raises(KeyError):
            s.get_candidate(bad)
    with pytest.raises(KeyError):
        fexcore.CandidatesSpaceDescriptor().get_candidate(0)
    assert s.get_candidate(np.int64(2)) == (2, 1)


def test_trees_of_a_pair_space():
    s = space([0, 1, 2], [1, 2])
    tree = s.get_tree_desc()
    assert tree == {(0,): (3, 3, [[0, 1, 2]], (3,)), (0, 1): (2, 4, [[0, 1, 2], [1, 2]], (2, 2))}
    assert s.compute_cumul_left_tree_size(tree) == {(): (0, 4), (0,): (0, 4), (0, 1): (0, 4)}
    s2 = space([0, 1, 2], [2, 3])
    cumul = s2.compute_cumul_left_tree_size(s2.get_tree_desc())
    assert cumul[(0, 0)] == (0, 3) and cumul[(0, 1)] == (3, 2)
    assert s2._get_candidate(cumul, s2.get_tree_desc(), 3) == (0, 2)


def test_lists_are_held_by_reference():
    first = [0, 1]
    s = space(first, [0, 1])
    assert s.get_size() == 2
    assert s.matching_colids_by_arg[0] is first
    first.append(2)
    assert s.get_size() == 4
    s.add_dimension_spec([3])
    assert s.get_size() == 4 and s.get_candidate(0) == (1, 0, 3)


def test_singleton_space():
    cand = [0, 1, 2]
    s = fexcore.SingletonCandidateSpaceDescriptor(cand)
    assert s.get_size() == 1
    assert s.get_candidate(0) is cand
    with pytest.raises(IndexError):
        s.get_candidate(1)


def test_abstract_base_refuses_instantiation():
    with pytest.raises(TypeError):
        fexcore.AbstractCandidatesSpaceDescriptor()

    class OnlySize(fexcore.AbstractCandidatesSpaceDescriptor):
        def get_size(self):
            return 0

    with pytest.raises(TypeError):
        OnlySize()

    class Both(OnlySize):
        def get_candidate(self, index):
            return index

    assert Both().get_candidate(3) == 3
    assert issubclass(fexcore.CandidatesSpaceDescriptor, fexcore.AbstractCandidatesSpaceDescriptor)
    assert not issubclass(fexcore.CandidatesSpaceDescriptor, fexcore.CorvaneTransformer)


def test_list_that_repeats_an_id_fails_like_python_modulo_not_crash():
    # [5, 5] against [5]: the leaf counts one pair, but decoding finds no free id
    # for argument 0 once 5 is taken.
    s = space([5, 5], [5])
    assert s.get_size() == 1
    with pytest.raises(ZeroDivisionError):
        s.get_candidate(0)
    with pytest.raises(ZeroDivisionError):
        cumul = s.compute_cumul_left_tree_size(s.get_tree_desc())
        s._get_candidate(cumul, s.get_tree_desc(), 0)


@pytest.mark.parametrize(
    "entry, error",
    [
        ((3, 3, [[0, 1, 2]], (3,)), "tuple index"),  # one count where argument 2 reads two
        ((3, 3, [], (3, 2)), "list index"),  # no path lists at all
    ],
)
def test_tree_step_from_a_short_entry_raises_index_error(entry, error):
    s = space([0, 1, 2], [1, 2], [2, 3])
    with pytest.raises(IndexError, match=error):
        s._build_tree_desc(2, [], {(0,): entry}, (0,))


def test_tree_step_reads_given_path_lists_as_sets():
    s = space([0, 1, 2], [1, 2])
    tree = s._build_tree_desc(1, [], {(0,): (3, 3, [[2, 0, 1]], (3,))}, (0,))
    assert tree[(0, 1)] == (2, 4, [[0, 1, 2], [1, 2]], (2, 2))
    desc = {(0, 1): (2, 4, [[2, 1, 0], [2, 1]], (2, 2))}
    assert s._get_candidate({(): (0, 4), (0,): (0, 4), (0, 1): (0, 4)}, desc, 2) == (2, 1)


@pytest.mark.parametrize(
    "call",
    [
        lambda: space([2**63, 1]).get_size(),
        lambda: space([-(2**63) - 1]).get_candidate(0),
        lambda: space([0, 1, 2], [1, 2])._build_tree_desc(2**64, [], {}, (0,)),
        lambda: space([0, 1, 2], [1, 2])._build_tree_desc(-1, [], {}, (0,)),
        lambda: space([0, 1])._compute_cumul_left_tree_size({(): (2, 2, [], ())}, (), {}, 2**63),
    ],
)
def test_integers_out_of_range_raise_overflow_error(call):
    with pytest.raises(OverflowError):
        call()
