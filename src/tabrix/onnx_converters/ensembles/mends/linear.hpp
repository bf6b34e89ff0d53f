// Mends of linear models and their expits, the discriminant analyses, naive
// Bayes and networks: decisions and probabilities in the type scikit-learn
// computes them, labels of ties as it gives them.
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
#include "tabrix/onnx_converters/ensembles/mends/common.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;

// Whether `model` is a logistic regression of the one-vs-rest scheme (two
// classes left to themselves included), whose probabilities expit_as_python
// computes.
inline bool expits_decisions(py::handle mod, py::handle model) {
  return py::isinstance(model, mod.attr("LOGISTIC_REGRESSIONS")) && !checks::multinomial(model);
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
// double, its coefficients are, or it decides two classes as Python does:
// decides_two_classes_in_float32).
inline void ask_double_scores(py::handle mod, py::handle model, py::handle operator_, py::handle container) {
  if (!py::isinstance(model, mod.attr("LINEAR_CLASSIFIERS")) || py::hasattr(model, "predict_proba") ||
      (reads_float32(mod, operator_) && !computes_in_double(mod, model) && !checks::two_classes(model)))
    return;
  py::object converted = operator_.attr("raw_operator");
  if (tabrix::truthy(container.attr("has_options")(converted, "raw_scores")))
    container.attr("add_options")(tabrix::imported("builtins").attr("id")(converted),
                                  py::dict("raw_scores"_a = py::bool_(true)));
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

// The log of each row's sum of exp(jll) as scipy's logsumexp computes it:
// the largest, and m, how many times it occurs, taken apart from the others,
// log1p(s / m) + log(m) + largest, s the sum of exp(jll - largest) over the
// others. onnxruntime's ReduceLogSumExp shifts by 0 where a row starts at
// -inf (a class of no weight in a bagging's draw), so that where the other
// classes' log-likelihoods all lie below -745 the sum is 0 and the
// probabilities NaN and inf; and log(1 + s) keeps no digit of an s of
// 1.8e-15, which GaussianNB's likeliest class keeps (1 - 1.8e-15 in Python,
// 1 in the graph, where a soft vote's two classes then tied). Each
// ReduceLogSumExp that GaussianNB's graph (in double, convert_in_double) wrote
// among container.nodes[first:] is replaced; the largest is gathered at its
// ArgMax, and the sums are MatMuls with a column of ones, which read no axes
// that later opsets move to an input.
inline void log_sum_exp_as_scipy(py::handle model, py::handle scope, py::handle container, py::ssize_t first) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const py::ssize_t classes = py::len(model.attr("classes_"));
  py::list ones;
  for (py::ssize_t k = 0; k < classes; ++k) ones.append(py::float_(1.0));
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "log_sum_exp");
  };
  auto row_sum = [&](py::handle terms) {
    return node("MatMul", gk::list_of(terms, gk::add_initializer(scope, container, "ones", proto.attr("DOUBLE"),
                                                                 gk::list_of(classes, 1), ones)));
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
    py::object at_largest = node("Equal", gk::list_of(jll, largest));
    py::object count = row_sum(gk::cast(scope, container, at_largest, proto.attr("DOUBLE"), "log_sum_exp"));
    py::object minus_inf = gk::add_initializer(scope, container, "minus_inf", proto.attr("DOUBLE"), py::list(),
                                               gk::list_of(-std::numeric_limits<double>::infinity()));
    py::object others = node("Where", gk::list_of(at_largest, minus_inf, jll));
    py::object rest = row_sum(node("Exp", gk::list_of(node("Sub", gk::list_of(others, largest)))));
    py::object shared = gk::log1p(scope, container, node("Div", gk::list_of(rest, count)), "log_sum_exp");
    container.attr("add_node")("Add",
                               gk::list_of(node("Add", gk::list_of(shared, node("Log", gk::list_of(count)))), largest),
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
// coefficients, in float32 on float32 input: numpy adds the float32 products
// and its intercepts in float32, where these are float32 or a Python float
// (a RidgeClassifier's without an intercept). An SGDClassifier's of two
// classes, and its double zeros without an intercept, are double, and numpy's
// sum of the float32 products and those is double.
inline bool intercepts_in_float32(py::handle model) {
  return gk::equals(
      tabrix::imported("numpy").attr("result_type")(model.attr("coef_"), model.attr("intercept_")).attr("name"),
      "float32");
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

// Whether `model` is a linear classifier of two classes whose coefficients
// are float32 (RidgeClassifier, SGDClassifier, Perceptron,
// PassiveAggressiveClassifier fitted on float32), which Python decides on
// float32 input by float32 products that its BLAS rounds apart and adds
// (products_rounded_apart), then its intercept in its own type: skl2onnx's
// float32 LinearClassifier fused terms t and -t that cancel to their
// rounding, and labelled rows of 0 by the other class (102 of 200).
inline bool decides_two_classes_in_float32(py::handle mod, py::handle model) {
  return py::isinstance(model, mod.attr("LINEAR_CLASSIFIERS")) && checks::two_classes(model) &&
         !computes_in_double(mod, model);
}

// Whether `operator_` is asked for its raw scores, its decisions: a
// one-vs-one's pair, a calibration's fold.
inline bool gives_raw_scores(py::handle container, py::handle operator_) {
  py::dict options = container.attr("get_options")(operator_.attr("raw_operator"), py::dict("raw_scores"_a = false));
  return tabrix::truthy(options["raw_scores"]);
}

// Whether `model` is a multinomial logistic regression whose float32
// coefficients scikit-learn adds to double intercepts (its zeros without an
// intercept): on float32 input it decides, and takes their softmax, in
// double, where skl2onnx's float32 graph rounded a bagging's members'
// probabilities of 1 - 4e-9 to 1 and tied three classes that Python's average
// left 7e-10 apart.
inline bool softmax_of_double_decisions(py::handle mod, py::handle model) {
  return py::isinstance(model, mod.attr("LOGISTIC_REGRESSIONS")) && checks::multinomial(model) &&
         !computes_in_double(mod, model) && !intercepts_in_float32(model);
}

// Such a model's graph (decides_two_classes_in_float32,
// softmax_of_double_decisions) on float32 input: skl2onnx's double graph
// (of its raw scores where it has no probabilities: ask_double_scores, which
// labels by the arg-max of [-d, d]), decided as Python decides it
// (decide_as_python); what averages or stacks it reads the double values.
inline void decide_in_double_as_python(py::handle mod, py::handle converter, py::handle scope,
                                       py::handle operator_, py::handle container) {
  const auto first = static_cast<py::ssize_t>(py::len(container.attr("nodes")));
  for (const auto& [in_double, output] : convert_in_double(mod, converter, scope, operator_, container))
    gk::DoubleProbabilities(container).keep(output.attr("full_name"), in_double);
  decide_as_python(mod, scope, operator_, container, first);
}

// Whether `model` is one of skl2onnx's linear regressors whose float32
// coefficients numpy adds to double intercepts, in double: an SGDRegressor
// and a PassiveAggressiveRegressor fitted on float32 keep them so.
inline bool float32_products_double_intercepts(py::handle model) {
  py::object alias = tabrix::imported("skl2onnx._supported_operators")
                         .attr("sklearn_operator_name_map")
                         .attr("get")(py::type::of(model));
  if (!gk::equals(alias, "SklearnLinearRegressor") || !checks::float32_coefficients(model)) return false;
  py::object added = tabrix::imported("numpy").attr("result_type")(model.attr("coef_"),
                                                                   py::getattr(model, "intercept_", py::float_(0.0)));
  return gk::equals(added.attr("name"), "float64");
}

// scikit-learn predicts such a regressor (float32_products_double_intercepts)
// on float32 input by the float32 dot products of the rows and its
// coefficients, added to its intercepts in double; skl2onnx's graph adds
// them in float32, where intercepts of 3e7 beside products of a few units
// lose them by up to 2, and intercepts beyond float32 are inf. Its graph
// takes the float32 MatMul, cast to double, plus the double intercepts,
// written into the operator's output and kept in double for what averages
// or stacks them (gk::write_exact_into).
inline void intercepts_added_in_double(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                       py::handle container) {
  py::handle np = tabrix::imported("numpy");
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::object coefficients = np.attr("atleast_2d")(model.attr("coef_")).attr("T");  // [features, targets]
  py::object intercepts =
      np.attr("ravel")(np.attr("asarray")(py::getattr(model, "intercept_", py::float_(0.0)), "dtype"_a = "float64"));
  py::list dims(coefficients.attr("shape"));
  py::object weights = gk::add_initializer(scope, container, "coefficients", proto.attr("FLOAT"), dims,
                                           coefficients.attr("ravel")().attr("tolist")());
  py::object rows = gk::join(scope, container, operator_.attr("inputs"), mod.attr("FloatTensorType"));
  py::object product = gk::add_node(scope, container, "MatMul", gk::list_of(rows, weights), "products");
  py::object added = gk::add_initializer(scope, container, "intercepts", proto.attr("DOUBLE"),
                                         gk::list_of(py::len(intercepts)), intercepts.attr("tolist")());
  py::object values = gk::add_node(
      scope, container, "Add",
      gk::list_of(gk::cast(scope, container, product, proto.attr("DOUBLE"), "products"), added), "values");
  gk::write_exact_into(mod, scope, container, values, operator_.attr("outputs")[py::int_(0)]);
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

// scikit-learn labels a linear classifier's decision of 0 by its first class.
// It decides two classes by one dot product a row, numpy's matrix-vector
// product: at an exact tie of two terms that cancel, its BLAS rounds each
// product in a lane of its own (two neighbouring columns' on every kernel
// width) and adds them to 0; onnxruntime's MatMul fuses one product into the
// other's rounding and leaves that rounding (1e-15 beside terms of 30, in
// double and in float32), which gives the label to the other class (a
// one-vs-one's pair's vote, whose stacked decision values then moved a final
// model's probabilities by 0.65; a logistic regression's own label on rows at
// a tie; a float32 RidgeClassifier's 102 of 200). Each MatMul that `model`,
// of two classes, wrote among container.nodes[first:], [N, K] by [K, M], is
// the sum of its rounded products instead (Mul, ReduceSum). More classes
// numpy decides by its matrix product, which fuses them as the MatMul does,
// both where the CPU has fused multiply-adds (bit for bit on such rows, where
// products rounded apart left Python's labels on 106 to 135 of 200, and a
// newton-cg regression's float32 decisions of -300 that tie for every class
// took other labels).
inline void products_rounded_apart(py::handle model, py::handle scope, py::handle container, py::ssize_t first) {
  if (!checks::two_classes(model)) return;
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::object int64 = proto.attr("INT64");
  for (const py::object& matmul : gk::nodes_of_type(container, first, "MatMul")) {
    gk::remove_node(container, matmul);
    py::object rows = gk::add_node(
        scope, container, "Reshape",
        gk::list_of(matmul.attr("input")[py::int_(0)],
                    gk::add_initializer(scope, container, "terms_shape", int64, gk::list_of(3), gk::list_of(0, -1, 1))),
        "terms");
    py::object products =
        gk::add_node(scope, container, "Mul", gk::list_of(rows, matmul.attr("input")[py::int_(1)]), "products");
    container.attr("add_node")(
        "ReduceSum",
        gk::list_of(products, gk::add_initializer(scope, container, "axes", int64, gk::list_of(1), gk::list_of(1))),
        gk::list_of(matmul.attr("output")[py::int_(0)]), "keepdims"_a = 0,
        "name"_a = scope.attr("get_unique_operator_name")("ReduceSum"));
  }
}

}  // namespace tabrix::grove
