// Mends of trees and boostings: missing values routed, leaves summed in
// double, splits as trained, SAMME's votes, as scikit-learn computes them.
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

// The sub-ensembles of the bundle's own rounds on float input, whose margin
// the graph writes in float with float initializers only, with their trees
// as skl2onnx writes them: sum_forest_leaves leaves them be. They are known
// by their fitted trees, which the copies handed to skl2onnx share.
inline py::int_ fitted_trees_key(py::handle model) {
  return shared_key(py::hasattr(model, "tree_") ? model.attr("tree_") : model.attr("estimators_"));
}
inline py::set bundle_rounds(py::handle container) { return gk::kept_set(container, "tabrix_bundle_rounds"); }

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

}  // namespace tabrix::grove
