// tabrix.pema.reorder: the column or row permutation Reorder as a pema operator.
#include "native/pemaop.hpp"

// Wraps a permutation of the columns or rows of an array of one or two dimensions. The axis schema
// has two branches, 0 or null for columns and 1 for rows, so the null default means the same as 0.
PYBIND11_MODULE(reorder, m) {
  // Only permutation_indices is transient; axis is not.
  tabrix::make_pema_operator(m, {
      .name = "Reorder",
      .wrapped = "tabrix.transformers.exportable.Reorder",
      .sentence = "Rearranges columns or rows of a numpy array based on a list of indices.",
      .schema_classes = {"JSON", "AllOf", "AnyOf", "Array", "Enum", "Object"},
      .shared = {"_hparams_column_index_list"},
      .data = tabrix::pema_data_one_or_two_dimensional,
      .hyperparams = R"({
        "permutation_indices": {"$_hparams_column_index_list": {
            "description": "List of indexes based on which columns will be rearranged."}},
        "axis": {"$AnyOf": {"types": [{"$Enum": {"values": [0, null], "desc": "Permute along columns."}},
                                      {"$Enum": {"values": [1], "desc": "Permute along rows."}}],
                            "default": null}}
      })",
      .transient = {"permutation_indices"},
  });
}
