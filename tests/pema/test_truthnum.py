"""The boolean-string operator attaches the data schema of its result."""
import numpy as np
import pandas as pd
import pema.datasets.data_schemas as data_schemas
import pytest

from tabrix.pema import truthnum as module

NUMBERS = {"type": "array", "items": {"type": "array", "items": {"type": "number"}}}
TEXTS = np.array([["True", "false"], ["?", "FALSE"]], dtype=object)


@pytest.fixture
def recorded(monkeypatch):
    """The calls of to_schema and add_schema, which still do their work."""
    calls = []
    to_schema, add_schema = data_schemas.to_schema, data_schemas.add_schema

    def recording_to_schema(X):
        calls.append(("to_schema", X))
        return to_schema(X)

    def recording_add_schema(raw, schema, recalc=False):
        calls.append(("add_schema", raw, schema, recalc))
        return add_schema(raw, schema, recalc=recalc)

    monkeypatch.setattr(data_schemas, "to_schema", recording_to_schema)
    monkeypatch.setattr(data_schemas, "add_schema", recording_add_schema)
    return calls


@pytest.mark.parametrize(
    "hyperparams, converted",
    [
        ({"activate_flag": True}, True),
        ({"activate_flag": 1}, True),
        ({}, True),  # the class default, True, rather than a KeyError
        ({"activate_flag": False}, False),
        ({"activate_flag": 0}, False),
        ({"activate_flag": None}, False),
    ],
    ids=["true", "one", "not-given", "false", "zero", "none"],
)
def test_attached_schema_follows_activate_flag(hyperparams, converted, recorded):
    impl = module._truthnumImpl(**hyperparams)
    assert impl._hyperparams == hyperparams
    out = impl.fit(TEXTS).transform(TEXTS)
    (_, seen), (_, raw, schema, recalc) = recorded
    assert seen is TEXTS and recalc is True
    if converted:
        np.testing.assert_array_equal(out, [[1.0, 0.0], [np.nan, 0.0]])
        assert out.json_schema == NUMBERS
    else:
        assert raw is TEXTS
        assert out.json_schema is schema and schema == data_schemas.to_schema(TEXTS)


def test_a_frame_result_carries_the_schema_too(spy):
    wrapped = spy("tabrix.transformers.exportable", "truthnum")
    frame = pd.DataFrame({"a": [1.0, 0.0]})
    wrapped.result = frame
    out = module._truthnumImpl(activate_flag=True).transform(frame)
    assert isinstance(out, pd.DataFrame) and out.json_schema == NUMBERS
    pd.testing.assert_frame_equal(pd.DataFrame(out), frame)


def test_other_results_pass_unchanged_without_a_schema(spy, recorded):
    wrapped = spy("tabrix.transformers.exportable", "truthnum")
    wrapped.result = [[1.0, 0.0]]
    impl = module._truthnumImpl()  # no activate_flag: nothing reads it
    assert impl.transform(TEXTS) is wrapped.result
    assert recorded == []


def test_transform_schema_makes_a_new_dictionary_each_time():
    impl = module._truthnumImpl(activate_flag=True)
    first, second = impl.transform_schema("input schema"), impl.transform_schema("input schema")
    assert first == second == NUMBERS and first is not second
    assert list(first) == ["type", "items"] and list(first["items"]) == ["type", "items"]
    s_X = {"type": "array"}
    assert module._truthnumImpl(activate_flag=False).transform_schema(s_X) is s_X
