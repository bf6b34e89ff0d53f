"""Support module: hyper-parameter schemas that several tabrix.pema operators share.

Objects are used as they are; factories take the one keyword `description`
and return a new schema on each call.
"""
from pema.schemas import JSON, AnyOf, Array, Bool, Enum


def _any():
    return JSON({"pemaType": "Any"})


def _list_or_none(items, desc, default=None):
    return AnyOf(types=[Array(items=items), Enum(values=[None])], desc=desc, default=default)


# Feature selectors.
_hparam_sel_cols_ids_must_keep = Array(
    items=JSON({"type": "integer"}),
    desc="Indices of the columns that are always kept, whatever their scores.",
)
_hparams_sel_additional_col_count_to_keep = JSON(
    {
        "description": "How many columns to keep besides the must-keep ones: a count (1 or more), "
        "a share of the other columns (between 0 and 1), or else (0 or less) as many as score above the mean.",
        "type": "number",
    }
)
_hparams_sel_ptype = JSON(
    {
        "description": "Problem type: 'classification' scores columns for a classification target, "
        "any other text for a regression target.",
        "type": "string",
    }
)

# Feature-engineering transforms.
_hparams_tans_class = JSON(
    {
        "description": "Estimator class (instantiated) or estimator object (deep-copied) that the transform fits.",
        "pemaType": "Any",
    }
)
_hparams_transformer_name = JSON(
    {"description": "Name of the transform; it names the new columns.", "type": "string"}
)
_hparams_tgraph = AnyOf(
    types=[_any(), Enum(values=[None])],
    desc="The invoking search graph, whose settings and feature-constraint cache the transform uses.",
    default=None,
)
_hparams_apply_all = Bool(
    desc="If True, apply the transform to every eligible column; else to the single column given.",
    default=True,
)
_hparams_col_names = _list_or_none(_any(), "Names of the input columns.")
_hparam_col_dtypes = _list_or_none(_any(), "Data types of the input columns.")
_hparams_col_as_json_objects = _list_or_none(
    JSON({"type": "object"}), "JSON descriptions of the input columns, one object per column."
)

# Preprocessing, date and text transformers.
_hparam_activate_flag_active = Bool(
    desc="If False, transform() returns its input unchanged; the transformer is inactive.",
    default=True,
)
_hparam_activate_flag_features = Bool(
    desc="If False, no features are generated and transform() returns its input unchanged.",
    default=True,
)
_hparam_activate_flag_unmodified = Bool(
    desc="If False, the data is returned unmodified.",
    default=True,
)
_hparam_dtypes_list = Array(
    items=JSON({"type": "string"}),
    desc="Type name of each input column; the columns of type 'float_str' are converted.",
)


def _hparams_fun_pointer(*, description):
    return JSON({"description": description, "pemaType": "Any"})


def _hparams_datatypes(*, description):
    return Array(items=_any(), desc=description)


def _hparams_feat_constraints(*, description):
    return _list_or_none(_any(), description)


def _hparam_column_headers_list(*, description):
    return _list_or_none(_any(), description)


def _hparams_column_index_list(*, description):
    return Array(items=JSON({"type": "integer"}), desc=description)
