// tabrix.onnx_converters.transformers.exportable.labelfill: exports a fitted
// LabelFill: its imputer converted by skl2onnx's own converter, or, switched
// off, the inputs joined (texts with texts, numbers with numbers).
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

PYBIND11_MODULE(labelfill, m) {
  py::module_ mod = m;
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_concat", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.algebra.onnx_ops", {"OnnxCast"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "FloatTensorType"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.operator_converters.common", {"concatenate_variables"});
  gk::bind(mod, "tabrix.onnx_converters.utils", {"is_all_non_numeric", "is_all_numeric"});
  gk::bind(mod, "tabrix.transformers.exportable", {"LabelFill"});

  py::object shape_calculator = tabrix::def(mod, "labelfill_shape_calculator", {"operator"}, [](Args& a) {
    py::object operator_ = a["operator"];
    py::object inputs = operator_.attr("inputs");
    py::object dims = gk::joined_dims(inputs);
    operator_.attr("outputs")[py::int_(0)].attr("type") = py::type::handle_of(inputs[py::int_(0)].attr("type"))(dims);
    return py::none();
  });

  py::object converter = tabrix::def(mod, "labelfill_converter", {"scope", "operator", "container"}, [mod](Args& a) {
    py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
    py::object op = operator_.attr("raw_operator");
    py::object imputer = op.attr("imputer");
    // skl2onnx's imputer converter takes Python float markers only (a numpy
    // scalar included); the float stays on the imputer.
    py::object missing = imputer.attr("missing_values");
    if (gk::is_real_not_float(missing)) imputer.attr("missing_values") = py::float_(missing);
    py::object inputs = operator_.attr("inputs");
    if (tabrix::truthy(op.attr("activate_flag"))) {
      py::object opv = container.attr("target_opset");
      py::dict keywords;
      keywords["op_version"] = opv;
      py::object outputs = operator_.attr("outputs");
      // The imputer of double inputs runs on floats; its result is cast back
      // to the declared double output.
      const bool doubles = py::isinstance(outputs[py::int_(0)].attr("type"), mod.attr("DoubleTensorType"));
      if (!doubles) keywords["output_names"] = outputs;
      py::object imputed = gk::sub_estimator(mod, imputer, gk::imputable(mod, scope, container, inputs), keywords);
      if (doubles)
        imputed = mod.attr("OnnxCast")(imputed, py::arg("to") = tabrix::imported("onnx").attr("TensorProto").attr("DOUBLE"),
                                       py::arg("op_version") = opv, py::arg("output_names") = outputs);
      imputed.attr("add_to")(scope, container);
      return py::none();
    }
    if (tabrix::truthy(mod.attr("is_all_non_numeric")(inputs))) {
      mod.attr("apply_concat")(scope, operator_.attr("input_full_names"), operator_.attr("output_full_names"), container,
                               py::arg("axis") = 1);
    } else if (tabrix::truthy(mod.attr("is_all_numeric")(inputs))) {
      py::object feature_name = mod.attr("concatenate_variables")(scope, inputs, container);
      mod.attr("apply_identity")(scope, feature_name, operator_.attr("output_full_names"), container);
    } else {
      tabrix::raise(PyExc_RuntimeError, "Numerical tensor(s) and string tensor(s) cannot be concatenated.");
    }
    return py::none();
  });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  m.attr("transformer") = m.attr("LabelFill");
  gk::register_converter(mod, shape_calculator, converter);
}
