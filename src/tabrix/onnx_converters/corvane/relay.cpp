// tabrix.onnx_converters.corvane.relay: a Relay exports as the transform it
// wraps, converted by whatever converter skl2onnx holds for that class.
#include <string>

#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;

namespace {

// The wrapped converter reads one input; more would be silently left out of
// the graph.
py::object single_input(py::handle op) {
  py::list inputs = op.attr("inputs");
  if (inputs.size() != 1)
    throw py::value_error("Relay converts the transform it wraps on a single input; the step has " +
                          std::to_string(inputs.size()) + " inputs");
  return inputs[0];
}

// A variable named like `variable` that belongs to no graph, of the type
// `type` (None: untyped).
py::object scratch_variable(py::module_& m, py::handle variable, py::handle type) {
  return m.attr("Variable")(variable.attr("raw_name"), variable.attr("onnx_name"), py::none(), type);
}

// The step's output is what the wrapped converter writes: its type and width
// are what skl2onnx's shape calculator for the wrapped class declares, run
// on a scratch operator so the graph being built is left as it is.
py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  py::object input = single_input(op);
  py::object wrapped = op.attr("raw_operator").attr("trobj");
  py::object alias = m.attr("get_model_alias")(py::type::handle_of(wrapped));
  py::object scratch = m.attr("Operator")(op.attr("onnx_name"), op.attr("scope"), alias, wrapped,
                                          op.attr("target_opset"), op.attr("scope_inst"));
  py::object output = op.attr("outputs")[py::int_(0)];
  scratch.attr("inputs").attr("append")(scratch_variable(m, input, gk::type_like(input)));
  scratch.attr("outputs").attr("append")(scratch_variable(m, output, py::none()));
  m.attr("get_shape_calculator")(alias)(scratch);
  py::object declared = scratch.attr("outputs")[py::int_(0)].attr("type");
  if (!declared.is_none()) output.attr("type") = declared;
  return py::none();
}

py::object converter(py::module_& m, Args& a) {
  py::object scope = a["scope"], op = a["operator"], container = a["container"];
  py::object output_name = op.attr("outputs")[py::int_(0)].attr("full_name");
  py::object sub = m.attr("OnnxSubEstimator")(op.attr("raw_operator").attr("trobj"), single_input(op),
                                              "op_version"_a = container.attr("target_opset"),
                                              "output_names"_a = gk::list_of(output_name));
  sub.attr("add_to")(scope, container);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(relay, m) {
  py::module_ mod = m;
  gk::bind(mod, "skl2onnx", {"update_registered_converter", "get_model_alias"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._registration", {"get_shape_calculator"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope", "Variable"});
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"Relay"});

  gk::ConverterFunctions fns = gk::define_converter(mod, "relay", shape_calculator, converter);
  m.attr("transformer") = m.attr("Relay");
  gk::register_converter(mod, fns.shape_calculator, fns.converter);
}
