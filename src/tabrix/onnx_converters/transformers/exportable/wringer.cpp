// tabrix.onnx_converters.transformers.exportable.wringer: exports a fitted
// Wringer. Each string column to compress goes through one custom node
// (RemoveWhitespaces or CompressToHash) with its markers as a STRING
// initializer; an input of several columns is taken apart and joined again
// around those nodes; every other input is copied by an Identity.
#include <algorithm>
#include <optional>
#include <vector>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

namespace {

constexpr const char* kStringColumn = "char_str";

// The transformer's columns that one input holds: `offset` is the position
// of its first column in dtypes_list and misslist_list, `marked` tells, per
// column, whether it is a string column to compress.
struct Columns {
  py::object input;
  Py_ssize_t offset = 0;
  std::vector<bool> marked;
  bool any() const { return std::find(marked.begin(), marked.end(), true) != marked.end(); }
  bool all() const { return std::find(marked.begin(), marked.end(), false) == marked.end(); }
};

// The columns of each input, side by side in input order. A single input
// holds every column: where its width is open, that is one per entry of
// dtypes_list. Several inputs need their widths to be placed. No dtypes_list
// marks nothing, as transform() then compresses nothing.
std::vector<Columns> columns_of(py::handle op, py::handle inputs) {
  py::object dtypes = op.attr("dtypes_list");
  const bool single = py::len(inputs) == 1;
  std::vector<Columns> out;
  if (dtypes.is_none()) {
    for (py::handle input : inputs) out.push_back(Columns{py::reinterpret_borrow<py::object>(input), 0, {}});
    return out;
  }
  Py_ssize_t offset = 0;
  for (py::handle input : inputs) {
    std::optional<std::int64_t> width = gk::known_width(input);
    if (!width && !single)
      tabrix::raise(PyExc_ValueError, py::str("Wringer cannot place the columns of input '{}': its number of "
                                              "columns is open").format(tabrix::text_of(input.attr("raw_name"))));
    Columns c{py::reinterpret_borrow<py::object>(input), offset, {}};
    const Py_ssize_t count = width ? static_cast<Py_ssize_t>(*width) : static_cast<Py_ssize_t>(py::len(dtypes));
    for (Py_ssize_t k = 0; k < count; ++k)
      c.marked.push_back(gk::equals(dtypes[py::int_(offset + k)], kStringColumn));
    offset += count;
    out.push_back(std::move(c));
  }
  return out;
}

// Hashing gives doubles: an input whose columns are all hashed becomes a
// double tensor; one that would hold hashes beside other columns cannot be
// one tensor.
bool hashed(py::handle op, const Columns& c) {
  if (!c.any() || gk::equals(op.attr("compress_type"), "string")) return false;
  if (!c.all())
    tabrix::raise(PyExc_ValueError, py::str("Wringer cannot hash some columns of input '{}' and keep the others: "
                                            "one tensor holds one element type")
                                        .format(tabrix::text_of(c.input.attr("raw_name"))));
  return true;
}

// Python's transform refuses, switched off too, an array whose width is not
// the number of entries of dtypes_list or misslist_list, which are settings
// of the Wringer, fitted or not: refused naming the list, as Python does.
void check_width(py::handle op, py::handle inputs) {
  std::optional<std::int64_t> width = gk::known_total_width(inputs);
  if (!width) return;
  for (const char* name : {"dtypes_list", "misslist_list"}) {
    py::object given = op.attr(name);
    const auto entries = given.is_none() ? *width : static_cast<std::int64_t>(py::len(given));
    if (entries != *width)
      tabrix::raise(PyExc_ValueError,
                    py::str("Wringer's {} has {} entries for {} columns").format(name, entries, *width));
  }
}

// The type of each output as its input stands: the input's class and shape,
// or a double tensor of that shape where its columns are hashed.
py::list output_types(py::handle m, py::handle op, py::handle inputs) {
  check_width(op, inputs);
  py::list types;
  if (!tabrix::truthy(op.attr("activate_flag"))) {
    for (py::handle input : inputs) types.append(gk::type_like(input));
    return types;
  }
  for (const Columns& c : columns_of(op, inputs))
    types.append(hashed(op, c) ? m.attr("DoubleTensorType")(py::arg("shape") = c.input.attr("type").attr("shape"))
                               : gk::type_like(c.input));
  return types;
}

}  // namespace

PYBIND11_MODULE(wringer, m) {
  py::module_ mod = m;
  gk::bind(mod, "onnxconverter_common", {"apply_concat", "apply_gather", "apply_identity"});
  gk::bind(mod, "skl2onnx", {"get_model_alias", "update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope", "Variable"});
  gk::bind(mod, "skl2onnx.common.data_types", {"DoubleTensorType", "StringTensorType"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.transformers.exportable", {"Wringer"});

  py::object parser = tabrix::def(
      mod, "wringer_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}}, [mod](Args& a) {
        py::object scope = a["scope"];
        py::object this_operator = gk::declare_operator(mod, scope, a["model"], a["inputs"]);
        py::list inputs(this_operator.attr("inputs"));
        py::list types = output_types(mod, this_operator.attr("raw_operator"), inputs);
        py::object outputs = this_operator.attr("outputs");
        for (size_t i = 0; i < inputs.size(); ++i) {
          py::object name = py::str("CS_") + py::str(inputs[i].attr("full_name"));
          outputs.attr("append")(scope.attr("declare_local_variable")(name, types[i]));
        }
        return py::list(outputs);
      });

  // The parser typed the outputs from the inputs' types at parse time; an
  // upstream shape calculator may have retyped an input since.
  py::object shape_calculator =
      tabrix::def(mod, "wringer_shape_calculator", {"operator"}, [mod](Args& a) {
        py::object operator_ = a["operator"];
        py::list types = output_types(mod, operator_.attr("raw_operator"), operator_.attr("inputs"));
        py::list outputs(operator_.attr("outputs"));
        for (size_t i = 0; i < outputs.size(); ++i) outputs[i].attr("type") = types[i];
        return py::none();
      });

  py::object converter =
      tabrix::def(mod, "wringer_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::object op = operator_.attr("raw_operator");
        py::list inputs(operator_.attr("inputs")), outputs(operator_.attr("outputs"));
        py::object identity = mod.attr("apply_identity");
        auto copy = [&](Py_ssize_t i) {
          identity(scope, gk::list_of(inputs[i].attr("full_name")), gk::list_of(outputs[i].attr("full_name")),
                   container);
        };
        if (!tabrix::truthy(op.attr("activate_flag"))) {
          for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(inputs.size()); ++i) copy(i);
          return py::none();
        }
        // One custom node per marked column, reading that column and its own
        // markers.
        auto compress = [&](py::handle column, Py_ssize_t position, py::handle result) {
          // None takes the shared text markers for every column, as Python's transform does
          py::object given = op.attr("misslist_list");
          py::object markers = given.is_none()
                                   ? py::object(tabrix::imported("tabrix.transformers.exportable._wringer")
                                                    .attr("_text_markers")())
                                   : py::object(given[py::int_(position)]);
          py::object name = scope.attr("get_unique_variable_name")(py::str("misslist_") + py::str(py::int_(position)));
          container.attr("add_initializer")(name, mod.attr("onnx_proto").attr("TensorProto").attr("STRING"),
                                            gk::list_of(py::len(markers)), markers);
          const char* op_type = gk::equals(op.attr("compress_type"), "string") ? "RemoveWhitespaces" : "CompressToHash";
          container.attr("add_node")(op_type, py::arg("inputs") = gk::list_of(column, name),
                                     py::arg("outputs") = gk::list_of(result),
                                     py::arg("op_domain") = "ai.onnx.contrib", py::arg("op_version") = 1);
        };
        std::vector<Columns> all = columns_of(op, operator_.attr("inputs"));
        for (Py_ssize_t j = 0; j < static_cast<Py_ssize_t>(all.size()); ++j) {
          const Columns& c = all[j];
          if (!c.any()) {
            copy(j);
            continue;
          }
          py::object type = c.input.attr("type");
          if (!py::isinstance(type, mod.attr("StringTensorType")))
            tabrix::raise(PyExc_ValueError,
                          py::str("Wringer compresses texts: input '{}' has columns marked \"char_str\" but holds a {}")
                              .format(tabrix::text_of(c.input.attr("raw_name")), py::type::handle_of(type).attr("__name__")));
          py::object input_name = c.input.attr("full_name"), output_name = outputs[j].attr("full_name");
          if (c.marked.size() == 1) {
            compress(input_name, c.offset, output_name);
            continue;
          }
          // Several columns: each taken out, the marked ones compressed, all
          // joined again in their order.
          py::list parts;
          for (Py_ssize_t k = 0; k < static_cast<Py_ssize_t>(c.marked.size()); ++k) {
            py::object column =
                gk::gathered_columns(mod, scope, container, input_name, gk::list_of(k), "wringer_column");
            if (c.marked[k]) {
              py::object compressed = scope.attr("get_unique_variable_name")("compressed");
              compress(column, c.offset + k, compressed);
              column = compressed;
            }
            parts.append(column);
          }
          mod.attr("apply_concat")(scope, parts, output_name, container, py::arg("axis") = 1);
        }
        return py::none();
      });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope"), Variable = m.attr("Variable");
  py::object Container = m.attr("ModelComponentContainer");
  gk::annotate(parser, {{"scope", Scope}, {"inputs", py::module_::import("builtins").attr("list")}, {"return", py::module_::import("builtins").attr("list")}});
  gk::annotate(shape_calculator, {{"operator", Operator}, {"return", py::none()}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", Container}, {"return", py::none()}});

  m.attr("transformer") = m.attr("Wringer");
  gk::register_converter(mod, shape_calculator, converter, parser);
}
