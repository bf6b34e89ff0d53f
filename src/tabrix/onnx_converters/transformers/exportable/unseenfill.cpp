// tabrix.onnx_converters.transformers.exportable.unseenfill: exports a fitted
// UnseenFill. Float inputs are joined into one float tensor that a custom
// ReplaceFloatValues node reads with the table of known values; any other
// inputs are joined in double, as Python compares them, and compared with
// standard operators, since the custom kernel reads float32 only.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

const char* const OWNER = "UnseenFill";

// The tensor type of the joined inputs and of the output: float when every
// input is float, else double (Python reads its input as float64).
py::object output_type(py::module_& m, py::handle inputs) {
  py::object joined = gk::join_type(inputs, OWNER);
  return joined.is(m.attr("FloatTensorType")) ? joined : py::object(m.attr("DoubleTensorType"));
}

bool per_column(py::handle known) { return PyList_Check(py::object(known[py::int_(0)]).ptr()) != 0; }

// Python refuses an array whose width is not the number of per-column lists;
// the graph would broadcast a single list over every column instead.
void check_width(py::handle known, py::handle inputs) {
  std::int64_t width = 0;
  for (py::handle input : inputs) {
    std::optional<std::int64_t> w = gk::known_width(input);
    if (!w) return;
    width += *w;
  }
  const auto lists = static_cast<std::int64_t>(py::len(known));
  if (lists != width)
    tabrix::raise(PyExc_ValueError, (std::string(OWNER) + " was fitted on " + std::to_string(lists) +
                                     " columns, its inputs hold " + std::to_string(width))
                                        .c_str());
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

// The fill in double of the joined input, as Python's transform does it: a
// cell found (Equal) among the known values of its column, or NaN where NaN
// is among them, stays; every other cell takes the filling value. The table
// lies along the first axis, [K, 1, W] per column or [K, 1, 1] for one flat
// list, so it broadcasts against the [N, W] input without reshaping it.
void fill_in_double(py::module_& m, py::handle scope, py::handle container, py::handle joined, py::handle table,
                    bool by_column, py::handle filling, py::handle outputs) {
  py::object np = m.attr("np");
  py::object proto = m.attr("onnx_proto").attr("TensorProto");
  auto var = [&](const char* hint) -> py::object { return scope.attr("get_unique_variable_name")(hint); };
  auto node = [&](const char* op_type, py::list inputs, py::handle output, py::dict attrs = py::dict()) {
    attrs["name"] = scope.attr("get_unique_operator_name")(op_type);
    container.attr("add_node")(op_type, inputs, output, **attrs);
  };
  auto cast = [&](py::handle input, py::handle output, const char* to) {
    py::dict attrs;
    attrs["to"] = proto.attr(to);
    node("Cast", gk::list_of(input), output, attrs);
  };

  py::object values = np.attr("array")(table, py::arg("dtype") = "float64");
  py::object width = by_column ? py::object(values.attr("shape")[py::int_(0)]) : py::object(py::int_(1));
  py::object by_value = values.attr("T").attr("reshape")(-1, 1, width);
  py::object table_name = var("known_values_list");
  container.attr("add_initializer")(table_name, proto.attr("DOUBLE"), by_value.attr("shape"),
                                    by_value.attr("ravel")());

  py::object matches = var("matches");
  node("Equal", gk::list_of(joined, table_name), matches);
  // Any match along the known values: onnxruntime reduces no bool before
  // opset 20, and uint8 is its narrowest reduction.
  py::object flags = var("match_flags");
  cast(matches, flags, "UINT8");
  py::object any = var("matched");
  py::dict reduce;
  reduce["keepdims"] = 0;
  py::list reduce_inputs = gk::list_of(flags);
  if (tabrix::as_int64(container.attr("target_opset")) >= 18) {
    py::object axes = var("known_values_axis");
    container.attr("add_initializer")(axes, proto.attr("INT64"), gk::list_of(1), gk::list_of(0));
    reduce_inputs.append(axes);
  } else {
    reduce["axes"] = gk::list_of(0);
  }
  node("ReduceMax", reduce_inputs, any, reduce);
  py::object seen = var("seen");
  cast(any, seen, "BOOL");

  // Equal never finds NaN: where the fitted values hold it, NaN is seen too.
  py::object nan_known = by_column ? np.attr("isnan")(values).attr("any")(py::arg("axis") = 1)
                                   : np.attr("isnan")(values).attr("any")();
  if (tabrix::truthy(nan_known.attr("any")())) {
    py::object missing = var("is_nan");
    node("IsNaN", gk::list_of(joined), missing);
    if (!tabrix::truthy(nan_known.attr("all")())) {
      py::object mask = var("nan_known");
      container.attr("add_initializer")(mask, proto.attr("BOOL"), gk::list_of(width), nan_known.attr("tolist")());
      py::object kept = var("known_nan");
      node("And", gk::list_of(missing, mask), kept);
      missing = kept;
    }
    py::object either = var("seen");
    node("Or", gk::list_of(seen, missing), either);
    seen = either;
  }

  py::object fill = var("filling_value");
  container.attr("add_initializer")(fill, proto.attr("DOUBLE"), py::list(), gk::list_of(filling));
  node("Where", gk::list_of(seen, joined, fill), outputs);
}

}  // namespace

PYBIND11_MODULE(unseenfill, m) {
  py::module_ mod = m;
  m.attr("np") = py::module_::import("numpy");
  gk::bind(mod, "onnxconverter_common", {"apply_identity"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "FloatTensorType"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.transformers.exportable", {"UnseenFill"});

  py::object shape_calculator =
      tabrix::def(mod, "unseenfill_transformer_shape_calculator", {"operator"}, [mod](Args& a) mutable {
        py::object operator_ = a["operator"];
        py::list dims = gk::joined_dims(operator_.attr("inputs"));
        operator_.attr("outputs")[py::int_(0)].attr("type") = output_type(mod, operator_.attr("inputs"))(dims);
        return py::none();
      });

  py::object converter = tabrix::def(
      mod, "unseenfill_transformer_converter", {"scope", "operator", "container"}, [mod](Args& a) mutable {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object op = operator_.attr("raw_operator");
        py::object inputs = operator_.attr("inputs");
        py::object filling = op.attr("filling_values");
        // The node's attribute is a float: an integer or a numpy scalar would
        // be written with another attribute type, which the session refuses.
        if (gk::is_real_not_float(filling)) op.attr("filling_values") = py::float_(filling);
        py::object known = op.attr("known_values_list");
        const bool by_column = tabrix::truthy(known) && per_column(known);
        if (by_column) check_width(known, inputs);
        py::object type = output_type(mod, inputs);
        py::object feature_name = gk::join(scope, container, inputs, type);
        if (!tabrix::truthy(known)) {
          mod.attr("apply_identity")(scope, feature_name, operator_.attr("output_full_names"), container);
          return py::none();
        }
        if (by_column) known = padded(known);
        if (!type.is(mod.attr("FloatTensorType"))) {
          fill_in_double(mod, scope, container, feature_name, known, by_column, op.attr("filling_values"),
                         operator_.attr("output_full_names"));
          return py::none();
        }
        py::object known_values = mod.attr("np").attr("array")(known);
        py::object name = scope.attr("get_unique_variable_name")("known_values_list");
        container.attr("add_initializer")(name, mod.attr("onnx_proto").attr("TensorProto").attr("FLOAT"),
                                          known_values.attr("shape"), known_values);
        container.attr("add_node")("ReplaceFloatValues", py::arg("inputs") = gk::list_of(feature_name, name),
                                   py::arg("outputs") = operator_.attr("output_full_names"),
                                   py::arg("op_domain") = "ai.onnx.contrib", py::arg("op_version") = 1,
                                   py::arg("invert_flag") = "True", py::arg("filling_values") = op.attr("filling_values"));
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
