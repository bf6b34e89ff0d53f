// tabrix.pema.strnum: the float-string converter NumParse as a pema operator.
#include "native/pemaop.hpp"

// Passes one operator description to make_pema_operator; the module body is data and holds no
// conversion logic. The hyperparameter schema is JSON in a raw string, where the two names listed
// in .shared appear again with a leading $, so both spellings have to stay in step. The
// missing-value list accepts an array or null and defaults to null.
PYBIND11_MODULE(strnum, m) {
  tabrix::make_pema_operator(m, {
      .name = "NumParse",
      .wrapped = "tabrix.transformers.exportable.NumParse",
      .sentence = "Replaces columns of strings that represent floats (type ``float_str`` in dtypes_list) to "
                  "columns of floats and replaces their missing values with np.nan.",
      .schema_classes = {"JSON", "AllOf", "AnyOf", "Array", "Enum", "Object"},
      .shared = {"_hparam_activate_flag_unmodified", "_hparam_dtypes_list"},
      .data = tabrix::pema_data_one_or_two_dimensional,
      .hyperparams = R"({
        "dtypes_list": "$_hparam_dtypes_list",
        "missing_values_reference_list": {"$AnyOf": {"types": [
            {"$Array": {"items": "@any", "desc": "Reference list of missing values in the input numpy array X."}},
            {"$Enum": {"values": [null], "desc": "If None, default to ``['?', '', '-', np.nan]``."}}],
            "default": null}},
        "activate_flag": "$_hparam_activate_flag_unmodified"
      })",
      .transient = {"dtypes_list"},
  });
}
