// tabrix.onnx_converters.corvane.relay: a Relay exports as the transform it
// wraps, converted by whatever converter skl2onnx holds for that class.
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;

namespace {

// The type of the array the wrapped transform reads: the one input's, or
// that of several inputs side by side, joined without narrowing.
py::object read_type(py::handle op) {
  py::list inputs = op.attr("inputs");
  if (inputs.size() == 1) return gk::type_like(inputs[0]);
  return gk::join_type(inputs, "Relay")(gk::joined_dims(inputs));
}

// The step's output is what the wrapped converter writes: its type and width
// are what skl2onnx's shape calculator for the wrapped class declares.
py::object shape_calculator(py::module_&, Args& a) {
  py::object op = a["operator"];
  py::object wrapped = op.attr("raw_operator").attr("trobj");
  op.attr("outputs")[py::int_(0)].attr("type") = gk::converter_output_type(op, wrapped, read_type(op));
  return py::none();
}

py::object converter(py::module_& m, Args& a) {
  py::object scope = a["scope"], op = a["operator"], container = a["container"];
  py::list inputs = op.attr("inputs");
  py::object read = inputs[0];
  if (inputs.size() > 1) {
    // Python's transform reads the inputs as one array.
    read = scope.attr("declare_local_variable")("relayed_input", "type"_a = read_type(op));
    py::object joined = gk::join(scope, container, inputs, py::type::handle_of(read.attr("type")));
    container.attr("add_node")("Identity", gk::list_of(joined), gk::list_of(read.attr("full_name")),
                               "name"_a = scope.attr("get_unique_operator_name")("Identity"));
  }
  py::object output_name = op.attr("outputs")[py::int_(0)].attr("full_name");
  py::object sub = m.attr("OnnxSubEstimator")(op.attr("raw_operator").attr("trobj"), read,
                                              "op_version"_a = container.attr("target_opset"),
                                              "output_names"_a = gk::list_of(output_name));
  sub.attr("add_to")(scope, container);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(relay, m) {
  py::module_ mod = m;
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"Relay"});

  gk::ConverterFunctions fns = gk::define_converter(mod, "relay", shape_calculator, converter);
  m.attr("transformer") = m.attr("Relay");
  gk::register_converter(mod, fns.shape_calculator, fns.converter);
}
