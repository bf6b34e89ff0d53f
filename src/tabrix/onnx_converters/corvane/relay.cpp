// tabrix.onnx_converters.corvane.relay: a Relay exports as the transform it
// wraps, converted by whatever converter skl2onnx holds for that class.
#include <string>

#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;

namespace {

// The step's output keeps the type skl2onnx gave it.
py::object shape_calculator(py::module_&, Args&) { return py::none(); }

py::object converter(py::module_& m, Args& a) {
  py::object scope = a["scope"], op = a["operator"], container = a["container"];
  py::list inputs = op.attr("inputs");
  // The wrapped converter reads one input; more would be silently left out
  // of the graph.
  if (inputs.size() != 1)
    throw py::value_error("Relay converts the transform it wraps on a single input; the step has " +
                          std::to_string(inputs.size()) + " inputs");
  py::object input_tensor = inputs[0];
  py::object outputs_tensor = op.attr("outputs")[py::int_(0)];
  py::object raw = op.attr("raw_operator");
  // The step's output keeps the type skl2onnx guessed from the input, which
  // the wrapped converter may not write (UnoMap answers double for a float
  // input): cast to the declared type.
  py::object declared = py::none();
  try {
    declared = m.attr("guess_proto_type")(outputs_tensor.attr("type"));
  } catch (py::error_already_set& e) {
    if (!tabrix::is_ordinary(e)) throw;
  }
  py::object target = declared.is_none() ? py::object(outputs_tensor.attr("full_name"))
                                         : py::object(scope.attr("get_unique_variable_name")("relayed"));
  py::object sub = m.attr("OnnxSubEstimator")(raw.attr("trobj"), input_tensor,
                                              "op_version"_a = container.attr("target_opset"),
                                              "output_names"_a = gk::list_of(target));
  sub.attr("add_to")(scope, container);
  if (!declared.is_none())
    m.attr("apply_cast")(scope, target, outputs_tensor.attr("full_name"), container, "to"_a = declared);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(relay, m) {
  py::module_ mod = m;
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"guess_proto_type"});
  gk::bind(mod, "onnxconverter_common.onnx_ops", {"apply_cast"});
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"Relay"});

  gk::ConverterFunctions fns = gk::define_converter(mod, "relay", shape_calculator, converter);
  m.attr("transformer") = m.attr("Relay");
  gk::register_converter(mod, fns.shape_calculator, fns.converter);
}
