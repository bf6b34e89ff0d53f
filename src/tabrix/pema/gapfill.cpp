// tabrix.pema.gapfill: the missing-value replacer GapFill as a pema operator.
#include "native/pemaop.hpp"

// Wraps a replacer of missing values for arrays of one or two dimensions. Both hyperparameters
// default to null: missing_values is a one-dimensional list or null, while filling_values takes a
// value of any type.
PYBIND11_MODULE(gapfill, m) {
  // Only missing_values is listed as transient, and with no fit entry the default form of fit
  // applies.
  tabrix::make_pema_operator(m, {
      .name = "GapFill",
      .wrapped = "tabrix.transformers.exportable.GapFill",
      .sentence = "Given a numpy array and a reference list of missing values for it, replaces missing values "
                  "with a special value (typically a special missing value such as np.nan).",
      .schema_classes = {"JSON", "AllOf", "AnyOf", "Array", "Enum", "Object"},
      .data = tabrix::pema_data_one_or_two_dimensional,
      .hyperparams = R"({
        "missing_values": {"$AnyOf": {"types": ["@1d", {"$Enum": {"values": [null]}}],
                                      "desc": "List of values considered as \"missing\" for the array.",
                                      "default": null}},
        "filling_values": {"$JSON": [{"description": "Value to replace the missing values.",
                                      "pemaType": "Any", "default": null}]}
      })",
      .transient = {"missing_values"},
  });
}
