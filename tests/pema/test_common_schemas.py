"""The shared hyper-parameter schemas of the operators."""
import jsonschema
import pytest

from pema.schemas import Schema
from tabrix.pema import _common_schemas as common

# name: values it admits, values it refuses
OBJECTS = {
    "_hparam_sel_cols_ids_must_keep": ([[], [0, 3]], [None, ["a"]]),
    "_hparams_sel_additional_col_count_to_keep": ([3, 0.5, 0], ["2", None]),
    "_hparams_sel_ptype": (["classification", "regression"], [None, 1]),
    "_hparams_tans_class": ([object, None], []),
    "_hparams_transformer_name": (["sqrt"], [None, 3]),
    "_hparams_tgraph": ([None, object()], []),
    "_hparams_apply_all": ([True, False], [None, 1]),
    "_hparams_col_names": ([None, ["a", 1]], ["a"]),
    "_hparam_col_dtypes": ([None, ["float64"]], [3]),
    "_hparams_col_as_json_objects": ([None, [{"type": "feature"}]], [["a"]]),
    "_hparam_activate_flag_active": ([True], [None]),
    "_hparam_activate_flag_features": ([False], ["yes"]),
    "_hparam_activate_flag_unmodified": ([True], [0]),
    "_hparam_dtypes_list": ([["float_str", "int_num"]], [None, [1]]),
}
FACTORIES = {
    "_hparams_fun_pointer": ([None, len], []),
    "_hparams_datatypes": ([["numeric"]], [None, "numeric"]),
    "_hparams_feat_constraints": ([None, [len]], [len]),
    "_hparam_column_headers_list": ([None, ["a", "b"]], ["a"]),
    "_hparams_column_index_list": ([[2, 0, 1]], [None, ["a"]]),
}


def check(schema, admitted, refused):
    jsonschema.Draft202012Validator.check_schema(schema)
    for value in admitted:
        jsonschema.validate(value, schema)
    for value in refused:
        with pytest.raises(jsonschema.ValidationError):
            jsonschema.validate(value, schema)


@pytest.mark.parametrize("name", OBJECTS)
def test_shared_schema_objects(name):
    schema = getattr(common, name)
    assert isinstance(schema, Schema)
    check(schema.to_dict(), *OBJECTS[name])


@pytest.mark.parametrize("name", FACTORIES)
def test_factories_make_a_new_schema_per_description(name):
    make = getattr(common, name)
    first, second = make(description="first"), make(description="second")
    assert isinstance(first, Schema) and first is not second
    assert first.to_dict()["description"] == "first" and second.to_dict()["description"] == "second"
    check(first.to_dict(), *FACTORIES[name])
    with pytest.raises(TypeError):
        make("positional")
