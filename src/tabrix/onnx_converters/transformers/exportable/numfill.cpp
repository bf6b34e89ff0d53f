// tabrix.onnx_converters.transformers.exportable.numfill: exports a fitted
// NumFill: its imputer converted by skl2onnx's own converter, in the
// "constant" case with empty columns followed by a NaN-to-0 imputer, then a
// cast to double.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

PYBIND11_MODULE(numfill, m) {
  py::module_ mod = m;
  m.attr("np") = py::module_::import("numpy");
  m.attr("onnx_proto") = py::module_::import("onnx").attr("onnx_pb");
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.algebra.onnx_ops", {"OnnxCast"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "FloatTensorType"});
  gk::bind(mod, "skl2onnx.operator_converters.common", {"concatenate_variables"});
  gk::bind(mod, "sklearn.impute", {"SimpleImputer"});
  gk::bind(mod, "tabrix.transformers.exportable", {"NumFill"});

  py::object shape_calculator = tabrix::def(mod, "numfill_shape_calculator", {"operator"}, [mod](Args& a) {
    py::object operator_ = a["operator"];
    py::object op = operator_.attr("raw_operator");
    py::object inputs = operator_.attr("inputs");
    py::object dims = gk::joined_dims(inputs);
    py::object type = tabrix::truthy(op.attr("activate_flag"))
                          ? mod.attr("DoubleTensorType")(dims)
                          : py::type::handle_of(inputs[py::int_(0)].attr("type"))(dims);
    operator_.attr("outputs")[py::int_(0)].attr("type") = type;
    return py::none();
  });

  py::object converter = tabrix::def(mod, "numfill_converter", {"scope", "operator", "container"}, [mod](Args& a) {
    py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
    py::object op = operator_.attr("raw_operator");
    py::object opv = container.attr("target_opset");
    py::object out = operator_.attr("outputs");
    if (!tabrix::truthy(op.attr("activate_flag"))) {
      py::object feature_name = mod.attr("concatenate_variables")(scope, operator_.attr("inputs"), container);
      mod.attr("apply_identity")(scope, feature_name, operator_.attr("output_full_names"), container);
      return py::none();
    }
    py::dict keywords;
    keywords["op_version"] = opv;
    py::list inputs = gk::imputable(mod, scope, container, operator_.attr("inputs"));
    py::object imputer = gk::sub_estimator(mod, op.attr("imputer"), inputs, keywords);
    if (gk::equals(op.attr("strategy"), "constant") && tabrix::truthy(op.attr("bad_columns"))) {
      // Fills with 0 what the first imputer leaves NaN; built by hand, never
      // fitted, shaped like the first one.
      py::object first = op.attr("imputer");
      py::object simple = mod.attr("SimpleImputer")(py::arg("missing_values") = mod.attr("np").attr("nan"),
                                                    py::arg("strategy") = "constant", py::arg("fill_value") = 0);
      simple.attr("statistics_") = mod.attr("np").attr("zeros")(first.attr("statistics_").attr("shape"));
      simple.attr("indicator_") = first.attr("indicator_");
      simple.attr("n_features_in_") = first.attr("n_features_in_");
      imputer = mod.attr("OnnxSubEstimator")(simple, imputer, py::arg("op_version") = opv);
    }
    py::object X_float64 = mod.attr("OnnxCast")(imputer, py::arg("to") = mod.attr("onnx_proto").attr("TensorProto").attr("DOUBLE"),
                                                py::arg("op_version") = opv, py::arg("output_names") = out);
    X_float64.attr("add_to")(scope, container);
    return py::none();
  });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  m.attr("transformer") = m.attr("NumFill");
  gk::register_converter(mod, shape_calculator, converter);
}
