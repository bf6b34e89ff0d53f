"""What importing a wrapper module does with pema, recorded against a fake pema
in a fresh interpreter (an extension module initialises once per process)."""
import json
import pathlib
import subprocess
import sys

import pytest

from .conftest import XGBOOST_SCHEMA_METHODS

RECORDER = pathlib.Path(__file__).resolve().parent / "record_import.py"
SCHEMA_CLASSES = {"JSON", "AllOf", "AnyOf", "Array", "Enum", "Bool", "Float", "Object"}

ANY = {"JSON": [{"pemaType": "Any"}]}
ONE_D = {"Array": {"items": ANY}}
TWO_D = {"Array": {"items": ONE_D}}
FEATURES = "Features; the outer array is over samples."
TWO_DIMENSIONAL = {
    "input_fit": {"Object": {"additionalProperties": False, "required": ["X"], "X": TWO_D, "y": ANY}},
    "input_transform": {"Object": {"additionalProperties": False, "required": ["X"], "X": TWO_D}},
    "output_transform": {"Array": {"desc": FEATURES, "items": ONE_D}},
}
SELECTOR_DATA = {
    "input_fit": {"Object": {"additionalProperties": False, "required": ["X", "y"], "X": TWO_D,
                             "y": {"Array": {"items": ANY, "desc": "Target values."}}}},
    "input_transform": TWO_DIMENSIONAL["input_transform"],
    "output_transform": TWO_DIMENSIONAL["output_transform"],
}
NO_RESTRICTION = {"JSON": [{"description": "Features; no restrictions on data type."}]}
ONE_OR_TWO_D = {"AnyOf": [[ONE_D, TWO_D]]}
ONE_OR_TWO_DIMENSIONAL = {
    "input_fit": {"Object": {"additionalProperties": False, "required": ["X"], "X": ONE_OR_TWO_D, "y": ANY}},
    "input_transform": {"Object": {"additionalProperties": False, "required": ["X"], "X": ONE_OR_TWO_D}},
    "output_transform": {"AnyOf": {"desc": FEATURES, "types": [ONE_D, TWO_D]}},
}
NONE = {"Enum": {"values": [None]}}


def shared(name):
    return {"shared": name}


def factory(name, description):
    return {"factory": name, "description": description}


COLUMN_HYPERPARAMS = {
    "tgraph": shared("_hparams_tgraph"),
    "apply_all": shared("_hparams_apply_all"),
    "col_names": shared("_hparams_col_names"),
    "col_dtypes": shared("_hparam_col_dtypes"),
    "col_as_json_objects": shared("_hparams_col_as_json_objects"),
}
SELECTOR_HYPERPARAMS = {
    "cols_ids_must_keep": shared("_hparam_sel_cols_ids_must_keep"),
    "additional_col_count_to_keep": shared("_hparams_sel_additional_col_count_to_keep"),
    "ptype": shared("_hparams_sel_ptype"),
}

# module: schema classes, shared names, operator, sentence, data schemas, hyper-parameters, transient.
EXPECTED = {
    "idlepass": (
        ["JSON", "AllOf", "AnyOf", "Enum", "Object"],
        ["_hparams_feat_constraints", "_hparams_fun_pointer", "_hparams_transformer_name"],
        "IdlePass",
        "Passes the data through unchanged.",
        {
            "input_fit": {"Object": {"additionalProperties": False, "required": ["X"], "X": NO_RESTRICTION,
                                     "y": ANY}},
            "input_transform": {"Object": {"additionalProperties": False, "required": ["X"], "X": NO_RESTRICTION}},
            "output_transform": {"JSON": [{"description": "Features; no restrictions on data type.",
                                           "pemaType": "Any"}]},
        },
        {
            "fun": factory("_hparams_fun_pointer", "Function pointer (ignored)."),
            "name": shared("_hparams_transformer_name"),
            "datatypes": {"JSON": [{"description": "List of datatypes that are valid input (ignored).",
                                    "pemaType": "Any", "default": None}]},
            "feat_constraints": factory(
                "_hparams_feat_constraints",
                "Constraints that must be satisfied by a column to be considered a valid input to this "
                "transform (ignored).",
            ),
            "tgraph": {"AnyOf": {"types": [ANY, {"Enum": {"values": [None]}}],
                                 "desc": "Should be the invoking TGraph() object.", "default": None}},
        },
        ["fun", "name", "datatypes", "feat_constraints"],
    ),
    "duomap": (
        ["JSON", "AllOf", "Array", "Object"],
        ["_hparam_col_dtypes", "_hparams_apply_all", "_hparams_col_as_json_objects", "_hparams_col_names",
         "_hparams_datatypes", "_hparams_feat_constraints", "_hparams_fun_pointer", "_hparams_tgraph",
         "_hparams_transformer_name"],
        "DuoMap",
        "Feature transformation for binary stateless functions, such as sum or product.",
        TWO_DIMENSIONAL,
        {
            "fun": factory("_hparams_fun_pointer", "The function pointer."),
            "name": shared("_hparams_transformer_name"),
            "datatypes1": factory(
                "_hparams_datatypes",
                "List of datatypes that are valid input to the first argument of the transformer function "
                "(`numeric`, `float`, `int`, `integer`).",
            ),
            "feat_constraints1": factory(
                "_hparams_feat_constraints",
                "All constraints that must be satisfied by a column to be considered a valid first argument "
                "to this transform.",
            ),
            "datatypes2": factory(
                "_hparams_datatypes",
                "List of datatypes that are valid input to the second argument of the transformer function "
                "(numeric, float, int, etc.).",
            ),
            "feat_constraints2": factory(
                "_hparams_feat_constraints",
                "All constraints that must be satisfied by a column to be considered a valid second argument "
                "to this transform.",
            ),
            **COLUMN_HYPERPARAMS,
        },
        ["fun", "name", "datatypes1", "feat_constraints1", "datatypes2", "feat_constraints2"],
    ),
    "unofit": (
        ["JSON", "AllOf", "Array", "Object"],
        ["_hparam_col_dtypes", "_hparams_apply_all", "_hparams_col_as_json_objects", "_hparams_col_names",
         "_hparams_datatypes", "_hparams_feat_constraints", "_hparams_tans_class", "_hparams_tgraph",
         "_hparams_transformer_name"],
        "UnoFit",
        "Feature transformation for unary state-based transformations (with fit/transform), such as frequent "
        "count.",
        TWO_DIMENSIONAL,
        {
            "tans_class": shared("_hparams_tans_class"),
            "name": shared("_hparams_transformer_name"),
            "datatypes": factory(
                "_hparams_datatypes",
                "List of datatypes that are valid input to the transformer function (numeric, float, int, etc.).",
            ),
            "feat_constraints": factory(
                "_hparams_feat_constraints",
                "All constraints that must be satisfied by a column to be considered a valid input to this "
                "transform.",
            ),
            **COLUMN_HYPERPARAMS,
        },
        ["tans_class", "name", "datatypes", "feat_constraints"],
    ),
    "wholemap": (
        ["JSON", "AllOf", "Array", "Object"],
        ["_hparam_col_dtypes", "_hparams_apply_all", "_hparams_col_as_json_objects", "_hparams_col_names",
         "_hparams_tans_class", "_hparams_tgraph", "_hparams_transformer_name"],
        "WholeMap",
        "Feature transformation that applies at the data level, such as PCA.",
        TWO_DIMENSIONAL,
        {"tans_class": shared("_hparams_tans_class"), "name": shared("_hparams_transformer_name"),
         **COLUMN_HYPERPARAMS},
        ["tans_class", "name"],
    ),
    "selb": (
        ["JSON", "AllOf", "Array", "Object"],
        ["_hparam_sel_cols_ids_must_keep", "_hparams_sel_additional_col_count_to_keep", "_hparams_sel_ptype"],
        "SelB",
        "Feature selection, type 2.",
        SELECTOR_DATA,
        {
            **SELECTOR_HYPERPARAMS,
            "eval_algo": {"JSON": [{"description": "A supervised model where fit() sets `feature_importances_`.",
                                    "pemaType": "Any", "default": None}]},
        },
        ["cols_ids_must_keep", "additional_col_count_to_keep", "ptype", "eval_algo"],
    ),
    "sela": (
        ["JSON", "AllOf", "Array", "Object"],
        ["_hparam_sel_cols_ids_must_keep", "_hparams_sel_additional_col_count_to_keep", "_hparams_sel_ptype"],
        "SelA",
        "Feature selection, type 1 (using pairwise correlation between each feature and target.)",
        SELECTOR_DATA,
        SELECTOR_HYPERPARAMS,
        ["cols_ids_must_keep", "additional_col_count_to_keep", "ptype"],
    ),
}


EXPECTED.update({
    "gapfill": (
        ["JSON", "AllOf", "AnyOf", "Array", "Enum", "Object"],
        [],
        "GapFill",
        "Given a numpy array and a reference list of missing values for it, replaces missing values with a special "
        "value (typically a special missing value such as np.nan).",
        ONE_OR_TWO_DIMENSIONAL,
        {
            "missing_values": {"AnyOf": {"types": [ONE_D, NONE],
                                         "desc": 'List of values considered as "missing" for the array.',
                                         "default": None}},
            "filling_values": {"JSON": [{"description": "Value to replace the missing values.", "pemaType": "Any",
                                         "default": None}]},
        },
        ["missing_values"],
    ),
    "reorder": (
        ["JSON", "AllOf", "AnyOf", "Array", "Enum", "Object"],
        ["_hparams_column_index_list"],
        "Reorder",
        "Rearranges columns or rows of a numpy array based on a list of indices.",
        ONE_OR_TWO_DIMENSIONAL,
        {
            "permutation_indices": factory("_hparams_column_index_list",
                                           "List of indexes based on which columns will be rearranged."),
            "axis": {"AnyOf": {"types": [{"Enum": {"values": [0, None], "desc": "Permute along columns."}},
                                         {"Enum": {"values": [1], "desc": "Permute along rows."}}],
                               "default": None}},
        },
        ["permutation_indices"],
    ),
    "strnum": (
        ["JSON", "AllOf", "AnyOf", "Array", "Enum", "Object"],
        ["_hparam_activate_flag_unmodified", "_hparam_dtypes_list"],
        "NumParse",
        "Replaces columns of strings that represent floats (type ``float_str`` in dtypes_list) to columns of floats "
        "and replaces their missing values with np.nan.",
        ONE_OR_TWO_DIMENSIONAL,
        {
            "dtypes_list": shared("_hparam_dtypes_list"),
            "missing_values_reference_list": {"AnyOf": {
                "types": [{"Array": {"items": ANY, "desc": "Reference list of missing values in the input numpy array X."}},
                          {"Enum": {"values": [None], "desc": "If None, default to ``['?', '', '-', np.nan]``."}}],
                "default": None}},
            "activate_flag": shared("_hparam_activate_flag_unmodified"),
        },
        ["dtypes_list"],
    ),
    "truthnum": (
        ["JSON", "AllOf", "AnyOf", "Array", "Object"],
        ["_hparam_activate_flag_unmodified"],
        "truthnum",
        "Converts strings that represent booleans to floats and replaces missing values with np.nan.",
        {**ONE_OR_TWO_DIMENSIONAL, "output_transform": TWO_DIMENSIONAL["output_transform"]},
        {"activate_flag": shared("_hparam_activate_flag_unmodified")},
        [],
    ),
    "calendar_op": (
        ["JSON", "AllOf", "AnyOf", "Array", "Bool", "Enum", "Float", "Object"],
        ["_hparam_activate_flag_active", "_hparam_column_headers_list"],
        "CalendarOp",
        "Detects date columns on an input array and adds new feature columns for each detected date column.",
        {
            **ONE_OR_TWO_DIMENSIONAL,
            # This module names `required` before `additionalProperties` here.
            "input_transform": {"Object": {"required": ["X"], "additionalProperties": False, "X": ONE_OR_TWO_D}},
        },
        {
            "date_column_indices": {"AnyOf": {
                "types": [{"Array": {"items": {"Float": {}}}}, NONE],
                "desc": "List specifying indexes for date columns. Providing one omits automatic date column "
                        "detection in fit() call",
                "default": None}},
            "options": {"AnyOf": {
                "types": [{"Array": {"items": {"Enum": {"values": [
                    "all", "Datetime", "DateToFloatTimestamp", "DateToTimestamp", "Timestamp", "FloatTimestamp",
                    "DayOfWeek", "DayOfMonth", "Hour", "DayOfYear", "Week", "Month", "Year", "Second", "Minute"]}}}},
                          NONE],
                "desc": "List containing the types of new feature columns to add for each detected datetime column."
                        "\nDefault is None, in this case all the above options are applied",
                "default": None}},
            "delete_source_columns": {"Bool": {
                "desc": "Flag determining whether the original date columns will be deleted or not.", "default": True}},
            "column_headers_list": factory("_hparam_column_headers_list",
                                           "List containing the column names of the input array"),
            "missing_values_reference_list": {"AnyOf": {"types": [{"Array": {"items": ANY}}, NONE],
                                                        "desc": "List containing missing values of the input array",
                                                        "default": None}},
            "activate_flag": shared("_hparam_activate_flag_active"),
            "float32_processing_flag": {"Bool": {
                "desc": "Flag that determines whether timestamps will be float32-compatible.", "default": True}},
        },
        [],
    ),
    "termweight": (
        ["JSON", "AllOf", "AnyOf", "Array", "Enum", "Object"],
        ["_hparam_activate_flag_features", "_hparam_column_headers_list"],
        "TermWeight",
        "Converts text columns to numeric features using a combination of TF-IDF and SVD.",
        ONE_OR_TWO_DIMENSIONAL,
        {
            "output_dim": {"JSON": [{"type": "integer", "description": "Number of numeric features generated per "
                                     "text column.", "default": 30}]},
            "column_headers_list": factory(
                "_hparam_column_headers_list",
                "Column headers passed from tabrix_core. The new feature's column headers are\nappended to this."),
            "drop_columns": {"JSON": [{"type": "boolean", "description": "If true, drops text columns",
                                       "default": False}]},
            "activate_flag": shared("_hparam_activate_flag_features"),
            "min_count": {"JSON": [{"type": "integer", "description": "TF-IDF model ignores all the words whose "
                                    "frequency is less than this.", "default": 5}]},
            "text_columns": {"AnyOf": {
                "types": [{"Array": {"items": {"JSON": [{"type": "string"}]}}},
                          {"Array": {"items": {"JSON": [{"type": "integer"}]}}}, NONE],
                "desc": "If passed, then TF-IDF features are applied to these columns.",
                "default": None}},
            "text_processing_options": {"AnyOf": {
                "types": [{"JSON": [{"type": "object"}]}, NONE],
                "desc": "The parameter values to initialize this transformer are passed through this dictionary.",
                "default": None}},
        },
        [],
    ),
})

# Where a module departs from the first six: the import of the wrapped class's
# module, the imports between pema.operators and the schema classes, globals
# of its own, the required list, the hyper-parameter object's description and
# the line break before the link target.
EXPORTABLE = "tabrix.transformers.exportable"
DEVIATIONS = {
    "gapfill": {"home": EXPORTABLE},
    "reorder": {"home": EXPORTABLE},
    "strnum": {"home": EXPORTABLE},
    "truthnum": {"home": EXPORTABLE, "extra": ["numpy", "pandas"], "globals": {"np", "pd"}},
    "calendar_op": {
        "home": "tabrix.transformers.date_time.calendarize",
        "from_home": ["CalendarOp"],
        "extra": ["pandas"],
        "globals": {"pd", "model_to_be_wrapped"},
        "no_globals": {"tabrix"},
        "required": ["options", "delete_source_columns", "column_headers_list", "missing_values_reference_list",
                     "activate_flag", "float32_processing_flag"],
    },
    "termweight": {
        "home": "tabrix.transformers.wordmill",
        "required": ["output_dim", "column_headers_list", "min_count", "text_columns", "drop_columns",
                     "activate_flag", "text_processing_options"],
        "hyperparams_desc": "This transformer converts text columns in the dataset to its embedding vectors.\n"
                            "It then performs SVD on those vectors for dimensionality reduction.",
        "link": "\n",
    },
}


def record(module, *options):
    run = subprocess.run([sys.executable, str(RECORDER), module, *options], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-3000:]
    return json.loads(run.stdout)


def made(tree):
    """The calls that building `tree` makes, in Python's order: arguments first."""
    if isinstance(tree, list):
        return [event for item in tree for event in made(item)]
    if not isinstance(tree, dict):
        return []
    if "factory" in tree:
        return [["factory", tree["factory"], {"description": tree["description"]}]]
    if len(tree) == 1 and next(iter(tree)) in SCHEMA_CLASSES:
        name, arguments = next(iter(tree.items()))
        if isinstance(arguments, list):
            return made(arguments) + [["schema", name, arguments, {}]]
        return made(list(arguments.values())) + [["schema", name, [], arguments]]
    return made(list(tree.values()))


def expected_events(module):
    classes, shared_names, name, sentence, data, hyperparams, _ = EXPECTED[module]
    deviations = DEVIATIONS.get(module, {})
    impl = f"class _{name}Impl"
    link = deviations.get("link", "\n\n")
    first = {"Object": {
        "desc": f"Operator from `tabrix`_. {sentence}{link}.. _`tabrix`: https://pypi.org/project/tabrix/",
        "hyperparams": {"AllOf": [[{"Object": {
            "desc": deviations.get(
                "hyperparams_desc",
                "This first object lists all constructor arguments with their types, but omits constraints "
                "for conditional hyperparameters."),
            "additionalProperties": False,
            "required": deviations.get("required", list(hyperparams)),
        }}]]},
        **data,
    }}
    second = {"relevantToOptimizer": [], **hyperparams}
    shared_import = [
        ["import", "_common_schemas", shared_names, 1],
        *[["get", "tabrix.pema._common_schemas", s] for s in shared_names],
    ] if shared_names else []
    return [
        ["import", "pema.docstrings", None, 0],
        ["import", "pema.operators", None, 0],
        *[["import", extra, None, 0] for extra in deviations.get("extra", [])],
        ["import", "pema.schemas", classes, 0],
        *[["get", "pema.schemas", c] for c in classes],
        ["import", deviations.get("home", "tabrix.corvane.transforms.fexcore"), deviations.get("from_home"), 0],
        *shared_import,
        ["get", "pema.operators", "make_operator"],
        ["make_operator", [impl]],
        *made(first),
        ["customize_schema", "op1", [first], {}],
        *made(list(hyperparams.values())),
        ["customize_schema", "op2", [], second],
        ["customize_schema", "op3", [], {"tags": {"pre": [], "op": ["transformer"], "post": []}}],
        ["get", "pema.operators", "make_operator"],
        ["make_operator", [impl, "op4._schemas"]],
        ["get", "pema.docstrings", "set_docstrings"],
        ["set_docstrings", "op5"],
    ]


@pytest.mark.parametrize("module", EXPECTED)
def test_import_calls_pema_in_order(module):
    recorded = record(module)
    expected = expected_events(module)
    assert recorded["events"] == expected
    assert json.dumps(recorded["events"]) == json.dumps(expected)  # keyword and key order too

    classes, shared_names, name, _, _, hyperparams, transient = EXPECTED[module]
    deviations = DEVIATIONS.get(module, {})
    state = recorded["module"]
    assert state["operator"] == [name, "op5"]
    schema = state["schema_with_metadata"]
    assert schema["import_from"] == deviations.get("home", "tabrix.corvane.transforms.fexcore")
    properties = schema["properties"]["hyperparams"]["allOf"][0]["properties"]
    assert {hp: s.get("transient") for hp, s in properties.items()} == {
        hp: "alwaysPrint" if hp in transient else None for hp in hyperparams
    }
    own = {"pema", "tabrix", *classes, *shared_names, f"_{name}Impl", name, "schema_with_metadata",
           *deviations.get("globals", ())}
    assert set(state["globals"]) == own - deviations.get("no_globals", set())


@pytest.mark.parametrize(
    "options, error, raised_by_pema",
    [
        (["--without-shared", "_hparams_tgraph"], ["ImportError", "cannot import name '_hparams_tgraph' from "
                                                   "'tabrix.pema._common_schemas'"], False),
        (["--failing-customize"], ["CustomizeError", "customize_schema failed"], True),
        (["--without-property", "name"], ["KeyError", "'name'"], False),
    ],
)
def test_a_failing_step_fails_the_import_with_its_own_exception(options, error, raised_by_pema):
    recorded = record("wholemap", *options)
    assert recorded["error"] == error
    assert recorded["raised_by_pema"] is raised_by_pema
    assert not any(event[0] == "set_docstrings" for event in recorded["events"])


def test_xgboost_import_sequence():
    recorded = record("xgboost")
    desc = ("`XGBClassifier`_ gradient boosted decision trees.\n"
            ".. _`XGBClassifier`: https://xgboost.readthedocs.io/en/latest/python/python_api.html#xgboost.XGBClassifier\n")
    combined = {"Object": {"desc": desc, **{key: {"JSON": [{"schema": method}]}
                                              for key, method in XGBOOST_SCHEMA_METHODS.items()}}}
    impl = "class _XGBClassifierImpl"
    expected = [
        ["import", "warnings", None, 0],
        ["import", "pema.operators", None, 0],
        ["import", "pema.schemas", ["JSON", "Object"], 0],
        ["get", "pema.schemas", "JSON"],
        ["get", "pema.schemas", "Object"],
        ["import", "tabrix.estimators.xgboost", None, 0],
        ["import", "pema.lib.xgboost.xgb_classifier", ["XGBClassifier"], 0],
        ["get", "pema.lib.xgboost.xgb_classifier", "XGBClassifier"],
        ["import", "xgboost", None, 0],
        ["get", "pema.operators", "make_operator"],
        ["make_operator", [impl]],
        # Each schema method is called while its keyword is built.
        *[event for method in XGBOOST_SCHEMA_METHODS.values()
          for event in (["call", method], ["schema", "JSON", [{"schema": method}], {}])],
        ["schema", "Object", [], combined["Object"]],
        ["customize_schema", "op1", [combined], {}],
        ["customize_schema", "op2", [], {"tags": {"pre": [], "op": ["estimator", "classifier"], "post": []}}],
        ["get", "pema.operators", "make_operator"],
        ["make_operator", [impl, "op3._schemas"]],
    ]
    assert json.dumps(recorded["events"]) == json.dumps(expected)
    state = recorded["module"]
    assert state["operator"] == ["XGBClassifier", "op4"]
    assert state["schema_with_metadata"]["import_from"] == "tabrix.estimators.xgboost"
    assert set(state["globals"]) == {"warnings", "pema", "JSON", "Object", "tabrix", "XGBClassifier_pema", "xgboost",
                                     "xgboost_installed", "_XGBClassifierImpl", "XGBClassifier",
                                     "schema_with_metadata"}
