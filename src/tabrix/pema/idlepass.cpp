// tabrix.pema.idlepass: the pass-through transform IdlePass as a pema operator.
#include "native/pemaop.hpp"

// Wraps a transform that returns its data as it came, so the schemas put no limits on that data. X
// carries a description and no type, which admits any value, and y and the output are of type Any.
// The argument objects themselves stay strict: X must be present, and additionalProperties being
// false rules out names other than X and y in fit, or other than X in transform.
PYBIND11_MODULE(idlepass, m) {
  // Several hyperparameters are described as ignored yet remain declared, so that callers may
  // still pass them. tgraph is the one not listed as transient; its schema takes any value or
  // null, with null as the default.
  tabrix::make_pema_operator(m, {
      .name = "IdlePass",
      .wrapped = "tabrix.corvane.transforms.fexcore.IdlePass",
      .sentence = "Passes the data through unchanged.",
      .schema_classes = {"JSON", "AllOf", "AnyOf", "Enum", "Object"},
      .shared = {"_hparams_feat_constraints", "_hparams_fun_pointer", "_hparams_transformer_name"},
      // The data may be of any type, not only arrays of arrays.
      .data = R"({
        "input_fit": {"$Object": {"additionalProperties": false, "required": ["X"],
                                  "X": {"$JSON": [{"description": "Features; no restrictions on data type."}]},
                                  "y": {"$JSON": [{"pemaType": "Any"}]}}},
        "input_transform": {"$Object": {"additionalProperties": false, "required": ["X"],
                                        "X": {"$JSON": [{"description": "Features; no restrictions on data type."}]}}},
        "output_transform": {"$JSON": [{"description": "Features; no restrictions on data type.", "pemaType": "Any"}]}
      })",
      .hyperparams = R"({
        "fun": {"$_hparams_fun_pointer": {"description": "Function pointer (ignored)."}},
        "name": "$_hparams_transformer_name",
        "datatypes": {"$JSON": [{"description": "List of datatypes that are valid input (ignored).",
                                 "pemaType": "Any", "default": null}]},
        "feat_constraints": {"$_hparams_feat_constraints": {"description":
            "Constraints that must be satisfied by a column to be considered a valid input to this transform (ignored)."}},
        "tgraph": {"$AnyOf": {"types": [{"$JSON": [{"pemaType": "Any"}]}, {"$Enum": {"values": [null]}}],
                              "desc": "Should be the invoking TGraph() object.", "default": null}}
      })",
      .transient = {"fun", "name", "datatypes", "feat_constraints"},
      .fit = tabrix::PemaFit::x_y_keywords,
  });
}
