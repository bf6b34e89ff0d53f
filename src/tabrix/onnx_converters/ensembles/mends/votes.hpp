// Mends of votes and averages: a hard vote's members and weighted sums, a soft
// vote's and a bagging's average, one-vs-rest and one-vs-one labels, as
// scikit-learn computes them.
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
#include "tabrix/onnx_converters/ensembles/mends/linear.hpp"
#include "tabrix/onnx_converters/ensembles/mends/trees.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;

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

// The ArgMax nodes of a hard vote among container.nodes[first:]: one a
// member, in order, then one of its own.
inline std::vector<py::object> vote_argmaxes(py::handle model, py::handle container, py::ssize_t first) {
  const std::vector<py::object> argmaxes = gk::nodes_of_type(container, first, "ArgMax");
  if (argmaxes.size() != py::len(model.attr("estimators_")) + 1)
    written_otherwise(model, "label ties as Python does");
  return argmaxes;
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

// Whether a hard vote's member is a hard vote (a pipeline's last step too),
// whose label is the arg-max of np.bincount of its members' weighed labels:
// its shares, that count over the sum of its weights, rank the classes in
// reverse where the weights add to less than 0 (weights of -0.5, -0.5 and
// 1e-9: 320 of 1,000 labels of the outer vote off) and are NaN or infinite
// where they add to 0.
inline bool votes_hard_itself(py::handle mod, py::handle member) {
  py::object last = predicting_model(member);
  return py::isinstance(last, mod.attr("VotingClassifier")) && gk::equals(last.attr("voting"), "hard");
}

// skl2onnx's hard vote takes each member's label by an ArgMax over its
// probabilities, which picks the first class of a tie. A member that labels
// a tie otherwise (labels_ties_otherwise), or a hard vote (votes_hard_itself),
// is read by its own label instead, a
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
    if (labels_ties_otherwise(mod, labelled[k]) || votes_hard_itself(mod, labelled[k])) {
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

// np.bincount counts a hard vote's weighed labels up to the largest one voted, and no class past it: where a
// weight is negative, those classes' 0 in the graph's `sum` of the weighed votes would win over the negative
// counts (two members weighed -1: 447 of 1,000 labels off). They take -inf there instead.
inline py::object counted_up_to_largest_label(py::handle scope, py::handle container, py::handle weights,
                                              py::handle classes, py::object sum,
                                              const std::vector<py::object>& argmaxes) {
  py::handle np = tabrix::imported("numpy");
  if (weights.is_none() ||
      !tabrix::truthy(np.attr("any")(np.attr("less")(np.attr("asarray")(weights, "dtype"_a = "float64"), 0.0))))
    return sum;
  py::list labels;
  for (std::size_t k = 0; k + 1 < argmaxes.size(); ++k) labels.append(argmaxes[k].attr("output")[py::int_(0)]);
  py::object largest = gk::add_node(scope, container, "Max", labels, "largest_vote");
  py::object past = gk::add_node(scope, container, "Greater", gk::list_of(classes, largest), "past_largest_vote");
  py::object none = gk::add_initializer(scope, container, "uncounted",
                                        tabrix::imported("onnx").attr("TensorProto").attr("DOUBLE"), py::list(),
                                        gk::list_of(-std::numeric_limits<double>::infinity()));
  return gk::add_node(scope, container, "Where", gk::list_of(past, none, sum), "counted_votes");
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
  auto number = [&](py::object value) {
    return gk::add_initializer(scope, container, "vote_weight", proto.attr("DOUBLE"), py::list(), gk::list_of(value));
  };
  py::object no_vote = weights.is_none() ? py::none() : number(py::float_(0.0));
  py::object sum;
  for (std::size_t k = 0; k + 1 < argmaxes.size(); ++k) {
    py::object voted = gk::add_node(scope, container, "Equal",
                                    gk::list_of(argmaxes[k].attr("output")[py::int_(0)], classes), "voted");
    py::object vote =
        weights.is_none()
            ? gk::cast(scope, container, voted, proto.attr("DOUBLE"), "vote")
            : gk::add_node(scope, container, "Where",
                           gk::list_of(voted, number(py::float_(py::cast<double>(weights[py::int_(k)]))), no_vote),
                           "weighed_vote");
    sum = sum ? gk::add_node(scope, container, "Add", gk::list_of(sum, vote), "votes") : vote;
  }
  argmaxes.back().attr("input")[py::int_(0)] = counted_up_to_largest_label(scope, container, weights, classes, sum,
                                                                          argmaxes);
  py::object shares = operator_.attr("outputs")[py::int_(1)];
  if (std::optional<py::object> written = gk::writer_of(container, first, "Sum", shares.attr("full_name")))
    gk::remove_node(container, *written);
  const double total = weight_total(weights, argmaxes.size() - 1);
  gk::write_exact_into(mod, scope, container, gk::scaled_by(scope, container, "Div", sum, total, "vote_shares"),
                       shares);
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
// model reads the double values. Where every model gives float32
// probabilities (float32_expits) or values (an XGBoost regressor's,
// values_in_float32), a vote without weights and a bagging regressor add and
// divide them in float32: classes a float32 rounding apart tie there, and a
// bagging's values of 3.4e6 lie a float32 ulp (0.25) from their double
// average. A forest's graph keeps its double probabilities
// (sum_forest_leaves), and a pipeline those its last step computed in double
// (pipeline_doubles_kept), which the average reads where the float ones were
// written from them. A bagging's model that saw only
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
  const bool float32_input = reads_float32(mod, operator_);
  auto hands_float32 = [&](py::handle member) {  // Python gives its probabilities or values in float32
    return classifier ? float32_input && float32_expits(mod, member)
                      : checks::values_in_float32(member, float32_input);
  };
  // numpy adds them in float32 where all are (a vote's np.mean of their stack, a bagging regressor's sum() of
  // their arrays), but by weights in double, and a bagging classifier's onto zeros of double
  const bool in_float32 = weights.is_none() && !(bagging && classifier) &&
                          std::all_of(members.begin(), members.end(), hands_float32);
  py::object sum;
  py::size_t k = 0;
  for (py::handle member : members) {
    py::object term = gk::DoubleProbabilities(container).in_double(scope, probabilities[k]);
    if (in_float32) term = gk::cast(scope, container, term, proto.attr("FLOAT"), "average");  // Python's, exactly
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

}  // namespace tabrix::grove
