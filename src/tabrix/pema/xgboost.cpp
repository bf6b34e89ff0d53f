// tabrix.pema.xgboost: the package's XGBoost classifier as a pema estimator
// operator. Its schemas are the pipeline library's own XGBoost operator's:
// without that operator the module warns and defines no XGBClassifier.
#include "native/pemaop.hpp"
#include "native/pyutil.hpp"

namespace {
namespace py = pybind11;
using tabrix::Args;

// Wraps the package's classifier in a class that stores it as _wrapped_model and forwards the
// estimator calls to it. Two imports are optional and handled apart: the pipeline library's
// operator, which supplies the schemas, and xgboost itself, whose presence is kept in the module
// flag xgboost_installed. The flag is read only when hyperparameters are validated, so a missing
// xgboost shows up when an instance is constructed, not when this module is imported.
// optional_imports therefore has to run before the first instance is made.
constexpr const char* operator_unavailable =
    "tabrix.pema.XGBClassifier will be unavailable. To install, run:\npip install 'tabrix-kit[xgboost-wrapper]'";
constexpr const char* xgboost_missing =
    "Your Python environment does not have xgboost installed. You can install it with\n"
    "            pip install xgboost\n"
    "        or with\n"
    "            pip install 'pema[full]'";

// Subclasses match too, so ModuleNotFoundError counts as an import error. Callers rethrow anything
// else, which keeps an error of another kind inside an installed package from passing for an
// absent one.
bool import_error(const py::error_already_set& error) { return error.matches(PyExc_ImportError); }

// The two attempts are independent: when the first fails it warns and the second still runs. The
// warning is looked up on the module, so "warnings" from .first_imports must already be bound
// there.
void optional_imports(py::module_& m) {
  try {
    tabrix::pema_import_from(m, "pema.lib.xgboost.xgb_classifier", "XGBClassifier", "XGBClassifier_pema");
  } catch (py::error_already_set& error) {
    if (!import_error(error)) throw;
    m.attr("warnings").attr("warn")(operator_unavailable);
  }
  bool installed = true;
  try {
    tabrix::pema_import(m, "xgboost");
  } catch (py::error_already_set& error) {
    if (!import_error(error)) throw;
    installed = false;
  }
  // Set in both outcomes, because validate_hyperparams reads the attribute and would otherwise
  // fail with AttributeError.
  m.attr("xgboost_installed") = py::bool_(installed);
}

// The methods capture m by value, which holds a reference to the module, so they stay valid after
// this function returns. Modules and flags are looked up through it at call time.
py::object estimator_impl(py::module_& m) {
  py::dict annotations;
  annotations["_wrapped_model"] = "tabrix.estimators.xgboost.XGBClassifier";
  auto model = [](py::handle self) -> py::object { return self.attr("_wrapped_model"); };
  return tabrix::ClassBuilder(m, "_XGBClassifierImpl")
      .attr("__annotations__", annotations)
      .class_method("validate_hyperparams", {"**hyperparams"},
                    [m](py::handle, Args&) {
                      // An assertion: skipped when the interpreter runs without them.
                      if (tabrix::truthy(tabrix::imported("builtins").attr("__debug__")) &&
                          !tabrix::truthy(m.attr("xgboost_installed")))
                        tabrix::raise(PyExc_AssertionError, xgboost_missing);
                      // Reached when xgboost is present or Python runs with -O, which makes
                      // __debug__ false. The hyperparameter values themselves are not examined
                      // here.
                      return py::none();
                    })
      .init({"**hyperparams"},
            [m](py::handle self, Args& args) {
              py::dict hyperparams = args["hyperparams"];
              // Runs before anything is stored, so a failed check leaves the instance with neither
              // _hyperparams nor _wrapped_model.
              self.attr("validate_hyperparams")(**hyperparams);
              py::setattr(self, "_hyperparams", hyperparams);
              py::object estimator = m.attr("tabrix").attr("estimators").attr("xgboost").attr("XGBClassifier");
              py::setattr(self, "_wrapped_model", estimator(**hyperparams));
              return py::none();
            })
      .method("get_params", {{"deep", py::bool_(true)}},
              [model](py::handle self, Args& args) {
                return model(self).attr("get_params")(py::arg("deep") = args["deep"]);
              })
      .method("fit", {"X", "y", "**fit_params"},
              [model](py::handle self, Args& args) {
                model(self).attr("fit")(args["X"], args["y"], **py::dict(args["fit_params"]));
                // The wrapped fit's own return value is dropped. Returning self keeps a chain such
                // as fit(X, y).predict(X) on this class instead of the inner estimator.
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("predict", {"X", "**predict_params"},
              [model](py::handle self, Args& args) {
                return model(self).attr("predict")(args["X"], **py::dict(args["predict_params"]));
              })
      .method("predict_proba", {"X"},
              [model](py::handle self, Args& args) { return model(self).attr("predict_proba")(args["X"]); })
      .method("score", {"X", "y"},
              [model](py::handle self, Args& args) { return model(self).attr("score")(args["X"], args["y"]); })
      .finish();
}

}  // namespace

PYBIND11_MODULE(xgboost, m) {
  tabrix::make_pema_operator(m, {
      .name = "XGBClassifier",
      .wrapped = "tabrix.estimators.xgboost.XGBClassifier",
      .schema_classes = {"JSON", "Object"},
      .data = R"({
        "input_fit": {"$JSON": [{"$XGBClassifier_pema.input_schema_fit": null}]},
        "input_predict": {"$JSON": [{"$XGBClassifier_pema.input_schema_predict": null}]},
        "output_predict": {"$JSON": [{"$XGBClassifier_pema.output_schema_predict": null}]},
        "input_predict_proba": {"$JSON": [{"$XGBClassifier_pema.input_schema_predict_proba": null}]},
        "output_predict_proba": {"$JSON": [{"$XGBClassifier_pema.output_schema_predict_proba": null}]}
      })",
      .hyperparams_object = R"({"$JSON": [{"$XGBClassifier_pema.hyperparam_schema": null}]})",
      .description = "`XGBClassifier`_ gradient boosted decision trees.\n"
                     ".. _`XGBClassifier`: https://xgboost.readthedocs.io/en/latest/python/"
                     "python_api.html#xgboost.XGBClassifier\n",
      .tags = R"({"pre": [], "op": ["estimator", "classifier"], "post": []})",
      .docstrings = false,
      .first_imports = {{"warnings"}},
      .impl_class = estimator_impl,
      .after_imports = optional_imports,
      .needs = "XGBClassifier_pema",
  });
}
