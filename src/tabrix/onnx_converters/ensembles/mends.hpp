// The mends of skl2onnx's graphs for the scikit-learn models a tree bundle
// holds, so that each computes what Python computes. The classes they test
// are read from the converter module (bind_model_inputs and
// bind_mended_models bind them).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/model_table.hpp"
#include "tabrix/onnx_converters/ensembles/libsvm_graph.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;

// Binds on the converter module the models whose graphs the mends below
// rewrite, beside the trees that bind_model_inputs binds: the discriminant
// analyses (the linear one among LINEAR_CLASSIFIERS), the one-vs-one and
// one-vs-rest classifiers, the baggings and stackings (as BAGGINGS and
// STACKINGS), the vote classifier, the calibration, CategoricalNB,
// GaussianNB, the naive Bayes of counts (as COUNTING_NB), the networks (as
// NETWORKS), the logistic regression, the RANSAC regressor, the
// Normalizer, the PolynomialFeatures, the PowerTransformer, the
// QuantileTransformer, as SCALERS the scalers whose float32 graph
// scaling_steps describes, as SELECTORS the selectors whose columns
// select_columns gathers, and as LIBSVM_MODELS the SVMs that
// libsvm_graph.hpp writes.
inline void bind_mended_models(py::module_& m) {
  gk::bind(m, "sklearn.naive_bayes", {"BernoulliNB", "CategoricalNB", "ComplementNB", "GaussianNB", "MultinomialNB"});
  m.attr("COUNTING_NB") = py::make_tuple(m.attr("BernoulliNB"), m.attr("ComplementNB"), m.attr("MultinomialNB"));
  gk::bind(m, "sklearn.neural_network", {"MLPClassifier", "MLPRegressor"});
  m.attr("NETWORKS") = py::make_tuple(m.attr("MLPClassifier"), m.attr("MLPRegressor"));
  gk::bind(m, "sklearn.discriminant_analysis", {"LinearDiscriminantAnalysis", "QuadraticDiscriminantAnalysis"});
  py::module_ svm = py::module_::import("sklearn.svm");
  m.attr("LIBSVM_MODELS") = py::make_tuple(svm.attr("SVC"), svm.attr("NuSVC"), svm.attr("SVR"), svm.attr("NuSVR"));
  gk::bind(m, "sklearn.multiclass", {"OneVsOneClassifier", "OneVsRestClassifier"});
  gk::bind(m, "sklearn.ensemble", {"AdaBoostClassifier", "BaggingClassifier", "BaggingRegressor", "VotingClassifier"});
  m.attr("BAGGINGS") = py::make_tuple(m.attr("BaggingClassifier"), m.attr("BaggingRegressor"));
  gk::bind(m, "sklearn.ensemble", {"StackingClassifier", "StackingRegressor"});
  m.attr("STACKINGS") = py::make_tuple(m.attr("StackingClassifier"), m.attr("StackingRegressor"));
  gk::bind(m, "sklearn.calibration", {"CalibratedClassifierCV"});
  gk::bind(m, "sklearn.linear_model",
           {"LogisticRegression", "LogisticRegressionCV", "RidgeClassifier", "RidgeClassifierCV", "SGDClassifier",
            "Perceptron", "PassiveAggressiveClassifier", "RANSACRegressor"});
  m.attr("LOGISTIC_REGRESSIONS") = py::make_tuple(m.attr("LogisticRegression"), m.attr("LogisticRegressionCV"));
  gk::bind(m, "sklearn.svm", {"LinearSVC"});
  m.attr("LINEAR_CLASSIFIERS") = py::make_tuple(
      m.attr("LogisticRegression"), m.attr("LogisticRegressionCV"), m.attr("RidgeClassifier"),
      m.attr("RidgeClassifierCV"), m.attr("SGDClassifier"), m.attr("Perceptron"),
      m.attr("PassiveAggressiveClassifier"), m.attr("LinearSVC"), m.attr("LinearDiscriminantAnalysis"));
  gk::bind(m, "sklearn.preprocessing",
           {"MaxAbsScaler", "MinMaxScaler", "Normalizer", "PolynomialFeatures", "PowerTransformer",
            "QuantileTransformer", "RobustScaler", "StandardScaler"});
  m.attr("SCALERS") = py::make_tuple(m.attr("MaxAbsScaler"), m.attr("MinMaxScaler"), m.attr("RobustScaler"),
                                     m.attr("StandardScaler"));
  gk::bind(m, "sklearn.feature_selection", {"SelectKBest", "VarianceThreshold"});
  m.attr("SELECTORS") = py::make_tuple(m.attr("SelectKBest"), m.attr("VarianceThreshold"));
}

// The trees of a fitted scikit-learn tree model in the order skl2onnx numbers
// them: the tree itself, or its estimators_ flattened row by row (a gradient
// boosting's [stage, class] grid gives stage * n_classes + class).
inline py::list trees_of(py::handle mod, py::handle model) {
  if (py::isinstance(model, mod.attr("BaseDecisionTree"))) return gk::list_of(model);
  py::handle np = tabrix::imported("numpy");
  return np.attr("array")(model.attr("estimators_"), "dtype"_a = py::module_::import("builtins").attr("object"))
      .attr("ravel")()
      .attr("tolist")();
}

// The leaves of a fitted histogram boosting's trees, in double, by the
// (tree id, node id) that skl2onnx gives them: the iteration times the trees
// an iteration grows plus the tree's class, and the node's index in its
// predictor.
inline gk::LeafValues histogram_leaves(py::handle model) {
  gk::LeafValues leaves;
  std::int64_t tree = 0;
  for (py::handle iteration : model.attr("_predictors"))
    for (py::handle predictor : iteration) {
      py::object nodes = predictor.attr("nodes");
      const auto is_leaf = py::cast<std::vector<bool>>(nodes["is_leaf"].attr("astype")("bool").attr("tolist")());
      const auto values = py::cast<std::vector<double>>(nodes["value"].attr("tolist")());
      for (std::size_t node = 0; node < is_leaf.size(); ++node)
        if (is_leaf[node]) leaves[{tree, static_cast<std::int64_t>(node)}] = {values.at(node)};
      ++tree;
    }
  return leaves;
}

inline std::vector<std::int64_t> ints_of(py::handle values) {
  return py::cast<std::vector<std::int64_t>>(py::list(py::reinterpret_borrow<py::object>(values)));
}

// The children on the left and the missing-value side of a fitted tree's nodes.
struct TreeRouting {
  std::vector<std::int64_t> left, missing_left;
  explicit TreeRouting(py::handle tree)
      : left(ints_of(tree.attr("tree_").attr("children_left").attr("tolist")())),
        missing_left(ints_of(tree.attr("tree_").attr("missing_go_to_left").attr("tolist")())) {}
};

// scikit-learn sends a NaN at each node to the child that the tree's
// missing_go_to_left names; skl2onnx's tree converters write no routing,
// so onnxruntime sends it to the false (right) child. Sets
// nodes_missing_value_tracks_true on the tree-ensemble nodes among
// container.nodes[first:], which skl2onnx wrote for `model`: the first
// numbers its trees as trees_of does, any later one (a decision path) holds
// the tree of its position. Node ids are the tree_ node indices; a branch's
// true child is its left child (BRANCH_LEQ), which a NaN then takes where
// missing_go_to_left is set. Without such a node the trees were written in a
// form it cannot route.
inline void route_missing(py::handle mod, py::handle model, py::handle container, py::ssize_t first) {
  std::vector<TreeRouting> trees;
  for (py::handle tree : trees_of(mod, model)) trees.emplace_back(tree);
  auto refuse = [&model](const char* why) {
    tabrix::raise(PyExc_RuntimeError, py::str("cannot route missing values in the graph of {}: {}")
                                          .format(py::type::of(model).attr("__name__"), why));
  };
  auto mismatch = [&refuse]() { refuse("its tree nodes do not match the fitted trees"); };
  auto ints = [&mismatch](py::handle node, const char* name) {
    std::optional<py::object> attribute = gk::node_attribute(node, name);
    if (!attribute) mismatch();
    return ints_of(attribute->attr("ints"));
  };
  const std::vector<py::object> nodes = gk::tree_ensemble_nodes(container, first);
  // trees of a single leaf, which skl2onnx writes as their constant, send nothing anywhere
  const bool splits =
      std::any_of(trees.begin(), trees.end(), [](const TreeRouting& tree) { return tree.left.size() > 1; });
  if (nodes.empty() && !splits) return;
  if (nodes.empty()) refuse("it holds no tree-ensemble node");
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    const py::object& node = nodes[index];
    const std::vector<std::int64_t> tree_ids = ints(node, "nodes_treeids");
    const std::vector<std::int64_t> node_ids = ints(node, "nodes_nodeids");
    const std::vector<std::int64_t> true_ids = ints(node, "nodes_truenodeids");
    if (node_ids.size() != tree_ids.size() || true_ids.size() != tree_ids.size()) mismatch();
    py::list tracks;
    for (std::size_t e = 0; e < tree_ids.size(); ++e) {
      if (index > 0 && tree_ids[e] != 0) mismatch();
      const std::int64_t t = index == 0 ? tree_ids[e] : static_cast<std::int64_t>(index) - 1;
      if (t < 0 || t >= static_cast<std::int64_t>(trees.size())) mismatch();
      const TreeRouting& tree = trees[static_cast<std::size_t>(t)];
      const std::int64_t n = node_ids[e];
      if (n < 0 || n >= static_cast<std::int64_t>(tree.left.size())) mismatch();
      const std::size_t k = static_cast<std::size_t>(n);
      const bool branch = tree.left[k] != -1;
      if (branch && tree.left[k] != true_ids[e]) mismatch();
      tracks.append(py::int_(branch && tree.missing_left[k] != 0));
    }
    if (std::optional<py::object> attribute = gk::node_attribute(node, "nodes_missing_value_tracks_true")) {
      attribute->attr("ClearField")("ints");
      attribute->attr("ints").attr("extend")(tracks);
    } else {
      node.attr("attribute").attr("append")(
          tabrix::imported("onnx.helper").attr("make_attribute")("nodes_missing_value_tracks_true", tracks));
    }
  }
}

// Whether `model` predicts the exp of its trees' score: a histogram
// boosting regressor with a log link, whose skl2onnx graph gives the score.
inline bool predicts_exp_of_score(py::handle mod, py::handle model) {
  return py::isinstance(model, mod.attr("HistGradientBoostingRegressor")) &&
         (gk::equals(model.attr("loss"), "poisson") || gk::equals(model.attr("loss"), "gamma"));
}

// Whether `model` is a logistic regression of the one-vs-rest scheme (two
// classes left to themselves included), whose probabilities expit_as_python
// computes.
inline bool expits_decisions(py::handle mod, py::handle model) {
  return py::isinstance(model, mod.attr("LOGISTIC_REGRESSIONS")) && !checks::multinomial(model);
}

// Whether `model` is one of skl2onnx's linear regressors whose coefficients
// and intercept are double: TheilSenRegressor, QuantileRegressor and
// HuberRegressor fit them so on float32 too, RidgeCV its own way, and a
// stacking's final model (a BayesianRidge too) on its members' double values.
inline bool linear_regressor_in_double(py::handle model) {
  py::object alias = tabrix::imported("skl2onnx._supported_operators")
                         .attr("sklearn_operator_name_map")
                         .attr("get")(py::type::of(model));
  if (!gk::equals(alias, "SklearnLinearRegressor") && !gk::equals(alias, "SklearnBayesianRidge")) return false;
  auto is_double = [&](const char* name) {
    py::object held = py::getattr(model, name, py::none());
    return py::hasattr(held, "dtype") && gk::equals(held.attr("dtype").attr("name"), "float64");
  };
  return is_double("coef_") && is_double("intercept_");
}

// Whether Python computes `model` in double on float32 input: GaussianNB
// and the naive Bayes of counts with their double statistics (a
// ComplementNB's equal log-likelihoods of 1e8 normalise to 0.5 in double,
// to 1 for each class in float32), a linear regressor with double coefficients
// (linear_regressor_in_double: terms that cancel far below what float32
// holds, a QuantileRegressor's of 1.3e9 to a value of 400 on a column
// twice, where skl2onnx's float32 graph was 106 off), a logistic
// regression or a network whose weights are double (lbfgs fits a network's
// so on float32 too) and multiplies the float32 rows up to double:
// saturated probabilities that a soft vote or a bagging averages tie in
// float32 where Python's differ (15 of 1,050 labels off). So does any
// linear classifier whose coefficients are double: liblinear's LinearSVC,
// RidgeClassifierCV and LinearDiscriminantAnalysis but by "svd" fit them so
// on float32 too (intercepts of 9e13 before classes 100 apart gave 0.2 to
// each of 5 classes in float32), and a stacking's final model fits them on
// its members' double values (a final LinearSVC's classes 1e-8
// apart tie in float32; a final Perceptron's decisions of 3.5e82 overflow
// it).
inline bool computes_in_double(py::handle mod, py::handle model) {
  if (py::isinstance(model, mod.attr("GaussianNB")) || py::isinstance(model, mod.attr("COUNTING_NB")) ||
      linear_regressor_in_double(model))
    return true;
  auto double_weights = [](py::handle weights) { return gk::equals(weights.attr("dtype").attr("name"), "float64"); };
  if (py::isinstance(model, mod.attr("LINEAR_CLASSIFIERS"))) return double_weights(model.attr("coef_"));
  return py::isinstance(model, mod.attr("NETWORKS")) && double_weights(model.attr("coefs_")[py::int_(0)]);
}

// `converter`'s graph for the operator, written on a view of it whose first
// output is a new name from `hint`, which is returned for a mend to finish.
inline py::object converted_aside(py::handle model, py::handle converter, py::handle scope, py::handle operator_,
                                  py::handle container, const char* hint) {
  py::object view = gk::scratch_operator(operator_, operator_.attr("type"), model);
  for (py::handle input : operator_.attr("inputs"))
    view.attr("inputs").attr("append")(gk::loose_variable(input.attr("full_name"), gk::type_like(input)));
  py::object output = operator_.attr("outputs")[py::int_(0)];
  py::object aside = scope.attr("get_unique_variable_name")(hint);
  view.attr("outputs").attr("append")(gk::loose_variable(aside, gk::type_like(output)));
  converter(scope, view, container);
  return aside;
}

// Whether every input of the operator is float32.
inline bool reads_float32(py::handle mod, py::handle operator_) {
  for (py::handle input : operator_.attr("inputs"))
    if (!py::isinstance(input.attr("type"), mod.attr("FloatTensorType"))) return false;
  return true;
}

// Whether the operator's first input is double, which skl2onnx's converters
// compute in.
inline bool reads_double(py::handle mod, py::handle operator_) {
  return py::isinstance(operator_.attr("inputs")[py::int_(0)].attr("type"), mod.attr("DoubleTensorType"));
}

// np.interp(x, xp[:, c], fp) on each column c of the double tensor `x`
// [N, C], as numpy computes it: `columns` holds each column's xp, sorted as
// numpy assumes, `fp` the values at them. numpy takes j, the last position
// whose xp is at most x (found here by a search of log2 n steps over each
// column's xp, padded with +inf to a power of two: the graph stays linear in
// n), gives fp[0] below the first, fp[n - 1] from the last on and fp[j] at
// xp[j], and between slope[j] * (x - xp[j]) + fp[j], from xp[j + 1] where
// that is NaN, and fp[j] where both are NaN and fp[j] equals fp[j + 1]. A
// NaN x gives what it gives; the caller keeps its NaN.
inline py::object interp_as_numpy(py::handle scope, py::handle container, py::handle x,
                                  const std::vector<std::vector<double>>& columns, const std::vector<double>& fp) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "interp");
  };
  auto number = [&](double value) {
    return gk::add_initializer(scope, container, "interp_value", proto.attr("DOUBLE"), py::list(), gk::list_of(value));
  };
  const std::size_t n = fp.size();
  if (n == 1) return node("Where", gk::list_of(node("IsNaN", gk::list_of(x)), number(fp[0]), number(fp[0])));
  auto integer = [&](std::int64_t value) {
    return gk::add_initializer(scope, container, "interp_index", proto.attr("INT64"), py::list(), gk::list_of(value));
  };
  std::size_t stride = 1;
  while (stride < n + 1) stride <<= 1;
  const auto width = static_cast<std::int64_t>(columns.size());
  const auto stride_ = static_cast<std::int64_t>(stride);
  py::list xp, slopes, starts, before_starts;
  for (std::int64_t c = 0; c < width; ++c) {
    const std::vector<double>& column = columns[static_cast<std::size_t>(c)];
    for (std::size_t i = 0; i < stride; ++i) {
      xp.append(i < n ? column[i] : std::numeric_limits<double>::infinity());
      slopes.append(i + 1 < n ? (fp[i + 1] - fp[i]) / (column[i + 1] - column[i]) : 0.0);
    }
    starts.append(c * stride_);
    before_starts.append(c * stride_ - 1);
  }
  auto table = [&](const char* hint, py::handle element, py::list values) {
    return gk::add_initializer(scope, container, hint, element, gk::list_of(py::len(values)), values);
  };
  py::object xp_table = table("interp_xp", proto.attr("DOUBLE"), xp);
  py::object slope_table = table("interp_slopes", proto.attr("DOUBLE"), slopes);
  py::object fp_table = table("interp_fp", proto.attr("DOUBLE"), py::cast(fp));
  auto row = [&](const char* hint, py::list values) {
    return gk::add_initializer(scope, container, hint, proto.attr("INT64"), gk::list_of(1, width), values);
  };
  py::object start = row("interp_starts", starts);
  // the flat position of j: its column's start less one, moved on by each step whose xp is at most x
  py::object last = row("interp_before_starts", before_starts);
  for (std::size_t step = stride >> 1; step > 0; step >>= 1) {
    py::object probe = node("Add", gk::list_of(last, integer(static_cast<std::int64_t>(step))));
    py::object within = node("LessOrEqual", gk::list_of(node("Gather", gk::list_of(xp_table, probe)), x));
    last = node("Where", gk::list_of(within, probe, last));
  }
  py::object j = node("Sub", gk::list_of(last, start));
  py::object below = node("Less", gk::list_of(j, integer(0)));
  py::object from_last = node("Greater", gk::list_of(j, integer(static_cast<std::int64_t>(n) - 2)));
  py::object inside = node("Where", gk::list_of(node("Or", gk::list_of(below, from_last)), integer(0), j));
  py::object next = node("Add", gk::list_of(inside, integer(1)));
  py::object at = node("Add", gk::list_of(start, inside));
  py::object xp_j = node("Gather", gk::list_of(xp_table, at));
  py::object xp_next = node("Gather", gk::list_of(xp_table, node("Add", gk::list_of(at, integer(1)))));
  py::object slope = node("Gather", gk::list_of(slope_table, at));
  py::object fp_j = node("Gather", gk::list_of(fp_table, inside));
  py::object fp_next = node("Gather", gk::list_of(fp_table, next));
  auto line_from = [&](py::handle x0, py::handle y0) {
    return node("Add", gk::list_of(node("Mul", gk::list_of(slope, node("Sub", gk::list_of(x, x0)))), y0));
  };
  py::object forward = line_from(xp_j, fp_j);
  py::object backward = line_from(xp_next, fp_next);
  py::object flat =
      node("And", gk::list_of(node("IsNaN", gk::list_of(backward)), node("Equal", gk::list_of(fp_j, fp_next))));
  backward = node("Where", gk::list_of(flat, fp_j, backward));
  py::object value = node("Where", gk::list_of(node("IsNaN", gk::list_of(forward)), backward, forward));
  value = node("Where", gk::list_of(node("Equal", gk::list_of(xp_j, x)), fp_j, value));
  value = node("Where", gk::list_of(from_last, number(fp[n - 1]), value));
  return node("Where", gk::list_of(below, number(fp[0]), value));
}

// A QuantileTransformer's uniform transform as scikit-learn computes it, in
// a graph whose size grows with the quantiles, where skl2onnx's converter
// takes time that grows with their square: in double, the mean of np.interp
// over the quantiles and of it mirrored (repeated quantiles take the middle
// of their run), NaN on a column without a value at fit (whose NaN
// quantiles np.interp reads so), written back in the type read (a float32
// input rounds the double result); a value equal to its column's last
// quantile then gives 1 and one equal to its first 0, last (a column
// constant at fit gives 0); NaN stays NaN.
inline void quantiles_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const bool float32 = reads_float32(mod, operator_);
  py::object element = proto.attr(float32 ? "FLOAT" : "DOUBLE");
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "quantiles");
  };
  py::object x = gk::join(scope, container, operator_.attr("inputs"),
                          mod.attr(float32 ? "FloatTensorType" : "DoubleTensorType"));
  py::object in_double = float32 ? gk::cast(scope, container, x, proto.attr("DOUBLE"), "in_double") : x;
  const auto columns =
      py::cast<std::vector<std::vector<double>>>(model.attr("quantiles_").attr("T").attr("tolist")());
  const auto references = py::cast<std::vector<double>>(model.attr("references_").attr("tolist")());
  std::vector<std::vector<double>> mirrored;
  py::list firsts, lasts, without_value;
  bool any_without_value = false;
  for (const std::vector<double>& column : columns) {
    mirrored.emplace_back();
    for (auto q = column.rbegin(); q != column.rend(); ++q) mirrored.back().push_back(-*q);
    firsts.append(column.front());
    lasts.append(column.back());
    const bool empty = std::isnan(column.front()) && column.size() > 1;
    any_without_value = any_without_value || empty;
    without_value.append(py::bool_(empty));
  }
  std::vector<double> mirrored_references;
  for (auto r = references.rbegin(); r != references.rend(); ++r) mirrored_references.push_back(-*r);
  py::object forward = interp_as_numpy(scope, container, in_double, columns, references);
  py::object backward = interp_as_numpy(scope, container, node("Neg", gk::list_of(in_double)), mirrored,
                                        mirrored_references);
  auto number = [&](py::handle type, double value) {
    return gk::add_initializer(scope, container, "quantile_value", type, py::list(), gk::list_of(value));
  };
  py::object value =
      node("Mul", gk::list_of(number(proto.attr("DOUBLE"), 0.5), node("Sub", gk::list_of(forward, backward))));
  const auto width = static_cast<std::int64_t>(columns.size());
  auto row = [&](const char* hint, py::handle type, py::list values) {
    return gk::add_initializer(scope, container, hint, type, gk::list_of(1, width), values);
  };
  if (any_without_value)
    value = node("Where", gk::list_of(row("without_value", proto.attr("BOOL"), without_value),
                                      number(proto.attr("DOUBLE"), std::numeric_limits<double>::quiet_NaN()), value));
  if (float32) value = gk::cast(scope, container, value, element, "quantiles_float");
  py::object at_last = node("Equal", gk::list_of(in_double, row("last_quantiles", proto.attr("DOUBLE"), lasts)));
  value = node("Where", gk::list_of(at_last, number(element, 1.0), value));
  py::object at_first = node("Equal", gk::list_of(in_double, row("first_quantiles", proto.attr("DOUBLE"), firsts)));
  value = node("Where", gk::list_of(at_first, number(element, 0.0), value));
  value = node("Where", gk::list_of(node("IsNaN", gk::list_of(x)), x, value));
  gk::write_into(mod, scope, container, value, operator_.attr("outputs")[py::int_(0)], true);
}

// A PolynomialFeatures' transform in double, as scikit-learn computes it on
// a dense array, where skl2onnx's converter writes float32 products and a
// float32 column of ones: the terms of each degree d in turn, feature by
// feature, those of degree d - 1 from that feature's first term on (past
// them with interaction_only) times the feature, so that a term of the
// features i <= j <= k is x_i * (x_j * x_k); then the column of ones where
// include_bias, the features where the lowest degree is at most 1, and the
// terms from the lowest degree on, in that order (its powers_).
inline void products_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                               py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  auto node = [&](const char* op_type, py::list inputs, const char* hint) {
    return gk::add_node(scope, container, op_type, inputs, hint);
  };
  auto gathered = [&](py::handle from, std::int64_t first, std::int64_t end, std::int64_t axis) {
    py::list at;
    for (std::int64_t k = first; k < end; ++k) at.append(k);
    py::object indices = gk::add_initializer(scope, container, "product_columns", proto.attr("INT64"),
                                             gk::list_of(end - first), at);
    py::object out = scope.attr("get_unique_variable_name")("product_terms");
    container.attr("add_node")("Gather", gk::list_of(from, indices), gk::list_of(out), "axis"_a = axis,
                               "name"_a = scope.attr("get_unique_operator_name")("Gather"));
    return out;
  };
  auto side_by_side = [&](const py::list& parts, std::int64_t axis) -> py::object {
    if (py::len(parts) == 1) return parts[0];
    py::object out = scope.attr("get_unique_variable_name")("products");
    container.attr("add_node")("Concat", parts, gk::list_of(out), "axis"_a = axis,
                               "name"_a = scope.attr("get_unique_operator_name")("Concat"));
    return out;
  };
  py::object x = gk::join(scope, container, operator_.attr("inputs"), mod.attr("DoubleTensorType"));
  const std::int64_t n = tabrix::as_int64(model.attr("n_features_in_"));
  const std::int64_t lowest = tabrix::as_int64(model.attr("_min_degree"));
  const std::int64_t highest = tabrix::as_int64(model.attr("_max_degree"));
  const bool interaction_only = tabrix::truthy(model.attr("interaction_only"));
  py::list parts;
  if (tabrix::truthy(model.attr("include_bias"))) {
    py::object rows = gathered(node("Shape", gk::list_of(x), "rows"), 0, 1, 0);
    py::object one_wide = gk::add_initializer(scope, container, "one_wide", proto.attr("INT64"), gk::list_of(1),
                                              gk::list_of(1));
    py::object shape = side_by_side(gk::list_of(rows, one_wide), 0);
    py::object ones = scope.attr("get_unique_variable_name")("ones");
    container.attr("add_node")(
        "ConstantOfShape", gk::list_of(shape), gk::list_of(ones),
        "value"_a = tabrix::imported("onnx.helper").attr("make_tensor")("one", proto.attr("DOUBLE"), gk::list_of(1),
                                                                          gk::list_of(1.0)),
        "name"_a = scope.attr("get_unique_operator_name")("ConstantOfShape"));
    parts.append(ones);
  }
  if (highest >= 1 && lowest <= 1) parts.append(x);
  // the terms of the last degree, and where each feature's first term lies among them (then their end)
  py::object terms = x;
  std::vector<std::int64_t> index;
  for (std::int64_t k = 0; k <= n; ++k) index.push_back(k);
  for (std::int64_t degree = 2; degree <= highest; ++degree) {
    py::list blocks;
    std::vector<std::int64_t> next;
    std::int64_t width = 0;
    const std::int64_t end = index.back();
    for (std::int64_t feature = 0; feature < n; ++feature) {
      next.push_back(width);
      const std::int64_t start = interaction_only ? index[feature + 1] : index[feature];
      if (end <= start) break;
      blocks.append(node("Mul", gk::list_of(gathered(terms, start, end, 1), gathered(x, feature, feature + 1, 1)),
                         "product"));
      width += end - start;
    }
    next.push_back(width);
    if (py::len(blocks) == 0) break;
    terms = side_by_side(blocks, 1);
    index = std::move(next);
    if (degree >= lowest) parts.append(terms);
  }
  gk::write_into(mod, scope, container, side_by_side(parts, 1), operator_.attr("outputs")[py::int_(0)], true);
}

// skl2onnx's one-vs-one graph writes the position of each row's largest
// score as its label, where scikit-learn labels with classes_ at that
// position. The ArgMax it wrote among container.nodes[first:] is replaced by
// one over the scores it wrote into the operator's second output, read in
// double where they are float32 (gk::DoubleProbabilities), whose position is
// looked up in classes_.
inline void ovo_labels_of_classes(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                  py::handle container, py::ssize_t first) {
  py::object outputs = operator_.attr("outputs");
  py::object label = outputs[py::int_(0)];
  py::object label_name = label.attr("full_name");
  for (const py::object& node : gk::nodes_of_type(container, first, "ArgMax"))
    if (label_name.equal(node.attr("output")[py::int_(0)])) gk::remove_node(container, node);
  py::object scores = outputs[py::int_(1)].attr("full_name");
  if (reads_float32(mod, operator_)) scores = gk::DoubleProbabilities(container).in_double(scope, scores);
  py::object index = gk::index_of_largest(scope, container, scores);
  gk::gather_fitted_class(scope, container, model.attr("classes_"), index, label);
}

// `argmax` reads its input, of element type `element`, with NaN as +inf,
// so that it takes the first NaN as numpy's arg-max does.
inline void read_nan_as_largest(py::handle scope, py::handle container, py::handle argmax, py::handle element) {
  py::object read = argmax.attr("input")[py::int_(0)];
  py::object nan = gk::add_node(scope, container, "IsNaN", gk::list_of(read), "nan");
  py::object infinity = gk::add_initializer(scope, container, "infinity", element, py::list(),
                                            gk::list_of(std::numeric_limits<double>::infinity()));
  argmax.attr("input")[py::int_(0)] =
      gk::add_node(scope, container, "Where", gk::list_of(nan, infinity, read), "nan_largest");
}

// scikit-learn labels a row by numpy's arg-max of the decision function
// (or joint log-likelihood), which takes the first NaN: a
// QuadraticDiscriminantAnalysis class with a zero scaling (a column constant
// in it at fit, reg_param=0), or a GaussianNB class of zero variance (a
// constant column with no other to smooth it), decides NaN on every other
// value, which onnxruntime's ArgMax passes over; so does a BernoulliNB
// without binarize, whose counts of negative values take the log of a
// negative ratio. The ArgMax skl2onnx wrote
// among container.nodes[first:] reads its input, of element type `element`,
// with NaN as +inf.
inline void nan_argmax_as_numpy(py::handle scope, py::handle container, py::ssize_t first, py::handle element) {
  for (const py::object& argmax : gk::nodes_of_type(container, first, "ArgMax"))
    read_nan_as_largest(scope, container, argmax, element);
}

// skl2onnx writes a linear classifier without probabilities (RidgeClassifier,
// LinearSVC) in double only as its raw scores, which are what it gives:
// asked for them where the operator's graph of `model` is double (it reads
// double, or its coefficients are).
inline void ask_double_scores(py::handle mod, py::handle model, py::handle operator_, py::handle container) {
  if (!py::isinstance(model, mod.attr("LINEAR_CLASSIFIERS")) || py::hasattr(model, "predict_proba") ||
      (reads_float32(mod, operator_) && !computes_in_double(mod, model)))
    return;
  py::object converted = operator_.attr("raw_operator");
  if (tabrix::truthy(container.attr("has_options")(converted, "raw_scores")))
    container.attr("add_options")(tabrix::imported("builtins").attr("id")(converted),
                                  py::dict("raw_scores"_a = py::bool_(true)));
}

// numpy's sum of the columns `column(0..n)`, in the order numpy adds a
// contiguous row: one by one below eight, by eight running sums up to 128,
// pairwise beyond. Returns the sum's name.
inline py::object numpy_sum(py::handle scope, py::handle container,
                            const std::function<py::object(std::int64_t)>& column, std::int64_t begin,
                            std::int64_t n) {
  auto add = [&](py::handle a, py::handle b) {
    return gk::add_node(scope, container, "Add", gk::list_of(a, b), "sum");
  };
  if (n < 8) {
    py::object sum = column(begin);
    for (std::int64_t i = 1; i < n; ++i) sum = add(sum, column(begin + i));
    return sum;
  }
  if (n > 128) {
    std::int64_t half = n / 2;
    half -= half % 8;
    return add(numpy_sum(scope, container, column, begin, half),
               numpy_sum(scope, container, column, begin + half, n - half));
  }
  std::vector<py::object> running;
  for (std::int64_t j = 0; j < 8; ++j) running.push_back(column(begin + j));
  std::int64_t i = 8;
  for (; i < n - n % 8; i += 8)
    for (std::int64_t j = 0; j < 8; ++j) running[j] = add(running[j], column(begin + i + j));
  py::object sum = add(add(add(running[0], running[1]), add(running[2], running[3])),
                       add(add(running[4], running[5]), add(running[6], running[7])));
  for (; i < n; ++i) sum = add(sum, column(begin + i));
  return sum;
}

// numpy's sum (numpy_sum) of the `width` entries of `terms` along `axis`,
// each gathered on its own (kept as an axis of one where `kept`).
inline py::object numpy_sum_along(py::handle scope, py::handle container, py::handle terms, std::int64_t axis,
                                  std::int64_t width, bool kept) {
  py::object int64 = tabrix::imported("onnx").attr("TensorProto").attr("INT64");
  auto column = [&](std::int64_t k) {
    py::object at = gk::add_initializer(scope, container, "entry", int64, kept ? gk::list_of(1) : py::list(),
                                        gk::list_of(k));
    py::object term = scope.attr("get_unique_variable_name")("term");
    container.attr("add_node")("Gather", gk::list_of(terms, at), gk::list_of(term), "axis"_a = axis,
                               "name"_a = scope.attr("get_unique_operator_name")("Gather"));
    return term;
  };
  return numpy_sum(scope, container, column, 0, width);
}

// A Normalizer's transform as scikit-learn computes it, in the element type
// it computes in (float32 stays float32): each row divided by its norm, or
// left as it is where the norm lies below ten epsilons of that type, where
// skl2onnx's graph divides an all-zero row by 0. An l1 norm is numpy's sum
// of the magnitudes (numpy_sum_along): a MatMul adds them in another order,
// whose ulp a model of coefficients of 1e6 after it carries past the
// ceiling. The squares of an l2 norm, which numpy's einsum adds in an order
// its CPU picks, are a MatMul with a column of ones, and the largest
// magnitude is gathered at its ArgMax; these read no axes that later opsets
// move to an input.
inline void normalize_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const bool float32 = reads_float32(mod, operator_);
  py::object element = proto.attr(float32 ? "FLOAT" : "DOUBLE");
  py::object x = gk::join(scope, container, operator_.attr("inputs"),
                          mod.attr(float32 ? "FloatTensorType" : "DoubleTensorType"));
  auto number = [&](const char* hint, double value) {
    return gk::add_initializer(scope, container, hint, element, py::list(), gk::list_of(py::float_(value)));
  };
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "norm");
  };
  py::object norm;
  if (gk::equals(model.attr("norm"), "max")) {
    py::object magnitude = node("Abs", gk::list_of(x));
    py::object largest = scope.attr("get_unique_variable_name")("largest_at");
    container.attr("add_node")("ArgMax", gk::list_of(magnitude), gk::list_of(largest), "axis"_a = 1, "keepdims"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("ArgMax"));
    norm = scope.attr("get_unique_variable_name")("norm");
    container.attr("add_node")("GatherElements", gk::list_of(magnitude, largest), gk::list_of(norm), "axis"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("GatherElements"));
  } else if (gk::equals(model.attr("norm"), "l1")) {
    norm = numpy_sum_along(scope, container, node("Abs", gk::list_of(x)), 1,
                           tabrix::as_int64(model.attr("n_features_in_")), true);
  } else {
    const auto width = tabrix::as_int64(model.attr("n_features_in_"));
    py::list ones;
    for (std::int64_t k = 0; k < width; ++k) ones.append(py::float_(1.0));
    norm = node("MatMul", gk::list_of(node("Mul", gk::list_of(x, x)),
                                      gk::add_initializer(scope, container, "ones", element, gk::list_of(width, 1),
                                                          ones)));
    norm = node("Sqrt", gk::list_of(norm));
  }
  const double eps = py::cast<double>(
      tabrix::imported("numpy").attr("finfo")(float32 ? "float32" : "float64").attr("eps"));
  py::object negligible = node("Less", gk::list_of(norm, number("negligible_norm", 10 * eps)));
  py::object divisor = node("Where", gk::list_of(negligible, number("one", 1.0), norm));
  gk::write_into(mod, scope, container, node("Div", gk::list_of(x, divisor)), operator_.attr("outputs")[py::int_(0)],
                 true);
}

// skl2onnx's PowerTransformer graph computes both branches of its transform
// on every value and keeps one by multiplying each with a 0/1 mask cast from
// a comparison, where scikit-learn computes the branch it takes alone: the
// other one's overflow, (x + 1)^lambda at x = -0.9999 and lambda = -12,
// gives -inf * 0 = NaN. Each Mul by such a mask among container.nodes[first:]
// is replaced by a Where on its comparison, 0 of element type `element`
// where it does not hold.
inline void branches_as_where(py::handle scope, py::handle container, py::ssize_t first, py::handle element) {
  py::dict comparisons;  // mask -> the comparison it was cast from
  for (const py::object& cast : gk::nodes_of_type(container, first, "Cast")) {
    py::object read = cast.attr("input")[py::int_(0)];
    if (gk::writer_of(container, first, "Less", read) || gk::writer_of(container, first, "Not", read))
      comparisons[cast.attr("output")[py::int_(0)]] = read;
  }
  py::object zero = gk::add_initializer(scope, container, "zero", element, py::list(), gk::list_of(0.0));
  for (const py::object& masked : gk::nodes_of_type(container, first, "Mul")) {
    py::object mask = masked.attr("input")[py::int_(1)];
    if (!comparisons.contains(mask)) continue;
    gk::remove_node(container, masked);
    container.attr("add_node")("Where", gk::list_of(comparisons[mask], masked.attr("input")[py::int_(0)], zero),
                               gk::list_of(masked.attr("output")[py::int_(0)]),
                               "name"_a = scope.attr("get_unique_operator_name")("Where"));
  }
}

// A model's graph computed in double, as scikit-learn computes it with its
// double statistics: skl2onnx's converter is run on a view of the operator
// reading the inputs cast to double and writing double probabilities, which
// are then cast to the float32 declared where they are float32. GaussianNB's
// float32 log-likelihoods lose their differences where a column was constant
// at fit: its tiny variance there makes them huge on another value; a
// network's float32 layers lose digits of sums of large terms (9.8 of 3682);
// and TheilSenRegressor, which centres no column, can take coefficients and
// an intercept that cancel, whose float32 sum loses the value; a
// one-vs-one's votes add confidences of 7e-15 that break ties of 4 votes.
// The inputs are joined into one, or else each cast on its own (`joined`:
// the votes read labels and confidences). Returns the
// double names and the float32 outputs written from them.
inline std::vector<std::pair<py::object, py::object>> convert_in_double(py::handle mod, py::handle converter,
                                                                        py::handle scope, py::handle operator_,
                                                                        py::handle container, bool joined = true) {
  py::object inputs = operator_.attr("inputs");
  py::object view = gk::scratch_operator(operator_, operator_.attr("type"), operator_.attr("raw_operator"));
  auto read = [&](py::handle x, py::handle dims) {
    view.attr("inputs").attr("append")(gk::loose_variable(x, mod.attr("DoubleTensorType")(dims)));
  };
  if (joined) {
    read(gk::join(scope, container, inputs, mod.attr("DoubleTensorType")), gk::joined_dims(inputs));
  } else {
    py::object to_double = tabrix::imported("onnx").attr("TensorProto").attr("DOUBLE");
    for (py::handle input : inputs)
      read(gk::cast(scope, container, input.attr("full_name"), to_double, "in_double"),
           input.attr("type").attr("shape"));
  }
  std::vector<std::pair<py::object, py::object>> narrowed;  // (double name, declared output)
  for (py::handle output : operator_.attr("outputs")) {
    py::object type = output.attr("type");
    if (!py::isinstance(type, mod.attr("FloatTensorType"))) {
      view.attr("outputs").attr("append")(gk::loose_variable(output.attr("full_name"), gk::type_like(output)));
      continue;
    }
    py::object in_double = scope.attr("get_unique_variable_name")("in_double");
    view.attr("outputs").attr("append")(
        gk::loose_variable(in_double, mod.attr("DoubleTensorType")(type.attr("shape"))));
    narrowed.emplace_back(in_double, py::reinterpret_borrow<py::object>(output));
  }
  converter(scope, view, container);
  for (const auto& [in_double, output] : narrowed) gk::write_into(mod, scope, container, in_double, output, true);
  return narrowed;
}

// A mend that finds skl2onnx's graph of `model` laid out otherwise than it reads it.
[[noreturn]] inline void written_otherwise(py::handle model, const char* mend) {
  tabrix::raise(PyExc_RuntimeError, py::str("cannot {} in the graph of {}: skl2onnx wrote it otherwise")
                                        .format(mend, py::type::of(model).attr("__name__")));
}

// The ReduceSum node `reduced`, over the axis `axis` of `width` entries of
// its input, replaced by numpy's sum of those entries (numpy_sum) into its
// output: onnxruntime's ReduceSum adds in another order.
inline void reduce_sum_as_numpy(py::handle scope, py::handle container, py::handle reduced, std::int64_t axis,
                                std::int64_t width) {
  std::optional<py::object> keepdims = gk::node_attribute(reduced, "keepdims");
  const bool kept = !keepdims || tabrix::as_int64(keepdims->attr("i")) != 0;
  gk::remove_node(container, reduced);
  py::object sum = numpy_sum_along(scope, container, reduced.attr("input")[py::int_(0)], axis, width, kept);
  container.attr("add_node")("Identity", gk::list_of(sum),
                             gk::list_of(reduced.attr("output")[py::int_(0)]),
                             "name"_a = scope.attr("get_unique_operator_name")("Identity"));
}

// GaussianNB's sum over its features of (x - theta)^2 / var as scikit-learn
// adds it (reduce_sum_as_numpy): a column far out makes the sum 1e14, whose
// rounding moves the classes' log-likelihoods by 0.03 and the probabilities
// by 1e-2 on rows where they differ by a few units. The ReduceSum of
// GaussianNB's graph among container.nodes[first:] over its terms
// [N, classes, features] is replaced.
inline void gaussian_sums_as_numpy(py::handle model, py::handle scope, py::handle container, py::ssize_t first) {
  const std::vector<py::object> sums = gk::nodes_of_type(container, first, "ReduceSum");
  if (sums.size() != 1) written_otherwise(model, "sum as Python does");
  reduce_sum_as_numpy(scope, container, sums[0], 2, tabrix::as_int64(model.attr("n_features_in_")));
}

// The log of each row's sum of exp(jll) as scipy's logsumexp computes it,
// shifted by the row's largest: onnxruntime's ReduceLogSumExp shifts by 0
// where a row starts at -inf (a class of no weight in a bagging's draw), so
// that where the other classes' log-likelihoods all lie below -745 the sum
// is 0 and the probabilities NaN and inf. Each ReduceLogSumExp that
// GaussianNB's graph (in double, convert_in_double) wrote among
// container.nodes[first:] is replaced; the largest is gathered at its
// ArgMax and the sum is a MatMul with a column of ones, which read no axes
// that later opsets move to an input.
inline void log_sum_exp_as_scipy(py::handle model, py::handle scope, py::handle container, py::ssize_t first) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const py::ssize_t classes = py::len(model.attr("classes_"));
  py::list ones;
  for (py::ssize_t k = 0; k < classes; ++k) ones.append(py::float_(1.0));
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "log_sum_exp");
  };
  for (const py::object& reduced : gk::nodes_of_type(container, first, "ReduceLogSumExp")) {
    gk::remove_node(container, reduced);
    py::object jll = reduced.attr("input")[py::int_(0)];
    py::object largest_at = scope.attr("get_unique_variable_name")("largest_at");
    container.attr("add_node")("ArgMax", gk::list_of(jll), gk::list_of(largest_at), "axis"_a = 1, "keepdims"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("ArgMax"));
    py::object largest = scope.attr("get_unique_variable_name")("largest");
    container.attr("add_node")("GatherElements", gk::list_of(jll, largest_at), gk::list_of(largest), "axis"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("GatherElements"));
    py::object exp = node("Exp", gk::list_of(node("Sub", gk::list_of(jll, largest))));
    py::object sum = node("MatMul", gk::list_of(exp, gk::add_initializer(scope, container, "ones",
                                                                         proto.attr("DOUBLE"),
                                                                         gk::list_of(classes, 1), ones)));
    container.attr("add_node")("Add", gk::list_of(node("Log", gk::list_of(sum)), largest),
                               gk::list_of(reduced.attr("output")[py::int_(0)]),
                               "name"_a = scope.attr("get_unique_operator_name")("Add"));
  }
}

// CategoricalNB's log-likelihoods in double on a double graph, as
// scikit-learn adds them: skl2onnx writes its tables in float32 whatever it
// reads, which puts the probabilities 1e-7 from Python's. Among
// container.nodes[first:], each feature's pair of ArrayFeatureExtractors
// reads its categories, then looks them up in its table, and one Add adds
// the class log-priors; the tables and the priors are handed in double.
inline void categorical_tables_in_double(py::handle model, py::handle scope, py::handle container,
                                         py::ssize_t first) {
  py::handle np = tabrix::imported("numpy");
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::list tables(model.attr("feature_log_prob_"));
  const std::vector<py::object> lookups = gk::nodes_of_type(container, first, "ArrayFeatureExtractor");
  const std::vector<py::object> adds = gk::nodes_of_type(container, first, "Add");
  // the last lookup gathers the label
  if (lookups.size() != 2 * tables.size() + 1 || adds.size() != 1)
    written_otherwise(model, "compute in double");
  auto in_double = [&](const char* hint, py::handle values) {
    py::object array = np.attr("asarray")(values, "dtype"_a = "float64");
    return gk::add_initializer(scope, container, hint, proto.attr("DOUBLE"), py::list(array.attr("shape")),
                               array.attr("ravel")().attr("tolist")());
  };
  for (std::size_t k = 0; k < tables.size(); ++k)
    lookups[2 * k + 1].attr("input")[py::int_(0)] = in_double("feature_log_prob", tables[k]);
  adds[0].attr("input")[py::int_(1)] = in_double("class_log_prior", model.attr("class_log_prior_"));
}

// A selector's kept columns gathered from its input: skl2onnx's graph
// writes a ConstantOfShape instead where column 0 alone is kept (it tests
// the indices for a nonzero one), which onnxruntime cannot load.
inline void select_columns(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                           py::handle container) {
  py::object inputs = operator_.attr("inputs");
  py::object x = gk::join(scope, container, inputs, py::type::of(inputs[py::int_(0)].attr("type")));
  py::list kept = model.attr("get_support")("indices"_a = true).attr("tolist")();
  py::object indices = gk::add_initializer(scope, container, "kept_columns",
                                           tabrix::imported("onnx").attr("TensorProto").attr("INT64"),
                                           gk::list_of(py::len(kept)), kept);
  py::object selected = scope.attr("get_unique_variable_name")("selected");
  container.attr("add_node")("Gather", gk::list_of(x, indices), gk::list_of(selected), "axis"_a = 1,
                             "name"_a = scope.attr("get_unique_operator_name")("Gather"));
  gk::write_into(mod, scope, container, selected, operator_.attr("outputs")[py::int_(0)], true);
}

// The model that predicts for `model`: the last step of a Pipeline, as deep
// as they nest, or the model itself.
inline py::object predicting_model(py::handle model) {
  if (!gk::is_pipeline(model)) return py::reinterpret_borrow<py::object>(model);
  const std::vector<py::object> steps = gk::computing_steps(model);
  return steps.empty() ? py::reinterpret_borrow<py::object>(model) : steps.back();
}

// Whether `model` is a linear classifier of two classes with probabilities,
// which scikit-learn labels by its decision's sign where they tie: a decision
// of 1e-20 gives [0.5, 0.5] (the expit of a logistic regression or of an
// SGDClassifier's log loss, the clipped decision of its modified Huber loss).
inline bool labels_by_decision_sign(py::handle mod, py::handle model) {
  return py::isinstance(model, mod.attr("LINEAR_CLASSIFIERS")) && checks::two_classes(model) &&
         py::hasattr(model, "predict_proba");
}

// Whether scikit-learn labels a tie of `model`'s largest probabilities by
// other than their first class: a one-vs-rest of more than two classes with
// the last of the classes sharing it, a linear classifier of two classes by
// its decision's sign (labels_by_decision_sign), or a pipeline ending in one.
inline bool labels_ties_otherwise(py::handle mod, py::handle model) {
  py::object last = predicting_model(model);
  if (labels_by_decision_sign(mod, last)) return true;
  return py::isinstance(last, mod.attr("OneVsRestClassifier")) && py::len(last.attr("estimators_")) > 1;
}

// The ArgMax nodes of a hard vote among container.nodes[first:]: one a
// member, in order, then one of its own.
inline std::vector<py::object> vote_argmaxes(py::handle model, py::handle container, py::ssize_t first) {
  const std::vector<py::object> argmaxes = gk::nodes_of_type(container, first, "ArgMax");
  if (argmaxes.size() != py::len(model.attr("estimators_")) + 1)
    written_otherwise(model, "label ties as Python does");
  return argmaxes;
}

// The position of the first class that decides NaN, and numpy's arg-max
// labels, on every row (nan_argmax_as_numpy): of a
// QuadraticDiscriminantAnalysis with a zero scaling, of a GaussianNB with a
// zero variance; -1 where none has.
inline py::ssize_t nan_decision_class(py::handle mod, py::handle model) {
  py::object spreads;
  if (py::isinstance(model, mod.attr("QuadraticDiscriminantAnalysis")))
    spreads = model.attr("scalings_");
  else if (py::isinstance(model, mod.attr("GaussianNB")))
    spreads = model.attr("var_");
  else
    return -1;
  py::ssize_t k = 0;
  for (py::handle spread : spreads) {
    if (tabrix::truthy(spread.attr("__eq__")(0.0).attr("any")())) return k;
    ++k;
  }
  return -1;
}

// The ArgMax `argmax` over a model's probabilities (a hard vote's member's,
// a stacking's final model's) replaced by that model's label, [N] reshaped
// to the ArgMax's [N, 1], from the operator of `scope` that writes the
// probabilities it reads through copies.
inline void read_model_label(py::handle scope, py::handle container, py::handle argmax) {
  const std::vector<py::object> read = gk::copied_from(container, argmax.attr("input")[py::int_(0)]);
  for (py::handle model : scope.attr("operators").attr("values")()) {
    py::object outputs = model.attr("outputs");
    if (py::len(outputs) < 2 ||
        std::none_of(read.begin(), read.end(), [&outputs](const py::object& name) {
          return name.equal(outputs[py::int_(1)].attr("onnx_name"));
        }))
      continue;
    gk::remove_node(container, argmax);
    py::object shape = gk::add_initializer(scope, container, "label_shape",
                                           tabrix::imported("onnx").attr("TensorProto").attr("INT64"),
                                           gk::list_of(2), gk::list_of(-1, 1));
    container.attr("add_node")("Reshape", gk::list_of(outputs[py::int_(0)].attr("onnx_name"), shape),
                               gk::list_of(argmax.attr("output")[py::int_(0)]),
                               "name"_a = scope.attr("get_unique_operator_name")("Reshape"));
    return;
  }
  tabrix::raise(PyExc_RuntimeError, "cannot read a model's own label: no operator writes its probabilities");
}

// scikit-learn's stacking labels a row with its final model's label, a
// class position, as it fits that model on those. skl2onnx's ArgMax among
// container.nodes[first:] reads the final model's probabilities in the
// input's float type, which tie where its decision does not (a logistic
// regression's 4e-14, 58 of 1,050 labels off); it reads that label instead.
inline void stacking_labels_as_python(py::handle scope, py::handle container, py::ssize_t first) {
  for (const py::object& argmax : gk::nodes_of_type(container, first, "ArgMax"))
    read_model_label(scope, container, argmax);
}

// Whether a stacking's final model computes in double (computes_in_double),
// a RANSACRegressor as the model it fitted: a member's double values of
// 1e42 are inf in float32.
inline bool final_computes_in_double(py::handle mod, py::handle stacking) {
  py::object final = stacking.attr("final_estimator_");
  if (py::isinstance(final, mod.attr("RANSACRegressor"))) final = final.attr("estimator_");
  return computes_in_double(mod, final);
}

// scikit-learn's stacking hands its final model its members' double
// probabilities or values, which a final model computing in double
// (final_computes_in_double) reads as they are; skl2onnx's graph casts them to
// float32 on float32 input, where a GaussianNB's 1e-46 becomes 0, and the
// sign of the final decision with it (22 of 1,050 labels off), and a final
// BayesianRidge's coefficients of 1e7 on members agreeing to 1e-9 lose the
// value (12288 for 22021.8). The Cast nodes among
// container.nodes[first:] that read a member's output cast its double
// probabilities (gk::DoubleProbabilities) to double here, and the input
// handed on beside them (passthrough) is cast too. A final pipeline that
// maps them by its quantiles is declared to read them in double, so that
// each of its steps computes in double as in Python: their float32 rounding
// falls across the flat steps between quantiles fitted on a forest's k/7 (26
// of 1,000 labels off).
inline void stack_in_double(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                            py::handle container, py::ssize_t first) {
  py::object to_double = tabrix::imported("onnx").attr("TensorProto").attr("DOUBLE");
  py::list members(model.attr("estimators_")), member_outputs;
  for (py::handle declared : scope.attr("operators").attr("values")())
    if (members.contains(declared.attr("raw_operator")))
      for (py::handle output : declared.attr("outputs")) member_outputs.append(output.attr("full_name"));
  gk::DoubleProbabilities doubles(container);
  for (const py::object& cast : gk::nodes_of_type(container, first, "Cast")) {
    py::object read = cast.attr("input")[py::int_(0)];
    if (!member_outputs.contains(read)) continue;
    cast.attr("input")[py::int_(0)] = doubles.in_double(scope, read);
    gk::node_attribute(cast, "to")->attr("i") = to_double;
  }
  py::object passed = operator_.attr("inputs")[py::int_(0)].attr("full_name");
  for (const py::object& concat : gk::nodes_of_type(container, first, "Concat")) {
    py::list inputs(concat.attr("input"));
    for (py::size_t k = 0; k < inputs.size(); ++k)
      if (passed.equal(inputs[k]))
        concat.attr("input")[py::int_(k)] = gk::cast(scope, container, passed, to_double, "passed_in_double");
  }
  if (!checks::final_quantiles_read_double(model)) return;
  py::object final = model.attr("final_estimator_");
  for (py::handle declared : scope.attr("operators").attr("values")())
    if (py::object(declared.attr("raw_operator")).is(final)) {
      py::object read = declared.attr("inputs")[py::int_(0)];
      read.attr("type") = mod.attr("DoubleTensorType")(read.attr("type").attr("shape"));
    }
}

// skl2onnx's hard vote takes each member's label by an ArgMax over its
// probabilities, which picks the first class of a tie. A member that labels
// a tie otherwise (labels_ties_otherwise) is read by its own label instead, a
// class position, as the vote fits its models on those: a one-vs-rest
// compares its models' double probabilities before it normalises them, which
// its float32 probabilities tie (798 of 1,890 labels of a vote off), and a
// logistic regression of two classes labels by its decision where its
// probabilities are exactly [0.5, 0.5] (502 of 1,000 labels off). A member
// deciding NaN for a class on every row (nan_decision_class) gives NaN
// probabilities there, which its ArgMax reads as that class. The others'
// ArgMax reads their double probabilities (gk::DoubleProbabilities), where
// Python's predict takes its arg-max: a calibration's 0.5 ± 2e-8 tie in
// float32.
inline void vote_members_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                   py::handle container, const std::vector<py::object>& argmaxes) {
  py::list labelled(model.attr("estimators_"));
  const py::ssize_t n_classes = py::len(model.attr("classes_"));
  gk::DoubleProbabilities doubles(container);
  for (std::size_t k = 0; k < py::len(labelled); ++k) {
    if (labels_ties_otherwise(mod, labelled[k])) {
      read_model_label(scope, container, argmaxes[k]);
      continue;
    }
    const py::object member = predicting_model(labelled[k]);
    const py::ssize_t nan_class = nan_decision_class(mod, member);
    if (nan_class < 0) {
      // a logistic regression of more classes votes by its decisions (vote_by_decisions)
      if (!py::isinstance(member, mod.attr("LogisticRegression")))
        argmaxes[k].attr("input")[py::int_(0)] = doubles.in_double(scope, argmaxes[k].attr("input")[py::int_(0)]);
      continue;
    }
    py::list one_hot;
    for (py::ssize_t c = 0; c < n_classes; ++c) one_hot.append(py::float_(c == nan_class ? 1.0 : 0.0));
    py::object probabilities = argmaxes[k].attr("input")[py::int_(0)];
    py::object nan = gk::add_node(scope, container, "IsNaN", gk::list_of(probabilities), "member_nan");
    py::object element = mod.attr("guess_proto_type")(operator_.attr("outputs")[py::int_(1)].attr("type"));
    py::object label =
        gk::add_initializer(scope, container, "nan_class", element, gk::list_of(1, n_classes), one_hot);
    argmaxes[k].attr("input")[py::int_(0)] =
        gk::add_node(scope, container, "Where", gk::list_of(nan, label, probabilities), "member_label");
  }
}

// The sum of a vote's weights as numpy adds them (pairwise), or `count`, the
// members weighed alike, where it has none.
inline double weight_total(py::handle weights, std::size_t count) {
  if (weights.is_none()) return static_cast<double>(count);
  return py::cast<double>(
      tabrix::imported("numpy").attr("asarray")(weights, "dtype"_a = "float64").attr("sum")());
}

// scikit-learn's hard vote labels a row by the arg-max of np.bincount of its
// members' labels weighed by their weights: each class's weights added in
// double, member by member. skl2onnx's graph adds w / sum(w) in the input's
// float type, where float32 ties weights apart by less than its rounding
// (three trees weighed 0.5, 0.5 and 1e-9: 118 of 300 labels off), and a
// share that float32 rounds to 1 is dropped by onnxruntime (gk::scaled_by).
// The vote's own ArgMax, the last of `argmaxes`, reads the double sum
// instead, of each member's label (its ArgMax's output) compared with the
// class positions, and its weight where they are equal: onnxruntime's
// optimiser drops a product by a weight that float32 rounds to 1 (four equal
// weights of 1 + 1e-9 broke Python's exact ties: 28 to 81 of 1,000 labels
// off). The shares it writes as output 1, that sum over the sum of the
// weights, replace skl2onnx's among container.nodes[first:].
inline void hard_vote_sums_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                     py::handle container, py::ssize_t first,
                                     const std::vector<py::object>& argmaxes) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const py::ssize_t n_classes = py::len(model.attr("classes_"));
  py::list positions;
  for (py::ssize_t c = 0; c < n_classes; ++c) positions.append(py::int_(c));
  py::object classes =
      gk::add_initializer(scope, container, "class_positions", proto.attr("INT64"), gk::list_of(1, n_classes), positions);
  // a vote is handed the weights of the models it keeps (NestedModels)
  py::object weights = model.attr("weights");
  py::object sum;
  for (std::size_t k = 0; k + 1 < argmaxes.size(); ++k) {
    py::object voted = gk::add_node(scope, container, "Equal",
                                    gk::list_of(argmaxes[k].attr("output")[py::int_(0)], classes), "voted");
    py::object vote;
    if (weights.is_none()) {
      vote = gk::cast(scope, container, voted, proto.attr("DOUBLE"), "vote");
    } else {
      auto number = [&](double value) {
        return gk::add_initializer(scope, container, "vote_weight", proto.attr("DOUBLE"), py::list(),
                                   gk::list_of(py::float_(value)));
      };
      vote = gk::add_node(scope, container, "Where",
                          gk::list_of(voted, number(py::cast<double>(weights[py::int_(k)])), number(0.0)),
                          "weighed_vote");
    }
    sum = sum ? gk::add_node(scope, container, "Add", gk::list_of(sum, vote), "votes") : vote;
  }
  argmaxes.back().attr("input")[py::int_(0)] = sum;
  py::object shares = operator_.attr("outputs")[py::int_(1)];
  if (std::optional<py::object> written = gk::writer_of(container, first, "Sum", shares.attr("full_name")))
    gk::remove_node(container, *written);
  const double total = weight_total(weights, argmaxes.size() - 1);
  gk::write_exact_into(mod, scope, container, gk::scaled_by(scope, container, "Div", sum, total, "vote_shares"),
                       shares);
}

// The steps of a fitted scaler's transform of a dense array, in order: the
// operator each applies in place and the statistic it applies (X -= mean_,
// X /= scale_, ...).
inline std::vector<std::pair<const char*, py::object>> scaling_steps(py::handle mod, py::handle scaler) {
  std::vector<std::pair<const char*, py::object>> steps;
  auto step_if = [&](const char* setting, const char* op_type, const char* statistic) {
    if (!setting || tabrix::truthy(scaler.attr(setting))) steps.emplace_back(op_type, scaler.attr(statistic));
  };
  if (py::isinstance(scaler, mod.attr("StandardScaler"))) {
    step_if("with_mean", "Sub", "mean_");
    step_if("with_std", "Div", "scale_");
  } else if (py::isinstance(scaler, mod.attr("RobustScaler"))) {
    step_if("with_centering", "Sub", "center_");
    step_if("with_scaling", "Div", "scale_");
  } else if (py::isinstance(scaler, mod.attr("MaxAbsScaler"))) {
    step_if(nullptr, "Div", "scale_");
  } else {
    step_if(nullptr, "Mul", "scale_");
    step_if(nullptr, "Add", "min_");
  }
  return steps;
}

// A scaler's transform of float32 inputs as scikit-learn computes it: numpy
// applies each in-place step in double, with the double statistics, and
// stores the result in the float32 array, so the graph casts to double, applies
// the step and rounds to float32 at each step; skl2onnx's graph computes in
// float32 and multiplies by the reciprocal of the scale. MinMaxScaler clips
// in float32, at the float32 rounding of its range.
inline void scale_as_numpy(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                           py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::handle np = tabrix::imported("numpy");
  py::object x = gk::join(scope, container, operator_.attr("inputs"), mod.attr("FloatTensorType"));
  auto initializer = [&](const char* hint, py::handle type, py::list dims, py::handle values) {
    return gk::add_initializer(scope, container, hint, type, dims, values);
  };
  for (const auto& [op_type, statistic] : scaling_steps(mod, model)) {
    py::list values = np.attr("asarray")(statistic, "dtype"_a = "float64").attr("ravel")().attr("tolist")();
    py::object applied = initializer("statistic", proto.attr("DOUBLE"), gk::list_of(py::len(values)), values);
    py::object in_double = gk::cast(scope, container, x, proto.attr("DOUBLE"), "scaled_in_double");
    py::object scaled = gk::add_node(scope, container, op_type, gk::list_of(in_double, applied), "scaled");
    x = gk::cast(scope, container, scaled, proto.attr("FLOAT"), "scaled_float");
  }
  if (py::isinstance(model, mod.attr("MinMaxScaler")) && tabrix::truthy(model.attr("clip"))) {
    py::object range = np.attr("asarray")(model.attr("feature_range"), "dtype"_a = "float32").attr("tolist")();
    x = gk::add_node(
        scope, container, "Clip",
        gk::list_of(x, initializer("low", proto.attr("FLOAT"), py::list(), gk::list_of(range[py::int_(0)])),
                    initializer("high", proto.attr("FLOAT"), py::list(), gk::list_of(range[py::int_(1)]))),
        "clipped");
  }
  gk::write_into(mod, scope, container, x, operator_.attr("outputs")[py::int_(0)], true);
}

// The splits of a histogram boosting's tree-ensemble nodes among `nodes`
// compared as scikit-learn compares them, double(x) <= t. skl2onnx numbers
// the trees as the predictors flattened row by row, and a tree's nodes by
// their position in its predictor.
inline void histogram_splits_as_trained(py::handle model, py::handle container, py::ssize_t first,
                                        bool double_input, const std::string& owner) {
  std::vector<std::vector<double>> trees;
  for (py::handle iteration : model.attr("_predictors"))
    for (py::handle predictor : iteration)
      trees.push_back(py::cast<std::vector<double>>(predictor.attr("nodes")["num_threshold"].attr("tolist")()));
  auto ints = [&owner](py::handle node, const char* name) {
    std::optional<py::object> attribute = gk::node_attribute(node, name);
    if (!attribute) gk::thresholds_mismatch(owner);
    return ints_of(attribute->attr("ints"));
  };
  for (py::handle node : gk::tree_ensemble_nodes(container, first)) {
    const std::vector<std::int64_t> tree_ids = ints(node, "nodes_treeids"), node_ids = ints(node, "nodes_nodeids");
    if (node_ids.size() != tree_ids.size()) gk::thresholds_mismatch(owner);
    std::vector<double> exact;
    for (std::size_t e = 0; e < tree_ids.size(); ++e) {
      const auto t = static_cast<std::size_t>(tree_ids[e]), n = static_cast<std::size_t>(node_ids[e]);
      if (t >= trees.size() || n >= trees[t].size()) gk::thresholds_mismatch(owner);
      exact.push_back(trees[t][n]);
    }
    gk::compare_splits_as_trained(container, node, exact, double_input, owner);
  }
}

// scikit-learn's SAMME boosting as Python computes it. Each model votes for
// the class its `predict` gives, the arg-max of its double probabilities;
// the ArgMax nodes skl2onnx wrote among container.nodes[first:] read their
// float32 rounding, where a leaf's classes a rounding apart
// (0.4999999999999999 and 0.5) tie, and read the double ones here (a tree's
// exact leaves, gk::DoubleProbabilities). The decision adds each model's
// weight w for the class it votes for and -w / (K - 1) for the others, model
// by model in double, over the sum of the weights; for two classes it is
// the second class's minus the first's. skl2onnx's graph adds float32
// weights, where a one-vs-one's pair decisions of exactly 2 come out
// 1.9999999 and its confidences no longer cancel (24 labels of a vote off):
// from its Sum of the votes to the probabilities (or the raw scores
// [-d, d] for two classes), it is written anew in double. The label reads
// the decision, as `predict` does; the probabilities, the softmax of the
// decision over K - 1 ([-d, d] / 2 for two classes), are kept in double.
inline void samme_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                            py::handle container, py::ssize_t first) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::object output = operator_.attr("outputs")[py::int_(1)];
  py::object written = output.attr("full_name");
  gk::DoubleProbabilities doubles(container);
  std::optional<py::object> labelling;
  for (const py::object& argmax : gk::nodes_of_type(container, first, "ArgMax")) {
    py::object read = argmax.attr("input")[py::int_(0)];
    if (read.equal(written))
      labelling = argmax;
    else
      argmax.attr("input")[py::int_(0)] = doubles.in_double(scope, read);
  }
  const std::vector<py::object> sums = gk::nodes_of_type(container, first, "Sum");
  if (!labelling || sums.size() != 1) written_otherwise(model, "add the votes in double");

  // a vote: Mul(Where(the model's class is the column, 1, -1 / (K - 1)), w)
  const auto n_classes = static_cast<double>(py::len(model.attr("classes_")));
  const auto weights = py::cast<std::vector<double>>(model.attr("estimator_weights_").attr("tolist")());
  py::list votes(sums[0].attr("input"));
  auto scalar = [&](const char* hint, double value) {
    return gk::add_initializer(scope, container, hint, proto.attr("DOUBLE"), py::list(), gk::list_of(value));
  };
  std::optional<py::object> decision;
  for (std::size_t k = 0; k < votes.size(); ++k) {
    std::optional<py::object> weighed = gk::writer_of(container, first, "Mul", votes[k]);
    std::optional<py::object> chosen =
        weighed ? gk::writer_of(container, first, "Where", weighed->attr("input")[py::int_(0)]) : std::nullopt;
    if (!chosen || k >= weights.size()) written_otherwise(model, "add the votes in double");
    py::object vote = gk::add_node(
        scope, container, "Where",
        gk::list_of(chosen->attr("input")[py::int_(0)], scalar("weight", weights[k]),
                    scalar("weight_elsewhere", -1 / (n_classes - 1) * weights[k])),
        "vote");
    decision = decision ? gk::add_node(scope, container, "Add", gk::list_of(*decision, vote), "votes") : vote;
  }
  if (!decision) written_otherwise(model, "add the votes in double");
  // what skl2onnx computes from the votes on is left unread, and removed
  for (const py::object& writer : gk::nodes_added(container, first, [&written](py::handle node) {
         return written.equal(node.attr("output")[py::int_(0)]);
       }))
    gk::remove_node(container, writer);

  const auto weight_sum = py::cast<double>(model.attr("estimator_weights_").attr("sum")());  // numpy's order
  decision = gk::add_node(scope, container, "Div", gk::list_of(*decision, scalar("weight_sum", weight_sum)),
                          "decision");
  py::object scores = *decision;
  if (n_classes == 2) {
    auto index = [&](std::int64_t value) {
      return gk::add_initializer(scope, container, "column", proto.attr("INT64"), gk::list_of(1), gk::list_of(value));
    };
    auto column = [&](std::int64_t at) {
      return gk::add_node(scope, container, "Slice", gk::list_of(*decision, index(at), index(at + 1), index(1)),
                          "class_votes");
    };
    py::object negated = gk::add_node(scope, container, "Neg", gk::list_of(column(0)), "first_negated");
    py::object positive = gk::add_node(scope, container, "Add", gk::list_of(negated, column(1)), "decision");
    py::object negative = gk::add_node(scope, container, "Neg", gk::list_of(positive), "decision");
    scores = scope.attr("get_unique_variable_name")("decisions");
    container.attr("add_node")("Concat", gk::list_of(negative, positive), gk::list_of(scores), "axis"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("Concat"));
  }
  labelling->attr("input")[py::int_(0)] = scores;
  py::object values = scores;
  py::object options = container.attr("get_options")(operator_.attr("raw_operator"), py::dict("raw_scores"_a = false));
  if (!tabrix::truthy(options["raw_scores"])) {
    py::object softmax_of = gk::add_node(
        scope, container, "Div", gk::list_of(scores, scalar("scale", n_classes == 2 ? 2.0 : n_classes - 1)), "scaled");
    values = scope.attr("get_unique_variable_name")("probabilities");
    container.attr("add_node")("Softmax", gk::list_of(softmax_of), gk::list_of(values), "axis"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("Softmax"));
  }
  gk::write_exact_into(mod, scope, container, values, output);
  gk::remove_unread(container, first, operator_);
}

// scikit-learn's one-vs-rest divides its models' double positive-class
// probabilities `positives` ([1 - p, p] for one model) by their sum, added
// in class order, on rows where that sum is not 0. skl2onnx's
// LpNormalization among container.nodes[first:] divides their rounding to
// the input's float type, which moves Python's exact ties of an average
// around it (0.5 and 0.50000000373, 7 labels of a bagging off). It is
// replaced, and gk::DoubleProbabilities keeps the double probabilities for
// what reads them. Raw scores are not normalised.
inline void ovr_probabilities_as_python(py::handle mod, py::handle scope, py::handle operator_,
                                        py::handle container, py::ssize_t first,
                                        std::vector<py::object> positives) {
  py::object output = operator_.attr("outputs")[py::int_(1)];
  std::optional<py::object> normalised =
      gk::writer_of(container, first, "LpNormalization", output.attr("full_name"));
  if (!normalised) return;
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  auto scalar = [&](const char* hint, double value) {
    return gk::add_initializer(scope, container, hint, proto.attr("DOUBLE"), py::list(), gk::list_of(value));
  };
  py::object one = scalar("one", 1.0);
  if (positives.size() == 1)
    positives.insert(positives.begin(),
                     gk::add_node(scope, container, "Sub", gk::list_of(one, positives[0]), "negative"));
  py::object sum = positives[0];
  for (std::size_t k = 1; k < positives.size(); ++k)
    sum = gk::add_node(scope, container, "Add", gk::list_of(sum, positives[k]), "sum");
  py::object empty = gk::add_node(scope, container, "Equal", gk::list_of(sum, scalar("zero", 0.0)), "empty");
  py::object divisor = gk::add_node(scope, container, "Where", gk::list_of(empty, one, sum), "divisor");
  py::object all = scope.attr("get_unique_variable_name")("positives");
  container.attr("add_node")("Concat", py::cast(positives), gk::list_of(all), "axis"_a = 1,
                             "name"_a = scope.attr("get_unique_operator_name")("Concat"));
  py::object probabilities = gk::add_node(scope, container, "Div", gk::list_of(all, divisor), "probabilities");
  gk::remove_node(container, *normalised);
  gk::write_exact_into(mod, scope, container, probabilities, output);
}

// scikit-learn's one-vs-rest keeps a running maximum of its models'
// positives, which a NaN turns NaN for good: a row takes the last largest
// before its first NaN, the first class where that comes first (a
// QuadraticDiscriminantAnalysis of a singular class gives NaN), where
// onnxruntime's ArgMax passes over NaN. `argmax` (the last index) reads
// `positives` ([N, C], double) with the columns from the first NaN on as
// -inf, and its index is capped by the last column before it.
inline void ovr_argmax_before_nan(py::handle scope, py::handle container, py::handle argmax, py::handle positives) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, op_type);
  };
  auto constant = [&](const char* hint, const char* type, auto value) {
    return gk::add_initializer(scope, container, hint, proto.attr(type), py::list(), gk::list_of(value));
  };
  py::object zero = constant("zero", "INT64", 0), one = constant("one", "INT64", 1);
  py::object nans = gk::cast(scope, container, node("IsNaN", gk::list_of(positives)), proto.attr("INT64"), "nans");
  py::object after = node("Greater", gk::list_of(node("CumSum", gk::list_of(nans, one)), zero));
  argmax.attr("input")[py::int_(0)] = node(
      "Where", gk::list_of(after, constant("minus_infinity", "DOUBLE", -std::numeric_limits<double>::infinity()),
                           positives));
  // the last column before the first NaN, the first where that comes first; of the ArgMax's shape
  const std::optional<py::object> keeps = gk::node_attribute(argmax, "keepdims");
  py::object keepdims = keeps ? keeps->attr("i") : py::int_(1);
  py::object before = scope.attr("get_unique_variable_name")("before_nan");
  container.attr("add_node")(
      "ReduceSum",
      gk::list_of(gk::cast(scope, container, node("Not", gk::list_of(after)), proto.attr("INT64"), "kept"),
                  gk::add_initializer(scope, container, "axes", proto.attr("INT64"), gk::list_of(1), gk::list_of(1))),
      gk::list_of(before), "keepdims"_a = keepdims, "name"_a = scope.attr("get_unique_operator_name")("ReduceSum"));
  py::object last_before = node("Max", gk::list_of(node("Sub", gk::list_of(before, one)), zero));
  gk::remove_node(container, argmax);
  py::object largest = node("ArgMax", py::list(argmax.attr("input")));
  container.attr("nodes")[py::int_(-1)].attr("attribute").attr("extend")(argmax.attr("attribute"));
  container.attr("add_node")("Min", gk::list_of(largest, last_before), gk::list_of(argmax.attr("output")[py::int_(0)]),
                             "name"_a = scope.attr("get_unique_operator_name")("Min"));
}

// scikit-learn's one-vs-rest labels a row with the last class of the largest
// positive-class probability of its models (it overwrites the class wherever
// one equals the running maximum), and two classes by whether the one
// model's exceeds 0.5, compared in double. skl2onnx's ArgMax among
// container.nodes[first:] picks the first largest, over [1 - p, p] for two
// classes, of the graph's type: the label reads them in double here (a
// forest's exact ones, gk::DoubleProbabilities), and picks the last largest, or
// the positive class above 0.5. A LinearSVC's scores are left as they are.
// The probabilities are normalised from the same double positives
// (ovr_probabilities_as_python).
inline void ovr_labels_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                 py::handle container, py::ssize_t first) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  gk::DoubleProbabilities doubles(container);
  std::vector<py::object> positives;
  for (const py::object& slice : gk::nodes_of_type(container, first, "Slice")) {
    py::list read(slice.attr("input"));
    read[0] = doubles.in_double(scope, read[0]);
    positives.push_back(gk::add_node(scope, container, "Slice", read, "positive_in_double"));
  }
  if (positives.size() != py::len(model.attr("estimators_"))) return;
  ovr_probabilities_as_python(mod, scope, operator_, container, first, positives);
  for (const py::object& argmax : gk::nodes_of_type(container, first, "ArgMax")) {
    if (positives.size() == 1) {
      py::object half = gk::add_initializer(scope, container, "half", proto.attr("DOUBLE"), py::list(),
                                            gk::list_of(0.5));
      py::object above = gk::add_node(scope, container, "Greater", gk::list_of(positives[0], half), "positive");
      gk::remove_node(container, argmax);
      container.attr("add_node")("Cast", gk::list_of(above), gk::list_of(argmax.attr("output")[py::int_(0)]),
                                 "to"_a = proto.attr("INT64"),
                                 "name"_a = scope.attr("get_unique_operator_name")("Cast"));
      continue;
    }
    py::object compared = scope.attr("get_unique_variable_name")("positives_in_double");
    container.attr("add_node")("Concat", py::cast(positives), gk::list_of(compared), "axis"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("Concat"));
    argmax.attr("attribute").attr("append")(
        tabrix::imported("onnx.helper").attr("make_attribute")("select_last_index", 1));
    ovr_argmax_before_nan(scope, container, argmax, compared);
  }
  // the float32 positives and their normalisation are read no more
  gk::remove_unread(container, first, operator_);
}

// Each Sigmoid among container.nodes[first:], of element type `element`,
// replaced by the logistic as scipy's expit computes it (gk::logistic).
inline void sigmoids_as_expit(py::handle scope, py::handle container, py::ssize_t first, py::handle element) {
  const std::vector<py::object> sigmoids = gk::nodes_of_type(container, first, "Sigmoid");
  if (sigmoids.empty()) return;
  py::object one = gk::add_initializer(scope, container, "one", element, py::list(), gk::list_of(1.0));
  for (const py::object& sigmoid : sigmoids) {
    gk::remove_node(container, sigmoid);
    gk::logistic(scope, container, sigmoid.attr("input")[py::int_(0)], one, sigmoid.attr("output")[py::int_(0)]);
  }
}

// skl2onnx's graph of an MLPClassifier fitted on one class gives the
// logistic p of its one output as the probability, where scikit-learn's
// predict_proba gives 1 - p in that class's column (beside p): a bagging
// whose draw left a network one class added p where Python adds 1 - p. The
// Identity among container.nodes[first:] that writes the probabilities its
// ArgMax reads is replaced by 1 - p, of element type `element`.
inline void lone_class_as_python(py::handle scope, py::handle container, py::ssize_t first, py::handle element) {
  for (const py::object& argmax : gk::nodes_of_type(container, first, "ArgMax")) {
    py::object probabilities = argmax.attr("input")[py::int_(0)];
    for (const py::object& identity : gk::nodes_of_type(container, first, "Identity")) {
      if (!probabilities.equal(identity.attr("output")[py::int_(0)])) continue;
      gk::remove_node(container, identity);
      py::object one = gk::add_initializer(scope, container, "one", element, py::list(), gk::list_of(1.0));
      container.attr("add_node")("Sub", gk::list_of(one, identity.attr("input")[py::int_(0)]),
                                 gk::list_of(probabilities), "name"_a = scope.attr("get_unique_operator_name")("Sub"));
    }
  }
}

// The MatMul of a linear model's coefficients that skl2onnx wrote among
// container.nodes[first:] and the Add of its intercepts to that product,
// which gives the decisions; `mend` says what fails without them.
inline std::pair<py::object, py::object> linear_decision(py::handle model, py::handle container, py::ssize_t first,
                                                         const char* mend) {
  const std::vector<py::object> matmuls = gk::nodes_of_type(container, first, "MatMul");
  if (matmuls.size() != 1) written_otherwise(model, mend);
  py::object product = matmuls[0].attr("output")[py::int_(0)];
  for (const py::object& add : gk::nodes_of_type(container, first, "Add"))
    if (product.equal(add.attr("input")[py::int_(0)])) return {matmuls[0], add};
  written_otherwise(model, mend);
}

// Whether scikit-learn decides for `model`, a linear classifier with float32
// coefficients, in float32 on float32 input: its intercepts are float32 too.
// Without an intercept they are double zeros, and numpy's sum of the float32
// products and those is double.
inline bool intercepts_in_float32(py::handle model) {
  return gk::equals(model.attr("intercept_").attr("dtype").attr("name"), "float32");
}

// scikit-learn computes a linear classifier whose coefficients are float32
// in float32 on float32 input: the dot products rounded, then the intercept
// added, in float32 or in double as the intercept is (intercepts_in_float32);
// a row it decides 0 there, whose label is the first class, may decide 4e-8
// from double products. The MatMul that skl2onnx's double graph
// (convert_in_double) wrote among container.nodes[first:] is computed in
// float32 instead, its coefficients being float32 values, and the Add of its
// intercepts in their type, the sum in double under its name. Returns the
// float32 decisions where they are float32.
inline std::optional<py::object> decide_as_python(py::handle mod, py::handle scope, py::handle operator_,
                                                  py::handle container, py::ssize_t first) {
  py::handle model = operator_.attr("raw_operator");
  const auto [matmul, sum] = linear_decision(model, container, first, "compute its decisions as Python does");
  py::object product = matmul.attr("output")[py::int_(0)];
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  auto in_float = [&](py::handle name) { return gk::cast(scope, container, name, proto.attr("FLOAT"), "in_float"); };
  matmul.attr("input")[py::int_(0)] = gk::join(scope, container, operator_.attr("inputs"), mod.attr("FloatTensorType"));
  matmul.attr("input")[py::int_(1)] = in_float(matmul.attr("input")[py::int_(1)]);
  if (!intercepts_in_float32(model)) {
    sum.attr("input")[py::int_(0)] = gk::cast(scope, container, product, proto.attr("DOUBLE"), "product");
    return std::nullopt;
  }
  gk::remove_node(container, sum);
  py::object float32 = gk::add_node(scope, container, "Add",
                                    gk::list_of(product, in_float(sum.attr("input")[py::int_(1)])), "decisions");
  container.attr("add_node")("Cast", gk::list_of(float32), gk::list_of(sum.attr("output")[py::int_(0)]),
                             "to"_a = proto.attr("DOUBLE"), "name"_a = scope.attr("get_unique_operator_name")("Cast"));
  return float32;
}

// scikit-learn labels a linear classifier of two classes with probabilities
// by its decision's sign (labels_by_decision_sign), where skl2onnx's graph of
// an SGDClassifier takes the ArgMax of its probabilities: the first class of
// their tie at [0.5, 0.5] (a third of the rows of 0 and ±1e-20 off). The
// ArgMax among container.nodes[first:] reads [-d, d] instead, d the decision
// (linear_decision), as skl2onnx's graph of a logistic regression does: the
// first class where d is 0, the second where it is positive.
inline void label_by_decision_sign(py::handle model, py::handle scope, py::handle container, py::ssize_t first) {
  const char* mend = "label by its decision's sign";
  const std::vector<py::object> argmaxes = gk::nodes_of_type(container, first, "ArgMax");
  if (argmaxes.size() != 1) written_otherwise(model, mend);
  py::object decision = linear_decision(model, container, first, mend).second.attr("output")[py::int_(0)];
  py::object negated = gk::add_node(scope, container, "Neg", gk::list_of(decision), "negated_decision");
  py::object signed_ = scope.attr("get_unique_variable_name")("signed_decisions");
  container.attr("add_node")("Concat", gk::list_of(negated, decision), gk::list_of(signed_), "axis"_a = 1,
                             "name"_a = scope.attr("get_unique_operator_name")("Concat"));
  argmaxes[0].attr("input")[py::int_(0)] = signed_;
}

// [1 - p, p] into `output`, p the second column of a two-class logistic
// regression's `expits` (skl2onnx's of [-d, d]); `one` a scalar 1 of their
// element type.
inline void complement_beside(py::handle scope, py::handle container, py::handle expits, py::handle one,
                              py::handle output) {
  auto column = [&](std::int64_t value) {
    return gk::add_initializer(scope, container, "column", tabrix::imported("onnx").attr("TensorProto").attr("INT64"),
                               gk::list_of(1), gk::list_of(value));
  };
  py::object positive =
      gk::add_node(scope, container, "Slice", gk::list_of(expits, column(1), column(2), column(1)), "positive");
  py::object negative = gk::add_node(scope, container, "Sub", gk::list_of(one, positive), "negative");
  container.attr("add_node")("Concat", gk::list_of(negative, positive), gk::list_of(output), "axis"_a = 1,
                             "name"_a = scope.attr("get_unique_operator_name")("Concat"));
}

// The probabilities that scikit-learn gives from a logistic regression's
// float32 `decisions` (decide_as_python), all in float32 as it computes
// them, cast to double into `probabilities`: scipy's expit of a float32
// (gk::logistic, its exp rounded from double, one ulp from glibc's expf on
// 1 float32 in 13,000), then [1 - p, p] for two
// classes or p over numpy's sum of a row. In double, an expit that
// saturates to 1 in float32 keeps 1 - 4e-11, which breaks Python's tie of
// two such classes.
inline void float32_expit_probabilities(py::handle model, py::handle scope, py::handle container,
                                        py::handle decisions, py::handle probabilities) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::object one = gk::add_initializer(scope, container, "one", proto.attr("FLOAT"), py::list(), gk::list_of(1.0));
  py::object expits = gk::logistic(scope, container, decisions, one, py::handle(), true);
  py::object written;
  if (checks::two_classes(model)) {
    written = scope.attr("get_unique_variable_name")("expits");
    complement_beside(scope, container, expits, one, written);
  } else {
    const auto n_classes = static_cast<std::int64_t>(py::len(model.attr("classes_")));
    written = gk::add_node(scope, container, "Div",
                           gk::list_of(expits, numpy_sum_along(scope, container, expits, 1, n_classes, true)),
                           "expit");
  }
  container.attr("add_node")("Cast", gk::list_of(written), gk::list_of(probabilities), "to"_a = proto.attr("DOUBLE"),
                             "name"_a = scope.attr("get_unique_operator_name")("Cast"));
}

// Whether scikit-learn gives `model`'s probabilities (a pipeline's last
// step's) in float32 on float32 input, as float32_expit_probabilities
// writes them: a logistic regression of the one-vs-rest scheme with float32
// coefficients and intercepts.
inline bool float32_expits(py::handle mod, py::handle model) {
  py::object last = predicting_model(model);
  return expits_decisions(mod, last) && !computes_in_double(mod, last) && intercepts_in_float32(last);
}

// The probabilities of a logistic regression of two classes or of the
// one-vs-rest scheme as scikit-learn computes them: the expit of each
// decision in double, 1 / (1 + exp(-d)) (in float32 from float32
// coefficients and intercepts on float32 input: float32_expit_probabilities;
// float32 products beside double intercepts of 0 decide in double, where
// expits of -99 to -333 keep 1e-43 to 1e-145 and a row of them normalises
// to finite probabilities, and float32 expits of 0 to NaN), over their sum
// for more classes, added as numpy adds them (reduce_sum_as_numpy: of
// expits that saturate to 1, the other order broke Python's exact ties),
// and [1 - p, p] for two. onnxruntime's double Sigmoid gives 0 below about
// -37, where the sum is then 0, and the float32 graph (LinearClassifier) 0
// for every class far out; skl2onnx's graph of two classes normalises the
// expits of -d and d, which gives 1 where Python's 1 - p is 1 - 2^-53.
// skl2onnx's graph is written in double (convert_in_double), each of its
// Sigmoids replaced by that expit; an average around it reads the double
// probabilities.
inline void expit_as_python(py::handle mod, py::handle converter, py::handle scope, py::handle operator_,
                            py::handle container) {
  const auto first = static_cast<py::ssize_t>(py::len(container.attr("nodes")));
  const auto written = convert_in_double(mod, converter, scope, operator_, container);
  py::handle model = operator_.attr("raw_operator");
  std::optional<py::object> float32_decisions;
  if (reads_float32(mod, operator_) && !computes_in_double(mod, model))
    float32_decisions = decide_as_python(mod, scope, operator_, container, first);
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  // the probabilities as the converter wrote them, in double
  py::object probabilities = operator_.attr("outputs")[py::int_(1)].attr("full_name");
  for (const auto& [in_double, output] : written) {
    if (output.is(operator_.attr("outputs")[py::int_(1)])) probabilities = in_double;
    gk::DoubleProbabilities(container).keep(output.attr("full_name"), in_double);
  }
  std::optional<py::object> normalised = gk::writer_of(container, first, "Div", probabilities);
  if (normalised && float32_decisions) {
    gk::remove_node(container, *normalised);
    float32_expit_probabilities(model, scope, container, *float32_decisions, probabilities);
    gk::remove_unread(container, first, operator_);
    return;
  }
  sigmoids_as_expit(scope, container, first, proto.attr("DOUBLE"));  // raw scores have none
  if (!normalised) return;
  if (!checks::two_classes(model)) {
    py::object norm = normalised->attr("input")[py::int_(1)];
    if (std::optional<py::object> sum = gk::writer_of(container, first, "ReduceSum", norm))
      reduce_sum_as_numpy(scope, container, *sum, 1, py::len(model.attr("classes_")));
    return;
  }
  gk::remove_node(container, *normalised);
  py::object one = gk::add_initializer(scope, container, "one", proto.attr("DOUBLE"), py::list(), gk::list_of(1.0));
  complement_beside(scope, container, normalised->attr("input")[py::int_(0)], one, probabilities);
}

// The sub-ensembles of the bundle's own rounds on float input, whose margin
// the graph writes in float with float initializers only, with their trees
// as skl2onnx writes them: sum_forest_leaves leaves them be. They are known
// by their fitted trees, which the copies handed to skl2onnx share.
inline py::int_ fitted_trees_key(py::handle model) {
  py::object trees = py::hasattr(model, "tree_") ? model.attr("tree_") : model.attr("estimators_");
  return py::int_(reinterpret_cast<std::uintptr_t>(trees.ptr()));
}
inline py::set bundle_rounds(py::handle container) {
  if (!py::hasattr(container, "tabrix_bundle_rounds")) container.attr("tabrix_bundle_rounds") = py::set();
  return container.attr("tabrix_bundle_rounds");
}

// Where a fitted scikit-learn gradient boosting (a `histogram` one or not)
// starts each margin, the same for every row, and the leaves it adds to
// them, in double.
inline std::pair<std::vector<double>, gk::LeafValues> boosting_start_and_leaves(py::handle model, bool histogram) {
  if (histogram)
    return {py::cast<std::vector<double>>(model.attr("_baseline_prediction").attr("ravel")().attr("tolist")()),
            histogram_leaves(model)};
  return {gk::gradient_boosting_start(model), gk::gradient_boosting_leaves(model)};
}

// A gradient boosting classifier's margins as scikit-learn computes them:
// from its initial raw prediction, each tree's leaf value (times the
// learning rate, as GradientBoostingClassifier scales it) added in double,
// tree by tree, and its probabilities the logistic or the softmax of those
// margins in double; the label is the class of the largest margin, on two
// classes where the margin is > 0 (a histogram boosting) or >= 0.
// skl2onnx's tree ensemble holds the leaves and the initial prediction in
// float32 and sums them so (1.1e-7 of a probability off on double input).
// A GradientBoostingClassifier that starts from an estimator's predictions
// is left as skl2onnx writes it.
inline void boosting_margins_as_python(py::handle mod, py::handle model, py::handle scope, py::handle container,
                                       py::ssize_t first, const std::string& owner) {
  const bool histogram = py::isinstance(model, mod.attr("HistGradientBoostingClassifier"));
  if (!histogram && !model.attr("init").is_none() && !py::isinstance<py::str>(model.attr("init"))) return;
  const auto [start, leaves] = boosting_start_and_leaves(model, histogram);
  if (py::len(model.attr("classes_")) > 2)
    gk::softmax_in_double(scope, container, first, leaves, start, gk::LabelBy::margins, owner);
  else
    gk::two_class_margins(scope, container, first, 1.0,
                          histogram ? gk::PositiveWhen::margin_above_zero : gk::PositiveWhen::margin_at_least_zero,
                          &leaves, owner, start.at(0));
}

// A tree's or a forest's probabilities or values as scikit-learn computes
// them: each tree's leaf values (a classifier's class fractions), added in
// double tree by tree, and the sum divided by the number of trees.
// skl2onnx's graph weighs each leaf by 1 / n_estimators and sums in float32,
// so averages that tie in Python differ by a rounding in the graph, which
// then labels another class, and values lose their double digits. The
// forest's tree ensemble among container.nodes[first:] is replaced by the
// sums of its double leaves (gk::leaf_sums_in_double) over their count; a
// classifier's label is the first class of the largest average, as
// np.argmax picks it. The average is written cast to float, the type the
// ensemble wrote, and gk::DoubleProbabilities keeps it for what reads it in
// double. The output names are kept.
inline void sum_forest_leaves(py::handle mod, py::handle model, py::handle scope, py::handle container,
                              py::ssize_t first) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const bool classifier = py::isinstance(model, mod.attr("TREE_CLASSIFIERS"));
  const auto columns = static_cast<py::ssize_t>(classifier ? py::len(model.attr("classes_"))
                                                           : tabrix::as_int64(model.attr("n_outputs_")));
  // predict_proba: value[leaf, 0, :n_classes], the leaf's class fractions as fitted; predict: value[leaf, :, 0]
  py::object all = py::slice(py::none(), py::none(), py::none());
  py::object leaf_values = classifier ? py::object(py::make_tuple(all, 0, py::slice(py::none(), py::int_(columns), py::none())))
                                      : py::object(py::make_tuple(all, all, 0));
  gk::LeafValues leaves;
  std::int64_t n_trees = 0;
  for (py::handle tree : trees_of(mod, model)) {
    py::list values_of = tree.attr("tree_").attr("value")[leaf_values].attr("tolist")();
    const std::vector<std::int64_t> left = ints_of(tree.attr("tree_").attr("children_left").attr("tolist")());
    for (std::size_t node = 0; node < left.size(); ++node)
      if (left[node] == -1)
        leaves[{n_trees, static_cast<std::int64_t>(node)}] = py::cast<std::vector<double>>(values_of[node]);
    ++n_trees;
  }
  const std::string refused = py::str("{} cannot export its {}").format(py::type::of(model).attr("__name__"),
                                                                       classifier ? "probabilities" : "values");
  const char* ensemble_type = classifier ? "TreeEnsembleClassifier" : "TreeEnsembleRegressor";
  for (py::handle ensemble : gk::tree_ensemble_nodes(container, first)) {
    if (!gk::equals(ensemble.attr("op_type"), ensemble_type)) continue;
    // a double regressor of ai.onnx.ml opset 3 sums in double already
    if (!classifier && gk::node_attribute(ensemble, "target_weights_as_tensor")) continue;
    gk::remove_node(container, ensemble);
    py::object count = gk::add_initializer(scope, container, "tree_count", proto.attr("DOUBLE"), py::list(),
                                           gk::list_of(static_cast<double>(n_trees)));
    py::object average = gk::add_node(
        scope, container, "Div",
        gk::list_of(gk::leaf_sums_in_double(scope, container, ensemble, leaves, refused), count), "forest_average");
    if (classifier)
      gk::label_of_largest(scope, container, ensemble, average, ensemble.attr("output")[py::int_(0)]);
    gk::written_in_float(scope, container, average, ensemble.attr("output")[py::int_(classifier ? 1 : 0)]);
  }
}

// A gradient boosting regressor's values as scikit-learn computes them: from
// its initial prediction, each tree's leaf value (times the learning rate,
// as GradientBoostingRegressor scales it) added in double, tree by tree,
// and a histogram boosting's log link (Poisson, gamma) taken of that sum in
// double. skl2onnx's tree ensemble holds the leaves and the initial
// prediction in float32 and sums them so, 2e-7 of the value off on double
// input.
inline void boosting_sums_as_python(py::handle mod, py::handle model, py::handle scope, py::handle container,
                                    py::ssize_t first) {
  const bool histogram = py::isinstance(model, mod.attr("HistGradientBoostingRegressor"));
  bool log_link = false;
  if (histogram) {
    const py::object link = py::type::of(model.attr("_loss").attr("link")).attr("__name__");
    log_link = gk::equals(link, "LogLink");
    if (!log_link && !gk::equals(link, "IdentityLink")) return;
  } else if (py::object init = model.attr("init_"); !py::isinstance<py::str>(init) && !py::hasattr(init, "constant_")) {
    return;  // an estimator's predictions, not one constant
  }
  const auto [start, leaves] = boosting_start_and_leaves(model, histogram);
  const double initial = start.at(0);
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const std::string refused = py::str("{} cannot export its values").format(py::type::of(model).attr("__name__"));
  for (py::handle ensemble : gk::tree_ensemble_nodes(container, first)) {
    if (!gk::equals(ensemble.attr("op_type"), "TreeEnsembleRegressor") ||
        gk::node_attribute(ensemble, "target_weights_as_tensor"))
      continue;
    py::object written = ensemble.attr("output")[py::int_(0)];
    std::optional<py::object> linked;
    if (log_link) {
      for (const py::object& exp : gk::nodes_of_type(container, first, "Exp"))
        if (written.equal(exp.attr("input")[py::int_(0)])) linked = exp;
      if (!linked) written_otherwise(model, "take the link of the sums in double");
      gk::remove_node(container, *linked);
    }
    gk::remove_node(container, ensemble);
    py::object start = gk::add_initializer(scope, container, "initial_prediction", proto.attr("DOUBLE"),
                                           gk::list_of(1), gk::list_of(initial));
    py::object sums = gk::leaf_sums_in_double(scope, container, ensemble, leaves, refused, start);
    if (linked)
      gk::written_in_float(scope, container, gk::add_node(scope, container, "Exp", gk::list_of(sums), "linked"),
                       linked->attr("output")[py::int_(0)]);
    else
      gk::written_in_float(scope, container, sums, written);
  }
}

// The probabilities `term` [N, k] of a bagging's model that saw k of the
// bagging's `n_classes` classes (its classes_ are their positions) in the
// bagging's columns, 0 where it saw none, as scikit-learn adds them.
inline py::object onto_bagging_classes(py::handle scope, py::handle container, py::handle member, py::object term,
                                       py::ssize_t n_classes) {
  py::list seen = tabrix::imported("numpy").attr("asarray")(member.attr("classes_")).attr("tolist")();
  if (static_cast<py::ssize_t>(py::len(seen)) == n_classes) return term;
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::list columns;
  for (py::ssize_t c = 0; c < n_classes; ++c)
    columns.append(seen.contains(py::int_(c)) ? seen.attr("index")(c) : py::int_(py::len(seen)));
  py::object pads = gk::add_initializer(scope, container, "zero_column", proto.attr("INT64"), gk::list_of(4),
                                        gk::list_of(0, 0, 0, 1));
  py::object padded = gk::add_node(scope, container, "Pad", gk::list_of(term, pads), "unseen_classes");
  py::object indices = gk::add_initializer(scope, container, "class_columns", proto.attr("INT64"),
                                           gk::list_of(n_classes), columns);
  py::object mapped = scope.attr("get_unique_variable_name")("bagging_columns");
  container.attr("add_node")("Gather", gk::list_of(padded, indices), gk::list_of(mapped), "axis"_a = 1,
                             "name"_a = scope.attr("get_unique_operator_name")("Gather"));
  return mapped;
}

// A step that hands doubles on (NumFill) makes a pipeline's last step
// compute in double on float32 input, and Python's pipeline give double
// probabilities or values; skl2onnx's converter casts them to the float32
// outputs declared for the pipeline (a vote's or a bagging's variables). What
// reads those in double reads the double ones (gk::DoubleProbabilities), as
// a soft vote's or a bagging's average does in Python: saturated
// probabilities of a one-vs-rest logistic regression tie in float32 (46 and
// 29 of 1,000 labels off). The Casts that skl2onnx wrote among
// container.nodes[first:] from a double variable of `scope` into the
// operator's float32 outputs are the ones.
inline void pipeline_doubles_kept(py::handle mod, py::handle scope, py::handle operator_, py::handle container,
                                  py::ssize_t first) {
  for (py::handle output : operator_.attr("outputs")) {
    if (!py::isinstance(output.attr("type"), mod.attr("FloatTensorType"))) continue;
    std::optional<py::object> cast = gk::writer_of(container, first, "Cast", output.attr("full_name"));
    if (!cast) continue;
    py::object read = cast->attr("input")[py::int_(0)];
    py::object variable = scope.attr("variables").attr("get")(read, py::none());
    if (!variable.is_none() && py::isinstance(variable.attr("type"), mod.attr("DoubleTensorType")))
      gk::DoubleProbabilities(container).keep(output.attr("full_name"), read);
  }
}

// A bagging's and a soft vote's probabilities (a bagging regressor's and a
// vote regressor's values) averaged as scikit-learn averages them, where
// skl2onnx's graph takes a ReduceMean, or weighs each model by w / sum(w),
// in the input's type (a vote's SVRs of 5e38 and 1e38 averaged to inf):
// Python adds the models' probabilities in double, in order, and divides the
// sum by their count, or the weighted sum by the sum of the weights
// (np.average), so that ties fall as they fall there, and a stacking's final
// model reads the double values. A soft vote without weights of models that
// give float32 probabilities (float32_expits) adds and divides them in
// float32, as np.mean of their float32 stack does: classes a float32
// rounding apart tie there. A forest's graph
// keeps its double probabilities (sum_forest_leaves), and a pipeline those
// its last step computed in double (pipeline_doubles_kept), which the average
// reads where the float ones were written from them. A bagging's model that saw only
// some of its classes adds to their columns (onto_bagging_classes), where
// skl2onnx's graph reshapes its probabilities as if it saw all. The average
// is written into the operator's probabilities, in their declared type, and
// the label read from it in double, a NaN first (read_nan_as_largest): a
// model of NaN probabilities (a GaussianNB class of zero variance) makes
// the average NaN there.
inline void average_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                              py::handle container) {
  const py::ssize_t first = 0;  // each name is written once, wherever it is
  const bool classifier = py::hasattr(model, "classes_");
  py::object output = operator_.attr("outputs")[py::int_(classifier ? 1 : 0)];
  py::object output_name = output.attr("full_name");
  const bool bagging = py::isinstance(model, mod.attr("BAGGINGS"));
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  std::optional<py::object> averaged = gk::writer_of(container, first, bagging ? "ReduceMean" : "Sum", output_name);
  if (!averaged) return;  // a bagging of labels, which counts them
  std::vector<py::object> removed{*averaged};
  auto refuse = [&model](const char* why) {
    tabrix::raise(PyExc_RuntimeError, py::str("cannot average the probabilities in the graph of {}: {}")
                                          .format(py::type::of(model).attr("__name__"), why));
  };
  auto writer = [&](const char* op_type, py::handle name) {
    std::optional<py::object> found = gk::writer_of(container, first, op_type, name);
    if (!found) refuse("skl2onnx wrote them otherwise");
    removed.push_back(*found);
    return *found;
  };
  // the probabilities of each model in order, a bagging's before skl2onnx reshapes them to [1, N, classes]
  py::list probabilities;
  if (bagging) {
    for (py::handle name : writer("Concat", averaged->attr("input")[py::int_(0)]).attr("input"))
      probabilities.append(writer("Reshape", name).attr("input")[py::int_(0)]);
  } else {
    for (py::handle summed : averaged->attr("input")) {
      // a vote regressor flattens each weighed value to a column before the sum
      py::object weighed = classifier ? py::reinterpret_borrow<py::object>(summed)
                                      : py::object(writer("Flatten", summed).attr("input")[py::int_(0)]);
      probabilities.append(writer("Mul", weighed).attr("input")[py::int_(0)]);
    }
  }
  if (py::len(probabilities) != py::len(model.attr("estimators_"))) refuse("they are not one per model");
  for (const py::object& node : removed) gk::remove_node(container, node);

  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "average");
  };
  // a vote is handed the weights of the models it keeps (NestedModels)
  py::object weights = bagging ? py::object(py::none()) : py::object(model.attr("weights"));
  py::list members(model.attr("estimators_"));
  const bool in_float32 = classifier && !bagging && weights.is_none() && reads_float32(mod, operator_) &&
                          std::all_of(members.begin(), members.end(),
                                      [&mod](py::handle member) { return float32_expits(mod, member); });
  py::object sum;
  py::size_t k = 0;
  for (py::handle member : members) {
    py::object term = in_float32 ? py::object(probabilities[k])
                                 : gk::DoubleProbabilities(container).in_double(scope, probabilities[k]);
    if (bagging && classifier)
      term = onto_bagging_classes(scope, container, member, term, py::len(model.attr("classes_")));
    if (!weights.is_none())
      term = gk::scaled_by(scope, container, "Mul", term, py::cast<double>(weights[py::int_(k)]), "average");
    sum = sum ? node("Add", gk::list_of(sum, term)) : term;
    ++k;
  }
  py::object average;
  if (in_float32) {
    py::object count = gk::add_initializer(scope, container, "count", proto.attr("FLOAT"), py::list(),
                                           gk::list_of(static_cast<double>(k)));
    average = gk::cast(scope, container, node("Div", gk::list_of(sum, count)), proto.attr("DOUBLE"), "average");
  } else {
    average = gk::scaled_by(scope, container, "Div", sum, weight_total(weights, k), "average");
  }
  gk::write_exact_into(mod, scope, container, average, output);
  for (const py::object& argmax : gk::nodes_of_type(container, first, "ArgMax"))
    if (output_name.equal(argmax.attr("input")[py::int_(0)])) {
      argmax.attr("input")[py::int_(0)] = average;
      read_nan_as_largest(scope, container, argmax, proto.attr("DOUBLE"));
    }
}

// The model whose scores a calibration's fold calibrates, and what it reads
// of `inputs`: a pipeline's last step, after its other steps parsed in turn
// as skl2onnx parses a pipeline's, whose own converter would hand the last
// step none of the options the fold asks of it (its decision function);
// any other model itself, reading `inputs`.
inline std::pair<py::object, py::object> scored_model(py::handle model, py::handle inputs, py::handle scope) {
  py::object read = py::reinterpret_borrow<py::object>(inputs);
  if (!gk::is_pipeline(model)) return {py::reinterpret_borrow<py::object>(model), read};
  const std::vector<py::object> steps = gk::computing_steps(model);
  py::object parse = tabrix::imported("skl2onnx._parse").attr("_parse_sklearn");
  for (std::size_t k = 0; k + 1 < steps.size(); ++k) read = parse(scope, steps[k], read);
  return {steps.back(), read};
}

// A sigmoid calibration's probabilities as scikit-learn computes them, in
// double: each fold's model (a pipeline's last step, scored_model) scores the
// rows by its decision function where it has one, else by its probabilities
// (the positive class's alone on two classes), in the type it reads, which
// the graph reads in double (a forest's as it computed them);
// each class's column goes through its calibrator, expit(-(a * score + b)),
// the columns are normalised (1 - p beside p on two classes; else divided by
// their sum, uniform where it is 0, and a value just above 1 set to 1), and
// the folds' probabilities added in turn and divided by their count. The
// label is the first class of the largest average. skl2onnx's graph computes
// all this in float32 on float32 input, where probabilities that saturate
// differ from Python's by a rounding and their ties fall otherwise, and asks
// every model for raw scores, which a bagging hands on to models that have no
// decision function (a one-vs-rest's then unnormalised probabilities, a
// forest's none).
inline void calibrate_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::object inputs = operator_.attr("inputs");
  auto node = [&](const char* op_type, py::list node_inputs) {
    return gk::add_node(scope, container, op_type, node_inputs, "calibrated");
  };
  auto number = [&](double value) {
    return gk::add_initializer(scope, container, "calibration_by", proto.attr("DOUBLE"), py::list(),
                               gk::list_of(py::float_(value)));
  };
  auto side_by_side = [&](const std::vector<py::object>& columns) {
    py::list all;
    for (const py::object& column : columns) all.append(column);
    py::object joined = scope.attr("get_unique_variable_name")("calibrated");
    container.attr("add_node")("Concat", all, gk::list_of(joined), "axis"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("Concat"));
    return joined;
  };
  const py::ssize_t n_classes = py::len(model.attr("classes_"));
  py::object one = number(1.0);
  py::object sum;
  py::ssize_t folds = 0;
  for (py::handle fold : model.attr("calibrated_classifiers_")) {
    const auto [estimator, read] = scored_model(fold.attr("estimator"), inputs, scope);
    py::object scoring = scope.attr("declare_local_operator")(
        tabrix::imported("skl2onnx").attr("get_model_alias")(py::type::of(estimator)), estimator);
    if (tabrix::truthy(container.attr("has_options")(estimator, "raw_scores"))) {
      py::dict raw_scores("raw_scores"_a = py::bool_(py::hasattr(estimator, "decision_function")));
      py::int_ id = tabrix::imported("builtins").attr("id")(estimator);
      container.attr("add_options")(id, raw_scores);
      scope.attr("add_options")(id, raw_scores);
    }
    scoring.attr("inputs") = read;
    py::object outputs = scoring.attr("outputs");
    outputs.attr("append")(scope.attr("declare_local_variable")("label", mod.attr("Int64TensorType")()));
    py::object scores = scope.attr("declare_local_variable")("uncalibrated",
                                                             py::type::of(read[py::int_(0)].attr("type"))());
    outputs.attr("append")(scores);
    py::object in_double = gk::DoubleProbabilities(container).in_double(scope, scores.attr("full_name"));
    std::vector<py::object> columns;
    py::ssize_t k = n_classes == 2 ? 1 : 0;
    for (py::handle calibrator : fold.attr("calibrators")) {
      py::object position = gk::add_initializer(scope, container, "score_column", proto.attr("INT64"),
                                                gk::list_of(1), gk::list_of(k++));
      py::object column = scope.attr("get_unique_variable_name")("score");
      container.attr("add_node")("Gather", gk::list_of(in_double, position), gk::list_of(column), "axis"_a = 1,
                                 "name"_a = scope.attr("get_unique_operator_name")("Gather"));
      py::object scaled = node("Mul", gk::list_of(column, number(py::cast<double>(calibrator.attr("a_")))));
      py::object shifted = node("Add", gk::list_of(scaled, number(py::cast<double>(calibrator.attr("b_")))));
      py::object denominator = node("Add", gk::list_of(one, node("Exp", gk::list_of(shifted))));
      columns.push_back(node("Div", gk::list_of(one, denominator)));
    }
    py::object probabilities;
    if (n_classes == 2) {
      probabilities = side_by_side({node("Sub", gk::list_of(one, columns[0])), columns[0]});
    } else {
      py::object joined = side_by_side(columns);
      py::object denominator = numpy_sum(
          scope, container, [&columns](std::int64_t k) { return columns[static_cast<std::size_t>(k)]; }, 0,
          static_cast<std::int64_t>(columns.size()));
      py::object zero = node("Equal", gk::list_of(denominator, number(0.0)));
      py::object divided = node("Div", gk::list_of(joined, node("Where", gk::list_of(zero, one, denominator))));
      probabilities = node("Where", gk::list_of(zero, number(1.0 / static_cast<double>(n_classes)), divided));
    }
    py::object above_one = node("Greater", gk::list_of(probabilities, one));
    py::object just_above = node(
        "And", gk::list_of(above_one, node("LessOrEqual", gk::list_of(probabilities, number(1.0 + 1e-5)))));
    probabilities = node("Where", gk::list_of(just_above, one, probabilities));
    sum = sum ? node("Add", gk::list_of(sum, probabilities)) : probabilities;
    ++folds;
  }
  py::object average = node("Div", gk::list_of(sum, number(static_cast<double>(folds))));
  gk::gather_fitted_class(scope, container, model.attr("classes_"), gk::index_of_largest(scope, container, average),
                          operator_.attr("outputs")[py::int_(0)]);
  gk::write_exact_into(mod, scope, container, average, operator_.attr("outputs")[py::int_(1)]);
}

// skl2onnx declares what a bagging hands each of its models (the columns it
// draws) and what a stacking hands its final model (the stacked
// predictions) without a shape, which the shape calculators of some steps
// read (a Binarizer's, a PCA's). Declares them [N, the width the model was
// fitted on] on the operators skl2onnx declared for those models in `scope`.
inline void declare_handed_widths(py::handle mod, py::handle model, py::handle scope, py::handle operator_) {
  py::list handed = py::isinstance(model, mod.attr("BAGGINGS")) ? py::list(model.attr("estimators_"))
                                                                 : gk::list_of(model.attr("final_estimator_"));
  py::object rows = operator_.attr("inputs")[py::int_(0)].attr("get_first_dimension")();
  for (py::handle declared : scope.attr("operators").attr("values")()) {
    py::object reader = declared.attr("raw_operator");
    const std::optional<std::int64_t> width = gk::fitted_width(reader);
    if (!width || !handed.contains(reader)) continue;
    for (py::handle input : declared.attr("inputs"))
      if (!tabrix::truthy(input.attr("type").attr("shape")))
        input.attr("type") = py::type::of(input.attr("type"))(gk::list_of(rows, *width));
  }
}

// A handle owned, for a mend that runs later to hold.
inline py::object held(py::handle object) { return py::reinterpret_borrow<py::object>(object); }

// Calls `then` once skl2onnx has written the outputs of the operators of
// `scope` that `waits_for` picks, which it converts after the converter that
// declared them returns: `then` is the converter of an operator of `scope`
// reading their outputs, which skl2onnx converts once they are written.
inline void after_operators(py::handle scope, const std::function<bool(py::handle)>& waits_for,
                            std::function<void()> then) {
  auto returning = [](py::object function) { return py::cpp_function([function]() { return function; }); };
  py::object hooks = tabrix::imported("types").attr("SimpleNamespace")(
      "onnx_converter"_a = returning(py::cpp_function([then](py::object, py::object, py::object) { then(); })),
      "onnx_shape_calculator"_a = returning(py::cpp_function([](py::object) {})));
  py::list declared(scope.attr("operators").attr("values")());
  py::object waiting = scope.attr("declare_local_operator")("TabrixAfterItsModels", hooks);
  for (py::handle operator_ : declared)
    if (waits_for(operator_))
      for (py::handle output : operator_.attr("outputs")) waiting.attr("inputs").attr("append")(output);
}

// Calls `then` once skl2onnx has written the graphs of the models of `model`
// (a bagging's, a vote's), which it converts after `model`'s own converter
// returns.
inline void after_its_models(py::handle model, py::handle scope, std::function<void()> then) {
  py::list members(model.attr("estimators_"));
  after_operators(
      scope, [&members](py::handle operator_) { return members.contains(operator_.attr("raw_operator")); },
      std::move(then));
}

// scikit-learn's logistic regression labels by the arg-max of its decision
// values, where a hard vote's ArgMax `argmax` reads its softmax, which ties
// where the decisions differ by less than their rounding near 1 (decisions
// of 1e-23 on a row of zeros give a third each). The ArgMax reads the scores
// that the Softmax it reads through copies read, or those of a copy of the
// float32 graph's LinearClassifier without its softmax (a Normalizer reads
// its probabilities), once the operator writing them is converted (a nested
// model's is declared as its own converter writes the copies). Two classes'
// graphs write no softmax.
inline void vote_by_decisions(py::handle scope, py::handle container, py::object argmax) {
  py::object read = gk::copied_from(container, argmax.attr("input")[py::int_(0)]).back();
  if (std::optional<py::object> normalizer = gk::writer_of(container, 0, "Normalizer", read))
    read = normalizer->attr("input")[py::int_(0)];
  if (std::optional<py::object> softmax = gk::writer_of(container, 0, "Softmax", read)) {
    argmax.attr("input")[py::int_(0)] = softmax->attr("input")[py::int_(0)];
    return;
  }
  for (py::handle node : container.attr("nodes")) {
    const bool writes_read = std::any_of(node.attr("output").begin(), node.attr("output").end(),
                                         [&read](py::handle output) { return read.equal(output); });
    if (!writes_read) continue;
    std::optional<py::object> transform = gk::node_attribute(node, "post_transform");
    if (!gk::equals(node.attr("op_type"), "LinearClassifier") || !transform ||
        !gk::equals(transform->attr("s").attr("decode")(), "SOFTMAX"))
      return;
    py::object scores = node.attr("__class__")();
    scores.attr("CopyFrom")(node);
    scores.attr("name") = scope.attr("get_unique_operator_name")("LinearClassifier");
    for (py::size_t k = 0; k < py::len(scores.attr("output")); ++k)
      scores.attr("output")[py::int_(k)] = scope.attr("get_unique_variable_name")("decision_scores");
    gk::node_attribute(scores, "post_transform")->attr("s") = py::bytes("NONE");
    container.attr("nodes").attr("append")(scores);
    argmax.attr("input")[py::int_(0)] = scores.attr("output")[py::int_(1)];
    return;
  }
  auto writes = [read](py::handle operator_) {
    for (py::handle output : operator_.attr("outputs"))
      if (read.equal(output.attr("full_name"))) return true;
    return false;
  };
  py::list declared(scope.attr("operators").attr("values")());
  if (std::none_of(declared.begin(), declared.end(), writes)) return;
  after_operators(scope, writes, [s = held(scope), c = held(container), argmax]() { vote_by_decisions(s, c, argmax); });
}

// What a mend reads of the operator skl2onnx converts for a model.
struct Conversion {
  py::handle mod, model, scope, operator_, container;
  py::object converter;  // skl2onnx's, for the operator's type, or the model's own
  py::ssize_t first;     // the first of the nodes written for it
  bool float32;          // every input is float32
  bool python_in_double;
  // skl2onnx hands the one-vs-one model to the operator of its votes too, which scikit-learn adds in double
  bool one_vs_one, one_vs_one_votes;
  // the element type of what the converter wrote: double on double input and where Python computes in double
  py::object element = py::none();
};

// When a mend runs: before skl2onnx's converter, in its place (the first
// such mend that applies), or after it, on the nodes it wrote.
enum class Stage { BEFORE, INSTEAD, AFTER };

// A mend of skl2onnx's graph: the models it mends, the conversions of theirs
// it takes (every one where null), when it runs and what it writes.
struct Mend {
  bool (*mends)(py::handle mod, py::handle model);
  bool (*takes)(const Conversion& conversion);
  Stage stage;
  void (*write)(const Conversion& conversion);
};

// The converter module's class (or tuple of classes) `name` as a template argument.
template <std::size_t N>
struct ModuleName {
  char text[N];
  constexpr ModuleName(const char (&name)[N]) { std::copy_n(name, N, text); }
};
template <ModuleName classes>
bool of(py::handle mod, py::handle model) {
  return py::isinstance(model, mod.attr(classes.text));
}

// Every mend, in the order they run: a model needs mending where one of them
// mends it, and is then converted by convert_mended.
inline const std::vector<Mend>& mends() {
  static const std::vector<Mend> table = {
      {of<"LINEAR_CLASSIFIERS">, nullptr, Stage::BEFORE,
       [](const Conversion& c) { ask_double_scores(c.mod, c.model, c.operator_, c.container); }},
      // ---- in place of skl2onnx's converter
      {predicts_exp_of_score, nullptr, Stage::INSTEAD,
       [](const Conversion& c) {
         py::object score = converted_aside(c.model, c.converter, c.scope, c.operator_, c.container, "score");
         c.container.attr("add_node")("Exp", gk::list_of(score),
                                      gk::list_of(c.operator_.attr("outputs")[py::int_(0)].attr("full_name")),
                                      "name"_a = c.scope.attr("get_unique_operator_name")("Exp"));
       }},
      {of<"QuantileTransformer">, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { quantiles_as_python(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {of<"PolynomialFeatures">, [](const Conversion& c) { return !c.float32; }, Stage::INSTEAD,
       [](const Conversion& c) { products_as_python(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {expits_decisions, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { expit_as_python(c.mod, c.converter, c.scope, c.operator_, c.container); }},
      {of<"SCALERS">, [](const Conversion& c) { return c.float32; }, Stage::INSTEAD,
       [](const Conversion& c) { scale_as_numpy(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {of<"Normalizer">, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { normalize_as_python(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {of<"LIBSVM_MODELS">, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { svm_as_libsvm(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {[](py::handle mod, py::handle model) {
         return of<"OneVsOneClassifier">(mod, model) || computes_in_double(mod, model);
       },
       [](const Conversion& c) { return (c.one_vs_one_votes || c.python_in_double) && c.float32; }, Stage::INSTEAD,
       [](const Conversion& c) {
         // a bagging's or a soft vote's average reads the double probabilities, a one-vs-one's label its double votes
         for (const auto& [in_double, output] :
              convert_in_double(c.mod, c.converter, c.scope, c.operator_, c.container, !c.one_vs_one_votes))
           gk::DoubleProbabilities(c.container).keep(output.attr("full_name"), in_double);
       }},
      {of<"SELECTORS">, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { select_columns(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {of<"CalibratedClassifierCV">, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { calibrate_as_python(c.mod, c.model, c.scope, c.operator_, c.container); }},
      // ---- on what skl2onnx's converter, or a mend in its place, wrote
      // skl2onnx's graph of a logistic regression labels by its decisions already
      {[](py::handle mod, py::handle model) {
         return labels_by_decision_sign(mod, model) && !of<"LOGISTIC_REGRESSIONS">(mod, model);
       },
       nullptr, Stage::AFTER,
       [](const Conversion& c) { label_by_decision_sign(c.model, c.scope, c.container, c.first); }},
      {of<"NETWORKS">, nullptr, Stage::AFTER,
       [](const Conversion& c) { sigmoids_as_expit(c.scope, c.container, c.first, c.element); }},
      {of<"PowerTransformer">, nullptr, Stage::AFTER,
       [](const Conversion& c) { branches_as_where(c.scope, c.container, c.first, c.element); }},
      {of<"MLPClassifier">, [](const Conversion& c) { return checks::one_class(c.model); }, Stage::AFTER,
       [](const Conversion& c) { lone_class_as_python(c.scope, c.container, c.first, c.element); }},
      {of<"GaussianNB">, nullptr, Stage::AFTER,
       [](const Conversion& c) {
         gaussian_sums_as_numpy(c.model, c.scope, c.container, c.first);
         log_sum_exp_as_scipy(c.model, c.scope, c.container, c.first);
       }},
      {[](py::handle mod, py::handle model) { return of<"BAGGINGS">(mod, model) || of<"STACKINGS">(mod, model); },
       nullptr, Stage::AFTER,
       [](const Conversion& c) { declare_handed_widths(c.mod, c.model, c.scope, c.operator_); }},
      {of<"HISTOGRAM_BOOSTING">, nullptr, Stage::AFTER,
       [](const Conversion& c) {
         histogram_splits_as_trained(c.model, c.container, c.first, reads_double(c.mod, c.operator_),
                                     gk::step_name(c.operator_));
       }},
      {of<"BOOSTING_CLASSIFIERS">, nullptr, Stage::AFTER,
       [](const Conversion& c) {
         boosting_margins_as_python(c.mod, c.model, c.scope, c.container, c.first, gk::step_name(c.operator_));
       }},
      // a bundle's own rounds sum their forests' leaves themselves
      {of<"FORESTS">,
       [](const Conversion& c) { return !bundle_rounds(c.container).contains(fitted_trees_key(c.model)); },
       Stage::AFTER, [](const Conversion& c) { sum_forest_leaves(c.mod, c.model, c.scope, c.container, c.first); }},
      {of<"BOOSTING_REGRESSORS">, nullptr, Stage::AFTER,
       [](const Conversion& c) { boosting_sums_as_python(c.mod, c.model, c.scope, c.container, c.first); }},
      {of<"CategoricalNB">, [](const Conversion& c) { return reads_double(c.mod, c.operator_); }, Stage::AFTER,
       [](const Conversion& c) { categorical_tables_in_double(c.model, c.scope, c.container, c.first); }},
      {of<"FLOAT32_TREES">, nullptr, Stage::AFTER,
       [](const Conversion& c) { route_missing(c.mod, c.model, c.container, c.first); }},
      {of<"OneVsOneClassifier">, [](const Conversion& c) { return c.one_vs_one; }, Stage::AFTER,
       [](const Conversion& c) {
         ovo_labels_of_classes(c.mod, c.model, c.scope, c.operator_, c.container, c.first);
       }},
      {[](py::handle mod, py::handle model) {
         return of<"QuadraticDiscriminantAnalysis">(mod, model) || of<"GaussianNB">(mod, model) ||
                of<"BernoulliNB">(mod, model);
       },
       nullptr, Stage::AFTER,
       [](const Conversion& c) { nan_argmax_as_numpy(c.scope, c.container, c.first, c.element); }},
      {of<"OneVsRestClassifier">, nullptr, Stage::AFTER,
       [](const Conversion& c) {
         ovr_labels_as_python(c.mod, c.model, c.scope, c.operator_, c.container, c.first);
       }},
      {of<"AdaBoostClassifier">, nullptr, Stage::AFTER,
       [](const Conversion& c) { samme_as_python(c.mod, c.model, c.scope, c.operator_, c.container, c.first); }},
      {of<"StackingClassifier">, nullptr, Stage::AFTER,
       [](const Conversion& c) { stacking_labels_as_python(c.scope, c.container, c.first); }},
      {of<"STACKINGS">,
       [](const Conversion& c) {
         return c.float32 &&
                (final_computes_in_double(c.mod, c.model) || checks::final_quantiles_read_double(c.model));
       },
       Stage::AFTER,
       [](const Conversion& c) { stack_in_double(c.mod, c.model, c.scope, c.operator_, c.container, c.first); }},
      {[](py::handle mod, py::handle model) {
         return of<"VotingClassifier">(mod, model) && gk::equals(model.attr("voting"), "hard");
       },
       nullptr, Stage::AFTER,
       [](const Conversion& c) {
         const std::vector<py::object> argmaxes = vote_argmaxes(c.model, c.container, c.first);
         vote_members_as_python(c.mod, c.model, c.scope, c.operator_, c.container, argmaxes);
         hard_vote_sums_as_python(c.mod, c.model, c.scope, c.operator_, c.container, c.first, argmaxes);
         py::list labelled(c.model.attr("estimators_"));
         for (std::size_t k = 0; k < argmaxes.size() - 1; ++k)
           if (py::isinstance(predicting_model(labelled[k]), c.mod.attr("LogisticRegression")) &&
               !labels_ties_otherwise(c.mod, labelled[k]))
             after_its_models(c.model, c.scope, [s = held(c.scope), n = held(c.container), argmax = argmaxes[k]]() {
               vote_by_decisions(s, n, argmax);
             });
       }},
      // what a vote or a bagging around it averages in double, as Python does
      {[](py::handle, py::handle model) { return gk::is_pipeline(model); },
       [](const Conversion& c) { return c.float32; }, Stage::AFTER,
       [](const Conversion& c) { pipeline_doubles_kept(c.mod, c.scope, c.operator_, c.container, c.first); }},
      // a forest's graph keeps its double probabilities, which the average reads; a vote regressor always averages
      {[](py::handle mod, py::handle model) {
         return of<"BAGGINGS">(mod, model) ||
                (of<"VOTES">(mod, model) &&
                 (!py::hasattr(model, "voting") || gk::equals(model.attr("voting"), "soft")));
       },
       nullptr, Stage::AFTER,
       [](const Conversion& c) {
         after_its_models(c.model, c.scope, [m = held(c.mod), v = held(c.model), s = held(c.scope),
                                             o = held(c.operator_), n = held(c.container)]() {
           average_as_python(m, v, s, o, n);
         });
       }},
  };
  return table;
}

// Whether skl2onnx's graph for `model` needs convert_mended's mends.
inline bool needs_mending(py::handle mod, py::handle model) {
  return std::any_of(mends().begin(), mends().end(),
                     [&](const Mend& mend) { return mend.mends(mod, model); });
}

// skl2onnx's converter for `model`, mended to compute what Python computes
// (mends(): the graph's own arithmetic where skl2onnx's differs, labels as
// scikit-learn gives them, the widths and averages of the models of models).
inline void convert_mended(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                           py::handle container) {
  const bool of_one_vs_one = py::isinstance(model, mod.attr("OneVsOneClassifier"));
  const bool one_vs_one =
      of_one_vs_one &&
      tabrix::imported("skl2onnx").attr("get_model_alias")(py::type::of(model)).equal(operator_.attr("type"));
  Conversion conversion{mod,
                        model,
                        scope,
                        operator_,
                        container,
                        // skl2onnx's choice: a model's own hook (a classifier pipeline's) before its registry
                        py::hasattr(model, "onnx_converter") ? model.attr("onnx_converter")()
                                                             : mod.attr("get_converter")(operator_.attr("type")),
                        static_cast<py::ssize_t>(py::len(container.attr("nodes"))),
                        reads_float32(mod, operator_),
                        computes_in_double(mod, model),
                        one_vs_one,
                        of_one_vs_one && !one_vs_one};
  std::vector<const Mend*> applying;
  for (const Mend& mend : mends())
    if (mend.mends(mod, model) && (!mend.takes || mend.takes(conversion))) applying.push_back(&mend);
  auto run = [&](Stage stage) {
    for (const Mend* mend : applying)
      if (mend->stage == stage) mend->write(conversion);
  };
  run(Stage::BEFORE);
  const auto instead = std::find_if(applying.begin(), applying.end(),
                                    [](const Mend* mend) { return mend->stage == Stage::INSTEAD; });
  if (instead != applying.end())
    (*instead)->write(conversion);
  else
    conversion.converter(scope, operator_, container);
  const bool in_double = reads_double(mod, operator_) || (conversion.python_in_double && conversion.float32);
  conversion.element = tabrix::imported("onnx").attr("TensorProto").attr(in_double ? "DOUBLE" : "FLOAT");
  run(Stage::AFTER);
}

}  // namespace tabrix::grove
