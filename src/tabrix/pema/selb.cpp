// tabrix.pema.selb: the feature selector SelB (model importances) as a pema
// operator that carries column meta-data through the selection.
#include "tabrix/pema/selmeta.hpp"

// Wraps a feature selector whose eval_algo is a supervised model that sets feature_importances_ in
// fit. After each transform the hook cuts column_names and column_dtypes to the kept columns: [a,
// b, c] with kept indices [0, 2] becomes [a, c].
PYBIND11_MODULE(selb, m) {
  // Because the cut is made every time, call set_meta_data with the full lists again before
  // another transform.
  tabrix::make_pema_operator(m, {
      .name = "SelB",
      .wrapped = "tabrix.corvane.transforms.fexcore.SelB",
      .sentence = "Feature selection, type 2.",
      .schema_classes = {"JSON", "AllOf", "Array", "Object"},
      .shared = {"_hparam_sel_cols_ids_must_keep", "_hparams_sel_additional_col_count_to_keep", "_hparams_sel_ptype"},
      .data = selmeta::data,
      .hyperparams = R"({
        "cols_ids_must_keep": "$_hparam_sel_cols_ids_must_keep",
        "additional_col_count_to_keep": "$_hparams_sel_additional_col_count_to_keep",
        "ptype": "$_hparams_sel_ptype",
        "eval_algo": {"$JSON": [{"description": "A supervised model where fit() sets `feature_importances_`.",
                                 "pemaType": "Any", "default": null}]}
      })",
      .transient = {"cols_ids_must_keep", "additional_col_count_to_keep", "ptype", "eval_algo"},
      .after_transform = selmeta::reindex(selmeta::Reindex::always),
      .more_methods = selmeta::add_methods,
  });
}
