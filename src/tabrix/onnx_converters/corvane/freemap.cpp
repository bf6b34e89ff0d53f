// tabrix.onnx_converters.corvane.freemap: exports a fitted FreeMap whose
// function is binning (KBinsDiscretizer), a group-by aggregate or NXOR: the
// new columns of each candidate, cleaned of NaN and infinities, after the
// joined inputs. Every new column is computed in the element type Python
// computes it in; the output is declared in numpy's promotion of the joined
// inputs and the new columns, as Python's transform concatenates them.
#include <string>
#include <vector>

#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;
using gk::list_of;

namespace {

const std::string owner = "FreeMap";

enum class Kind { binning, group_by, nxor, other };

Kind kind_of(py::module_& m, py::handle fun) {
  if (py::isinstance(fun, m.attr("KBinsDiscretizer"))) return Kind::binning;
  for (const char* name : {"GroupByMedian", "GroupByMax", "GroupByMin", "GroupByStd", "GroupByMean"})
    if (fun.equal(m.attr(name))) return Kind::group_by;
  if (fun.equal(m.attr("NXOR"))) return Kind::nxor;
  return Kind::other;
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

py::object numpy() { return py::reinterpret_borrow<py::object>(tabrix::imported("numpy")); }
bool is_signed_integer(py::handle dtype) { return tabrix::text_equals(dtype.attr("kind"), "i"); }

// The ONNX element type of a numpy dtype the export holds.
py::int_ element_type(py::handle dtype) { return py::int_(gk::proto_type_for(dtype, owner)); }

// The numpy dtype of the inputs joined side by side: the array FreeMap's
// transform is given in Python.
py::object joined_dtype(py::handle inputs) {
  return gk::numeric_join_dtype(inputs, owner, "its functions compute on numbers");
}

// What Python's transform makes of one candidate: the element type and the
// number of its new columns.
struct NewColumns {
  py::object dtype;
  py::ssize_t width;
};

// The fitted object's transform as FreeMap hands it on: a sparse result
// (a one-hot binning) made dense.
py::cpp_function as_freemap_gives(py::handle fitted) {
  py::object transform = fitted.attr("transform");
  return py::cpp_function([transform](py::object X) -> py::object {
    py::object result = transform(X);
    if (tabrix::truthy(tabrix::imported("scipy.sparse").attr("issparse")(result))) return result.attr("toarray")();
    return result;
  });
}

NewColumns python_columns(Kind kind, py::handle fitted, py::handle joined, std::size_t arity) {
  if (kind == Kind::group_by) {
    if (joined.equal(gk::dtype_named("bool")))
      throw py::value_error(owner + " cannot export a group-by on keys of element type bool: Python's transform "
                                    "takes bool keys for a mask and cannot look them up");
    return {fitted.attr("aggs").attr("dtype"), 1};
  }
  // the type from Python's own transform, the width from what the graph builds
  py::object dtype = gk::probe_dtype(as_freemap_gives(fitted), joined, std::int64_t(arity), owner, fitted);
  if (kind != Kind::binning || tabrix::text_equals(fitted.attr("encode"), "ordinal"))
    return {dtype, kind == Kind::binning ? py::ssize_t(arity) : 1};
  py::ssize_t bins = 0;  // dense one-hot: a column per bin
  for (py::handle edges : fitted.attr("bin_edges_")) bins += py::len(edges) - 1;
  return {dtype, bins};
}

// The computation a FreeMap asks for, refused where the graph cannot give
// what Python gives.
struct Plan {
  Kind kind;
  py::list candidates, objects;
  py::object input_dtype;  // the joined inputs
  std::vector<NewColumns> columns;
  py::object output_dtype;
};

Plan plan_of(py::module_& m, py::handle op) {
  py::object raw = op.attr("raw_operator");
  py::object fun = raw.attr("fun");
  gk::require_fitted(raw, "candidates_");
  Plan plan{kind_of(m, fun), raw.attr("candidates_"), py::list(), joined_dtype(op.attr("inputs")), {}, py::none()};
  if (!plan.candidates.empty() && plan.kind == Kind::other)
    tabrix::raise(PyExc_ValueError, py::str("Unsupported function: {}").format(tabrix::text_of(fun)));
  if (!plan.candidates.empty()) plan.objects = raw.attr("tobjects_");
  if (plan.candidates.size() != plan.objects.size())
    throw py::value_error(owner + " holds " + std::to_string(plan.objects.size()) + " fitted objects for " +
                          std::to_string(plan.candidates.size()) + " candidates; it cannot be exported");
  py::list dtypes = list_of(plan.input_dtype);
  for (std::size_t i = 0; i < plan.candidates.size(); ++i) {
    plan.columns.push_back(python_columns(plan.kind, plan.objects[i], plan.input_dtype, py::len(plan.candidates[i])));
    dtypes.append(plan.columns.back().dtype);
  }
  plan.output_dtype = numpy().attr("result_type")(*dtypes);
  return plan;
}

py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  const Plan plan = plan_of(m, op);
  py::object width = gk::summed_width(op.attr("inputs"));  // open where an input's is: the graph needs none
  if (!width.is_none())
    for (const NewColumns& made : plan.columns) width = width + py::int_(made.width);
  gk::declare_output(op, plan.output_dtype, width, owner);
  return py::none();
}

// A tensor name and the numpy dtype of its elements.
struct Tensor {
  py::object name, dtype;
};

struct Graph {
  py::object scope, container;
  py::object var(const std::string& hint) const { return scope.attr("get_unique_variable_name")(hint); }
  py::object op_name(const char* hint) const { return scope.attr("get_unique_operator_name")(hint); }
  // A variable of `width` columns of `dtype`, declared so that a converter
  // skl2onnx runs on it knows its type.
  py::object declare(const std::string& raw_name, py::handle dtype, py::ssize_t width) const {
    py::object type = gk::tensor_type_for(dtype, owner)("shape"_a = list_of(py::none(), width));
    return scope.attr("declare_local_variable")(raw_name, "type"_a = type).attr("full_name");
  }
  void node(const char* type, py::list inputs, py::object output, const char* hint) const {
    container.attr("add_node")(type, "inputs"_a = inputs, "outputs"_a = list_of(output), "name"_a = op_name(hint));
  }
  void gather(py::object data, py::object index, py::object output, const char* hint, int axis = 1) const {
    container.attr("add_node")("Gather", "inputs"_a = list_of(data, index), "outputs"_a = list_of(output),
                               "name"_a = op_name(hint), "axis"_a = axis);
  }
  void init(py::object name, py::object type, py::list dims, py::list values) const {
    container.attr("add_initializer")(name, type, dims, values);
  }
  py::object int64_init(const std::string& hint, py::list values) const {
    py::object name = var(hint);
    init(name, element_type(gk::dtype_named("int64")), list_of(py::len(values)), values);
    return name;
  }
  // `tensor` cast to `dtype` into `output`.
  Tensor cast_into(const Tensor& tensor, py::handle dtype, py::object output) const {
    container.attr("add_node")("Cast", list_of(tensor.name), list_of(output), "to"_a = element_type(dtype),
                               "name"_a = op_name("Cast"));
    return {output, py::reinterpret_borrow<py::object>(dtype)};
  }
  // `tensor` in `dtype`: itself, or cast into a name from `hint`.
  Tensor cast(const Tensor& tensor, py::handle dtype, const std::string& hint) const {
    return tensor.dtype.equal(dtype) ? tensor : cast_into(tensor, dtype, var(hint));
  }
};

// Column `position` of the candidate's columns, in their element type.
Tensor candidate_column(const Graph& g, const Tensor& columns, int position) {
  const std::string suffix = std::to_string(position + 1) + "_";
  py::object index = g.int64_init("idx_" + suffix, list_of(position));
  py::object column = g.declare("col_" + suffix, columns.dtype, 1);
  g.gather(columns.name, index, column, position ? "GatherCol2" : "GatherCol1");
  return {column, columns.dtype};
}

// The bins of each column as scikit-learn's binning finds them: the column is
// read in the type of Python's result (float32 only for float32 input or a
// float32 binning), then compared in double with the fitted inner edges; its
// bin is the number of edges at or below it (np.searchsorted, side "right").
// Python refuses NaN and infinities; here NaN and -inf get the first bin and
// +inf the last. The ordinal encoding is the bin, the dense one-hot encoding
// one column per bin of each column.
Tensor binned(const Graph& g, const Tensor& columns, py::handle fitted, const NewColumns& made,
              const std::string& text) {
  py::object np = numpy();
  const py::object float64 = gk::dtype_named("float64");
  const Tensor read = g.cast(g.cast(columns, made.dtype, "kbins_read_" + text), float64, "kbins_double_" + text);

  // Every column's inner edges in one row, with the column each belongs to.
  py::list edges, owners;
  std::vector<py::ssize_t> owner_of, bins;
  for (py::handle column_edges : fitted.attr("bin_edges_")) {
    py::list all = np.attr("asarray")(column_edges, float64).attr("tolist")();
    for (py::ssize_t k = 1; k + 1 < py::ssize_t(all.size()); ++k) {
      edges.append(all[k]);
      owner_of.push_back(py::ssize_t(bins.size()));
    }
    bins.push_back(py::ssize_t(all.size()) - 1);
  }
  const py::ssize_t arity = py::ssize_t(bins.size());
  // A 0/1 matrix sums each column's comparisons. Where every column was
  // constant at fit there is no edge: one that counts for no column keeps the
  // row non-empty.
  py::list sums;
  for (py::ssize_t owner_column : owner_of) {
    owners.append(py::int_(owner_column));
    for (py::ssize_t j = 0; j < arity; ++j) sums.append(py::float_(j == owner_column ? 1.0 : 0.0));
  }
  if (owner_of.empty()) {
    edges.append(py::float_(0.0));
    owners.append(py::int_(0));
    for (py::ssize_t j = 0; j < arity; ++j) sums.append(py::float_(0.0));
  }

  const py::int_ double_type = element_type(float64);
  py::object edge_row = g.var("kbins_edges_" + text), owner_index = g.int64_init("kbins_owners_" + text, owners),
             summing = g.var("kbins_sums_" + text);
  g.init(edge_row, double_type, list_of(1, py::len(edges)), edges);
  g.init(summing, double_type, list_of(py::len(edges), arity), sums);
  py::object by_edge = g.var("kbins_by_edge_" + text), at_or_below = g.var("kbins_at_or_below_" + text);
  g.gather(read.name, owner_index, by_edge, "GatherEdgeColumn");
  g.node("LessOrEqual", list_of(edge_row, by_edge), at_or_below, "EdgeAtOrBelow");
  const Tensor counts = g.cast_into({at_or_below, gk::dtype_named("bool")}, float64, g.var("kbins_counts_" + text));
  Tensor bin{g.var("kbins_bins_" + text), float64};  // sums of at most a few thousand ones: exact
  g.node("MatMul", list_of(counts.name, summing), bin.name, "BinOfColumn");
  if (tabrix::text_equals(fitted.attr("encode"), "ordinal"))
    return g.cast_into(bin, made.dtype, g.var("fun_output_" + text));

  py::list column_of_output, bin_of_output;
  for (py::ssize_t j = 0; j < arity; ++j)
    for (py::ssize_t k = 0; k < bins[std::size_t(j)]; ++k) {
      column_of_output.append(py::int_(j));
      bin_of_output.append(py::float_(double(k)));
    }
  py::object output_bins = g.int64_init("kbins_columns_" + text, column_of_output),
             bin_numbers = g.var("kbins_numbers_" + text), spread = g.var("kbins_spread_" + text),
             hot = g.var("kbins_hot_" + text);
  g.init(bin_numbers, double_type, list_of(1, py::len(bin_of_output)), bin_of_output);
  g.gather(bin.name, output_bins, spread, "GatherBinColumn");
  g.node("Equal", list_of(spread, bin_numbers), hot, "OneHot");
  return g.cast_into({hot, gk::dtype_named("bool")}, made.dtype, g.var("fun_output_" + text));
}

// (first - m1) * (second - m2), in the element type Python computes it in.
Tensor nxor(const Graph& g, const Tensor& columns, py::handle fitted, const NewColumns& made, const std::string& text) {
  py::object product = g.var("fun_output_" + text);
  Tensor both = g.cast(columns, made.dtype, "nxor_input_" + text);
  const Tensor column[2] = {candidate_column(g, both, 0), candidate_column(g, both, 1)};
  py::object centred[2];
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i + 1);
    py::object mean = g.var("sub_" + n);
    g.init(mean, element_type(made.dtype), py::list(), list_of(py::float_(fitted.attr(("m" + n).c_str()))));
    centred[i] = g.var("sub_" + n + "_output_");
    g.node("Sub", list_of(column[i].name, mean), centred[i], i ? "Sub_2" : "Sub_1");
  }
  g.node("Mul", list_of(centred[0], centred[1]), product, "Mul");
  return {product, made.dtype};
}

// Each key's aggregate, keys compared as Python compares them: integers
// exactly (LabelEncoder to the key's position, then the aggregates, one past
// the last a 0 for a key fit never saw); floats by the custom lookup, NaN
// finding the group of the missing keys.
Tensor group_by(const Graph& g, const Tensor& columns, py::handle fitted, const NewColumns& made) {
  py::object np = numpy();
  py::object aggs = fitted.attr("aggs");
  Tensor keys = candidate_column(g, columns, 0);
  py::object compared = np.attr("result_type")(keys.dtype, aggs.attr("index").attr("dtype"));
  if (is_signed_integer(compared)) {
    Tensor exact = g.cast(keys, gk::dtype_named("int64"), "int64_keys");
    py::object positions = g.var("key_positions");
    const py::ssize_t K = py::len(aggs);
    g.container.attr("add_node")("LabelEncoder", list_of(exact.name), list_of(positions),
                                 "op_domain"_a = "ai.onnx.ml", "op_version"_a = 2, "name"_a = g.op_name("KeyPosition"),
                                 "keys_int64s"_a = gk::int_list(aggs.attr("index")),
                                 "values_int64s"_a = py::list(np.attr("arange")(K).attr("tolist")()),
                                 "default_int64"_a = K);
    py::object values = np.attr("append")(aggs.attr("to_numpy")(made.dtype), np.attr("zeros")(1, made.dtype));
    py::object table = g.var("aggs_");
    g.init(table, element_type(made.dtype), list_of(K + 1), values.attr("tolist")());
    py::object looked_up = g.var("co_output_");
    g.gather(table, positions, looked_up, "GatherAggregate", 0);
    return {looked_up, made.dtype};
  }
  // one float type holds the keys and the aggregates
  py::object common = np.attr("result_type")(compared, made.dtype);
  Tensor float_keys = g.cast(keys, common, "float_keys");
  py::object table = aggs.attr("reset_index")().attr("to_numpy")(common);
  py::object table_name = g.var("aggs_");
  g.init(table_name, element_type(common), py::list(table.attr("shape")), table.attr("ravel")().attr("tolist")());
  py::object looked_up = g.var("co_output_");
  const bool single = common.equal(gk::dtype_named("float32"));
  g.container.attr("add_node")(
      "op_type"_a = single ? "CustomFreeMapGroupByMapping_float32" : "CustomFreeMapGroupByMapping_float64",
      "inputs"_a = list_of(float_keys.name, table_name), "outputs"_a = list_of(looked_up),
      "name"_a = g.op_name("CustomMapping"), "op_domain"_a = "ai.onnx.contrib", "op_version"_a = 1);
  return {looked_up, common};
}

py::object converter(py::module_& m, Args& a) {
  Graph g{a["scope"], a["container"]};
  py::object op = a["operator"];
  py::list inputs = op.attr("inputs");
  py::object out = op.attr("outputs")[py::int_(0)];
  const Plan plan = plan_of(m, op);
  const py::object output_dtype = gk::element_dtype(out, owner);  // as the shape calculator declared it
  Tensor joined{gk::join(g.scope, g.container, inputs, gk::tensor_type_for(plan.input_dtype, owner)),
                plan.input_dtype};
  py::list concatenated = list_of(g.cast(joined, output_dtype, "joined_output").name);

  for (std::size_t i = 0; i < plan.candidates.size(); ++i) {
    py::list positions = gk::int_list(plan.candidates[i]);
    py::object fitted = plan.objects[i];
    const NewColumns& made = plan.columns[i];
    const std::string text = candidate_text(positions);
    py::object index = g.int64_init("idx_" + text, positions);
    Tensor columns{g.declare("col_" + text, plan.input_dtype, py::len(positions)), plan.input_dtype};
    g.gather(joined.name, index, columns.name, "GatherColumn");

    Tensor computed;
    if (plan.kind == Kind::binning) computed = binned(g, columns, fitted, made, text);
    else if (plan.kind == Kind::group_by) computed = group_by(g, columns, fitted, made);
    else computed = nxor(g, columns, fitted, made, text);
    Tensor cleaned{m.attr("add_node_to_replace_nan_and_inf")("scope"_a = g.scope, "container"_a = g.container,
                                                              "input"_a = computed.name,
                                                              "initializer_type"_a = element_type(computed.dtype)),
                   computed.dtype};
    concatenated.append(g.cast(cleaned, output_dtype, "new_column").name);
  }

  g.container.attr("add_node")("Concat", "inputs"_a = concatenated, "outputs"_a = list_of(out.attr("full_name")),
                               "name"_a = g.op_name("ConcatOriginalPlusFun"), "axis"_a = 1);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(freemap, m) {
  py::module_ mod = m;
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "sklearn.preprocessing", {"KBinsDiscretizer"});
  gk::bind(mod, "tabrix.corvane.transforms.fexaddons",
           {"GroupByMax", "GroupByMean", "GroupByMedian", "GroupByMin", "GroupByStd", "NXOR"});
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"FreeMap"});
  gk::bind(mod, "tabrix.onnx_converters.corvane.utils", {"add_node_to_replace_nan_and_inf"});

  gk::ConverterFunctions fns = gk::define_converter(mod, "freemap", shape_calculator, converter);
  m.attr("transformer") = m.attr("FreeMap");
  gk::register_converter_by_keywords(mod, m.attr("transformer"), fns.shape_calculator, fns.converter);
}
