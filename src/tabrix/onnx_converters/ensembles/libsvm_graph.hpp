// scikit-learn's SVC, NuSVC, SVR and NuSVR as libsvm computes them, in
// double on whatever input (scikit-learn hands it X as float64), where
// onnxruntime's SVM kernels compute in float32: the kernel values of each
// row against the support vectors, the decision values summed over each
// pair's support vectors, the label by the votes of the pairs, scikit-learn's
// one-vs-rest decision function and Platt's probabilities coupled by libsvm's
// iteration. Each step takes the operations in libsvm's order (svm.cpp:
// k_function, powi, predict_values, sigmoid_predict, multiclass_probability);
// only the dot products' (BLAS's in libsvm, the rbf's squared distances too)
// and the exponential's roundings may differ, but on bool input, where the
// kernels take the C library's values. The
// outputs are what skl2onnx's converter writes, in the types its shape
// calculator declares.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;

// Nodes and double constants of the graph under construction.
class LibsvmNodes {
 public:
  LibsvmNodes(py::handle scope, py::handle container)
      : scope_(py::reinterpret_borrow<py::object>(scope)),
        container_(py::reinterpret_borrow<py::object>(container)),
        proto_(tabrix::imported("onnx").attr("TensorProto")) {}

  template <typename... Attrs>
  py::object operator()(const char* op_type, py::list inputs, Attrs&&... attrs) const {
    py::object output = scope_.attr("get_unique_variable_name")("libsvm");
    container_.attr("add_node")(op_type, inputs, gk::list_of(output),
                                "name"_a = scope_.attr("get_unique_operator_name")(op_type),
                                std::forward<Attrs>(attrs)...);
    return output;
  }
  py::object numbers(py::list dims, py::handle values) const {
    return gk::add_initializer(scope_, container_, "libsvm_constant", proto_.attr("DOUBLE"), dims, values);
  }
  py::object number(double value) const { return numbers(py::list(), gk::list_of(py::float_(value))); }
  py::object positions(const std::vector<std::int64_t>& values) const {
    return gk::add_initializer(scope_, container_, "libsvm_positions", proto_.attr("INT64"),
                               gk::list_of(static_cast<py::ssize_t>(values.size())), py::cast(values));
  }
  // The columns `columns` of the [N, m] tensor `x`.
  py::object columns(py::handle x, const std::vector<std::int64_t>& columns) const {
    return (*this)("Gather", gk::list_of(x, positions(columns)), "axis"_a = 1);
  }
  py::object as_double(py::handle x) const {
    return (*this)("Cast", gk::list_of(x), "to"_a = proto_.attr("DOUBLE"));
  }
  const py::object& scope() const { return scope_; }
  const py::object& container() const { return container_; }
  const py::object& proto() const { return proto_; }

 private:
  py::object scope_, container_, proto_;
};

// The sum of the columns of `terms`, [N, k], each added in turn to a running
// total as libsvm's loops add them, where a MatMul's order and fused
// multiply-adds round otherwise (and lose a pair's terms that cancel to 0):
// the last running sum, [N, 1].
inline py::object running_sum(const LibsvmNodes& node, py::handle terms) {
  py::object proto_int64 = node.proto().attr("INT64");
  py::object running = node("CumSum", gk::list_of(terms, gk::add_initializer(node.scope(), node.container(),
                                                                             "sum_axis", proto_int64, py::list(),
                                                                             gk::list_of(1))));
  return node.columns(running, {-1});
}

// A fitted array as nested Python lists of floats.
inline py::list float_lists(py::handle array) {
  return tabrix::imported("numpy").attr("asarray")(gk::dense(array), "dtype"_a = "float64").attr("tolist")();
}

// The names of a bundle's casts of its bool input: their values are 0 and 1.
inline py::set zero_one_names(py::handle container) { return gk::kept_set(container, "tabrix_zero_one_names"); }

// Whether the operator reads 0s and 1s only, against support vectors of 0s
// and 1s: its squared distances and dot products are then the integers 0 to
// the width of a row.
inline bool reads_zero_one(py::handle model, py::handle operator_, py::handle container) {
  py::set zero_one = zero_one_names(container);
  const py::dict sources = gk::copy_sources(container);
  for (py::handle input : operator_.attr("inputs")) {
    const std::vector<py::object> names = gk::copied_from(sources, input.attr("full_name"));
    if (std::none_of(names.begin(), names.end(), [&](const py::object& name) { return zero_one.contains(name); }))
      return false;
  }
  py::handle np = tabrix::imported("numpy");
  py::object vectors = np.attr("asarray")(gk::dense(model.attr("support_vectors_")));
  return tabrix::truthy(np.attr("all")(np.attr("isin")(vectors, gk::list_of(0.0, 1.0))));
}

// `function` of each integer 0 to `largest`, as the C library computes it,
// looked up for the double integers `keys`.
template <typename Function>
py::object looked_up(const LibsvmNodes& node, py::handle keys, py::ssize_t largest, Function function) {
  py::list table;
  for (py::ssize_t k = 0; k <= largest; ++k) table.append(py::float_(function(static_cast<double>(k))));
  py::object positions = node("Cast", gk::list_of(keys), "to"_a = node.proto().attr("INT64"));
  return node("Gather", gk::list_of(node.numbers(gk::list_of(largest + 1), table), positions), "axis"_a = 0);
}

// Each row's squared distances to the support vectors, [N, S], a row at a
// time (a Scan): the differences of every row and vector at once would take
// N x S x width doubles (1,200 rows of 4,185 columns against 400 vectors:
// 16 GB). The body holds its constants, which no outer pass can drop.
inline py::object squared_distances(const LibsvmNodes& node, py::handle x, py::handle vectors, py::ssize_t count,
                                    py::ssize_t width) {
  py::handle helper = tabrix::imported("onnx.helper");
  py::object double_type = node.proto().attr("DOUBLE");
  auto fresh = [&node]() { return node.scope().attr("get_unique_variable_name")("libsvm_row"); };
  py::list body;
  auto op = [&](const char* op_type, py::list inputs) {
    py::object output = fresh();
    body.append(helper.attr("make_node")(op_type, inputs, gk::list_of(output)));
    return output;
  };
  auto constant = [&](py::handle type, py::list dims, py::handle values) {
    py::object output = fresh();
    body.append(helper.attr("make_node")("Constant", py::list(), gk::list_of(output),
                                         "value"_a = helper.attr("make_tensor")(fresh(), type, dims, values)));
    return output;
  };
  py::list ones;
  for (py::ssize_t k = 0; k < width; ++k) ones.append(py::float_(1.0));
  py::object row = fresh();
  py::object apart = op("Sub", gk::list_of(row, constant(double_type, gk::list_of(count, width),
                                                          vectors.attr("ravel")().attr("tolist")())));
  py::object squares = op("MatMul", gk::list_of(op("Mul", gk::list_of(apart, apart)),
                                                constant(double_type, gk::list_of(width, 1), ones)));
  py::object distances = op("Reshape", gk::list_of(squares, constant(node.proto().attr("INT64"), gk::list_of(1),
                                                                     gk::list_of(count))));
  py::object graph = helper.attr("make_graph")(
      body, fresh(), gk::list_of(helper.attr("make_tensor_value_info")(row, double_type, gk::list_of(width))),
      gk::list_of(helper.attr("make_tensor_value_info")(distances, double_type, gk::list_of(count))));
  py::object all_rows = node.scope().attr("get_unique_variable_name")("libsvm_distances");
  node.container().attr("add_node")("Scan", gk::list_of(x), gk::list_of(all_rows),
                                    "name"_a = node.scope().attr("get_unique_operator_name")("Scan"),
                                    "num_scan_inputs"_a = 1, "body"_a = graph);
  return all_rows;
}

// Each row's kernel values against the support vectors, [N, S], as
// k_function computes them from the double rows `x`: the dot product, the
// polynomial by powi's squarings, the rbf's sum of squared differences.
// Where `zero_one` (reads_zero_one), the rbf's exp and the sigmoid's tanh
// are the C library's, as libsvm's: onnxruntime's Exp rounds some of them
// otherwise, which moves a decision near 0 to the other side.
inline py::object kernel_values(const LibsvmNodes& node, py::handle model, py::handle x, bool zero_one) {
  py::handle np = tabrix::imported("numpy");
  py::object vectors = np.attr("asarray")(gk::dense(model.attr("support_vectors_")), "dtype"_a = "float64");
  const auto width = py::cast<py::ssize_t>(vectors.attr("shape")[py::int_(1)]);
  const auto count = py::cast<py::ssize_t>(vectors.attr("shape")[py::int_(0)]);
  const std::string kernel = py::str(model.attr("kernel"));
  const double gamma = py::cast<double>(model.attr("_gamma"));
  const double coef0 = py::cast<double>(model.attr("coef0"));
  if (kernel == "rbf") {
    py::object distances = squared_distances(node, x, vectors, count, width);
    if (zero_one) return looked_up(node, distances, width, [gamma](double d) { return std::exp(-gamma * d); });
    return node("Exp", gk::list_of(node("Mul", gk::list_of(distances, node.number(-gamma)))));
  }
  py::object dots = node("MatMul", gk::list_of(x, node.numbers(gk::list_of(width, count),
                                                               vectors.attr("T").attr("ravel")().attr("tolist")())));
  if (kernel == "linear") return dots;
  if (kernel == "sigmoid" && zero_one)
    return looked_up(node, dots, width, [gamma, coef0](double d) { return std::tanh(gamma * d + coef0); });
  py::object base = node("Add", gk::list_of(node("Mul", gk::list_of(dots, node.number(gamma))), node.number(coef0)));
  if (kernel == "sigmoid") return node("Tanh", gk::list_of(base));
  if (kernel != "poly")
    tabrix::raise(PyExc_RuntimeError, py::str("cannot compute the kernel {!r} of {} as libsvm does")
                                          .format(model.attr("kernel"), py::type::of(model).attr("__name__")));
  // powi(base, degree): ret *= tmp at each set bit, tmp squared between them; ret starts at 1.0
  py::object power, square = base;
  for (std::int64_t t = py::cast<std::int64_t>(model.attr("degree")); t > 0; t /= 2) {
    if (t % 2 == 1) power = power ? node("Mul", gk::list_of(power, square)) : square;
    if (t > 1) square = node("Mul", gk::list_of(square, square));
  }
  if (power) return power;
  py::object one = tabrix::imported("onnx.helper").attr("make_tensor")("value", node.proto().attr("DOUBLE"),
                                                                         gk::list_of(1), gk::list_of(1.0));
  return node("ConstantOfShape", gk::list_of(node("Shape", gk::list_of(base))), "value"_a = one);
}

// The class pairs (i, j), i < j, in libsvm's order.
inline std::vector<std::pair<std::int64_t, std::int64_t>> class_pairs(std::int64_t classes) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (std::int64_t i = 0; i < classes; ++i)
    for (std::int64_t j = i + 1; j < classes; ++j) pairs.emplace_back(i, j);
  return pairs;
}

// libsvm's decision values, [N, P]: one a pair of classes (i, j), the sum
// over the support vectors of i with their coefficients against j, then
// over those of j against i, minus rho (plus intercept_); a regressor's one
// value, [N, 1], over all its support vectors, its intercept alone on each
// row where it has none; from the double rows `x`.
inline py::object decision_values(const LibsvmNodes& node, py::handle model, py::handle x, bool zero_one) {
  py::list coefficients = float_lists(model.attr("_dual_coef_"));
  py::list intercept = float_lists(model.attr("_intercept_"));
  auto sum = [&](py::handle values, py::list weights) {
    py::object terms = node("Mul", gk::list_of(values, node.numbers(gk::list_of(1, py::len(weights)), weights)));
    return running_sum(node, terms);
  };
  if (!py::hasattr(model, "classes_")) {
    if (py::len(coefficients[0]) == 0)
      return node("Expand", gk::list_of(node.numbers(gk::list_of(1, 1), intercept),
                                        node("Shape", gk::list_of(node.columns(x, {0})))));
    py::object value = sum(kernel_values(node, model, x, zero_one), coefficients[0]);
    return node("Add", gk::list_of(value, node.numbers(gk::list_of(1), intercept)));
  }
  py::object kernel = kernel_values(node, model, x, zero_one);
  const std::vector<std::int64_t> counts = py::cast<std::vector<std::int64_t>>(
      tabrix::imported("numpy").attr("asarray")(model.attr("_n_support")).attr("tolist")());
  std::vector<std::int64_t> starts{0};
  for (std::int64_t count : counts) starts.push_back(starts.back() + count);
  py::list values;
  for (auto [i, j] : class_pairs(static_cast<std::int64_t>(counts.size()))) {
    std::vector<std::int64_t> held;
    py::list weights;
    for (auto [of, against] : {std::pair{i, j - 1}, std::pair{j, i}})
      for (std::int64_t k = starts[of]; k < starts[of + 1]; ++k) {
        held.push_back(k);
        weights.append(coefficients[py::int_(against)][py::int_(k)]);
      }
    values.append(sum(node.columns(kernel, held), weights));
  }
  py::object pairs = py::len(values) == 1 ? py::object(values[0]) : node("Concat", values, "axis"_a = 1);
  return node("Add", gk::list_of(pairs, node.numbers(gk::list_of(py::len(intercept)), intercept)));
}

// Each row's votes, [N, C]: a pair's first class where `first` (a 0/1
// double, [N, P]) is 1, its second class elsewhere.
inline py::object votes(const LibsvmNodes& node, py::handle first, std::int64_t classes) {
  py::list to_first, to_second;
  for (auto [i, j] : class_pairs(classes))
    for (std::int64_t c = 0; c < classes; ++c) {
      to_first.append(py::float_(c == i ? 1.0 : 0.0));
      to_second.append(py::float_(c == j ? 1.0 : 0.0));
    }
  const auto pairs = static_cast<py::ssize_t>(class_pairs(classes).size());
  py::object second = node("Sub", gk::list_of(node.number(1.0), first));
  py::object onto_first = node.numbers(gk::list_of(pairs, classes), to_first);
  py::object onto_second = node.numbers(gk::list_of(pairs, classes), to_second);
  return node("Add", gk::list_of(node("MatMul", gk::list_of(first, onto_first)),
                                 node("MatMul", gk::list_of(second, onto_second))));
}

// scikit-learn's _ovr_decision_function(dec < 0, -dec, C): the votes plus
// each class's confidences summed in the pairs' order, mapped into (-1/3, 1/3).
inline py::object ovr_decision(const LibsvmNodes& node, py::handle decisions, std::int64_t classes) {
  py::object second = node.as_double(node("Less", gk::list_of(decisions, node.number(0.0))));
  py::object counted = votes(node, node("Sub", gk::list_of(node.number(1.0), second)), classes);
  py::object confidences = node("Neg", gk::list_of(decisions));
  const auto pairs = class_pairs(classes);
  py::list sums;
  for (std::int64_t c = 0; c < classes; ++c) {
    py::object sum;  // null while it is 0
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if (pairs[k].first != c && pairs[k].second != c) continue;
      py::object confidence = node.columns(confidences, {static_cast<std::int64_t>(k)});
      if (pairs[k].first == c)
        sum = sum ? node("Sub", gk::list_of(sum, confidence)) : node("Neg", gk::list_of(confidence));
      else
        sum = sum ? node("Add", gk::list_of(sum, confidence)) : confidence;
    }
    sums.append(sum);
  }
  py::object summed = node("Concat", sums, "axis"_a = 1);
  py::object bounded = node("Mul", gk::list_of(node.number(3.0), node("Add", gk::list_of(
                                                                      node("Abs", gk::list_of(summed)),
                                                                      node.number(1.0)))));
  return node("Add", gk::list_of(counted, node("Div", gk::list_of(summed, bounded))));
}

// Platt's probability of each pair's first class, clipped to [1e-7, 1 - 1e-7]
// (sigmoid_predict), [N, 1] a pair.
inline std::vector<py::object> pair_probabilities(const LibsvmNodes& node, py::handle model, py::handle decisions,
                                                  std::size_t pairs) {
  const std::vector<double> a = py::cast<std::vector<double>>(float_lists(model.attr("probA_")));
  const std::vector<double> b = py::cast<std::vector<double>>(float_lists(model.attr("probB_")));
  const double least = 1e-7;
  std::vector<py::object> first;
  for (std::size_t k = 0; k < pairs; ++k) {
    py::object decision = node.columns(decisions, {static_cast<std::int64_t>(k)});
    py::object f = node("Add", gk::list_of(node("Mul", gk::list_of(decision, node.number(a[k]))), node.number(b[k])));
    py::object one = node.number(1.0);
    py::object e_negated = node("Exp", gk::list_of(node("Neg", gk::list_of(f))));
    py::object at_or_above = node("Div", gk::list_of(e_negated, node("Add", gk::list_of(one, e_negated))));
    py::object below = node("Div", gk::list_of(one, node("Add", gk::list_of(one, node("Exp", gk::list_of(f))))));
    // a NaN gives NaN either way
    py::object non_negative = node("Not", gk::list_of(node("Less", gk::list_of(f, node.number(0.0)))));
    py::object p = node("Where", gk::list_of(non_negative, at_or_above, below));
    first.push_back(node("Min", gk::list_of(node("Max", gk::list_of(p, node.number(least))),
                                            node.number(1.0 - least))));
  }
  return first;
}

// The probabilities of the classes, [N, C], as multiclass_probability couples
// the pairs' ones: Q from them, p from 1/C, and at most max(100, C) rounds of
// its updates, a row left as it is once its largest |Qp - pQp| lies below
// 0.005 / C. The rounds are an ONNX Loop whose body reads Q and p, [N, C * C]
// and [N, C], and gives p back; it ends once every row has stopped.
inline py::object coupled_probabilities(const LibsvmNodes& node, py::handle model, py::handle decisions,
                                        std::int64_t classes) {
  const auto pairs = class_pairs(classes);
  const std::vector<py::object> first = pair_probabilities(node, model, decisions, pairs.size());
  const auto k = static_cast<std::size_t>(classes);
  std::vector<std::vector<py::object>> r(k, std::vector<py::object>(k));
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto i = static_cast<std::size_t>(pairs[p].first), j = static_cast<std::size_t>(pairs[p].second);
    r[i][j] = first[p];
    r[j][i] = node("Sub", gk::list_of(node.number(1.0), first[p]));
  }
  std::vector<std::vector<py::object>> q(k, std::vector<py::object>(k));
  for (std::size_t t = 0; t < k; ++t) {
    py::object diagonal;
    for (std::size_t j = 0; j < k; ++j) {
      if (j == t) continue;
      py::object square = node("Mul", gk::list_of(r[j][t], r[j][t]));
      diagonal = diagonal ? node("Add", gk::list_of(diagonal, square)) : square;
      if (j < t) q[t][j] = q[j][t];
      else q[t][j] = node("Neg", gk::list_of(node("Mul", gk::list_of(r[j][t], r[t][j]))));
    }
    q[t][t] = diagonal;
  }
  py::list q_entries;
  for (const auto& row : q)
    for (const py::object& entry : row) q_entries.append(entry);
  py::object q_all = node("Concat", q_entries, "axis"_a = 1);
  py::list uniform;
  for (std::size_t t = 0; t < k; ++t) uniform.append(py::float_(1.0 / static_cast<double>(classes)));
  py::object start = node("Expand", gk::list_of(node.numbers(gk::list_of(1, classes), uniform),
                                                node("Shape", gk::list_of(first[0]))));

  // the body of a round
  py::handle helper = tabrix::imported("onnx.helper");
  py::object double_type = node.proto().attr("DOUBLE");
  py::list body;
  auto fresh = [&node]() { return node.scope().attr("get_unique_variable_name")("coupling"); };
  auto op = [&](const char* op_type, py::list inputs, py::kwargs attrs = py::kwargs()) {
    py::object output = fresh();
    body.append(helper.attr("make_node")(op_type, inputs, gk::list_of(output), **attrs));
    return output;
  };
  auto constant = [&](double value) {
    py::kwargs attrs;
    attrs["value"] = helper.attr("make_tensor")(fresh(), double_type, py::list(), gk::list_of(value));
    return op("Constant", py::list(), attrs);
  };
  auto column = [&](py::handle x, std::size_t c) {
    py::kwargs attrs;
    attrs["value"] = helper.attr("make_tensor")(fresh(), node.proto().attr("INT64"), gk::list_of(1),
                                                gk::list_of(static_cast<std::int64_t>(c)));
    py::kwargs axis;
    axis["axis"] = 1;
    return op("Gather", gk::list_of(x, op("Constant", py::list(), attrs)), axis);
  };
  py::object round = fresh(), carried = fresh(), p_in = fresh(), q_in = fresh();
  std::vector<py::object> p(k), qp(k);
  std::vector<std::vector<py::object>> qb(k, std::vector<py::object>(k));
  for (std::size_t t = 0; t < k; ++t) {
    p[t] = column(p_in, t);
    for (std::size_t j = 0; j < k; ++j) qb[t][j] = column(q_in, t * k + j);
  }
  py::object pqp;
  for (std::size_t t = 0; t < k; ++t) {
    for (std::size_t j = 0; j < k; ++j) {
      py::object term = op("Mul", gk::list_of(qb[t][j], p[j]));
      qp[t] = j ? op("Add", gk::list_of(qp[t], term)) : term;
    }
    py::object term = op("Mul", gk::list_of(p[t], qp[t]));
    pqp = t ? op("Add", gk::list_of(pqp, term)) : term;
  }
  py::object tolerance = constant(0.005 / static_cast<double>(classes));
  py::object going;  // some error at or above the tolerance (a NaN error is none)
  for (std::size_t t = 0; t < k; ++t) {
    py::object error = op("Abs", gk::list_of(op("Sub", gk::list_of(qp[t], pqp))));
    py::object off = op("Or", gk::list_of(op("Greater", gk::list_of(error, tolerance)),
                                          op("Equal", gk::list_of(error, tolerance))));
    going = t ? op("Or", gk::list_of(going, off)) : off;
  }
  py::object one = constant(1.0), two = constant(2.0);
  for (std::size_t t = 0; t < k; ++t) {
    py::object diff = op("Div", gk::list_of(op("Sub", gk::list_of(pqp, qp[t])), qb[t][t]));
    p[t] = op("Add", gk::list_of(p[t], diff));
    py::object grown = op("Add", gk::list_of(one, diff));
    py::object inner =
        op("Add", gk::list_of(op("Mul", gk::list_of(diff, qb[t][t])), op("Mul", gk::list_of(two, qp[t]))));
    pqp = op("Div", gk::list_of(op("Div", gk::list_of(op("Add", gk::list_of(pqp, op("Mul", gk::list_of(diff, inner)))),
                                                      grown)),
                                grown));
    for (std::size_t j = 0; j < k; ++j) {
      qp[j] = op("Div", gk::list_of(op("Add", gk::list_of(qp[j], op("Mul", gk::list_of(diff, qb[t][j])))), grown));
      p[j] = op("Div", gk::list_of(p[j], grown));
    }
  }
  py::list updated_columns;
  for (const py::object& column_value : p) updated_columns.append(column_value);
  py::kwargs axis;
  axis["axis"] = 1;
  py::object updated = op("Concat", updated_columns, axis);
  py::object p_out = op("Where", gk::list_of(going, updated, p_in));
  py::object q_out = op("Identity", gk::list_of(q_in));
  py::kwargs to_float;
  to_float["to"] = node.proto().attr("FLOAT");
  py::kwargs to_bool;
  to_bool["to"] = node.proto().attr("BOOL");
  py::kwargs all_of;
  all_of["keepdims"] = 0;
  py::object more = op("Cast", gk::list_of(op("ReduceMax", gk::list_of(op("Cast", gk::list_of(going), to_float)),
                                              all_of)),
                       to_bool);
  auto info = [&](py::handle name, py::handle type, py::object shape) {
    return helper.attr("make_tensor_value_info")(name, type, shape);
  };
  py::object graph = helper.attr("make_graph")(
      body, fresh(),
      gk::list_of(info(round, node.proto().attr("INT64"), py::list()),
                  info(carried, node.proto().attr("BOOL"), py::list()), info(p_in, double_type, py::none()),
                  info(q_in, double_type, py::none())),
      gk::list_of(info(more, node.proto().attr("BOOL"), py::list()), info(p_out, double_type, py::none()),
                  info(q_out, double_type, py::none())));
  py::object rounds = gk::add_initializer(node.scope(), node.container(), "coupling_rounds",
                                          node.proto().attr("INT64"), py::list(),
                                          gk::list_of(std::max<std::int64_t>(100, classes)));
  py::object go = gk::add_initializer(node.scope(), node.container(), "coupling_go", node.proto().attr("BOOL"),
                                      py::list(), gk::list_of(true));
  py::object coupled = node.scope().attr("get_unique_variable_name")("coupled");
  py::object q_final = node.scope().attr("get_unique_variable_name")("coupling_q");
  node.container().attr("add_node")("Loop", gk::list_of(rounds, go, start, q_all), gk::list_of(coupled, q_final),
                                    "name"_a = node.scope().attr("get_unique_operator_name")("Loop"),
                                    "body"_a = graph);
  return coupled;
}

// The graph of the fitted SVC, NuSVC, SVR or NuSVR `model` into the outputs
// of `operator_`: a regressor's value, kept in double for what reads it so
// (a bagging's SVRs of -4.9e38 average to -3.3e38, which float32 holds); a
// classifier's label by the votes (a tie to the first class), and what
// skl2onnx's converter writes beside it: the probabilities where
// probability=True, unless the option raw_scores asks for the decision
// function (a calibration's or a bagging's that calibrates it); that is, on
// two classes Python's decision d as [d, -d] ([-d, d] with the option
// raw_scores), on more the one-vs-rest decision function, or the pairs'
// decision values where decision_function_shape="ovo".
inline void svm_as_libsvm(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                          py::handle container) {
  const LibsvmNodes node(scope, container);
  py::object x = gk::join(scope, container, operator_.attr("inputs"), mod.attr("DoubleTensorType"));
  py::object decisions = decision_values(node, model, x, reads_zero_one(model, operator_, container));
  py::object outputs = operator_.attr("outputs");
  if (!py::hasattr(model, "classes_")) {
    gk::write_exact_into(mod, scope, container, decisions, outputs[py::int_(0)]);
    return;
  }
  const auto classes = static_cast<std::int64_t>(py::len(model.attr("classes_")));
  py::object first = node.as_double(node("Greater", gk::list_of(decisions, node.number(0.0))));
  py::object index = node("ArgMax", gk::list_of(votes(node, first, classes)), "axis"_a = 1, "keepdims"_a = 0);
  gk::gather_fitted_class(scope, container, model.attr("classes_"), index, outputs[py::int_(0)]);
  py::dict options = container.attr("get_options")(operator_.attr("raw_operator"), py::dict("raw_scores"_a = false));
  const bool raw_scores = tabrix::truthy(options["raw_scores"]);
  py::object scores;
  if (py::len(model.attr("probA_")) > 0 && !raw_scores) {
    scores = coupled_probabilities(node, model, decisions, classes);
  } else if (classes == 2) {
    py::object python_s = node("Neg", gk::list_of(decisions));
    scores = node("Concat", raw_scores ? gk::list_of(decisions, python_s) : gk::list_of(python_s, decisions),
                  "axis"_a = 1);
  } else if (gk::equals(model.attr("decision_function_shape"), "ovr")) {
    scores = ovr_decision(node, decisions, classes);
  } else {
    scores = decisions;
  }
  gk::write_exact_into(mod, scope, container, scores, outputs[py::int_(1)]);
}

}  // namespace tabrix::grove
