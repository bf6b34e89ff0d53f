// tabrix.pema.sela: the feature selector SelA (univariate scores) as a pema
// operator that carries column meta-data through the selection.
#include "tabrix/pema/selmeta.hpp"

PYBIND11_MODULE(sela, m) {
  tabrix::make_pema_operator(m, {
      .name = "SelA",
      .wrapped = "tabrix.corvane.transforms.fexcore.SelA",
      .sentence = "Feature selection, type 1 (using pairwise correlation between each feature and target.)",
      .schema_classes = {"JSON", "AllOf", "Array", "Object"},
      .shared = {"_hparam_sel_cols_ids_must_keep", "_hparams_sel_additional_col_count_to_keep", "_hparams_sel_ptype"},
      .data = selmeta::data,
      .hyperparams = R"({
        "cols_ids_must_keep": "$_hparam_sel_cols_ids_must_keep",
        "additional_col_count_to_keep": "$_hparams_sel_additional_col_count_to_keep",
        "ptype": "$_hparams_sel_ptype"
      })",
      .transient = {"cols_ids_must_keep", "additional_col_count_to_keep", "ptype"},
      // A list already cut to the kept columns is left alone, so a second
      // transform does not index it again.
      .after_transform = selmeta::reindex(selmeta::Reindex::when_length_differs),
      .more_methods = selmeta::add_methods,
  });
}
