// tabrix.onnx_converters.ensembles.grovevote: ONNX export of a fitted
// GroveBundleClassifier. The boosting margin gives the label (ArgMax over the
// class columns, or margin > 0 for two classes) and the probabilities
// (Softmax, or the logistic function and its complement).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/margin_graph.hpp"

namespace py = pybind11;
using namespace py::literals;
using tabrix::Args;
using tabrix::graphkit::annotate;
using tabrix::graphkit::bind;
using tabrix::graphkit::list_of;
using tabrix::grove::fitted;
using tabrix::grove::Graph;
using tabrix::grove::Margin;
using tabrix::grove::ModelInputs;

namespace {

// The multi-class margin starts from one score per class: base_score_ must
// broadcast to a single row of n values, or the margin node could not fill
// the rows at run time.
void check_base_score_shape(py::handle base_score, std::int64_t n) {
  py::tuple shape = base_score.attr("shape");
  const std::size_t rank = shape.size();
  bool fits = rank <= 2;
  if (fits && rank >= 1) {
    const std::int64_t last = tabrix::as_int64(shape[rank - 1]);
    fits = last == 1 || last == n;
  }
  if (fits && rank == 2) fits = tabrix::as_int64(shape[0]) == 1;
  if (fits) return;
  tabrix::raise(PyExc_ValueError,
                py::str("base_score_ of shape {} cannot start the margin of {} classes: it needs one "
                        "value or one value per class.")
                    .format(shape, n));
}

// Class indices [N, 1] (int64) to the label output [N]: string labels through
// a LabelEncoder, any other labels looked up in a table of classes_.
void emit_label(const Graph& g, py::handle index, py::handle label, py::handle classes) {
  py::handle mod = g.mod();
  py::object label_proto = label.attr("type").attr("_get_element_onnx_type")();
  const py::size_t count = py::len(classes);
  py::str mapped;
  if (label_proto.equal(g.proto("STRING"))) {
    py::list keys;
    for (py::size_t i = 0; i < count; ++i) keys.append(py::int_(i));
    mapped = g.variable("label_encode_name");
    // Version 2 is the first with these attributes; left to the container, an
    // integer target opset picks one that skl2onnx then refuses to write.
    g.container().attr("add_node")("LabelEncoder", list_of(index), mapped, "op_domain"_a = "ai.onnx.ml",
                                   "op_version"_a = 2, "keys_int64s"_a = keys,
                                   "values_strings"_a = py::list(py::reinterpret_borrow<py::object>(classes)));
  } else {
    py::object np = mod.attr("np");
    py::object values = np.attr("asarray")(classes);
    py::list dims;
    dims.append(count);
    py::str table = g.initializer("classes", label_proto, dims, values);
    mapped = g.variable("label_gather_name");
    g.node("Gather", {table, index}, mapped, "gather_label", "axis"_a = 0);
  }
  py::list axes;
  axes.append(1);
  mod.attr("apply_squeeze")(g.scope(), mapped, label.attr("full_name"), g.container(),
                            "operator_name"_a = g.operator_name("squeeze_predict"), "axes"_a = axes);
}

// The tensor type of Python's labels: texts for text classes, else the type
// of the very dtype of classes_ (the nested models' graphs label in int64,
// which the label is cast from). uint64 classes beyond int64's range are
// refused: skl2onnx's converters write them as int64; so are classes of a
// dtype no such type holds (float128, datetime64), by the types' own dtypes,
// which onnx's mapping from numpy's raises on unnamed.
py::object label_type_of(py::handle mod, py::handle op) {
  py::object classes = mod.attr("np").attr("asarray")(fitted(op, "classes_"));
  py::object dtype = classes.attr("dtype");
  const std::string kind = py::str(dtype.attr("kind"));
  if (kind == "O" || kind == "U" || kind == "S") return mod.attr("StringTensorType")();
  const std::string owner = py::str(py::type::of(op).attr("__name__"));
  constexpr auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (kind == "u" && py::len(classes) && py::cast<std::uint64_t>(classes.attr("max")()) > int64_max)
    tabrix::raise(PyExc_ValueError, (owner + " cannot export its classes: they pass int64's range, in which "
                                             "skl2onnx's converters write them").c_str());
  py::object to_dtype = tabrix::imported("onnx.helper").attr("tensor_dtype_to_np_dtype");
  for (const char* name : {"BooleanTensorType", "Int8TensorType", "UInt8TensorType", "Int16TensorType",
                           "UInt16TensorType", "Int32TensorType", "UInt32TensorType", "Int64TensorType",
                           "UInt64TensorType", "Float16TensorType", "FloatTensorType", "DoubleTensorType"}) {
    py::object type = mod.attr("data_types").attr(name)();
    if (to_dtype(type.attr("_get_element_onnx_type")()).equal(dtype)) return type;
  }
  tabrix::raise(PyExc_ValueError, py::str("{} cannot export its classes: Python gives them as {}, which no tensor "
                                          "type of the export holds").format(owner, dtype));
}

void multi_class_graph(const Graph& g, py::handle operator_, ModelInputs& inputs, py::handle base_score,
                       py::handle ensembles, py::handle learning_rate, py::handle n_classes,
                       py::handle classes) {
  py::handle mod = g.mod();
  py::object T = inputs.T();
  const std::int64_t n = tabrix::as_int64(n_classes);
  check_base_score_shape(base_score, n);

  Margin margin = tabrix::grove::start_margin(g, inputs, py::list(base_score.attr("shape")),
                                              base_score.attr("ravel")(), n_classes, learning_rate);
  py::object mask_dtype = mod.attr("guess_numpy_type")(inputs.margin_type());
  std::int64_t k = 0;
  for (py::handle sub : ensembles) {
    const std::int64_t c = k++ % n;
    py::object mask = mod.attr("np").attr("zeros")(py::make_tuple(1, n), "dtype"_a = mask_dtype);
    mask[py::make_tuple(0, c)] = 1.0;
    py::str mask_name = g.initializer(("cls_mask_name+" + std::to_string(c)).c_str(), T,
                                      list_of(py::int_(1), n_classes), mask.attr("ravel")());
    py::str output = tabrix::grove::sub_ensemble_output(g, sub, inputs);
    py::str reshape = g.initializer("reshape", g.proto("INT64"), list_of(py::int_(2)),
                                    list_of(py::int_(-1), py::int_(1)));
    py::str column = g.variable("estimator_reshape_cols");
    g.node("Reshape", {output, reshape}, column, "reshape_est");
    py::str contribution = g.variable("contrib");
    g.node("MatMul", {column, mask_name}, contribution, "MatMul_contrib");
    margin.name = tabrix::grove::add_contribution(g, margin, contribution);
  }

  // keepdims so that one Squeeze on axis 1 gives [N] for every N, one row included
  py::str index = g.variable("argmax_name");
  g.node("ArgMax", {margin.name}, index, "argmax", "axis"_a = 1, "keepdims"_a = 1);
  emit_label(g, index, operator_.attr("outputs")[py::int_(0)], classes);
  g.node("Softmax", {margin.name}, operator_.attr("outputs")[py::int_(1)].attr("full_name"), "sigmoid",
         "axis"_a = 1);
}

void two_class_graph(const Graph& g, py::handle operator_, ModelInputs& inputs, py::handle base_score,
                     py::handle ensembles, py::handle learning_rate, py::handle classes) {
  py::object T = inputs.T();
  py::str margin = tabrix::grove::one_column_margin(g, inputs, base_score, ensembles, learning_rate);

  py::str positive = g.variable("margin_gt_zero");
  py::str zero = g.initializer("zero_scalar", T, py::list(), list_of(py::float_(0.0)));
  g.node("Greater", {margin, zero}, positive, "greater");
  py::str index = g.variable("cast_predict");
  g.node("Cast", {positive}, index, "cast_to_int64", "to"_a = g.proto("INT64"));
  emit_label(g, index, operator_.attr("outputs")[py::int_(0)], classes);

  // 1 / (1 + exp(-margin)) and its complement in double, as Python computes
  // them: in float32 the complement of a probability near 1 would lose its
  // digits. A float32 graph casts both afterwards.
  py::object double_type = g.proto("DOUBLE");
  const bool in_double = T.equal(double_type);
  py::object margin_in_double =
      in_double ? py::object(margin)
                : tabrix::graphkit::cast(g.scope(), g.container(), margin, double_type, "margin_double");
  py::str one = g.initializer("one_cost", double_type, py::list(), list_of(py::float_(1.0)));
  py::object proba_pos = tabrix::graphkit::logistic(g.scope(), g.container(), margin_in_double, one);
  py::str proba_neg = g.variable("proba_neg");
  g.node("Sub", {one, proba_pos}, proba_neg, "one_minus");
  py::object proba = operator_.attr("outputs")[py::int_(1)];
  py::str joined = in_double ? py::str(proba.attr("full_name")) : g.variable("proba_double");
  g.node("Concat", {proba_neg, proba_pos}, joined, "concat_proba", "axis"_a = 1);
  if (!in_double) tabrix::graphkit::write_into(g.mod(), g.scope(), g.container(), joined, proba, true);
}

// Whether the element type `proto` holds the class `value` (a Python bool,
// int or float) exactly: a whole number within an integer type's range, a
// float that rounds to itself. Python compares ints and floats exactly,
// where numpy goes through double.
bool type_holds(py::handle proto, py::handle value) {
  py::handle np = tabrix::imported("numpy");
  py::object dtype = np.attr("dtype")(tabrix::imported("onnx.helper").attr("tensor_dtype_to_np_dtype")(proto));
  const std::string kind = py::str(dtype.attr("kind"));
  auto equal = [](py::handle a, py::handle b) { return tabrix::truthy(tabrix::compare(a, Py_EQ, b)); };
  if (kind == "f") return equal(py::float_(dtype.attr("type")(value)), value);
  if (kind == "b") return equal(value, py::int_(0)) || equal(value, py::int_(1));
  if (kind != "i" && kind != "u") return true;
  if (py::isinstance<py::float_>(value)) {
    const double number = py::cast<double>(value);
    if (!std::isfinite(number) || std::floor(number) != number) return false;
  }
  py::object whole = py::int_(py::reinterpret_borrow<py::object>(value));
  py::object range = np.attr("iinfo")(dtype);
  return tabrix::truthy(tabrix::compare(range.attr("min"), Py_LE, whole)) &&
         tabrix::truthy(tabrix::compare(whole, Py_LE, range.attr("max")));
}

// An element type that the label's values pass through, and the model whose
// graph writes them so.
struct LabelHop {
  py::object proto;
  std::string writer;
};

// The element types that the values of the variable `label` pass through in
// the nodes written so far, followed back through the nodes that move values
// (copies, reshapes, the data a Gather or ArrayFeatureExtractor picks from,
// both branches of a Where) to the tables they are picked from: an
// initializer, a Constant, a LabelEncoder's values or a classifier node's
// class labels, with the type of every Cast on the way, innermost last. Each
// comes with the model whose graph holds it: that of the operator whose
// output the way passed last, `writer` before any. A value computed otherwise
// (an index, a sum) is no class's. None while a name on the way is not
// written yet: skl2onnx converts a model's models after its converter returns.
std::optional<std::vector<LabelHop>> label_path(const Graph& g, py::handle label, const std::string& writer) {
  static const std::set<std::string> moving{"Identity",       "Reshape",  "Squeeze",  "Unsqueeze",
                                            "Flatten",        "Expand",   "Tile",     "Transpose",
                                            "Slice",          "Gather",   "GatherND", "GatherElements",
                                            "ArrayFeatureExtractor"};
  py::handle helper = tabrix::imported("onnx.helper");
  py::dict producers, initializers, writers;
  for (py::handle node : g.container().attr("nodes"))
    for (py::handle output : node.attr("output")) producers[output] = node;
  for (py::handle tensor : g.container().attr("initializers"))
    initializers[tensor.attr("name")] = tensor.attr("data_type");
  for (py::handle operator_ : g.scope().attr("operators").attr("values")()) {
    py::object model = py::getattr(operator_, "raw_operator", py::none());
    if (model.is_none()) continue;
    for (py::handle output : operator_.attr("outputs"))
      writers[output.attr("onnx_name")] = py::str(tabrix::grove::class_name(model));
  }
  auto attribute = [&helper](py::handle node, const char* name) -> py::object {
    for (py::handle attr : node.attr("attribute"))
      if (tabrix::graphkit::equals(attr.attr("name"), name)) return helper.attr("get_attribute_value")(attr);
    return py::none();
  };
  std::vector<LabelHop> hops;
  std::vector<std::pair<py::object, std::string>> ways{{py::reinterpret_borrow<py::object>(label), writer}};
  py::set seen;
  while (!ways.empty()) {
    auto [name, by] = ways.back();
    ways.pop_back();
    if (seen.contains(name)) continue;
    seen.add(name);
    if (writers.contains(name)) by = py::str(writers[name]);
    if (initializers.contains(name)) {
      hops.push_back({initializers[name], by});
      continue;
    }
    if (!producers.contains(name)) return std::nullopt;
    py::object node = producers[name];
    const std::string type = py::str(node.attr("op_type"));
    py::list inputs(node.attr("input"));
    auto follow = [&](py::ssize_t k) { ways.emplace_back(py::object(inputs[k]), by); };
    if (type == "Cast") {
      hops.push_back({attribute(node, "to"), by});
      follow(0);
    } else if (moving.contains(type)) {
      follow(0);
    } else if (type == "Where") {
      follow(1);
      follow(2);
    } else if (type == "Concat") {
      for (py::ssize_t k = 0; k < static_cast<py::ssize_t>(inputs.size()); ++k) follow(k);
    } else if (type == "Constant") {
      hops.push_back({attribute(node, "value").attr("data_type"), by});
    } else if (!attribute(node, "classlabels_int64s").is_none() || !attribute(node, "values_int64s").is_none()) {
      hops.push_back({g.proto("INT64"), by});
    } else if (!attribute(node, "values_floats").is_none()) {
      hops.push_back({g.proto("FLOAT"), by});
    } else if (py::object values = attribute(node, "values_tensor"); !values.is_none()) {
      hops.push_back({values.attr("data_type"), by});
    }
  }
  return hops;
}

// Refuses numeric classes that a type on the way of the bundle's label
// `label` does not hold, once the graphs it runs through are written:
// skl2onnx's graphs of most classifiers pick their label from their classes
// cast to int32, and some then round it to the float type they compute in
// (float32 on float input), about half of the labels off where the classes
// pass those. Where a graph picks them as int64 (the trees' nodes, the mends'
// own tables) and computes in double, the label is exact.
void refuse_classes_the_label_cannot_carry(const Graph& g, py::object op, py::object label) {
  py::object classes = g.mod().attr("np").attr("asarray")(fitted(op, "classes_"));
  if (!py::str("biuf").contains(classes.attr("dtype").attr("kind"))) return;
  const std::string writer =
      tabrix::grove::class_name(tabrix::grove::predicting_model(fitted(op, "base_ensemble_fitted_")));
  const std::optional<std::vector<LabelHop>> hops = label_path(g, label, writer);
  if (!hops) {
    auto converting = [](py::handle operator_) {
      return !tabrix::truthy(operator_.attr("is_evaluated")) && py::len(operator_.attr("outputs")) > 0;
    };
    py::list declared(g.scope().attr("operators").attr("values")());
    if (std::none_of(declared.begin(), declared.end(), converting)) return;  // nothing left to write it
    tabrix::grove::after_operators(g.scope(), converting,
                                   [g, op, label]() { refuse_classes_the_label_cannot_carry(g, op, label); });
    return;
  }
  py::list values = classes.attr("tolist")();
  for (auto hop = hops->rbegin(); hop != hops->rend(); ++hop) {
    for (py::handle value : values) {
      if (type_holds(hop->proto, value)) continue;
      py::object type = tabrix::imported("numpy").attr("dtype")(
          tabrix::imported("onnx.helper").attr("tensor_dtype_to_np_dtype")(hop->proto));
      tabrix::raise(PyExc_ValueError,
                    (tabrix::grove::class_name(op) + " cannot export its classes: skl2onnx's graph of " +
                     hop->writer + " labels through them as " + std::string(py::str(type.attr("name"))) +
                     ", which does not hold them")
                        .c_str());
    }
  }
}

}  // namespace

PYBIND11_MODULE(grovevote, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  bind(m, "onnxconverter_common.onnx_ops", {"apply_squeeze"});
  bind(m, "skl2onnx", {"get_model_alias", "update_registered_converter"});
  bind(m, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  bind(m, "skl2onnx.common._container", {"ModelComponentContainer"});
  bind(m, "skl2onnx.common._topology", {"Operator", "Scope", "Variable"});
  bind(m, "skl2onnx.common.data_types", {"guess_numpy_type", "guess_proto_type"});
  m.attr("data_types") = py::module_::import("skl2onnx.common.data_types");
  bind(m, "skl2onnx.proto", {"onnx_proto"});
  bind(m, "vorlex", {"GroveBundleClassifier"});
  tabrix::grove::bind_model_inputs(mod);

  py::object parser = tabrix::def(
      mod, "grovevote_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}},
      [mod](Args& a) -> py::object {
        py::object alias = mod.attr("get_model_alias")(py::type::of(a["model"]));
        py::object this_operator = a["scope"].attr("declare_local_operator")(alias, a["model"]);
        py::object op = this_operator.attr("raw_operator");
        tabrix::graphkit::require_fitted(op);
        // every input: the converter joins them, as the model read its columns side by side
        py::object first_input = a["inputs"][py::int_(0)];
        this_operator.attr("inputs").attr("extend")(a["inputs"]);

        py::object label_type = label_type_of(mod, op);
        py::object val_label = a["scope"].attr("declare_local_variable")("val_label", label_type);
        py::object val_prob =
            a["scope"].attr("declare_local_variable")("val_prob", py::type::of(first_input.attr("type"))());
        py::object outputs = this_operator.attr("outputs");
        outputs.attr("append")(val_label);
        outputs.attr("append")(val_prob);
        return py::list(outputs);
      });

  py::object shape_calculator =
      tabrix::def(mod, "grovevote_shape_calculator", {"operator"}, [mod](Args& a) -> py::object {
        py::object op = a["operator"];
        tabrix::graphkit::pin_fitted_width(op.attr("inputs"), op.attr("raw_operator"), tabrix::graphkit::step_name(op));
        py::object rows = tabrix::grove::input_rows(op);
        py::object n = py::int_(py::len(fitted(op.attr("raw_operator"), "classes_")));
        py::object label_class = py::type::of(op.attr("outputs")[py::int_(0)].attr("type"));
        tabrix::grove::declare_type(op, 0, label_class, list_of(rows));
        // the probabilities are computed in the margin's element type; a model without them gives its decision
        // function there, whose width is its own (one column of a linear model's on two classes)
        py::object base = py::getattr(op.attr("raw_operator"), "base_ensemble_fitted_", py::none());
        py::object width = !base.is_none() && !py::hasattr(base, "predict_proba") ? py::none() : n;
        tabrix::grove::declare_type(op, 1, tabrix::grove::margin_class(op), list_of(rows, width));
        return py::none();
      });

  py::object converter = tabrix::def(
      mod, "grovevote_converter", {"scope", "operator", "container"}, [mod](Args& a) -> py::object {
        Graph g(mod, a["scope"], a["container"]);
        py::object operator_ = a["operator"];
        py::object op = operator_.attr("raw_operator");
        if (tabrix::grove::delegate_to_base_ensemble(g, op, operator_, 1)) {
          refuse_classes_the_label_cannot_carry(g, op, operator_.attr("outputs")[py::int_(0)].attr("full_name"));
          return py::none();
        }

        py::object base_score = fitted(op, "base_score_");
        py::object ensembles = fitted(op, "ensembles_");
        py::object learning_rate = fitted(op, "learning_rate");
        py::object n_classes = fitted(op, "n_classes_");
        py::object classes = fitted(op, "classes_");
        ModelInputs inputs(g, operator_, 1);
        const bool multi_class = tabrix::truthy(tabrix::compare(n_classes, Py_GT, py::int_(2)));
        tabrix::grove::require_number(op, "learning_rate", learning_rate);
        if (multi_class) {
          multi_class_graph(g, operator_, inputs, base_score, ensembles, learning_rate, n_classes, classes);
        } else {
          tabrix::grove::require_number(op, "base_score_", base_score);
          two_class_graph(g, operator_, inputs, base_score, ensembles, learning_rate, classes);
        }
        return py::none();
      });

  annotate(parser, {{"scope", m.attr("Scope")},
                    {"model", m.attr("GroveBundleClassifier")},
                    {"return", py::type::of(py::list())}});
  annotate(shape_calculator, {{"operator", m.attr("Operator")}, {"return", py::none()}});
  annotate(converter, {{"scope", m.attr("Scope")},
                       {"operator", m.attr("Operator")},
                       {"container", m.attr("ModelComponentContainer")},
                       {"return", py::none()}});

  py::dict options;
  options["zipmap"] = list_of(py::bool_(true), py::bool_(false), py::str("columns"));
  m.attr("update_registered_converter")(m.attr("GroveBundleClassifier"), "TabrixGroveBundleClassifier",
                                        shape_calculator, converter, "parser"_a = parser,
                                        "options"_a = options);
}
