// tabrix.pema.termweight: the TF-IDF text transformer TermWeight as a pema operator.
#include "native/pemaop.hpp"

namespace py = pybind11;

// Describes the operator to make_pema_operator as data plus one hook, amend_hyperparams, which
// edits the hyperparameter dict in place. The names in .required are exactly the keys of the
// hyperparameter schema, so a key added or renamed in one needs the same change in the other.
// Inside the raw schema string, \n stays a backslash and an n, which JSON reads as a newline; in
// .hyperparams_desc it is already a newline character.
PYBIND11_MODULE(termweight, m) {
  tabrix::make_pema_operator(m, {
      .name = "TermWeight",
      .wrapped = "tabrix.transformers.wordmill.TermWeight",
      .sentence = "Converts text columns to numeric features using a combination of TF-IDF and SVD.",
      .schema_classes = {"JSON", "AllOf", "AnyOf", "Array", "Enum", "Object"},
      .shared = {"_hparam_activate_flag_features", "_hparam_column_headers_list"},
      .data = tabrix::pema_data_one_or_two_dimensional,
      .hyperparams = R"({
        "output_dim": {"$JSON": [{"type": "integer",
                                  "description": "Number of numeric features generated per text column.",
                                  "default": 30}]},
        "column_headers_list": {"$_hparam_column_headers_list": {"description":
            "Column headers passed from tabrix_core. The new feature's column headers are\nappended to this."}},
        "drop_columns": {"$JSON": [{"type": "boolean", "description": "If true, drops text columns", "default": false}]},
        "activate_flag": "$_hparam_activate_flag_features",
        "min_count": {"$JSON": [{"type": "integer",
                                 "description": "TF-IDF model ignores all the words whose frequency is less than this.",
                                 "default": 5}]},
        "text_columns": {"$AnyOf": {
            "types": [{"$Array": {"items": {"$JSON": [{"type": "string"}]}}},
                      {"$Array": {"items": {"$JSON": [{"type": "integer"}]}}},
                      {"$Enum": {"values": [null]}}],
            "desc": "If passed, then TF-IDF features are applied to these columns.",
            "default": null}},
        "text_processing_options": {"$AnyOf": {
            "types": [{"$JSON": [{"type": "object"}]}, {"$Enum": {"values": [null]}}],
            "desc": "The parameter values to initialize this transformer are passed through this dictionary.",
            "default": null}}
      })",
      .required = {"output_dim", "column_headers_list", "min_count", "text_columns", "drop_columns", "activate_flag",
                   "text_processing_options"},
      .hyperparams_desc = "This transformer converts text columns in the dataset to its embedding vectors.\n"
                          "It then performs SVD on those vectors for dimensionality reduction.",
      .link_break = "\n",
      // The transformer always receives both lists; each construction makes its own.
      .amend_hyperparams =
          [](py::dict& hyperparams) {
            // A missing key and an explicit None are treated alike: {"column_headers_list": None}
            // ends with both names mapped to []. Any other value, even an empty one, is kept as
            // given.
            for (const char* name : {"column_headers_list", "text_processing_options"}) {
              // The contains test has to come first, since reading an absent key raises KeyError.
              // py::list() makes a new object on each pass, so the two entries never share a list.
              if (!hyperparams.contains(name) || hyperparams[name].is_none()) hyperparams[name] = py::list();
            }
          },
  });
}
