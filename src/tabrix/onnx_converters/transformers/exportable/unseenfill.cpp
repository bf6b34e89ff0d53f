// tabrix.onnx_converters.transformers.exportable.unseenfill: exports a fitted
// UnseenFill, whose transform gives float64 whatever its input. Float inputs
// whose known values and filling value float32 holds exactly are joined into
// one float tensor that a custom ReplaceFloatValues node reads with the table
// of known values, its result cast to double; anything else is joined in
// double, as Python compares it, and read by ReplaceDoubleValues.
#include <cmath>
#include <limits>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

const char* const OWNER = "UnseenFill";

bool per_column(py::handle known) { return PyList_Check(py::object(known[py::int_(0)]).ptr()) != 0; }

// The filling value as a double: None fills NaN, as in Python's float64
// result; a value that is no real number cannot fill a numeric tensor.
double filling_of(py::handle op) {
  py::object filling = op.attr("filling_values");
  if (filling.is_none()) return std::numeric_limits<double>::quiet_NaN();
  if (!PyFloat_Check(filling.ptr()) && !gk::is_real_not_float(filling))
    tabrix::raise(PyExc_ValueError,
                  py::str("{} cannot export the filling value {!r}: it is no real number").format(OWNER, filling));
  return py::float_(filling).cast<double>();
}

bool float32_holds(double value) {
  if (std::isnan(value) || std::isinf(value)) return true;
  if (std::fabs(value) > std::numeric_limits<float>::max()) return false;
  return static_cast<double>(static_cast<float>(value)) == value;
}

// Whether float32 holds every known value and the filling value: otherwise
// float32 would take 1.00000001 for the known 1.0, or write 1e300 as inf,
// where Python reads its input and fills as float64.
bool float32_exact(py::handle op) {
  if (!float32_holds(filling_of(op))) return false;
  py::object known = op.attr("known_values_list");
  auto exact = [](py::handle value) { return float32_holds(py::float_(py::reinterpret_borrow<py::object>(value))); };
  for (py::handle entry : known) {
    if (!PyList_Check(entry.ptr())) {
      if (!exact(entry)) return false;
      continue;
    }
    for (py::handle value : entry)
      if (!exact(value)) return false;
  }
  return true;
}

// The type the inputs join in. Texts are refused: numpy's parsing of them
// is not onnxruntime's Cast.
py::object joined_type(py::handle inputs) {
  return gk::numeric_join_type(inputs, OWNER, "Python parses them into float64");
}

// The tensor type the inputs are joined and compared in: float when every
// input is float and float32 is exact for what is compared and filled, else
// double, as Python reads its input.
py::object compare_type(py::module_& m, py::handle op, py::handle inputs) {
  py::object joined = joined_type(inputs);
  const bool in_float =
      joined.is(m.attr("FloatTensorType")) && tabrix::truthy(op.attr("known_values_list")) && float32_exact(op);
  return in_float ? joined : py::object(m.attr("DoubleTensorType"));
}

// Python refuses an array whose width is not the number of per-column lists
// (asked before Python's result type is, so the refusal is this one); the
// graph would broadcast a single list over every column instead.
void check_width(py::handle known, py::handle inputs) {
  std::optional<std::int64_t> width = gk::known_total_width(inputs);
  if (!width) return;
  const auto lists = static_cast<std::int64_t>(py::len(known));
  if (lists != *width) gk::refuse_other_width(OWNER, lists, std::to_string(*width));
}

// Rectangular: each row padded with its own last value, which it already
// knows, so padding changes no row's set of known values.
py::list padded(py::handle known) {
  Py_ssize_t max_len = 0;
  for (py::handle entry : known) max_len = std::max<Py_ssize_t>(max_len, py::len(entry));
  py::list rows;
  for (py::handle entry : known) {
    py::object last = entry[py::int_(-1)];
    py::list row;
    for (py::handle value : entry) row.append(value);
    for (Py_ssize_t k = py::len(entry); k < max_len; ++k) row.append(last);
    rows.append(row);
  }
  return rows;
}

}  // namespace

PYBIND11_MODULE(unseenfill, m) {
  py::module_ mod = m;
  m.attr("np") = py::module_::import("numpy");
  gk::bind(mod, "onnxconverter_common", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "FloatTensorType"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.transformers.exportable", {"UnseenFill"});

  py::object shape_calculator =
      tabrix::def(mod, "unseenfill_transformer_shape_calculator", {"operator"}, [](Args& a) {
        py::object operator_ = a["operator"];
        py::object inputs = operator_.attr("inputs");
        py::object op = operator_.attr("raw_operator");
        gk::require_fitted(op, "known_values_list");
        filling_of(op);  // refused before Python's transform is asked its type
        py::object known = op.attr("known_values_list");
        // Python checks the width against the per-column lists; a single list takes any
        const bool by_column = tabrix::truthy(known) && per_column(known);
        if (by_column) {
          gk::fixed_width(inputs, OWNER, gk::FILLS_EACH_COLUMN);
          check_width(known, inputs);
        }
        py::object dtype = gk::result_dtype(operator_, joined_type(inputs), OWNER);
        gk::declare_output(operator_, dtype, gk::summed_width(inputs), OWNER);
        return py::none();
      });

  py::object converter = tabrix::def(
      mod, "unseenfill_transformer_converter", {"scope", "operator", "container"}, [mod](Args& a) mutable {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object op = operator_.attr("raw_operator");
        py::object inputs = operator_.attr("inputs");
        py::object known = op.attr("known_values_list");
        const bool by_column = tabrix::truthy(known) && per_column(known);
        py::object type = compare_type(mod, op, inputs);
        py::object feature_name = gk::join(scope, container, inputs, type);
        if (!tabrix::truthy(known)) {
          gk::write_as_declared(mod, scope, container, operator_, feature_name, type);
          return py::none();
        }
        if (by_column) known = padded(known);
        py::object proto = mod.attr("onnx_proto").attr("TensorProto");
        py::object name = scope.attr("get_unique_variable_name")("known_values_list");
        auto replace = [&](const char* op_type, py::list node_inputs, py::object into, py::kwargs attributes) {
          container.attr("add_node")(op_type, py::arg("inputs") = node_inputs, py::arg("outputs") = gk::list_of(into),
                                     py::arg("op_domain") = "ai.onnx.contrib", py::arg("op_version") = 1,
                                     py::arg("invert_flag") = "True", **attributes);
        };
        if (type.is(mod.attr("FloatTensorType"))) {
          py::object known_values = mod.attr("np").attr("array")(known);
          container.attr("add_initializer")(name, proto.attr("FLOAT"), known_values.attr("shape"), known_values);
          py::object replaced = scope.attr("get_unique_variable_name")("replaced");
          py::kwargs filling;
          filling["filling_values"] = py::float_(filling_of(op));
          replace("ReplaceFloatValues", gk::list_of(feature_name, name), replaced, filling);
          // Exact: every value float32 compares or writes is one of Python's doubles.
          gk::write_as_declared(mod, scope, container, operator_, replaced, type);
          return py::none();
        }
        // The filling value is an input, a scalar DOUBLE: an attribute would
        // be a float32.
        py::object known_values = mod.attr("np").attr("array")(known, py::arg("dtype") = "float64");
        container.attr("add_initializer")(name, proto.attr("DOUBLE"), known_values.attr("shape"), known_values);
        py::object fill = scope.attr("get_unique_variable_name")("filling_values");
        container.attr("add_initializer")(fill, proto.attr("DOUBLE"), py::list(), gk::list_of(filling_of(op)));
        // The node writes the output where it is declared double, Python's float64.
        const bool as_declared = gk::declared_output_type(operator_).is(type);
        py::object replaced = as_declared ? py::object(operator_.attr("outputs")[py::int_(0)].attr("full_name"))
                                          : py::object(scope.attr("get_unique_variable_name")("replaced"));
        replace("ReplaceDoubleValues", gk::list_of(feature_name, name, fill), replaced, py::kwargs());
        if (!as_declared) gk::write_as_declared(mod, scope, container, operator_, replaced, type);
        return py::none();
      });

  gk::annotate(shape_calculator, {{"operator", py::str("Operator")}, {"return", py::str("None")}});
  gk::annotate(converter, {{"scope", py::str("Scope")},
                           {"operator", py::str("Operator")},
                           {"container", py::str("ModelComponentContainer")},
                           {"return", py::str("None")}});

  m.attr("transformer") = m.attr("UnseenFill");
  gk::register_converter(mod, shape_calculator, converter);
}
