// The table of mends of skl2onnx's graphs for the scikit-learn models a tree
// bundle holds, so that each computes what Python computes: which models
// each mends, when it runs and what it writes (mends()). The mends
// themselves sit in mends/, by what they mend: linear models and expits,
// votes and averages, trees and boostings, steps, calibrations and
// stackings, and what they share (common.hpp). The classes they test are
// read from the converter module (bind_model_inputs and bind_mended_models
// bind them).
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
#include "tabrix/onnx_converters/ensembles/libsvm_graph.hpp"
#include "tabrix/onnx_converters/ensembles/mends/common.hpp"
#include "tabrix/onnx_converters/ensembles/mends/kernels.hpp"
#include "tabrix/onnx_converters/ensembles/mends/linear.hpp"
#include "tabrix/onnx_converters/ensembles/mends/trees.hpp"
#include "tabrix/onnx_converters/ensembles/mends/steps.hpp"
#include "tabrix/onnx_converters/ensembles/mends/votes.hpp"
#include "tabrix/onnx_converters/ensembles/mends/stackings.hpp"
#include "tabrix/onnx_converters/ensembles/model_table.hpp"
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
// NETWORKS), the Gaussian process regressor, the logistic regression, the
// RANSAC regressor, the Binarizer, the KBinsDiscretizer, the Normalizer, the
// PolynomialFeatures, the PowerTransformer, the QuantileTransformer, as
// SCALERS the scalers whose float32 graph scaling_steps describes, as
// SELECTORS the selectors whose columns select_columns gathers, and as
// LIBSVM_MODELS the SVMs that libsvm_graph.hpp writes.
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
  gk::bind(m, "sklearn.gaussian_process", {"GaussianProcessRegressor"});
  m.attr("LINEAR_CLASSIFIERS") = py::make_tuple(
      m.attr("LogisticRegression"), m.attr("LogisticRegressionCV"), m.attr("RidgeClassifier"),
      m.attr("RidgeClassifierCV"), m.attr("SGDClassifier"), m.attr("Perceptron"),
      m.attr("PassiveAggressiveClassifier"), m.attr("LinearSVC"), m.attr("LinearDiscriminantAnalysis"));
  gk::bind(m, "sklearn.preprocessing",
           {"Binarizer", "KBinsDiscretizer", "MaxAbsScaler", "MinMaxScaler", "Normalizer", "PolynomialFeatures",
            "PowerTransformer", "QuantileTransformer", "RobustScaler", "StandardScaler"});
  m.attr("SCALERS") = py::make_tuple(m.attr("MaxAbsScaler"), m.attr("MinMaxScaler"), m.attr("RobustScaler"),
                                     m.attr("StandardScaler"));
  gk::bind(m, "sklearn.feature_selection", {"SelectKBest", "VarianceThreshold"});
  m.attr("SELECTORS") = py::make_tuple(m.attr("SelectKBest"), m.attr("VarianceThreshold"));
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

// Where a linear classifier of two classes with float32 coefficients
// (decides_two_classes_in_float32) is decided as Python decides it: on
// float32 input, where its graph gives its decisions (one with
// probabilities, where it is asked for its raw scores: an SGDClassifier
// pair's decision of -4.152264284961766, rounded to float32, turned a
// calibrated one-vs-one's tie of two classes 2e-14 apart).
inline bool decides_as_python_there(const Conversion& c) {
  return c.float32 && (!py::hasattr(c.model, "predict_proba") || gives_raw_scores(c.container, c.operator_));
}

// Every mend, in the order they run: a model needs mending where one of them
// mends it, and is then converted by convert_mended.
inline const std::vector<Mend>& mends() {
  static const std::vector<Mend> table = {
      {of<"LINEAR_CLASSIFIERS">, nullptr, Stage::BEFORE,
       [](const Conversion& c) { ask_double_scores(c.mod, c.model, c.operator_, c.container); }},
      {[](py::handle, py::handle model) { return gk::is_pipeline(model); }, nullptr, Stage::BEFORE,
       [](const Conversion& c) { last_step_scores_raw(c.scope, c.operator_, c.container); }},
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
      {of<"PowerTransformer">, [](const Conversion& c) { return !c.float32; }, Stage::INSTEAD,
       [](const Conversion& c) { powers_as_python(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {[](py::handle, py::handle model) { return float32_products_double_intercepts(model); },
       [](const Conversion& c) { return c.float32; }, Stage::INSTEAD,
       [](const Conversion& c) { intercepts_added_in_double(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {decides_two_classes_in_float32, decides_as_python_there, Stage::INSTEAD,
       [](const Conversion& c) { decide_in_double_as_python(c.mod, c.converter, c.scope, c.operator_, c.container); }},
      {softmax_of_double_decisions, [](const Conversion& c) { return c.float32; }, Stage::INSTEAD,
       [](const Conversion& c) { decide_in_double_as_python(c.mod, c.converter, c.scope, c.operator_, c.container); }},
      {expits_decisions, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { expit_as_python(c.mod, c.converter, c.scope, c.operator_, c.container); }},
      {of<"SCALERS">, [](const Conversion& c) { return c.float32; }, Stage::INSTEAD,
       [](const Conversion& c) { scale_as_numpy(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {of<"Binarizer">, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { binarize_as_python(c.mod, c.model, c.scope, c.operator_, c.container); }},
      {of<"KBinsDiscretizer">, nullptr, Stage::INSTEAD,
       [](const Conversion& c) { bins_as_python(c.mod, c.model, c.scope, c.operator_, c.container); }},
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
       [](const Conversion& c) { return !decides_as_python_there(c); }, Stage::AFTER,
       [](const Conversion& c) { label_by_decision_sign(c.model, c.scope, c.container, c.first); }},
      {of<"NETWORKS">, nullptr, Stage::AFTER,
       [](const Conversion& c) { sigmoids_as_expit(c.scope, c.container, c.first, c.element); }},
      {of<"PowerTransformer">, [](const Conversion& c) { return c.float32; }, Stage::AFTER,
       [](const Conversion& c) { branches_as_where(c.scope, c.container, c.first, c.element); }},
      {of<"MLPClassifier">, [](const Conversion& c) { return checks::one_class(c.model); }, Stage::AFTER,
       [](const Conversion& c) { lone_class_as_python(c.scope, c.container, c.first, c.element); }},
      {[](py::handle mod, py::handle model) {
         return of<"GaussianProcessRegressor">(mod, model) && checks::kernel_holds(model, "PairwiseKernel");
       },
       nullptr, Stage::AFTER,
       [](const Conversion& c) { cosines_as_python(c.model, c.scope, c.container, c.first, c.element); }},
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
       [](const Conversion& c) { ovo_labels_of_classes(c.mod, c.model, c.scope, c.operator_, c.container, c.first); }},
      // after the mends that find its decision's MatMul
      {of<"LINEAR_CLASSIFIERS">, nullptr, Stage::AFTER,
       [](const Conversion& c) { products_rounded_apart(c.model, c.scope, c.container, c.first); }},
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
                (final_computes_in_double(c.mod, c.model) || checks::final_reads_double(c.model));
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
