// tabrix.pema.unofit: the unary state-based transform UnoFit as a pema operator.
#include "native/pemaop.hpp"

// Describes the operator to make_pema_operator purely as data, with no hooks. Every hyperparameter
// takes its schema from a fragment named in .shared, written in the JSON with a leading $. The
// entries for datatypes and feat_constraints wrap the fragment in an object to give it a
// description of their own. Fragment names do not follow the keys exactly: "name" uses
// _hparams_transformer_name, and col_dtypes uses the prefix _hparam_ where the others have
// _hparams_.
PYBIND11_MODULE(unofit, m) {
  tabrix::make_pema_operator(m, {
      .name = "UnoFit",
      .wrapped = "tabrix.corvane.transforms.fexcore.UnoFit",
      .sentence = "Feature transformation for unary state-based transformations (with fit/transform), "
                  "such as frequent count.",
      .schema_classes = {"JSON", "AllOf", "Array", "Object"},
      .shared = {"_hparam_col_dtypes", "_hparams_apply_all", "_hparams_col_as_json_objects", "_hparams_col_names",
                 "_hparams_datatypes", "_hparams_feat_constraints", "_hparams_tans_class", "_hparams_tgraph",
                 "_hparams_transformer_name"},
      .data = tabrix::pema_data_two_dimensional,
      .hyperparams = R"({
        "tans_class": "$_hparams_tans_class",
        "name": "$_hparams_transformer_name",
        "datatypes": {"$_hparams_datatypes": {"description":
            "List of datatypes that are valid input to the transformer function (numeric, float, int, etc.)."}},
        "feat_constraints": {"$_hparams_feat_constraints": {"description":
            "All constraints that must be satisfied by a column to be considered a valid input to this transform."}},
        "tgraph": "$_hparams_tgraph",
        "apply_all": "$_hparams_apply_all",
        "col_names": "$_hparams_col_names",
        "col_dtypes": "$_hparam_col_dtypes",
        "col_as_json_objects": "$_hparams_col_as_json_objects"
      })",
      .transient = {"tans_class", "name", "datatypes", "feat_constraints"},
      .fit = tabrix::PemaFit::x_y_keywords,
  });
}
