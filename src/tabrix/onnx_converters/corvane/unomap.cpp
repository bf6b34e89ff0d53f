// tabrix.onnx_converters.corvane.unomap: exports a fitted UnoMap. Each chosen
// column is gathered from the inputs joined in double, mapped by one ONNX node
// (or a power), cleaned of NaN and infinities, and appended to the inputs.
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;

namespace {

// The functions the graph can compute, by the very object UnoMap holds.
py::dict function_table(py::module_& m) {
  py::object np = m.attr("np");
  py::object extras = m.attr("TExtras");
  py::dict table;
  table[np.attr("absolute")] = "Abs";
  table[np.attr("log")] = "Log";
  table[np.attr("sin")] = "Sin";
  table[np.attr("cos")] = "Cos";
  table[np.attr("tan")] = "Tan";
  table[np.attr("tanh")] = "Tanh";
  table[np.attr("cbrt")] = "Pow";
  table[np.attr("square")] = "Pow";
  table[np.attr("rint")] = "Round";
  table[np.attr("exp")] = "Exp";
  table[np.attr("sqrt")] = "Sqrt";
  table[extras.attr("cube")] = "Pow";
  table[extras.attr("sigmoid")] = "Sigmoid";
  return table;
}

bool is_one_of(py::handle value, std::initializer_list<py::object> candidates) {
  for (const py::object& c : candidates)
    if (value.equal(c)) return true;
  return false;
}

py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  py::object raw = op.attr("raw_operator");
  py::object width = gk::summed_width(op.attr("inputs")) + py::int_(py::len(raw.attr("colids_")));
  py::list shape;
  shape.append(op.attr("inputs")[py::int_(0)].attr("get_first_dimension")());
  shape.append(width);
  op.attr("outputs")[py::int_(0)].attr("type") = m.attr("DoubleTensorType")(shape);
  return py::none();
}

py::object converter(py::module_& m, Args& a) {
  py::object scope = a["scope"], op = a["operator"], container = a["container"];
  py::object out = op.attr("outputs")[py::int_(0)];
  py::object raw = op.attr("raw_operator");
  py::object colids = raw.attr("colids_");

  py::dict fun_map = function_table(m);
  py::object fun = raw.attr("fun");
  if (!fun_map.contains(fun))
    tabrix::raise(PyExc_ValueError, py::str("Unsupported function: {}").format(tabrix::text_of(fun)));
  py::object op_type = fun_map[fun];
  py::object np = m.attr("np");
  py::object extras = m.attr("TExtras");
  const bool is_power = is_one_of(fun, {np.attr("square"), np.attr("cbrt"), extras.attr("cube")});
  const bool is_cbrt = fun.equal(np.attr("cbrt"));
  // onnxruntime has no double kernel for these two: only the mapped column
  // passes through float32.
  const bool single_only = is_one_of(fun, {np.attr("cos"), np.attr("tan")});
  py::dict exponents;
  if (is_power) {
    exponents[np.attr("cbrt")] = py::float_(1.0 / 3.0);
    exponents[np.attr("square")] = py::float_(2.0);
    exponents[extras.attr("cube")] = py::float_(3.0);
  }

  py::list new_columns;
  py::object initializer_type = m.attr("guess_proto_type")(out.attr("type"));
  py::object joined = gk::join(scope, container, op.attr("inputs"), m.attr("DoubleTensorType"));
  py::object proto = m.attr("onnx_proto").attr("TensorProto");
  py::object int64 = proto.attr("INT64");
  auto var = [&](const std::string& hint) -> py::object { return scope.attr("get_unique_variable_name")(hint); };
  auto node_name = [&](const char* hint) -> py::object { return scope.attr("get_unique_operator_name")(hint); };
  auto add_node = [&](const char* type, py::list inputs, py::object output, const char* hint) {
    container.attr("add_node")(type, "inputs"_a = inputs, "outputs"_a = gk::list_of(output), "name"_a = node_name(hint));
  };

  for (py::handle entry : colids) {
    py::object c = gk::single_position(entry);
    const std::string text = py::str(c);
    py::object index = var("col_idx_" + text);
    container.attr("add_initializer")(index, int64, gk::list_of(1), gk::list_of(c));
    py::object column = var("col_" + text);
    container.attr("add_node")("Gather", "inputs"_a = gk::list_of(joined, index), "outputs"_a = gk::list_of(column),
                               "name"_a = node_name("GatherColumn"), "axis"_a = 1);
    py::object result;
    if (single_only) {
      py::object narrowed = gk::cast(scope, container, column, proto.attr("FLOAT"), "float_col");
      py::object mapped = var("float_fun_output");
      container.attr("add_node")(op_type, "inputs"_a = gk::list_of(narrowed), "outputs"_a = gk::list_of(mapped),
                                 "name"_a = node_name("Fun"));
      result = gk::cast(scope, container, mapped, proto.attr("DOUBLE"), "fun_output");
    } else if (is_power) {
      result = var("fun_output");
      py::object exponent = var("exponent");
      container.attr("add_initializer")(exponent, initializer_type, py::list(), gk::list_of(exponents[fun]));
      if (is_cbrt) {
        // A negative base to a fractional power is NaN; numpy's cube root
        // keeps the sign, so the power applies to |x| and the sign returns.
        py::object magnitude = var("abs_col");
        add_node("Abs", gk::list_of(column), magnitude, "Abs");
        py::object root = var("pow_output");
        add_node("Pow", gk::list_of(magnitude, exponent), root, "Pow");
        py::object sign = var("sign_col");
        add_node("Sign", gk::list_of(column), sign, "Sign");
        add_node("Mul", gk::list_of(sign, root), result, "Mul");
      } else {
        add_node("Pow", gk::list_of(column, exponent), result, "Pow");
      }
    } else {
      result = var("fun_output");
      container.attr("add_node")(op_type, "inputs"_a = gk::list_of(column), "outputs"_a = gk::list_of(result),
                                 "name"_a = node_name("Fun"));
    }
    new_columns.append(m.attr("add_node_to_replace_nan_and_inf")("scope"_a = scope, "container"_a = container,
                                                                 "input"_a = result,
                                                                 "initializer_type"_a = initializer_type));
  }

  if (tabrix::truthy(colids)) {
    py::list inputs = gk::list_of(joined);
    for (py::handle name : new_columns) inputs.append(name);
    container.attr("add_node")("Concat", "inputs"_a = inputs, "outputs"_a = gk::list_of(out.attr("full_name")),
                               "name"_a = node_name("ConcatTA"), "axis"_a = 1);
  } else {
    m.attr("apply_identity")(scope, gk::list_of(joined), out.attr("full_name"), container);
  }
  return py::none();
}

}  // namespace

PYBIND11_MODULE(unomap, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "guess_proto_type"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "onnxconverter_common.onnx_ops", {"apply_identity"});
  m.attr("TExtras") = py::module_::import("tabrix.corvane.transforms.fexbits");
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"UnoMap"});
  gk::bind(mod, "tabrix.onnx_converters.corvane.utils", {"add_node_to_replace_nan_and_inf"});

  gk::ConverterFunctions fns = gk::define_converter(mod, "unomap", shape_calculator, converter);
  m.attr("transformer") = m.attr("UnoMap");
  gk::register_converter_by_keywords(mod, m.attr("transformer"), fns.shape_calculator, fns.converter);
}
