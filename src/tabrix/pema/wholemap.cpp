// tabrix.pema.wholemap: the data-level transform WholeMap as a pema operator.
#include "native/pemaop.hpp"

// Describes the operator to make_pema_operator purely as data, with no hooks. Each hyperparameter
// is a bare reference to a fragment listed in .shared, with no description added here, so a new
// hyperparameter of this form needs an entry in both places. As elsewhere, col_dtypes refers to a
// name starting with _hparam_, not _hparams_.
PYBIND11_MODULE(wholemap, m) {
  tabrix::make_pema_operator(m, {
      .name = "WholeMap",
      .wrapped = "tabrix.corvane.transforms.fexcore.WholeMap",
      .sentence = "Feature transformation that applies at the data level, such as PCA.",
      .schema_classes = {"JSON", "AllOf", "Array", "Object"},
      .shared = {"_hparam_col_dtypes", "_hparams_apply_all", "_hparams_col_as_json_objects", "_hparams_col_names",
                 "_hparams_tans_class", "_hparams_tgraph", "_hparams_transformer_name"},
      .data = tabrix::pema_data_two_dimensional,
      .hyperparams = R"({
        "tans_class": "$_hparams_tans_class",
        "name": "$_hparams_transformer_name",
        "tgraph": "$_hparams_tgraph",
        "apply_all": "$_hparams_apply_all",
        "col_names": "$_hparams_col_names",
        "col_dtypes": "$_hparam_col_dtypes",
        "col_as_json_objects": "$_hparams_col_as_json_objects"
      })",
      .transient = {"tans_class", "name"},
      .fit = tabrix::PemaFit::x_y_keywords,
  });
}
