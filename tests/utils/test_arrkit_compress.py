import hashlib

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from tabrix.utils import arrkit


def obj(*values):
    return np.array(values, dtype=object)


def md5_number(text):
    return int(hashlib.md5(text.encode(), usedforsecurity=False).hexdigest(), 16)


def same_rows(got, expected):
    """Row by row, NaN equal to NaN."""
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        if isinstance(e, float) and np.isnan(e):
            assert isinstance(g, float) and np.isnan(g)
        else:
            assert type(g) is type(e) and g == e


@pytest.mark.parametrize("text, expected", [
    (" a\tb\nc", "abc"),
    ("   ", ""),
    ("New York", "NewYork"),
    ("x\u3000y\u2003z\x1c\x85", "xyz"),  # every blank str.split() knows
    ("a\u200bb", "a\u200bb"),  # a zero-width space is not a blank
])
def test_squeeze(text, expected):
    assert arrkit.compress_string(text) == expected


def test_hash_is_the_md5_number():
    assert arrkit.compress_string("abc", "hash") == 0x900150983CD24FB0D6963F7D28E17F72
    assert arrkit.compress_string("", compress_type="anything") == md5_number("")


@settings(max_examples=300, deadline=None)
@given(st.text(max_size=150))
def test_hash_and_squeeze_match_the_interpreter(text):
    try:
        expected = md5_number(text)
    except UnicodeEncodeError:
        with pytest.raises(UnicodeEncodeError):
            arrkit.compress_string(text, "hash")
    else:
        assert arrkit.compress_string(text, "hash") == expected
    assert arrkit.compress_string(text) == "".join(text.split())


@settings(max_examples=60, deadline=None)
@given(st.lists(st.text(alphabet=st.characters(exclude_categories=["Cs"]), max_size=70), max_size=40),
       st.lists(st.sampled_from(["?", "", "a b", "None"]), max_size=2))
def test_hash_column_matches_a_hashlib_loop(texts, misslist):
    for column in (np.array(texts, dtype=object), np.array(texts, dtype=str)):
        expected = [np.nan if t in misslist else md5_number(t) for t in column.astype(str)]
        same_rows(list(arrkit.compress_str_column(column, misslist, "hash")), expected)
        squeezed = column.copy()
        for i, t in enumerate(column.astype(str)):
            if t not in misslist and not t.isalnum():
                squeezed[i] = "".join(t.split())
        result = arrkit.compress_str_column(column, misslist)
        assert result.dtype == column.dtype and list(result) == list(squeezed)


def test_compress_string_needs_a_text():
    with pytest.raises(AttributeError):
        arrkit.compress_string(5)


@pytest.mark.parametrize("column", [np.array([1, 2]), np.array([1.5]), np.array([True])])
@pytest.mark.parametrize("mode", ["string", "hash"])
def test_non_text_columns_pass_through(column, mode):
    assert arrkit.compress_str_column(column, ["?"], mode) is column


@pytest.mark.parametrize("make", [lambda v: obj(*v), lambda v: np.array(v), list])
def test_squeeze_column(make):
    column = make(["New York", "Boston", "?", " ? "])
    before = list(column)
    result = arrkit.compress_str_column(column, ["?"])
    assert list(result) == ["NewYork", "Boston", "?", "?"]
    assert list(column) == before
    if isinstance(column, np.ndarray):
        assert result.dtype == column.dtype and result is not column


def test_hash_column():
    column = obj("New York", "Boston", "?")
    result = arrkit.compress_str_column(column, ["?"], "hash")
    assert result.dtype == object
    same_rows(list(result), [md5_number("New York"), md5_number("Boston"), np.nan])
    assert list(column) == ["New York", "Boston", "?"]


@pytest.mark.parametrize("misslist", [[], ["?", "x" * 70, "é"], ("xx", 1.5), [object(), "x"]])
def test_long_hash_column_matches_a_hashlib_loop(misslist):
    # every length from none to five blocks, past a chunk of rows and
    # partial groups of lanes, with the rows that need their text form
    column = np.array(["x" * (i % 263) for i in range(2093)], dtype=object)
    column[[5, 2049]] = "é" * 3, "\u20ac" * 20
    column[40], column[77], column[100], column[2050] = np.str_("np text"), "tail\0", 12, "?"
    expected = [np.nan if t in misslist else md5_number(t) for t in column.astype(str)]
    same_rows(list(arrkit.compress_str_column(column, misslist, "hash")), expected)


@pytest.mark.parametrize("misslist, dtype", [([], object), (["a"], float)])
def test_hash_column_dtype_is_numpys_choice(misslist, dtype):
    result = arrkit.compress_str_column(obj("a", "a"), misslist, "hash")
    assert result.dtype == dtype


def test_none_rows_go_by_their_text():
    column = obj(None, "a b", 1.5)
    hashed = arrkit.compress_str_column(column, [], "hash")
    same_rows(list(hashed), [md5_number("None"), md5_number("a b"), md5_number("1.5")])
    squeezed = arrkit.compress_str_column(column, [])
    # "None" is alphanumeric and keeps the row's value; "1.5" is not and is rewritten as text
    assert list(squeezed) == [None, "ab", "1.5"]
    only_missing = arrkit.compress_str_column(obj(None), ["None"], "hash")
    assert only_missing.dtype == float and np.isnan(only_missing[0])


@pytest.mark.parametrize("mode", ["string", "hash"])
def test_masked_column_rows_are_what_its_text_form_holds(mode):
    # the masked row's text form is numpy's masked constant, which is no text
    X = np.ma.array(["a b", "c", "d e"], mask=[False, False, True], dtype=object)
    with pytest.raises(AttributeError, match="MaskedConstant"):
        arrkit.compress_str_column(X, [], mode)


def test_byte_string_column():
    column = np.array([b"a b", b"cd"])
    result = arrkit.compress_str_column(column, [])
    assert result.dtype == column.dtype and list(result) == [b"ab", b"cd"]
    same_rows(list(arrkit.compress_str_column(column, [], "hash")), [md5_number("a b"), md5_number("cd")])


def test_text_column_with_a_lone_surrogate_cannot_be_hashed():
    with pytest.raises(UnicodeEncodeError):
        arrkit.compress_str_column(obj("ok", "\ud800"), [], "hash")


def test_rebound_compress_string_is_used(monkeypatch):
    monkeypatch.setattr(arrkit, "compress_string", lambda s, compress_type="string": "<" + s + ">")
    assert list(arrkit.compress_str_column(obj("a b", "c"), [])) == ["<a b>", "c"]
    assert list(arrkit.compress_str_column(obj("a b"), [], "hash")) == ["<a b>"]
