// tabrix.onnx_converters.foreignfit: registers the gradient-boosting
// estimators of LightGBM, XGBoost and scikit-learn with skl2onnx, so that
// pipelines ending in them can be exported.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
using namespace py::literals;
using tabrix::Args;
using tabrix::graphkit::list_of;

PYBIND11_MODULE(foreignfit, m) {
  py::module_ mod = m;
  m.attr("numbers") = tabrix::imported("numbers");
  m.attr("warnings") = tabrix::imported("warnings");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("pv") = py::module_::import("packaging.version");
  py::module_ lightgbm = py::module_::import("lightgbm");
  m.attr("LGBMClassifier") = lightgbm.attr("LGBMClassifier");
  m.attr("LGBMRegressor") = lightgbm.attr("LGBMRegressor");
  m.attr("oml_version") = py::module_::import("onnxmltools").attr("__version__");
  m.attr("convert_lightgbm") =
      py::module_::import("onnxmltools.convert.lightgbm.operator_converters.LightGbm").attr("convert_lightgbm");
  m.attr("convert_xgboost") =
      py::module_::import("onnxmltools.convert.xgboost.operator_converters.XGBoost").attr("convert_xgboost");
  m.attr("update_registered_converter") = py::module_::import("skl2onnx").attr("update_registered_converter");
  m.attr("apply_cast") = py::module_::import("skl2onnx.common._apply_operation").attr("apply_cast");
  m.attr("ModelComponentContainer") =
      py::module_::import("skl2onnx.common._container").attr("ModelComponentContainer");
  py::module_ topology = py::module_::import("skl2onnx.common._topology");
  m.attr("Operator") = topology.attr("Operator");
  m.attr("Scope") = topology.attr("Scope");
  py::module_ data_types = py::module_::import("skl2onnx.common.data_types");
  m.attr("BooleanTensorType") = data_types.attr("BooleanTensorType");
  m.attr("guess_numpy_type") = data_types.attr("guess_numpy_type");
  py::module_ shapes = py::module_::import("skl2onnx.common.shape_calculator");
  m.attr("calculate_linear_classifier_output_shapes") = shapes.attr("calculate_linear_classifier_output_shapes");
  m.attr("calculate_linear_regressor_output_shapes") = shapes.attr("calculate_linear_regressor_output_shapes");
  py::module_ trees = py::module_::import("skl2onnx.common.tree_ensemble");
  m.attr("add_tree_to_attribute_pairs") = trees.attr("add_tree_to_attribute_pairs");
  m.attr("get_default_tree_classifier_attribute_pairs") = trees.attr("get_default_tree_classifier_attribute_pairs");
  m.attr("onnx_proto") = py::module_::import("skl2onnx.proto").attr("onnx_proto");
  m.attr("convert_sklearn_gradient_boosting_classifier") =
      py::module_::import("skl2onnx.operator_converters.gradient_boosting")
          .attr("convert_sklearn_gradient_boosting_classifier");
  m.attr("GradientBoostingClassifier") = py::module_::import("sklearn.ensemble").attr("GradientBoostingClassifier");
  m.attr("XGBRegressor") = py::module_::import("xgboost").attr("XGBRegressor");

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

  py::object update = m.attr("update_registered_converter");
  // Each registration owns its lists of allowed values.
  auto zipmap = [] { return list_of(py::bool_(true), py::bool_(false), py::str("columns")); };
  auto true_false = [] { return list_of(py::bool_(true), py::bool_(false)); };

  py::dict regressor_options;
  regressor_options["split"] = py::none();
  update(m.attr("LGBMRegressor"), "LightGbmLGBMRegressor", m.attr("calculate_linear_regressor_output_shapes"),
         convert_lightgbm_regressor, "options"_a = regressor_options);

  py::dict classifier_options;
  classifier_options["nocl"] = true_false();
  classifier_options["zipmap"] = zipmap();
  update(m.attr("LGBMClassifier"), "LightGbmLGBMClassifier", m.attr("calculate_linear_classifier_output_shapes"),
         m.attr("convert_lightgbm"), "options"_a = classifier_options);

  update(m.attr("XGBRegressor"), "XGBoostXGBRegressor", m.attr("calculate_linear_regressor_output_shapes"),
         m.attr("convert_xgboost"));

  py::dict boosting_options;
  boosting_options["zipmap"] = zipmap();
  boosting_options["raw_scores"] = true_false();
  boosting_options["output_class_labels"] = list_of(py::bool_(false), py::bool_(true));
  boosting_options["nocl"] = true_false();
  update(m.attr("GradientBoostingClassifier"), "SklearnGradientBoostingClassifier",
         m.attr("calculate_linear_classifier_output_shapes"), m.attr("convert_sklearn_gradient_boosting_classifier"),
         "options"_a = boosting_options);
}
