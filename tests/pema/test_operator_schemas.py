"""Final schemas of the wrapper operators: snapshots, JSON-Schema validity, what they admit."""
import jsonschema
import numpy as np
import pytest

from .conftest import as_json_text, snapshot, wrapper

# The preprocessing, date and text operators, whose inputs may be one-dimensional.
OPERATORS = {
    "gapfill": "GapFill",
    "reorder": "Reorder",
    "strnum": "NumParse",
    "truthnum": "truthnum",
    "calendar_op": "CalendarOp",
    "termweight": "TermWeight",
}
# Every transformer operator: these and the feature-engineering ones.
TRANSFORMERS = {
    "idlepass": "IdlePass",
    "duomap": "DuoMap",
    "unofit": "UnoFit",
    "wholemap": "WholeMap",
    "selb": "SelB",
    "sela": "SelA",
    **OPERATORS,
}


@pytest.mark.parametrize("leaf", TRANSFORMERS)
def test_final_schema_matches_its_snapshot(leaf):
    # Key order is part of the snapshot.
    assert as_json_text(wrapper(leaf).schema_with_metadata) == snapshot(leaf)


@pytest.mark.parametrize("leaf, name", TRANSFORMERS.items())
def test_module_holds_the_final_operator_with_its_docstrings(leaf, name):
    module = wrapper(leaf)
    op = getattr(module, name)
    assert op._schemas is module.schema_with_metadata
    assert op._impl_class is getattr(module, f"_{name}Impl")
    assert op.__doc__.startswith(module.schema_with_metadata["description"] + "\n\nParameters\n")


@pytest.mark.parametrize("leaf", TRANSFORMERS)
def test_every_part_is_a_valid_json_schema(leaf):
    schema = wrapper(leaf).schema_with_metadata
    jsonschema.Draft202012Validator.check_schema(schema)
    for part in schema["properties"].values():
        jsonschema.Draft202012Validator.check_schema(part)


CALENDAR = {"options": None, "delete_source_columns": True, "column_headers_list": None,
            "missing_values_reference_list": None, "activate_flag": True, "float32_processing_flag": True}
TEXT = {"output_dim": 30, "column_headers_list": None, "min_count": 5, "text_columns": None, "drop_columns": False,
        "activate_flag": True, "text_processing_options": None}


def hyperparams_valid(leaf, values):
    schema = wrapper(leaf).schema_with_metadata["properties"]["hyperparams"]
    return jsonschema.Draft202012Validator(schema).is_valid(values)


@pytest.mark.parametrize(
    "leaf, values, valid",
    [
        ("gapfill", {"missing_values": ["?", 1, None], "filling_values": np.nan}, True),
        ("gapfill", {"missing_values": None, "filling_values": "x"}, True),
        ("gapfill", {"missing_values": "?", "filling_values": None}, False),
        ("gapfill", {"missing_values": None}, False),
        ("reorder", {"permutation_indices": [2, 0, 1], "axis": None}, True),
        ("reorder", {"permutation_indices": [2, 0, 1], "axis": 0}, True),
        ("reorder", {"permutation_indices": [2, 0, 1], "axis": 1}, True),
        ("reorder", {"permutation_indices": [2, 0, 1], "axis": 2}, False),
        ("reorder", {"permutation_indices": [2, 0, 1], "axis": "rows"}, False),
        ("reorder", {"permutation_indices": ["a"], "axis": 0}, False),
        ("strnum", {"dtypes_list": ["float_str"], "missing_values_reference_list": None, "activate_flag": True}, True),
        ("strnum", {"dtypes_list": ["float_str"], "missing_values_reference_list": ["?", 0], "activate_flag": False}, True),
        ("strnum", {"dtypes_list": ["float_str"], "missing_values_reference_list": "?", "activate_flag": True}, False),
        ("strnum", {"dtypes_list": ["float_str"], "activate_flag": True}, False),
        ("strnum", {"dtypes_list": ["float_str"], "missing_values_reference_list": None, "activate_flag": True,
                    "debug": True}, False),
        ("truthnum", {"activate_flag": False}, True),
        ("truthnum", {"activate_flag": "yes"}, False),
        ("truthnum", {}, False),
        ("calendar_op", dict(CALENDAR, options=["all"]), True),
        ("calendar_op", dict(CALENDAR, options=["Year", "DayOfWeek"], date_column_indices=[0, 2]), True),
        ("calendar_op", dict(CALENDAR, date_column_indices=None), True),
        ("calendar_op", dict(CALENDAR, options=["Fortnight"]), False),
        ("calendar_op", dict(CALENDAR, options="all"), False),
        ("calendar_op", {k: v for k, v in CALENDAR.items() if k != "options"}, False),
        ("calendar_op", dict(CALENDAR, dates=[0]), False),
        ("termweight", TEXT, True),
        ("termweight", dict(TEXT, text_columns=["note"], text_processing_options={}), True),
        ("termweight", dict(TEXT, text_columns=[0, 2]), True),
        ("termweight", dict(TEXT, text_columns=["note", 2]), False),
        ("termweight", dict(TEXT, output_dim=2.5), False),
        ("termweight", {k: v for k, v in TEXT.items() if k != "text_columns"}, False),
    ],
)
def test_hyperparameter_schema_admits(leaf, values, valid):
    assert hyperparams_valid(leaf, values) is valid


# The boolean-string operator declares a two-dimensional output only.
TWO_DIMENSIONAL_OUTPUT = {"truthnum"}


@pytest.mark.parametrize("leaf", OPERATORS)
@pytest.mark.parametrize("X", [[1, 2, 3], [[1, "a"], [2, "b"]]], ids=["1d", "2d"])
def test_data_schemas_take_one_and_two_dimensional_arrays(leaf, X):
    properties = wrapper(leaf).schema_with_metadata["properties"]
    assert jsonschema.Draft202012Validator(properties["input_fit"]).is_valid({"X": X, "y": [0, 1]})
    assert jsonschema.Draft202012Validator(properties["input_transform"]).is_valid({"X": X})
    assert not jsonschema.Draft202012Validator(properties["input_transform"]).is_valid({"X": X, "y": [0, 1]})
    one_dimensional = not isinstance(X[0], list)
    admitted = not (one_dimensional and leaf in TWO_DIMENSIONAL_OUTPUT)
    assert jsonschema.Draft202012Validator(properties["output_transform"]).is_valid(X) is admitted
