// tabrix.onnx_converters.corvane.freemap: exports a fitted FreeMap whose
// function is binning (KBinsDiscretizer), a group-by aggregate or NXOR: one
// new column per candidate, cleaned of NaN and infinities, after the joined
// inputs.
#include <string>

#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;
using gk::list_of;

namespace {

enum class Kind { binning, group_by, nxor, other };

Kind kind_of(py::module_& m, py::handle fun) {
  if (py::isinstance(fun, m.attr("KBinsDiscretizer"))) return Kind::binning;
  for (const char* name : {"GroupByMedian", "GroupByMax", "GroupByMin", "GroupByStd", "GroupByMean"})
    if (fun.equal(m.attr(name))) return Kind::group_by;
  if (fun.equal(m.attr("NXOR"))) return Kind::nxor;
  return Kind::other;
}

py::object attr_or_empty(py::handle obj, const char* name) {
  return py::hasattr(obj, name) ? py::object(obj.attr(name)) : py::object(py::list());
}

// The text form of a candidate of integer positions, as Python prints a tuple.
std::string candidate_text(const py::list& positions) {
  std::string text = "(";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i) text += ", ";
    text += std::string(py::str(positions[i]));
  }
  return text + (positions.size() == 1 ? ",)" : ")");
}

// The graph computes in float32 when the inputs join as float32, else in
// double.
py::object compute_class(py::module_& m, py::handle op) {
  py::object joined = gk::join_type(op.attr("inputs"), "FreeMap");
  return joined.is(m.attr("FloatTensorType")) ? joined : py::object(m.attr("DoubleTensorType"));
}

py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  py::object raw = op.attr("raw_operator");
  py::object width = gk::summed_width(op.attr("inputs")) + py::int_(py::len(raw.attr("candidates_")));
  py::object rows = op.attr("inputs")[py::int_(0)].attr("get_first_dimension")();
  op.attr("outputs")[py::int_(0)].attr("type") = compute_class(m, op)(list_of(rows, width));
  return py::none();
}

struct Graph {
  py::object scope, container;
  py::object var(const std::string& hint) const { return scope.attr("get_unique_variable_name")(hint); }
  py::object op_name(const char* hint) const { return scope.attr("get_unique_operator_name")(hint); }
  py::object declare(const std::string& raw_name, py::object type) const {
    return scope.attr("declare_local_variable")(raw_name, "type"_a = type);
  }
  void node(const char* type, py::list inputs, py::object output, const char* hint) const {
    container.attr("add_node")(type, "inputs"_a = inputs, "outputs"_a = list_of(output), "name"_a = op_name(hint));
  }
  void gather(py::object data, py::object index, py::object output, const char* hint) const {
    container.attr("add_node")("Gather", "inputs"_a = list_of(data, index), "outputs"_a = list_of(output),
                               "name"_a = op_name(hint), "axis"_a = 1);
  }
  void init(py::object name, py::object type, py::list dims, py::list values) const {
    container.attr("add_initializer")(name, type, dims, values);
  }
};

py::object converter(py::module_& m, Args& a) {
  Graph g{a["scope"], a["container"]};
  py::object op = a["operator"];
  py::list inputs = op.attr("inputs");
  py::object out = op.attr("outputs")[py::int_(0)];
  py::object target_type = out.attr("type");
  py::object target_class = target_type.attr("__class__");
  py::object raw = op.attr("raw_operator");
  py::list candidates = attr_or_empty(raw, "candidates_");
  py::list objects = attr_or_empty(raw, "tobjects_");
  py::object fun = attr_or_empty(raw, "fun");

  // A graph with a column no node computes, or fewer columns than declared,
  // would differ from the transform: refuse it before adding anything.
  const Kind kind = kind_of(m, fun);
  if (!candidates.empty() && kind == Kind::other)
    tabrix::raise(PyExc_ValueError, py::str("Unsupported function: {}").format(tabrix::text_of(fun)));
  if (candidates.size() != objects.size())
    throw py::value_error("FreeMap holds " + std::to_string(objects.size()) + " fitted objects for " +
                          std::to_string(candidates.size()) + " candidates; it cannot be exported");

  py::object proto = m.attr("guess_proto_type")(target_type);
  py::object numpy_type = m.attr("guess_numpy_type")(target_type);
  py::object int64 = m.attr("onnx_proto").attr("TensorProto").attr("INT64");
  py::list new_columns;
  py::object joined = gk::join(g.scope, g.container, inputs, target_class);

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    py::list positions = gk::int_list(candidates[i]);
    py::object fitted = objects[i];
    const std::string text = candidate_text(positions);
    py::object index = g.var("idx_" + text);
    g.init(index, int64, list_of(py::int_(positions.size())), positions);
    py::object columns = g.declare("col_" + text, target_class("shape"_a = list_of(py::none(), positions.size())));
    g.gather(joined, index, columns.attr("full_name"), "GatherColumn");
    py::object result = g.var("fun_output_" + text);

    if (kind == Kind::binning) {
      py::object binned = g.var("kbins_output_" + text);
      m.attr("OnnxSubEstimator")(fitted, columns.attr("full_name"), "op_version"_a = g.container.attr("target_opset"),
                                 "output_names"_a = list_of(binned))
          .attr("add_to")(g.scope, g.container);
      m.attr("apply_cast")(g.scope, binned, result, g.container, "to"_a = proto);
    } else if (kind == Kind::group_by) {
      py::object first_index = g.var("idx_1_");
      g.init(first_index, int64, list_of(1), list_of(0));
      py::object first = g.declare("col_1_", target_class("shape"_a = list_of(py::none(), 1)));
      g.gather(columns.attr("full_name"), first_index, first.attr("full_name"), "GatherCol1");
      py::object table = fitted.attr("aggs").attr("reset_index")().attr("to_numpy")(numpy_type);
      py::object table_name = g.var("aggs_");
      g.init(table_name, proto, py::list(table.attr("shape")), table.attr("ravel")().attr("tolist")());
      py::object mapped = g.var("co_output_");
      const bool single = py::isinstance(target_type, m.attr("FloatTensorType"));
      g.container.attr("add_node")(
          "op_type"_a = single ? "CustomFreeMapGroupByMapping_float32" : "CustomFreeMapGroupByMapping_float64",
          "inputs"_a = list_of(first.attr("full_name"), table_name), "outputs"_a = list_of(mapped),
          "name"_a = g.op_name("CustomMapping"), "op_domain"_a = "ai.onnx.contrib", "op_version"_a = 1);
      result = mapped;
    } else {  // NXOR
      py::object first_index = g.var("idx_1_");
      g.init(first_index, int64, list_of(1), list_of(0));
      py::object first = g.declare("col_1_", target_class("shape"_a = list_of(py::none(), 1)));
      g.gather(columns.attr("full_name"), first_index, first.attr("full_name"), "GatherCol1");
      py::object second_index = g.var("idx_2_");
      g.init(second_index, int64, list_of(1), list_of(1));
      py::object second = g.declare("col_2_", target_class("shape"_a = list_of(py::none(), 1)));
      g.gather(columns.attr("full_name"), second_index, second.attr("full_name"), "GatherCol2");
      py::object m1 = g.var("sub_1");
      g.init(m1, proto, py::list(), list_of(py::float_(fitted.attr("m1"))));
      py::object centred1 = g.var("sub_1_output_");
      g.node("Sub", list_of(first.attr("full_name"), m1), centred1, "Sub_1");
      py::object m2 = g.var("sub_2");
      g.init(m2, proto, py::list(), list_of(py::float_(fitted.attr("m2"))));
      py::object centred2 = g.var("sub_2_output_");
      g.node("Sub", list_of(second.attr("full_name"), m2), centred2, "Sub_2");
      g.node("Mul", list_of(centred1, centred2), result, "Mul");
    }
    new_columns.append(m.attr("add_node_to_replace_nan_and_inf")("scope"_a = g.scope, "container"_a = g.container,
                                                                 "input"_a = result, "initializer_type"_a = proto));
  }

  py::list all = list_of(joined);
  for (py::handle name : new_columns) all.append(name);
  g.container.attr("add_node")("Concat", "inputs"_a = all, "outputs"_a = list_of(out.attr("full_name")),
                               "name"_a = g.op_name("ConcatOriginalPlusFun"), "axis"_a = 1);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(freemap, m) {
  py::module_ mod = m;
  gk::bind(mod, "onnxconverter_common.onnx_ops", {"apply_cast"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.common.data_types",
           {"DoubleTensorType", "FloatTensorType", "guess_proto_type", "guess_numpy_type"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "sklearn.preprocessing", {"KBinsDiscretizer"});
  gk::bind(mod, "tabrix.corvane.transforms.fexaddons",
           {"GroupByMax", "GroupByMean", "GroupByMedian", "GroupByMin", "GroupByStd", "NXOR"});
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"FreeMap"});
  gk::bind(mod, "tabrix.onnx_converters.corvane.utils", {"add_node_to_replace_nan_and_inf"});

  gk::ConverterFunctions fns = gk::define_converter(mod, "freemap", shape_calculator, converter);
  m.attr("transformer") = m.attr("FreeMap");
  gk::register_converter_by_keywords(mod, m.attr("transformer"), fns.shape_calculator, fns.converter);
}
