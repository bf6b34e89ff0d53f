// tabrix.onnx_converters.foreignfit: registers the gradient-boosting
// estimators of LightGBM, XGBoost and scikit-learn with skl2onnx, so that
// pipelines ending in them can be exported.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
using namespace py::literals;
using tabrix::Args;
namespace gk = tabrix::graphkit;
using gk::list_of;

PYBIND11_MODULE(foreignfit, m) {
  py::module_ mod = m;
  m.attr("numbers") = tabrix::imported("numbers");
  m.attr("warnings") = tabrix::imported("warnings");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("pv") = py::module_::import("packaging.version");
  gk::bind(mod, "lightgbm", {"LGBMClassifier", "LGBMRegressor"});
  m.attr("oml_version") = py::module_::import("onnxmltools").attr("__version__");
  gk::bind(mod, "onnxmltools.convert.lightgbm.operator_converters.LightGbm", {"convert_lightgbm"});
  gk::bind(mod, "onnxmltools.convert.xgboost.operator_converters.XGBoost", {"convert_xgboost"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._apply_operation", {"apply_cast"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"BooleanTensorType", "DoubleTensorType", "FloatTensorType", "guess_numpy_type"});
  gk::bind(mod, "skl2onnx.common.shape_calculator",
           {"calculate_linear_classifier_output_shapes", "calculate_linear_regressor_output_shapes"});
  gk::bind(mod, "skl2onnx.common.tree_ensemble",
           {"add_tree_to_attribute_pairs", "get_default_tree_classifier_attribute_pairs"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "skl2onnx.operator_converters.gradient_boosting", {"convert_sklearn_gradient_boosting_classifier"});
  gk::bind(mod, "sklearn.ensemble", {"GradientBoostingClassifier"});
  gk::bind(mod, "xgboost", {"XGBRegressor"});

  py::object convert_lightgbm_regressor = tabrix::def(
      mod, "skl2onnx_convert_lightgbm", {"scope", "operator", "container"}, [mod](Args& a) -> py::object {
        py::object operator_ = a["operator"];
        py::dict options = a["scope"].attr("get_options")(operator_.attr("raw_operator"));
        py::object split = options.contains("split") ? py::object(options["split"]) : py::none();
        operator_.attr("split") = split;
        if (!split.is_none()) {
          py::object version = mod.attr("pv").attr("Version");
          py::object installed = version(mod.attr("oml_version"));
          if (tabrix::truthy(tabrix::compare(installed, Py_LT, version("1.9.2")))) {
            py::str message = py::str("Option split was released in version 1.9.2 but ") +
                              py::str(mod.attr("oml_version")) + py::str(" is installed. It will be ignored.");
            mod.attr("warnings").attr("warn")(message, "stacklevel"_a = 0);
          }
        }
        mod.attr("convert_lightgbm")(a["scope"], operator_, a["container"]);
        return py::none();
      });
  tabrix::graphkit::annotate(convert_lightgbm_regressor, {{"scope", m.attr("Scope")},
                                                         {"operator", m.attr("Operator")},
                                                         {"container", m.attr("ModelComponentContainer")},
                                                         {"return", py::none()}});

  // XGBoost reads its input as float32 whatever its type, so the graph
  // compares a double input's float32 rounding with the split thresholds too;
  // comparing the double itself sends rows near a split the other way.
  py::object convert_xgboost_regressor = tabrix::def(
      mod, "skl2onnx_convert_xgboost", {"scope", "operator", "container"}, [mod](Args& a) -> py::object {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object input = operator_.attr("inputs")[py::int_(0)];
        py::object type = input.attr("type");
        if (!py::isinstance(type, mod.attr("DoubleTensorType"))) {
          mod.attr("convert_xgboost")(scope, operator_, container);
          return py::none();
        }
        py::object rounded = scope.attr("declare_local_variable")(
            "float_input", "type"_a = mod.attr("FloatTensorType")(type.attr("shape")));
        mod.attr("apply_cast")(scope, input.attr("full_name"), rounded.attr("full_name"), container,
                               "to"_a = mod.attr("onnx_proto").attr("TensorProto").attr("FLOAT"));
        py::object inputs = operator_.attr("inputs");
        inputs.attr("set_element")(0, rounded);
        try {
          mod.attr("convert_xgboost")(scope, operator_, container);
        } catch (...) {
          inputs.attr("set_element")(0, input);
          throw;
        }
        inputs.attr("set_element")(0, input);
        return py::none();
      });
  tabrix::graphkit::annotate(convert_xgboost_regressor, {{"scope", m.attr("Scope")},
                                                        {"operator", m.attr("Operator")},
                                                        {"container", m.attr("ModelComponentContainer")},
                                                        {"return", py::none()}});

  // The tree-ensemble operators these converters emit (ai.onnx.ml 3, what
  // onnxruntime reads) write float scores whatever the input's type, while
  // skl2onnx's shape calculators declare them in the input's type: a double
  // input (behind UnoMap, say) gave a graph that onnxruntime refused to load.
  // These shape calculators run skl2onnx's, then declare the scores float.
  auto float_scores = [mod](const char* name, const char* calculator, int scores) mutable {
    py::object fn = tabrix::def(mod, name, {"operator"}, [mod, calculator, scores](Args& a) -> py::object {
      py::object operator_ = a["operator"];
      mod.attr(calculator)(operator_);
      py::object output = operator_.attr("outputs")[py::int_(scores)];
      output.attr("type") = mod.attr("FloatTensorType")(output.attr("type").attr("shape"));
      return py::none();
    });
    return gk::annotate(fn, {{"operator", mod.attr("Operator")}, {"return", py::none()}});
  };
  py::object regressor_shapes =
      float_scores("foreignfit_regressor_shape_calculator", "calculate_linear_regressor_output_shapes", 0);
  py::object classifier_shapes =
      float_scores("foreignfit_classifier_shape_calculator", "calculate_linear_classifier_output_shapes", 1);

  py::object update = m.attr("update_registered_converter");
  // Each registration owns its lists of allowed values.
  auto zipmap = [] { return list_of(py::bool_(true), py::bool_(false), py::str("columns")); };
  auto true_false = [] { return list_of(py::bool_(true), py::bool_(false)); };

  py::dict regressor_options;
  regressor_options["split"] = py::none();
  update(m.attr("LGBMRegressor"), "LightGbmLGBMRegressor", regressor_shapes, convert_lightgbm_regressor, "options"_a = regressor_options);

  py::dict classifier_options;
  classifier_options["nocl"] = true_false();
  classifier_options["zipmap"] = zipmap();
  update(m.attr("LGBMClassifier"), "LightGbmLGBMClassifier", classifier_shapes, m.attr("convert_lightgbm"), "options"_a = classifier_options);

  update(m.attr("XGBRegressor"), "XGBoostXGBRegressor", regressor_shapes, convert_xgboost_regressor);

  py::dict boosting_options;
  boosting_options["zipmap"] = zipmap();
  boosting_options["raw_scores"] = true_false();
  boosting_options["output_class_labels"] = list_of(py::bool_(false), py::bool_(true));
  boosting_options["nocl"] = true_false();
  update(m.attr("GradientBoostingClassifier"), "SklearnGradientBoostingClassifier", classifier_shapes,
         m.attr("convert_sklearn_gradient_boosting_classifier"),
         "options"_a = boosting_options);
}
