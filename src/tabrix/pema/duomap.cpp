// tabrix.pema.duomap: the binary stateless transform DuoMap as a pema operator.
#include "native/pemaop.hpp"

// Describes a two-argument column transform to make_pema_operator, which builds the operator from
// it. The data schema is the shared two-dimensional one, and fit follows the x_y_keywords form.
// The hyperparameters come in pairs: those ending in 1 constrain the columns valid as the
// function's first argument, those ending in 2 the columns valid as its second.
PYBIND11_MODULE(duomap, m) {
  // The transient list holds the function, its name and both pairs of constraints; tgraph,
  // apply_all and the three col_ entries stay out of it. Each of its names must match a key in
  // hyperparams, so rename them together, and a new shared schema factory used in the JSON text
  // belongs in shared as well.
  tabrix::make_pema_operator(m, {
      .name = "DuoMap",
      .wrapped = "tabrix.corvane.transforms.fexcore.DuoMap",
      .sentence = "Feature transformation for binary stateless functions, such as sum or product.",
      .schema_classes = {"JSON", "AllOf", "Array", "Object"},
      .shared = {"_hparam_col_dtypes", "_hparams_apply_all", "_hparams_col_as_json_objects", "_hparams_col_names",
                 "_hparams_datatypes", "_hparams_feat_constraints", "_hparams_fun_pointer", "_hparams_tgraph",
                 "_hparams_transformer_name"},
      .data = tabrix::pema_data_two_dimensional,
      // Each factory call makes a schema of its own: two of datatypes, two of feat_constraints.
      .hyperparams = R"({
        "fun": {"$_hparams_fun_pointer": {"description": "The function pointer."}},
        "name": "$_hparams_transformer_name",
        "datatypes1": {"$_hparams_datatypes": {"description":
            "List of datatypes that are valid input to the first argument of the transformer function (`numeric`, `float`, `int`, `integer`)."}},
        "feat_constraints1": {"$_hparams_feat_constraints": {"description":
            "All constraints that must be satisfied by a column to be considered a valid first argument to this transform."}},
        "datatypes2": {"$_hparams_datatypes": {"description":
            "List of datatypes that are valid input to the second argument of the transformer function (numeric, float, int, etc.)."}},
        "feat_constraints2": {"$_hparams_feat_constraints": {"description":
            "All constraints that must be satisfied by a column to be considered a valid second argument to this transform."}},
        "tgraph": "$_hparams_tgraph",
        "apply_all": "$_hparams_apply_all",
        "col_names": "$_hparams_col_names",
        "col_dtypes": "$_hparam_col_dtypes",
        "col_as_json_objects": "$_hparams_col_as_json_objects"
      })",
      .transient = {"fun", "name", "datatypes1", "feat_constraints1", "datatypes2", "feat_constraints2"},
      .fit = tabrix::PemaFit::x_y_keywords,
  });
}
