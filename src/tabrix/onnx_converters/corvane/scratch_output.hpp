// The output type another class's converter declares, asked without
// touching the graph being built: Relay and Sieve hand a fitted object to
// skl2onnx's converter for its class and must declare what that writes.
#pragma once
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::graphkit {

// The type skl2onnx's shape calculator for the class of `model` declares for
// its first output when it reads one input of the type `input_type`, run on
// a scratch operator beside `op` (the step being converted). The scratch
// output starts as skl2onnx's parser declares it, guessed from the input.
inline py::object converter_output_type(py::handle op, py::handle model, py::handle input_type) {
  py::handle skl2onnx = tabrix::imported("skl2onnx");
  py::handle topology = tabrix::imported("skl2onnx.common._topology");
  py::object Variable = topology.attr("Variable");
  py::object alias = skl2onnx.attr("get_model_alias")(py::type::handle_of(model));
  py::object scratch = topology.attr("Operator")(op.attr("onnx_name"), op.attr("scope"), alias, model,
                                                 op.attr("target_opset"), op.attr("scope_inst"));
  py::object guessed = tabrix::imported("skl2onnx.common.data_types").attr("guess_tensor_type")(input_type);
  scratch.attr("inputs").attr("append")(Variable("scratch_input", "scratch_input", py::none(), input_type));
  scratch.attr("outputs").attr("append")(Variable("scratch_output", "scratch_output", py::none(), guessed));
  tabrix::imported("skl2onnx.common._registration").attr("get_shape_calculator")(alias)(scratch);
  return scratch.attr("outputs")[py::int_(0)].attr("type");
}

}  // namespace tabrix::graphkit
