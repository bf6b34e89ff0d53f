// What a tree bundle hands to skl2onnx: every model class, at every place it
// may hold inside the bundle's model, with the settings and input types at
// which its graph was shown to agree with Python. A model at a place no row
// lists is refused, and so is a listed one that meets one of its row's
// refusals. The walk that checks a fitted model against this table is
// model_walk.hpp; what the graphs need mended is mends.hpp.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;

// The places a model holds. A stacking's member holds the place of the
// method whose output is stacked; a vote's member, that of its voting.
enum Place : unsigned {
  BUNDLE = 1u << 0,
  STEP = 1u << 1,
  VOTED = 1u << 2,
  VOTED_HARD = 1u << 3,
  STACKED_PROBA = 1u << 4,
  STACKED_DECISION = 1u << 5,
  STACKED_PREDICT = 1u << 6,
  FINAL = 1u << 7,
  IN_BAGGING = 1u << 8,
  IN_ONE_VS_REST = 1u << 9,
  IN_ONE_VS_ONE = 1u << 10,
  IN_CALIBRATION = 1u << 11,
};
constexpr unsigned PLACE_COUNT = 12;
constexpr unsigned ANYWHERE = (1u << PLACE_COUNT) - 1;

inline const char* place_text(Place place) {
  switch (place) {
    case BUNDLE: return "the bundle's model";
    case STEP: return "a pipeline's step";
    case VOTED: return "a vote's member";
    case VOTED_HARD: return "a hard vote's member";
    case STACKED_PROBA: return "a stacking's member with stack_method=predict_proba";
    case STACKED_DECISION: return "a stacking's member with stack_method=decision_function";
    case STACKED_PREDICT: return "a stacking's member with stack_method=predict";
    case FINAL: return "a stacking's final model";
    case IN_BAGGING: return "the model inside a bagging";
    case IN_ONE_VS_REST: return "the model inside a one-vs-rest";
    case IN_ONE_VS_ONE: return "the model inside a one-vs-one";
    case IN_CALIBRATION: return "the model inside a calibration";
  }
  throw std::invalid_argument("no such place: " + std::to_string(static_cast<unsigned>(place)));
}

// A test on a fitted model.
using Test = bool (*)(py::handle model);

// What a model reads, as a refusal names it: float32 in the graph, double
// in the graph (a double, integer or bool input), integers (not bools) from
// Python where the graph hands it doubles, or values of an integer or bool
// input, whatever the steps before it made of them (a grid stays a grid), or
// values that the graph computes otherwise than Python by any rounding (a
// stacking's predictions, in float32 or summed in another order, a PCA's or a
// Normalizer's rows), which a split or threshold at a row tells apart, or anything
// but a bool input as the bundle hands it on (its 0s and 1s, whose kernel
// values the graph takes from the C library, libsvm_graph.hpp), or a grid a
// step before it hands on (bins, or a Binarizer's 0s and 1s), which stays a
// grid whatever the steps after it make of it.
enum class Reads {
  ANYTHING,
  FLOAT,
  DOUBLE,
  INTEGERS,
  INTEGER_INPUT,
  COMPUTED_OTHERWISE,
  NOT_BOOL_INPUT_AS_IS,
  GRID
};

// What a model reads where the walk meets it: float32 in the graph or
// double, whether Python hands it integers that float32 may round (0 and 1 it
// holds exactly), whether the graph computed its values otherwise than Python
// by any rounding, whether
// it reads the bundle's bool input as the bundle hands it on, and the
// pipeline's step right before it where that step computed them otherwise.
struct Reading {
  bool float32;
  bool integers;
  bool computed_otherwise = false;
  bool bool_input_as_is = false;
  py::object computed_by = {};
  // whether Python hands it a sparse matrix (a KBinsDiscretizer's one-hot bins), and whether it reads a grid
  bool sparse = false;
  bool grid = false;
  // the pipeline's step right after it, which reads what it hands on
  py::object handed_to = {};
  // the steps of the bundle's own pipeline before it, on double input, where it is that pipeline's last step
  py::object steps_before = {};
};
// the epsilon of the type a model reads
inline double epsilon(const Reading& reading) {
  return reading.float32 ? std::numeric_limits<float>::epsilon() : std::numeric_limits<double>::epsilon();
}

// A test on a fitted model and what it reads there.
using ReadingTest = bool (*)(py::handle model, const Reading& reading);

// Refuses a model of the row, with `reason`, where it reads `on` and `when`
// holds (always where null), and `when_reading` too where the test needs
// what it reads. `setting` names what is refused (null where it is the
// model).
struct Refusal {
  const char* setting;
  Reads on;
  Test when;
  const char* reason;
  ReadingTest when_reading = nullptr;
};

// The classes `models` of the library `library` at the places `places`,
// less what `refusals` refuse.
struct Row {
  const char* library;
  std::vector<const char*> models;
  unsigned places;
  std::vector<Refusal> refusals = {};
};

// The name of the class of `model`, which the table lists, and the library
// that defines it.
inline std::string class_name(py::handle model) { return py::str(py::type::of(model).attr("__name__")); }
inline std::string library_of(py::handle model) {
  const std::string module = py::str(py::type::of(model).attr("__module__"));
  return module.substr(0, module.find('.'));
}

// Whether `row` lists the class of `model`: its very class, of its library.
inline bool lists(const Row& row, py::handle model) {
  if (library_of(model) != row.library) return false;
  const std::string name = class_name(model);
  return std::any_of(row.models.begin(), row.models.end(), [&name](const char* listed) { return name == listed; });
}

// The model that predicts for `model`: the last step of a Pipeline, as deep
// as they nest, or the model itself.
inline py::object predicting_model(py::handle model) {
  if (!graphkit::is_pipeline(model)) return py::reinterpret_borrow<py::object>(model);
  const std::vector<py::object> steps = graphkit::computing_steps(model);
  return steps.empty() ? py::reinterpret_borrow<py::object>(model) : steps.back();
}

// The models shown computing on a KBinsDiscretizer's sparse one-hot bins what they compute on the dense one-hot
// the graph holds, as the step right after it: the trees compare the same 0s and 1s, the SVMs' libsvm takes the
// same whole distances and dot products, the linear models, naive Bayes and networks sum the same coefficients of
// the bins a row falls in, in scikit-learn's sparse order of columns, a rounding of that sum the graph's own order
// is bounded by too. Those not listed may compute otherwise (k-neighbours pick other ones among equally distant
// rows on a sparse matrix) or hand on a sparse matrix again.
inline const std::vector<Row>& sparse_readers() {
  static const std::vector<Row> rows = {
      {"sklearn",
       {"LinearRegression", "Ridge", "RidgeCV", "Lasso", "LassoCV", "ElasticNet", "ElasticNetCV", "HuberRegressor",
        "QuantileRegressor", "SGDRegressor", "PassiveAggressiveRegressor", "LinearSVR", "TweedieRegressor",
        "PoissonRegressor", "GammaRegressor", "LogisticRegression", "LogisticRegressionCV", "SGDClassifier",
        "Perceptron", "RidgeClassifier", "RidgeClassifierCV", "LinearSVC", "MultinomialNB", "ComplementNB",
        "MLPRegressor", "MLPClassifier"},
       STEP},
      {"sklearn",
       {"DecisionTreeRegressor", "ExtraTreeRegressor", "RandomForestRegressor", "ExtraTreesRegressor",
        "GradientBoostingRegressor", "AdaBoostRegressor", "DecisionTreeClassifier", "ExtraTreeClassifier",
        "RandomForestClassifier", "ExtraTreesClassifier", "GradientBoostingClassifier", "AdaBoostClassifier"},
       STEP},
      {"sklearn", {"SVR", "NuSVR", "SVC", "NuSVC"}, STEP},
  };
  return rows;
}
inline bool reads_sparse_as_dense(py::handle model) {
  return std::any_of(sparse_readers().begin(), sparse_readers().end(),
                     [model](const Row& row) { return lists(row, model); });
}

// What the refusals test of a fitted model.
namespace checks {
inline py::ssize_t class_count(py::handle model) { return py::len(model.attr("classes_")); }
inline bool holds(py::handle model, const char* name, const char* text) {
  return graphkit::equals(py::getattr(model, name, py::none()), text);
}
// A model of trees, a boosting of them included.
inline bool is_tree_model(py::handle model) {
  static const std::vector<Row> trees = {
      {"sklearn",
       {"DecisionTreeClassifier", "DecisionTreeRegressor", "ExtraTreeClassifier", "ExtraTreeRegressor",
        "RandomForestClassifier", "RandomForestRegressor", "ExtraTreesClassifier", "ExtraTreesRegressor",
        "GradientBoostingClassifier", "GradientBoostingRegressor", "HistGradientBoostingClassifier",
        "HistGradientBoostingRegressor", "AdaBoostClassifier", "AdaBoostRegressor"},
       ANYWHERE},
      {"lightgbm", {"LGBMClassifier", "LGBMRegressor"}, ANYWHERE},
      {"xgboost", {"XGBRegressor"}, ANYWHERE}};
  return std::any_of(trees.begin(), trees.end(), [model](const Row& row) { return lists(row, model); });
}
inline bool bool_classes(py::handle model) {
  py::object classes = tabrix::imported("numpy").attr("asarray")(model.attr("classes_"));
  return graphkit::equals(classes.attr("dtype").attr("kind"), "b");
}
inline bool two_classes(py::handle model) { return class_count(model) == 2; }
inline bool one_class(py::handle model) { return class_count(model) == 1; }
// a log link's exp of the margin, which overflows or loses digits in float32
inline bool log_link(py::handle model) {
  py::object loss = py::getattr(model, "_base_loss", py::none());
  return !loss.is_none() && graphkit::equals(py::type::of(loss.attr("link")).attr("__name__"), "LogLink");
}
// a column constant in a class at fit, whose variance is 0 before reg_param is added
inline bool zero_variance(py::handle model) {
  for (py::handle scalings : model.attr("scalings_"))
    if (tabrix::truthy(scalings.attr("__le__")(model.attr("reg_param")).attr("any")())) return true;
  return false;
}
// a class's covariance singular to double's precision but not exactly (a column a multiple of another, or
// constant but for rounding): a scaling above 0 and within an epsilon of the class's largest, whose inverse
// square root scales the rounding of what the model reads past its decisions' differences
inline bool nearly_singular_covariance(py::handle model) {
  py::handle np = tabrix::imported("numpy");
  const double eps = py::cast<double>(np.attr("finfo")("float64").attr("eps"));
  for (py::handle scalings : model.attr("scalings_")) {
    const double largest = py::cast<double>(scalings.attr("max")());
    for (py::handle scaling : scalings) {
      const double value = py::cast<double>(scaling);
      if (value > 0 && value <= eps * largest) return true;
    }
  }
  return false;
}
// scikit-learn's one-vs-rest ranks each member's decision function where it has one
inline bool ranks_decisions(py::handle model) {
  return py::hasattr(model.attr("estimators_")[py::int_(0)], "decision_function");
}
inline bool votes_by_probabilities(py::handle model) { return !ranks_decisions(model); }
// Whether the probabilities of `model` are its tree models' (through its
// pipeline, vote or bagging), which the graph sums as Python does; those of
// any other model skl2onnx's graph computes in float32 on float32 input.
inline bool of_tree_models_only(py::handle model) {
  if (library_of(model) == "sklearn") {
    const std::string name = class_name(model);
    if (name == "Pipeline") {
      const std::vector<py::object> steps = graphkit::computing_steps(model);
      return !steps.empty() && of_tree_models_only(steps.back());
    }
    if (name == "VotingClassifier" || name == "BaggingClassifier") {
      for (py::handle member : model.attr("estimators_"))
        if (!graphkit::stands_for_none(member) && !of_tree_models_only(member)) return false;
      return true;
    }
  }
  return is_tree_model(model);
}
inline bool normalises_other_than_trees(py::handle model) {
  for (py::handle member : model.attr("estimators_"))
    if (!of_tree_models_only(member)) return true;
  return false;
}
inline bool votes_hard(py::handle model) { return holds(model, "voting", "hard"); }
// np.average divides a soft vote's (a vote regressor's) weighed sum by the sum of its kept models' weights, and
// raises where that is 0
inline bool averages_by_zero_weight(py::handle model) {
  if (py::getattr(model, "weights", py::none()).is_none() || votes_hard(model)) return false;
  py::object kept = tabrix::imported("numpy").attr("asarray")(model.attr("_weights_not_none"), "float64");
  return py::cast<double>(kept.attr("sum")()) == 0.0;
}
inline bool bags_pipelines(py::handle model) {
  for (py::handle member : model.attr("estimators_"))
    if (class_name(member) == "Pipeline") return true;
  return false;
}
// a bagging of SVMs whose decision function gives more pairs' decisions than the bagging has classes
inline bool bags_pair_decisions(py::handle model) {
  for (py::handle member : model.attr("estimators_")) {
    const py::ssize_t seen = class_count(member);
    if ((class_name(member) == "SVC" || class_name(member) == "NuSVC") &&
        holds(member, "decision_function_shape", "ovo") && seen * (seen - 1) / 2 > class_count(model))
      return true;
  }
  return false;
}
inline bool in_parallel(py::handle model) {
  py::object jobs = model.attr("n_jobs");
  return !jobs.is_none() && tabrix::as_int64(jobs) != 1;
}
inline bool weighted_by_distance(py::handle model) { return holds(model, "weights", "distance"); }
inline bool not_euclidean(py::handle model) { return !holds(model, "effective_metric_", "euclidean"); }
// training rows that repeat, which lie at an equal distance from any row
inline bool repeated_training_rows(py::handle model) {
  py::object rows = model.attr("_fit_X");
  py::object unique = tabrix::imported("numpy").attr("unique")(rows, py::arg("axis") = 0);
  return py::len(unique) < py::len(rows);
}
// Whether two training rows lie closer than 100 roundings of their size: a row 100 times as far out has squared
// distances to both that round alike (a column of 1e-12 beside a constant one of 1e15)
inline bool training_rows_a_rounding_apart(py::handle model) {
  py::handle np = tabrix::imported("numpy");
  py::object rows = np.attr("asarray")(model.attr("_fit_X"), py::arg("dtype") = "float64");
  if (py::len(rows) < 2) return false;
  py::object all = py::slice(py::none(), py::none(), py::none());
  py::object distances = model.attr("kneighbors")(rows, py::arg("n_neighbors") = 2)[py::int_(0)];
  py::object nearest = distances[py::make_tuple(all, 1)];
  py::object rounding = np.attr("multiply")(np.attr("linalg").attr("norm")(rows, py::arg("axis") = 1),
                                            100 * std::numeric_limits<double>::epsilon());
  return tabrix::truthy(np.attr("any")(np.attr("less_equal")(nearest, rounding)));
}
// `rows` as `step` makes of them in Python by `method` (transform or inverse_transform), dense, none where it
// cannot (a value it refuses, or no such method)
inline py::object by_step(py::handle step, const char* method, py::handle rows) {
  if (!py::hasattr(step, method)) return py::none();
  py::handle warnings = tabrix::imported("warnings");
  graphkit::Entered quiet_warnings(warnings.attr("catch_warnings")());
  warnings.attr("simplefilter")("ignore");
  graphkit::QuietNumpy quiet_numpy;
  try {
    return tabrix::imported("numpy").attr("asarray")(graphkit::dense(step.attr(method)(rows)),
                                                     py::arg("dtype") = "float64");
  } catch (const py::error_already_set&) {
    return py::none();
  }
}
// Whether the steps before it send rows of double input so far out that every training row lies at one rounded
// distance from one of them: a row of its smallest positive value (box-cox's negative powers of 1e-300 gave -1e19,
// where the graph picked other neighbours on 288 of 1,000 such rows), and each column alone 100 times its training
// range from its mean, on either side, where the earliest step the training rows read back to reads them (powers
// above 1 sent breast cancer's rows 100 times out to 1e12 to 1e16: 106 of 2,000 rows off, 39 labels). Values a step
// sends to no finite number lie beyond values it sends that far; a row a step refuses (box-cox's negative values)
// drops out.
inline bool training_rows_at_one_distance_from_far_rows(py::handle model, const Reading& reading) {
  if (!reading.steps_before || py::len(model.attr("_fit_X")) < 2) return false;
  py::handle np = tabrix::imported("numpy");
  const auto steps = py::cast<std::vector<py::object>>(reading.steps_before);
  std::size_t start = steps.size();
  py::object training = np.attr("asarray")(model.attr("_fit_X"), py::arg("dtype") = "float64");
  while (start > 0) {
    py::object back = by_step(steps[start - 1], "inverse_transform", training);
    if (back.is_none()) break;
    training = back;
    --start;
  }
  // (row, the step it is handed to first)
  std::vector<std::pair<py::object, std::size_t>> rows;
  py::object width = py::getattr(steps[0], "n_features_in_", py::none());
  if (!width.is_none())
    rows.emplace_back(np.attr("full")(py::make_tuple(1, width), np.attr("finfo")("float64").attr("tiny")), 0);
  py::object mean = training.attr("mean")(py::arg("axis") = 0);
  const auto means = py::cast<std::vector<double>>(mean.attr("tolist")());
  const auto ranges = py::cast<std::vector<double>>(np.attr("ptp")(training, py::arg("axis") = 0).attr("tolist")());
  for (std::size_t column = 0; column < means.size(); ++column)
    for (double side : {-100.0, 100.0}) {
      py::object row = np.attr("array")(mean, py::arg("ndmin") = 2);
      row[py::make_tuple(0, column)] = means[column] + side * ranges[column];
      rows.emplace_back(row, start);
    }
  py::list far;
  for (auto [row, first] : rows) {
    for (std::size_t k = first; k < steps.size() && !row.is_none(); ++k) row = by_step(steps[k], "transform", row);
    if (!row.is_none()) far.append(row);
  }
  if (far.empty()) return false;
  py::object handed = np.attr("vstack")(far);
  if (!tabrix::truthy(np.attr("isfinite")(handed).attr("all")())) return true;
  py::object distances =
      model.attr("kneighbors")(handed, py::arg("n_neighbors") = model.attr("n_samples_fit_"))[py::int_(0)];
  // an infinite distance, whose square overflowed, is one rounded distance too
  py::object all = py::slice(py::none(), py::none(), py::none());
  py::object first = distances[py::make_tuple(all, py::slice(0, 1, 1))];
  return tabrix::truthy(np.attr("all")(np.attr("equal")(distances, first), py::arg("axis") = 1).attr("any")());
}
inline bool categorical(py::handle model) {
  py::object flags = py::getattr(model, "is_categorical_", py::none());
  return !flags.is_none() && tabrix::truthy(flags.attr("any")());
}
// libsvm drops the training rows that weigh nothing (those a bagging did not draw), and a class with them
inline bool class_weighing_nothing(py::handle model) {
  return py::len(model.attr("_n_support")) != py::len(model.attr("classes_"));
}
// Whether a pair's intercept is 0 but for the fit's rounding: its decision is then a sum of kernel terms
// alone, whose pair's dual coefficients sum to 0.
inline bool pair_intercept_at_zero(py::handle model) {
  py::handle np = tabrix::imported("numpy");
  py::object coefficients = graphkit::dense(model.attr("dual_coef_"));
  const double rounding = static_cast<double>(py::len(graphkit::dense(model.attr("support_vectors_"))) + 16) *
                          std::numeric_limits<double>::epsilon() *
                          py::float_(np.attr("abs")(coefficients).attr("sum")()).cast<double>();
  return tabrix::truthy(np.attr("any")(np.attr("less_equal")(np.attr("abs")(model.attr("intercept_")), rounding)));
}
// support vectors at one point make each pair's decision its intercept and a sum of kernel terms that cancel
// exactly: where an intercept is 0 but for the fit's rounding, that sum's rounding labels the rows. Vectors
// apart by less than the rounding of their own size (a column of 1e-12 beside a constant one of 7250) have the
// same dot products and distances to a row, as one point has.
inline bool ties_at_one_point(py::handle model) {
  py::handle np = tabrix::imported("numpy");
  py::object vectors =
      np.attr("asarray")(graphkit::dense(model.attr("support_vectors_")), py::arg("dtype") = "float64");
  if (py::len(vectors) == 0) return false;
  const double width = py::cast<double>(vectors.attr("shape")[py::int_(1)]);
  const double size = py::cast<double>(np.attr("abs")(vectors).attr("max")());
  const double spread = py::cast<double>(np.attr("ptp")(vectors, py::arg("axis") = 0).attr("max")());
  return spread <= (width + 16) * std::numeric_limits<double>::epsilon() * size && pair_intercept_at_zero(model);
}
// a sigmoid kernel's terms saturate to 1 or -1 away from the vectors, where a pair's dual coefficients cancel
// them: with an intercept of 0 the pair decides by the rounding of tanh just short of 1 (fold decisions of 0 and
// -2.8e-16 on a row), which the graph's Tanh takes otherwise than the C library's (a calibration's probability
// 0.03 off)
inline bool saturating_pair_at_zero(py::handle model) {
  return holds(model, "kernel", "sigmoid") && py::len(graphkit::dense(model.attr("support_vectors_"))) > 0 &&
         pair_intercept_at_zero(model);
}
inline bool ties_broken_on_many_classes(py::handle model) {
  return tabrix::truthy(model.attr("break_ties")) && class_count(model) > 2;
}
inline bool clipped_on_many_classes(py::handle model) {
  return holds(model, "loss", "modified_huber") && class_count(model) > 2;
}
inline bool logistic_on_many_classes(py::handle model) {
  return holds(model, "loss", "log_loss") && class_count(model) > 2;
}
// two classes whose coefficients and intercepts a fit left apart by its roundings alone (the same rows for both,
// weighed alike): their decisions and probabilities tie on every row but for roundings, which numpy's exp and
// onnxruntime's take each their own way (classes equal to the last bit tie exactly on both sides)
inline bool classes_a_rounding_apart(py::handle model) {
  py::handle np = tabrix::imported("numpy");
  py::object coefficients = model.attr("coef_");
  // intercept_ is the scalar 0.0 without fit_intercept
  py::object intercepts = np.attr("broadcast_to")(model.attr("intercept_"), py::len(coefficients));
  const auto weights = py::cast<std::vector<std::vector<double>>>(
      np.attr("column_stack")(py::make_tuple(coefficients, intercepts)).attr("tolist")());
  if (weights.size() < 2) return false;
  double largest = 0.0;
  for (const auto& row : weights)
    for (double w : row) largest = std::max(largest, std::abs(w));
  // the row holds the features and the intercept
  const double rounding =
      static_cast<double>(weights[0].size() + 63) * std::numeric_limits<double>::epsilon() * largest;
  for (std::size_t i = 0; i < weights.size(); ++i)
    for (std::size_t j = i + 1; j < weights.size(); ++j) {
      double apart = 0.0;
      for (std::size_t k = 0; k < weights[i].size(); ++k)
        apart = std::max(apart, std::abs(weights[i][k] - weights[j][k]));
      if (apart > 0.0 && apart <= rounding) return true;
    }
  return false;
}
// Whether a logistic regression's predict_proba is the softmax of its decisions, as scikit-learn decides it: the
// one-vs-rest scheme otherwise, by multi_class=ovr or, left to itself, on two classes or by liblinear (newton-cholesky
// fits a softmax on more, which skl2onnx takes for the one-vs-rest scheme)
inline bool multinomial(py::handle model) {
  const bool left_to_itself = holds(model, "multi_class", "auto") || holds(model, "multi_class", "deprecated");
  return !(holds(model, "multi_class", "ovr") || holds(model, "multi_class", "warn") ||
           (left_to_itself && (class_count(model) <= 2 || holds(model, "solver", "liblinear"))));
}
// one logistic regression a class, whose probabilities saturate
inline bool one_vs_rest_scheme_on_many_classes(py::handle model) {
  return !multinomial(model) && class_count(model) > 2;
}
inline bool final_without_probabilities(py::handle model) {
  return !py::hasattr(model.attr("final_estimator_"), "predict_proba");
}
// the models a boosting or a RANSAC holds are their converter's business,
// shown agreeing for tree models and least squares only
inline bool boosts_other_than_trees(py::handle model) {
  for (py::handle member : model.attr("estimators_"))
    if (!is_tree_model(member)) return true;
  return false;
}
inline bool fits_other_than_least_squares(py::handle model) {
  static const Row least_squares{"sklearn", {"LinearRegression"}, ANYWHERE};
  return !lists(least_squares, model.attr("estimator_"));
}
inline bool fills_in_place(py::handle model) { return !tabrix::truthy(model.attr("copy")); }
inline bool isotonic(py::handle model) { return holds(model, "method", "isotonic"); }
// a calibration's fold whose model gives fewer score columns than it has classes (a LinearSVC fitted where a class
// weighs nothing gives one), which Python calibrates in the first classes' places
inline bool folds_scoring_fewer_classes(py::handle model) {
  const py::ssize_t classes = class_count(model);
  for (py::handle fold : model.attr("calibrated_classifiers_"))
    if (static_cast<py::ssize_t>(py::len(fold.attr("calibrators"))) != (classes == 2 ? 1 : classes)) return true;
  return false;
}
// Whether a sigmoid calibration of one-vs-ones carries the float32 rounding of their decisions to 1e-3 of its
// probabilities. Python adds their votes and confidences in double; the graph adds whole votes exactly but rounds
// the confidences, the decision's distance to its nearest whole number, to float32 (within 0.67 of their ulp). A
// fold's expit(-(a d + b)) moves by up to |a| / 4 times that ulp where it turns, at d = -b / a, and the calibration
// averages its folds (a fold whose C is 1e-4 took a slope of -3.3e6: 9 of 600 rows 1.43e-3 off).
inline bool slopes_carry_float32_decisions(py::handle model) {
  static const Row one_vs_one{"sklearn", {"OneVsOneClassifier"}, ANYWHERE};
  double moved = 0.0;
  py::ssize_t folds = 0;
  for (py::handle fold : model.attr("calibrated_classifiers_")) {
    ++folds;
    if (!lists(one_vs_one, predicting_model(fold.attr("estimator")))) continue;
    double largest = 0.0;
    for (py::handle calibrator : fold.attr("calibrators")) {
      if (!py::hasattr(calibrator, "a_")) continue;
      const double a = py::float_(calibrator.attr("a_")).cast<double>();
      if (a == 0.0) continue;
      const double turn = -py::float_(calibrator.attr("b_")).cast<double>() / a;
      const float confidence = static_cast<float>(std::abs(turn - std::round(turn)));
      const double ulp = std::nextafter(confidence, std::numeric_limits<float>::infinity()) - confidence;
      largest = std::max(largest, std::abs(a) / 4.0 * ulp);
    }
    moved += largest;
  }
  return folds > 0 && moved / static_cast<double>(folds) >= 1e-3;
}
// the settings of LightGBM and XGBoost that foreignfit refuses, read as it reads them
inline bool lightgbm_holds(py::handle model, const char* name, const char* value) {
  return graphkit::lightgbm_parameter(model, name) == value;
}
inline bool linear_leaves(py::handle model) { return lightgbm_holds(model, "linear_tree", "1"); }
inline bool random_forest_boosting(py::handle model) { return lightgbm_holds(model, "boosting", "rf"); }
inline bool zero_as_missing(py::handle model) { return lightgbm_holds(model, "zero_as_missing", "1"); }
inline bool one_logistic_a_class(py::handle model) { return lightgbm_holds(model, "objective", "multiclassova"); }
inline bool xgboost_booster(py::handle model, const char* name) {
  py::object config = tabrix::imported("json").attr("loads")(model.attr("get_booster")().attr("save_config")());
  return graphkit::equals(config["learner"]["gradient_booster"]["name"], name);
}
inline bool dart(py::handle model) { return xgboost_booster(model, "dart"); }
inline bool gblinear(py::handle model) { return xgboost_booster(model, "gblinear"); }
// numpy's epsilon of the type of `values`
inline double epsilon_of(py::handle values) {
  return py::cast<double>(tabrix::imported("numpy").attr("finfo")(values.attr("dtype")).attr("eps"));
}
inline bool whitens_no_variance(py::handle model) {
  if (!tabrix::truthy(model.attr("whiten"))) return false;
  py::handle np = tabrix::imported("numpy");
  py::object scale = np.attr("sqrt")(model.attr("explained_variance_"));
  return tabrix::truthy(np.attr("any")(np.attr("less")(scale, epsilon_of(scale))));
}
// The size of the terms a PCA sums for each of its components on a row: each column's second moment about 0 (its
// variance and squared mean), weighed by the component's coefficients. A row's terms are its values times the
// coefficients, less the mean's.
inline std::vector<double> component_term_sizes(py::handle model) {
  py::handle np = tabrix::imported("numpy");
  const auto as_doubles = [np](py::handle values) {
    return np.attr("asarray")(values, "float64").attr("tolist")();
  };
  const auto components = py::cast<std::vector<std::vector<double>>>(as_doubles(model.attr("components_")));
  const auto variances = py::cast<std::vector<double>>(as_doubles(model.attr("explained_variance_")));
  const auto means = py::cast<std::vector<double>>(as_doubles(model.attr("mean_")));
  const double noise = py::cast<double>(model.attr("noise_variance_"));
  // each column's variance: the components' shares of it, and the noise's in the directions left out
  std::vector<double> sizes(means.size());
  for (std::size_t j = 0; j < means.size(); ++j) {
    double kept = 0.0, variance = 0.0;
    for (std::size_t i = 0; i < components.size(); ++i) {
      kept += components[i][j] * components[i][j];
      variance += variances[i] * components[i][j] * components[i][j];
    }
    sizes[j] = std::sqrt(std::max(0.0, variance + noise * (1.0 - kept)) + means[j] * means[j]);
  }
  std::vector<double> terms(components.size(), 0.0);
  for (std::size_t i = 0; i < components.size(); ++i)
    for (std::size_t j = 0; j < means.size(); ++j) terms[i] += std::abs(components[i][j]) * sizes[j];
  return terms;
}
// How far a PCA's rounding moves a component on a row, in the type it computes in: its terms rounded twice each
// (their products and the sum about the mean)
inline double pca_roundings(py::handle model) {
  return 2.0 * static_cast<double>(py::len(model.attr("mean_"))) * epsilon_of(model.attr("explained_variance_"));
}
inline std::vector<double> explained_variances(py::handle model) {
  return py::cast<std::vector<double>>(
      tabrix::imported("numpy").attr("asarray")(model.attr("explained_variance_"), "float64").attr("tolist")());
}
// A component whose variance is no more than the rounding of the terms whose cancellation gives it. The covariance
// solver takes the variance from X.T @ X less the means' products, whose rounding it carries (a column twice left
// 1.5e-16 of the first component's variance), the others the spread from the centred rows. Where a column is a
// rounding of another's multiple, the component's values are the rounding of a row's terms, which the graph rounds
// otherwise than numpy (25 of 1,000 labels of a tree after it off); a column 1e-12 times another's scale is a
// component of its own, whose terms do not cancel.
inline bool component_of_rounding(py::handle model) {
  const std::vector<double> variances = explained_variances(model);
  const std::vector<double> terms = component_term_sizes(model);
  const bool of_covariance = holds(model, "_fit_svd_solver", "covariance_eigh");
  const double roundings = pca_roundings(model);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const double rounding = roundings * terms[i];
    if (of_covariance ? variances[i] <= rounding * terms[i] : std::sqrt(variances[i]) <= rounding) return true;
  }
  return false;
}
// A component whose terms' rounding passes the ceiling's share (1e-3 in float32, 1e-4 in double) of its spread,
// which the steps after it may scale to any size: a whitened component of a column given twice, whose coefficients
// cancel to 4e-14, rounds by 0.18 of its spread on training rows (a logistic regression after it left 3 of 1,100
// labels off away from a tie, and probabilities 0.045 off on rows 100 times as far out).
inline bool component_rounds_past_ceiling(py::handle model) {
  const std::vector<double> variances = explained_variances(model);
  const std::vector<double> terms = component_term_sizes(model);
  const double share = epsilon_of(model.attr("explained_variance_")) > 1e-10 ? 1e-3 : 1e-4;
  for (std::size_t i = 0; i < terms.size(); ++i)
    if (share * std::sqrt(variances[i]) <= pca_roundings(model) * terms[i]) return true;
  return false;
}
inline bool normal_output(py::handle model) { return holds(model, "output_distribution", "normal"); }
inline bool with_function(py::handle model) { return !model.attr("func").is_none(); }
// a Python float, where skl2onnx reshapes an array
inline bool intercept_no_array(py::handle model) {
  return !tabrix::truthy(py::getattr(model, "fit_intercept", py::bool_(true))) &&
         !py::hasattr(py::getattr(model, "intercept_", py::none()), "reshape");
}
// the cross-validated least-angle fits keep float32 coefficients for int32 and bool data, with which numpy
// predicts in float32
inline bool float32_coefficients(py::handle model) {
  return graphkit::equals(tabrix::imported("numpy").attr("asarray")(model.attr("coef_")).attr("dtype").attr("name"),
                          "float32");
}
// Whether a one-vs-one's pairs keep float32 coefficients (a RidgeClassifier's fitted on float32), whose decisions
// they sum in float32: one within that rounding of 0 turns a vote, which the graph's sum turns otherwise
inline bool pairs_decide_in_float32(py::handle model) {
  for (py::handle pair : model.attr("estimators_")) {
    py::object last = predicting_model(pair);
    if (py::hasattr(last, "coef_") && float32_coefficients(last)) return true;
  }
  return false;
}
// Python computes a linear regressor with double coefficients in double on float32 input too (a stacking's
// final model on its members' double values: coefficients of -0.87 and 870 on a column and its thousandth, whose
// float32 terms left 883 of 1,050 values up to 15 off), which takes skl2onnx's double converter
inline bool intercept_no_array_with_double_coefficients(py::handle model) {
  return intercept_no_array(model) && !float32_coefficients(model);
}
// Whether the terms of a Bayesian linear fit (BayesianRidge, ARDRegression, which keep the mean of their
// training rows) cancel there beyond 1e-6 of its value, the ceiling's 1e-4 on rows 100 times as far out: on
// duplicate columns such a fit can take coefficients of +-8e18, and Python's values are then the rounding of
// its own order of the sum (off by up to 16,384 from another order's)
inline bool terms_cancel_at_training_mean(py::handle model) {
  if (!py::hasattr(model, "X_offset_")) return false;
  py::handle np = tabrix::imported("numpy");
  py::object terms = np.attr("multiply")(model.attr("X_offset_"), np.attr("ravel")(model.attr("coef_")));
  const auto sum = [](py::handle values) { return py::float_(values.attr("sum")()).cast<double>(); };
  const double at_mean = std::abs(sum(terms) + py::float_(model.attr("intercept_")).cast<double>());
  return std::numeric_limits<double>::epsilon() * sum(np.attr("abs")(terms)) > 1e-6 * std::max(1.0, at_mean);
}
inline bool init_estimator(py::handle model) {
  py::object init = py::getattr(model, "init", py::none());
  return !init.is_none() && !graphkit::equals(init, "zero");
}
inline bool exponential_loss(py::handle model) { return holds(model, "loss", "exponential"); }
// A one-vs-one's pairs whose decisions pass 1e12 on the rows they were fitted on pass 6e15 on rows 100 times as far
// out, where the confidence s / (3 (|s| + 1)) lies within an ulp of 1/3. What shows it: an SGD fit of a loss of
// bounded gradient takes coefficients as large as its columns (3e6 on columns of 1e6, 3e8 on columns of 1e8:
// decisions of 1e17 there), a squared loss's diverge on any columns (2e12 on columns of 1, 1e15 on columns of 100);
// a ridge fit's intercept is its targets' mean less the terms of its training rows' mean (8e14 on columns of 1e15,
// decisions of 1e17).
inline double largest_magnitude(py::handle values) {
  return py::float_(tabrix::imported("numpy").attr("abs")(values).attr("max")()).cast<double>();
}
inline bool squared_loss(py::handle model) {
  return holds(model, "loss", "squared_hinge") || holds(model, "loss", "squared_error") ||
         holds(model, "loss", "squared_epsilon_insensitive");
}
inline bool coefficients_past_1e6(py::handle model) {
  return !squared_loss(model) && largest_magnitude(model.attr("coef_")) >= 1e6;
}
inline bool squared_loss_past_1e13(py::handle model) {
  return squared_loss(model) && largest_magnitude(model.attr("coef_")) >= 1e13;
}
inline bool intercepts_past_1e12(py::handle model) { return largest_magnitude(model.attr("intercept_")) >= 1e12; }
// A stacking's final SGD fit that diverged: folds that miss a class stack the lowest double as its decisions, on which
// a Perceptron's updates reach the largest double. Its terms overflow on rows past 1e8, and numpy's BLAS and the
// graph's MatMul add the infinities in other orders (every decision -inf in Python, NaN in the graph on 401 of
// 1,030 rows).
inline bool coefficients_past_1e300(py::handle model) { return largest_magnitude(model.attr("coef_")) >= 1e300; }
inline bool without_probability(py::handle model) { return !tabrix::truthy(model.attr("probability")); }
// Whether a bagging hands its model that reads `features` its own input as it is: every column, in order
// (skl2onnx's graph then passes the input itself on).
inline bool hands_its_input(py::handle bagging, py::handle features) {
  const auto width = tabrix::as_int64(bagging.attr("n_features_in_"));
  if (py::len(features) != static_cast<py::size_t>(width)) return false;
  std::int64_t column = 0;
  for (py::handle feature : features)
    if (tabrix::as_int64(feature) != column++) return false;
  return true;
}
// whether a member hands the stacking its decision values
inline bool stacks_decisions(py::handle model) {
  for (py::handle method : model.attr("stack_method_"))
    if (graphkit::equals(method, "decision_function")) return true;
  return false;
}
inline bool stacks_two_class_decision(py::handle model) { return class_count(model) == 2 && stacks_decisions(model); }
// A stacking whose final model (or its pipeline's last step) is a one-vs-one
// reading values of no bound, a member's decision values: its pairs'
// decisions grow with them (a RidgeClassifierCV's of 1e16 beside a column of
// 1e15 gave pair decisions of 3e17), where scikit-learn's confidence
// s / (3 (|s| + 1)) lies within an ulp of 1/3. Tied votes are then labelled
// by the last bits of the pairs' dot products, which numpy's BLAS rounds in
// its CPU kernel's order and onnxruntime's MatMul in another (Python's own
// labels differed from exact arithmetic on 305 of 1,071 rows, the graph's
// from Python's on 55); on float32 input the graph casts them to float32,
// where they overflow. Probabilities in [0, 1] do neither.
inline bool one_vs_one_on_unbounded_values(py::handle model) {
  py::object final_model = predicting_model(model.attr("final_estimator_"));
  return library_of(final_model) == "sklearn" && class_name(final_model) == "OneVsOneClassifier" &&
         stacks_decisions(model);
}
// Whether scikit-learn gives a stacking's member's probabilities or values in float32 on float32 input: a
// logistic regression of the one-vs-rest scheme, or a linear regressor, with float32 coefficients, a pipeline's
// last step too, where numpy adds its float32 products and its intercepts in float32: an SGDRegressor's double
// intercepts make its values double (ten of 6.95e37 averaged to inf in float32), and so do a logistic
// regression's double zeros without an intercept. A linear classifier's decision values (`by_decisions`, its
// stacking's method) likewise: computed in double, a final SGDClassifier broke its float32 ties otherwise.
inline bool float32_values(py::handle member, bool by_decisions = false) {
  static const Row logistic{"sklearn", {"LogisticRegression", "LogisticRegressionCV"}, ANYWHERE};
  py::object last = predicting_model(member);
  py::object coefficients = py::getattr(last, "coef_", py::none());
  if (!py::hasattr(coefficients, "dtype") || !holds(coefficients.attr("dtype"), "name", "float32")) return false;
  py::object added = tabrix::imported("numpy").attr("result_type")(
      coefficients, py::getattr(last, "intercept_", py::float_(0.0)));
  if (!holds(added, "name", "float32")) return false;
  if (by_decisions) return true;
  return lists(logistic, last) ? !multinomial(last) : !py::hasattr(last, "classes_");
}
// Whether scikit-learn gives a regressor's values in float32: an XGBoost model's on any input, a linear regressor's
// with float32 coefficients on float32 input, and a bagging's or an unweighted vote's whose models all give them
// so, which numpy adds and divides in float32.
inline bool values_in_float32(py::handle model, bool float32_input) {
  static const Row boosted{"xgboost", {"XGBRegressor"}, ANYWHERE};
  static const Row averaging{"sklearn", {"BaggingRegressor", "VotingRegressor"}, ANYWHERE};
  py::object last = predicting_model(model);
  if (lists(boosted, last)) return true;
  if (!lists(averaging, last)) return float32_input && float32_values(last);
  if (!py::getattr(last, "weights", py::none()).is_none()) return false;
  py::list members(last.attr("estimators_"));
  return std::all_of(members.begin(), members.end(),
                     [float32_input](py::handle member) { return values_in_float32(member, float32_input); });
}
// Whether a stacking's final model is a pipeline, or a one-vs-one (of pipelines), whose steps compute in double what
// Python hands it in double, a member's probabilities or values: the graph hands them so on float32 input too
// (mends/stackings.hpp's stack_in_double, which says what float32 steps lost). A model alone takes its own mend
// where it computes in double (mends/common.hpp's computes_in_double).
inline bool final_reads_double(py::handle stacking) {
  static const Row one_vs_one{"sklearn", {"OneVsOneClassifier"}, ANYWHERE};
  py::object final_model = stacking.attr("final_estimator_");
  if (!graphkit::is_pipeline(final_model) && !lists(one_vs_one, final_model)) return false;
  py::list members(stacking.attr("estimators_")), methods(stacking.attr("stack_method_"));
  for (py::size_t k = 0; k < members.size(); ++k)
    if (!graphkit::stands_for_none(members[k]) &&
        !float32_values(members[k], graphkit::equals(methods[k], "decision_function")))
      return true;
  return false;
}
// Whether the graph stacks what Python stacks, to the last bit: every member a tree classifier whose leaves it sums
// in double tree by tree, as Python does (mends/trees.hpp's sum_forest_leaves; a double regressor's sums are
// onnxruntime's).
inline bool stacks_exact_predictions(py::handle stacking) {
  static const Row summed{"sklearn",
                          {"DecisionTreeClassifier", "ExtraTreeClassifier", "RandomForestClassifier",
                           "ExtraTreesClassifier"},
                          ANYWHERE};
  for (py::handle member : stacking.attr("estimators_"))
    if (!graphkit::stands_for_none(member) && !lists(summed, member)) return false;
  return true;
}
// a KBinsDiscretizer's one-hot bins as a sparse matrix
inline bool sparse_bins(py::handle model) {
  return library_of(model) == "sklearn" && class_name(model) == "KBinsDiscretizer" && holds(model, "encode", "onehot");
}
// a step whose output is a grid: bins, or a Binarizer's 0s and 1s
inline bool hands_grid(py::handle step) {
  const std::string name = class_name(step);
  return library_of(step) == "sklearn" && (name == "KBinsDiscretizer" || name == "Binarizer");
}
// a KBinsDiscretizer whose dtype is set to `name`, which it casts what it reads to and hands on
inline bool bins_in(py::handle model, const char* name) {
  py::object dtype = model.attr("dtype");
  return !dtype.is_none() && graphkit::equals(tabrix::imported("numpy").attr("dtype")(dtype).attr("name"), name);
}
// sparse one-hot bins handed to a step not shown computing on them what it computes on the dense ones
inline bool hands_sparse_to_unshown(py::handle model, const Reading& reading) {
  return sparse_bins(model) && (!reading.handed_to || !reads_sparse_as_dense(reading.handed_to));
}
// sparse one-hot bins handed to k-neighbours, a grid of equal distances, among which scikit-learn picks by the
// order of its search (a regressor's values 34 apart on one row of the same bins, sparse and dense)
inline bool hands_sparse_to_neighbours(py::handle model, const Reading& reading) {
  if (!sparse_bins(model) || !reading.handed_to) return false;
  static const Row neighbours{"sklearn", {"KNeighborsClassifier", "KNeighborsRegressor"}, STEP};
  return lists(neighbours, reading.handed_to);
}
inline bool bins_in_float32(py::handle model) { return bins_in(model, "float32"); }
inline bool bins_in_double(py::handle model) { return bins_in(model, "float64"); }
// How far the graph's rounding may move each column a QuantileTransformer reads from Python's: a PCA's right
// before it rounds its terms (whitened as it whitens them), other steps at least their largest value, in the type
// it reads.
inline std::vector<double> rounding_of_columns(const std::vector<std::vector<double>>& rows,
                                               const Reading& reading) {
  const py::object& pca = reading.computed_by;
  if (pca && library_of(pca) == "sklearn" && class_name(pca) == "PCA") {
    std::vector<double> rounding = component_term_sizes(pca);
    const auto variances = py::cast<std::vector<double>>(pca.attr("explained_variance_").attr("tolist")());
    const bool whitened = tabrix::truthy(pca.attr("whiten"));
    const double roundings = pca_roundings(pca);
    for (std::size_t i = 0; i < rounding.size(); ++i)
      rounding[i] *= roundings / (whitened ? std::sqrt(variances[i]) : 1.0);
    return rounding;
  }
  const double eps = epsilon(reading);
  std::vector<double> rounding(rows.front().size(), 0.0);
  for (const std::vector<double>& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) rounding[c] = std::max(rounding[c], 4.0 * eps * std::abs(row[c]));
  return rounding;
}
// A QuantileTransformer's quantiles that repeat, or lie so near in a column that np.interp maps the graph's
// rounding of a value between them, magnified by their step of 1 / (n_quantiles - 1) over their distance, past
// the ceiling of what reads float32 (1e-3) or double (1e-4): a PCA's float32 components on rows that share a
// column and its copy times 1,000 lie 6 ulps of their terms apart, and its 10 quantiles left 611 of 1,000
// probabilities off by up to 0.015.
inline bool flat_quantiles(py::handle model, const Reading& reading) {
  const auto quantiles = py::cast<std::vector<std::vector<double>>>(model.attr("quantiles_").attr("tolist")());
  if (quantiles.size() < 2) return false;
  const std::vector<double> rounding = rounding_of_columns(quantiles, reading);
  const double magnified = 1.0 / static_cast<double>(quantiles.size() - 1) / (reading.float32 ? 1e-3 : 1e-4);
  for (std::size_t q = 1; q < quantiles.size(); ++q)
    for (std::size_t c = 0; c < rounding.size(); ++c)
      if (quantiles[q][c] - quantiles[q - 1][c] <= rounding[c] * magnified) return true;
  return false;
}
// The kernels a Gaussian process's kernel sums and multiplies, as deep as they nest.
inline std::vector<py::object> kernel_parts(py::handle kernel) {
  const std::string name = class_name(kernel);
  if (library_of(kernel) != "sklearn" || (name != "Sum" && name != "Product"))
    return {py::reinterpret_borrow<py::object>(kernel)};
  std::vector<py::object> parts = kernel_parts(kernel.attr("k1"));
  for (py::object& part : kernel_parts(kernel.attr("k2"))) parts.push_back(std::move(part));
  return parts;
}
inline bool kernel_holds(py::handle model, const char* part_name) {
  const std::vector<py::object> parts = kernel_parts(model.attr("kernel_"));
  return std::any_of(parts.begin(), parts.end(),
                     [part_name](const py::object& part) { return class_name(part) == part_name; });
}
// Whether a Gaussian process's kernel holds a part skl2onnx's converter writes no graph for: it raises on a power
// of a kernel, on a pairwise kernel of any metric but the cosine, on a Matern kernel of any nu but 0.5, 1.5 and inf
// (its graph of nu=2.5 writes a constant of no number type) and on a kernel of its own.
inline bool unwritten_kernel_part(py::handle kernel) {
  const std::string name = class_name(kernel);
  if (library_of(kernel) != "sklearn") return true;
  if (name == "Matern") {
    const double nu = py::cast<double>(kernel.attr("nu"));
    return nu != 0.5 && nu != 1.5 && !std::isinf(nu);
  }
  if (name == "PairwiseKernel") return !graphkit::equals(kernel.attr("metric"), "cosine");
  static const std::set<std::string> written{"ConstantKernel", "WhiteKernel", "RBF", "RationalQuadratic",
                                             "ExpSineSquared", "DotProduct"};
  return !written.contains(name);
}
inline bool unwritten_kernel(py::handle model) {
  const std::vector<py::object> parts = kernel_parts(model.attr("kernel_"));
  return std::any_of(parts.begin(), parts.end(), [](const py::object& part) { return unwritten_kernel_part(part); });
}
// Whether numpy takes a Gaussian process's dot product of a row and a training row in a type the rows' products
// can pass: scikit-learn keeps integer and bool rows as they come, and np.inner sums their products in that type,
// which wraps past its range (in int32, a row of 1,890,000 by itself is -1,312,790,272), and of bools takes their
// logical or, where the graph sums them in double. A row of the type's largest magnitude passes its range wherever
// a training row's |values| sum to more than 1 (of bools, two of them true).
inline bool integer_dot_product(py::handle model) {
  py::handle np = tabrix::imported("numpy");
  py::object train = model.attr("X_train_");
  const std::string kind = py::str(train.attr("dtype").attr("kind"));
  if ((kind != "b" && kind != "i" && kind != "u") || !kernel_holds(model, "DotProduct")) return false;
  py::object range = kind == "b" ? py::object() : np.attr("iinfo")(train.attr("dtype"));
  const double largest = range ? py::cast<double>(range.attr("max")) : 1.0;
  const double magnitude = range ? std::max(largest, -py::cast<double>(range.attr("min"))) : 1.0;
  const double row_sum = largest_magnitude(
      np.attr("abs")(train.attr("astype")("float64")).attr("sum")(py::arg("axis") = 1, py::arg("initial") = 0.0));
  return row_sum * magnitude > largest;
}
// The largest value a Gaussian process's kernel part takes between a row and a training row, and how far both
// sides' roundings of its own arithmetic may move each value, on rows within `reach` of 0 and `span` of each other,
// column by column. A product rounds by each factor's rounding times the other's value; a dot product of n columns
// by 2n + 2 epsilons of its largest value; a cosine by 2n + 8 of 1; a kernel of the distance over its length scale,
// whose slope there is at most 1, by 4 epsilons of the rows' reach over the length scale, at which their
// differences round; a periodic kernel, whose slope in the sine is at most 2 over its length scale, by 4 epsilons
// of the sine's argument, pi times the rows' span over the periodicity (a sine of distances of 1e3 rounds by 1e-13).
struct KernelValues {
  double largest, rounding;
};
inline KernelValues kernel_values(py::handle kernel, const std::vector<double>& reach, const std::vector<double>& span,
                                  double eps) {
  const std::string name = class_name(kernel);
  const auto number = [&kernel](const char* parameter) { return py::cast<double>(kernel.attr(parameter)); };
  const auto size = static_cast<double>(reach.size());
  if (name == "Sum" || name == "Product") {
    const KernelValues k1 = kernel_values(kernel.attr("k1"), reach, span, eps);
    const KernelValues k2 = kernel_values(kernel.attr("k2"), reach, span, eps);
    if (name == "Sum") return {k1.largest + k2.largest, k1.rounding + k2.rounding};
    const double largest = k1.largest * k2.largest;
    return {largest, k1.rounding * k2.largest + k1.largest * k2.rounding + 2.0 * eps * largest};
  }
  if (name == "ConstantKernel") return {std::abs(number("constant_value")), 0.0};
  if (name == "WhiteKernel") return {0.0, 0.0};  // between other rows than its own
  if (name == "DotProduct") {
    double largest = number("sigma_0") * number("sigma_0");
    for (double r : reach) largest += r * r;
    return {largest, (2.0 * size + 2.0) * eps * largest};
  }
  if (name == "PairwiseKernel") return {1.0, (2.0 * size + 8.0) * eps};
  if (name == "ExpSineSquared") {
    double distance = 0.0;
    for (double s : span) distance += s * s;
    const double argument = std::numbers::pi * std::sqrt(distance) / number("periodicity");
    return {1.0, 4.0 * eps * (1.0 + (argument + 1.0) * 2.0 / number("length_scale"))};
  }
  const auto scales = py::cast<std::vector<double>>(
      tabrix::imported("numpy").attr("atleast_1d")(kernel.attr("length_scale")).attr("tolist")());
  double scaled = 0.0;
  for (std::size_t c = 0; c < reach.size(); ++c) scaled += std::pow(reach[c] / scales[scales.size() == 1 ? 0 : c], 2);
  return {1.0, 4.0 * eps * (1.0 + std::sqrt(scaled))};
}
// A Gaussian process's kernel_values on its training rows, in the type it reads.
inline KernelValues training_kernel_values(py::handle model, const std::vector<std::vector<double>>& rows,
                                           const Reading& reading) {
  std::vector<double> reach(rows.front().size(), 0.0), least(reach.size(), std::numeric_limits<double>::infinity()),
      most(reach.size(), -std::numeric_limits<double>::infinity());
  for (const std::vector<double>& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      reach[c] = std::max(reach[c], std::abs(row[c]));
      least[c] = std::min(least[c], row[c]);
      most[c] = std::max(most[c], row[c]);
    }
  std::vector<double> span(reach.size());
  for (std::size_t c = 0; c < span.size(); ++c) span[c] = most[c] - least[c];
  return kernel_values(model.attr("kernel_"), reach, span, epsilon(reading));
}
inline std::vector<std::vector<double>> training_rows(py::handle model) {
  return py::cast<std::vector<std::vector<double>>>(model.attr("X_train_").attr("astype")("float64").attr("tolist")());
}
// Whether moving a Gaussian process's kernel values by `rounding` moves its values past the ceiling of a reading
// in float32 or double (1e-3 or 1e-4 of its targets' magnitude): they sum |alpha| such values times the targets'
// deviation. A fit of rows its kernel barely tells apart takes alphas that cancel, which magnify the rounding.
inline bool moves_values_past_ceiling(py::handle model, const Reading& reading, double rounding) {
  py::handle np = tabrix::imported("numpy");
  const double deviation = largest_magnitude(model.attr("_y_train_std"));
  const double targets = std::max(
      1.0, largest_magnitude(np.attr("add")(np.attr("multiply")(model.attr("y_train_"), model.attr("_y_train_std")),
                                            model.attr("_y_train_mean"))));
  const double alphas = py::float_(np.attr("abs")(model.attr("alpha_")).attr("sum")()).cast<double>();
  return rounding * deviation * alphas >= (reading.float32 ? 1e-3 : 1e-4) * targets;
}
// Whether both sides' roundings of a Gaussian process's own kernel arithmetic (kernel_values, on its training rows)
// move its values past the ceiling, on any input: a periodic kernel on a column of 1e3 takes sines of arguments of
// 1e3, which alphas of 5e11 magnified (236 of 240 values up to 54% off); a dot product of columns of 1e6 sums
// products of 1e12 (61 of 80 values up to 0.4% off); a Matern kernel on binarized rows given many times takes alphas
// of 1e14, and its sum over them rounds by epsilons of each term (1.5e-3 off where the ceiling was 5e-4): a term's
// product and its addition, each an epsilon of the largest value, which a constant kernel's alphas of 3e15 that
// cancel magnified to 1.4 between rows whose exact values are one (0.47 off where the ceiling was 0.38).
inline bool kernel_magnifies_own_rounding(py::handle model, const Reading& reading) {
  const std::vector<std::vector<double>> rows = training_rows(model);
  if (rows.empty()) return false;
  const KernelValues values = training_kernel_values(model, rows, reading);
  return moves_values_past_ceiling(model, reading, values.rounding + 2.0 * epsilon(reading) * values.largest);
}
// Whether the graph's rounding of the values a Gaussian process reads (rounding_of_columns, of its training rows)
// moves its values past the ceiling, with its kernel's own rounding (kernel_values): a kernel's slope is at most its
// largest value over its length scale. An RBF of length 1 on PCA's components of 5e14, which round by 0.06, left
// values 0.76 off where the ceiling was 0.38; a stacking's final process whose alphas of 1.5e12 would move by 1e-9
// in exact arithmetic left values 2e-4 off where the ceiling was 1e-4.
inline bool kernel_magnifies_rounding(py::handle model, const Reading& reading) {
  const std::vector<std::vector<double>> rows = training_rows(model);
  if (rows.empty()) return false;
  const std::vector<double> rounding = rounding_of_columns(rows, reading);
  py::object kernel = model.attr("kernel_");
  double magnified = 0.0;  // the largest rounding over the length scale of its column
  for (auto [name, value] : py::dict(kernel.attr("get_params")())) {
    if (!py::str(name).cast<std::string>().ends_with("length_scale")) continue;
    const auto scales =
        py::cast<std::vector<double>>(tabrix::imported("numpy").attr("atleast_1d")(value).attr("tolist")());
    for (std::size_t c = 0; c < rounding.size(); ++c)
      magnified = std::max(magnified, rounding[c] / scales[scales.size() == 1 ? 0 : c]);
  }
  if (magnified == 0.0) return false;
  const KernelValues values = training_kernel_values(model, rows, reading);
  return moves_values_past_ceiling(
      model, reading, magnified * largest_magnitude(kernel.attr("diag")(model.attr("X_train_"))) + values.rounding);
}
// A PowerTransformer that hands on its powers as they are (standardize=False): it keeps nothing that tells how far
// from 0 they lie against their spread, which the steps after it magnify
inline bool keeps_powers(py::handle model) { return !tabrix::truthy(model.attr("standardize")); }
// Whether the graph's rounding of a PowerTransformer's powers moves the values it hands on past the ceiling of a
// reading in float32 or double (1e-3 or 1e-4) of their spread, at which the steps after it read them. Its powers,
// x^lambda before the -1 and the division by lambda (2 - lambda where Yeo-Johnson reflects a negative column), lie
// up to 5 units of double apart on both sides (numpy's power takes its SIMD kernel where the CPU has AVX512, 1 to
// 5 units from the C library's pow on 5.2% of values), about a column's mean m: in double the graph takes the -1
// and the division as numpy does, each of which then rounds to another neighbour by a unit of its result, 5 units
// of |x^lambda / lambda| = |1 + lambda * m| / |lambda| and 2 of |m| (a column at 1e5 of a spread of 10, whose
// lambda of -1.84 leaves values at 0.54 of a deviation of 6e-14: a unit of them moved Python's probabilities at a
// boundary by up to 8e-3), but Box-Cox's expm1 and log, a few units of m and |log(x^lambda)| of x^lambda / lambda
// for their product; skl2onnx's float32 graph takes the -1 and the division in float32, where Python rounds what it
// took in double to float32, 4 units of |m| + 1 / |lambda| (of |m| + 1 where a log stands for a lambda near 0).
// The spread is the scaler's scale_, or where it takes the column for constant (a variance that is a rounding of the
// mean) and subtracts the mean alone, the deviation itself. A constant column standardises to 0 on both sides.
// Breast cancer's columns lie up to 110 deviations from 0: 1.4e-13 of one in double, 1.1e-4 in float32; a column
// near 1e8 of a spread of 1e-6, which the scaler takes for constant: 0.09 of it in double; one of a spread of 100
// there: 0.68 in float32; a column at 10 of a spread of 0.03, whose powers 0.40 deviate by 7.6e-6 (a lambda of
// -2.47): 0.05 in float32, where a label was off away from a tie.
inline bool powers_rounded_past_ceiling(py::handle model, const Reading& reading) {
  if (keeps_powers(model)) return false;
  py::object scaler = model.attr("_scaler");
  auto column_values = [](py::handle values) {
    return py::cast<std::vector<double>>(tabrix::imported("numpy")
                                             .attr("asarray")(values, py::arg("dtype") = "float64")
                                             .attr("ravel")()
                                             .attr("tolist")());
  };
  const std::vector<double> lambdas = column_values(model.attr("lambdas_"));
  const std::vector<double> means = column_values(scaler.attr("mean_")), variances = column_values(scaler.attr("var_"));
  const bool box_cox = graphkit::equals(model.attr("method"), "box-cox");
  const double eps = epsilon(reading);
  const double ceiling = reading.float32 ? 1e-3 : 1e-4;
  for (std::size_t c = 0; c < lambdas.size(); ++c) {
    if (!(variances[c] > 0.0)) continue;
    const double mean = means[c];
    // the branch the column's mean takes, and its divisor
    const bool reflected = !box_cox && mean < 0;
    const double by = reflected ? 2.0 - lambdas[c] : lambdas[c];
    const bool logs = std::abs(by) < (box_cox ? 1e-19 : std::numeric_limits<double>::epsilon());
    const double power = std::abs(1.0 + by * (reflected ? -mean : mean));
    const double product = box_cox && power > 0.0 ? std::abs(std::log(power)) : 0.0;
    double units;  // of the type the powers are taken in, in the transformed values' units
    if (logs)
      units = 4.0 * (std::abs(mean) + 1.0);
    else if (reading.float32)
      units = (4.0 + product) * (std::abs(mean) + 1.0 / std::abs(by));
    else
      units = box_cox ? 4.0 * std::abs(mean) + product * power / std::abs(by)
                      : 5.0 * power / std::abs(by) + 2.0 * std::abs(mean);
    if (units * eps >= ceiling * std::sqrt(variances[c])) return true;
  }
  return false;
}
}  // namespace checks

constexpr const char* MIXED = "skl2onnx's converter for it mixes float and double";
constexpr const char* NOT_SHOWN = "the bundle converts only the models its table shows agreeing there";
constexpr const char* ONE_SCORE = "skl2onnx's graph takes its one score column for a probability";
// a column near 1e8 gave powers near 2.2e7 of a deviation of 9e3: numpy's powers there lay up to 2 ulps from the
// exact ones, and on 174 of 1,050 values apart at two dispatch levels, and a stacking's members magnified an ulp
// 2,300-fold
constexpr const char* POWERS_ROUNDED_BY_CPU =
    "the graph takes its powers in float32, where scikit-learn takes them as numpy's CPU kernel rounds them, up to "
    "5 ulps from the C library's pow where the CPU has AVX512, or in double where it reads double, which the steps "
    "after it magnify where the powers lie far from 0 against their spread";
constexpr const char* STACKED_OTHERWISE = "skl2onnx's graph stacks other columns than scikit-learn";

// Where a regressor may sit, a tree regressor (which would split a stacking's
// predictions as a final model), and a classifier with predict_proba.
constexpr unsigned REGRESSOR_PLACES = BUNDLE | STEP | VOTED | STACKED_PREDICT | FINAL | IN_BAGGING;
constexpr unsigned TREE_REGRESSOR_PLACES = REGRESSOR_PLACES & ~FINAL;
constexpr unsigned CLASSIFIER_PLACES = ANYWHERE & ~(STACKED_DECISION | STACKED_PREDICT);

// Read top down: a model takes the first row that lists its class (exactly,
// not a subclass) at its place.
inline const std::vector<Row>& model_table() {
  using namespace checks;
  static const Refusal no_intercept{"fit_intercept=False", Reads::DOUBLE, intercept_no_array,
                                    "skl2onnx's converter for it reads the intercept as an array"};
  static const Refusal no_intercept_in_double{
      "fit_intercept=False and double coefficients", Reads::FLOAT, intercept_no_array_with_double_coefficients,
      "Python computes it in double, where skl2onnx's converter for it reads the intercept as an array"};
  static const Refusal categorical_splits{"categorical_features", Reads::ANYTHING, categorical,
                                          "skl2onnx's converter for it drops the categorical splits"};
  static const Refusal init{"an estimator as init", Reads::ANYTHING, init_estimator,
                            "skl2onnx's converter for it starts from a constant prediction only"};
  static const Refusal broken_ties{
      "break_ties=True and more than two classes", Reads::ANYTHING, ties_broken_on_many_classes,
      "skl2onnx's graph labels by the votes, where scikit-learn breaks their ties by the decision function"};
  static const Refusal weighs_nothing{
      "a class that weighs nothing in its fit", Reads::ANYTHING, class_weighing_nothing,
      "libsvm fits the pairs of its other classes only, which the graph takes for the pairs of all of them"};
  static const Refusal one_point{
      "support vectors all at one point", Reads::ANYTHING, ties_at_one_point,
      "a pair with an intercept of 0 then decides by the rounding of kernel terms that cancel, which the graph "
      "rounds otherwise"};
  static const Refusal saturating_pair{
      "a sigmoid kernel and a pair with an intercept of 0", Reads::NOT_BOOL_INPUT_AS_IS, saturating_pair_at_zero,
      "its kernel terms saturate and cancel away from the vectors, where the pair decides by the rounding of tanh, "
      "which onnxruntime's Tanh takes otherwise than the C library"};
  static const Refusal twin_classes{
      "two classes a rounding apart", Reads::ANYTHING, classes_a_rounding_apart,
      "their decisions and probabilities tie on every row but for roundings, which the graph takes otherwise "
      "than numpy"};
  static const Refusal two_class_score{"two classes", Reads::ANYTHING, two_classes, ONE_SCORE};
  static const Refusal other_than_trees{"an estimator other than a tree model", Reads::ANYTHING,
                                        boosts_other_than_trees,
                                        NOT_SHOWN};
  // only the first model in line gets the float32 cast of an integer input
  static const Refusal integers_as_double{nullptr, Reads::INTEGERS, nullptr,
                                          "LightGBM reads integers as float32, and the graph hands it doubles there"};
  static const Refusal in_parallel_jobs{
      "n_jobs other than 1", Reads::ANYTHING, in_parallel,
      "Python adds its models' probabilities in one partial sum a job, whose split follows the machine's cores"};
  static const Refusal linear_tree{"linear_tree=1", Reads::ANYTHING, linear_leaves,
                                   "its converter drops the linear models of the leaves"};
  static const Refusal random_forest{"boosting=rf", Reads::ANYTHING, random_forest_boosting,
                                     "its converter does not average the trees as LightGBM does"};
  static const Refusal zeros_missing{"zero_as_missing=1", Reads::ANYTHING, zero_as_missing,
                                     "its converter does not send zeros the way of missing values"};
  static const Refusal lightgbm_nonfinite{"leaves that are no finite number", Reads::ANYTHING,
                                          graphkit::lightgbm_nonfinite_leaves,
                                          "its converter reads them from LightGBM's JSON dump, which writes them as "
                                          "no number"};
  static const char* GBTREE_ONLY = "its converter reads gbtree boosters only";
  // a split is the midpoint of two training values, where a row a user gives may lie: numpy's PCA put a row's
  // component at 5939278076968959 (5.939278e15 in float32, below a split), the graph's MatMul an ulp above, past it
  static const Refusal splits_rounded{nullptr, Reads::COMPUTED_OTHERWISE, nullptr,
                                      "it splits values that the graph computes otherwise than scikit-learn, "
                                      "which then fall on the other side of a split"};
  static const Refusal exponential{"loss=exponential", Reads::ANYTHING, exponential_loss,
                                   "skl2onnx's converter for it writes the log-loss's probabilities only"};
  static const Refusal diverged{"coefficients of 1e300 and beyond", Reads::ANYTHING, coefficients_past_1e300,
                                "its terms overflow on rows past 1e8, whose infinities numpy's BLAS and the graph's "
                                "MatMul add in other orders: NaN where Python gives an infinite decision"};
  static const Refusal clipped{"loss=modified_huber and more than two classes", Reads::ANYTHING,
                               clipped_on_many_classes,
                               "where the clipped probabilities tie, skl2onnx's graph labels the first of them, Python "
                               "the arg-max of the decision function"};
  static const Refusal saturated{"loss=log_loss and more than two classes", Reads::ANYTHING, logistic_on_many_classes,
                                 "skl2onnx's graph labels by its probabilities, which saturate and tie far from the "
                                 "training rows, where Python takes the arg-max of the decision function"};
  static const Refusal two_class_stack{
      "stack_method=decision_function and two classes", Reads::ANYTHING, stacks_two_class_decision,
      "skl2onnx's graph stacks two score columns of a model where scikit-learn stacks one"};
  static const char* COUNTS_LABELS =
      "Python's bagging counts the labels of a model without predict_proba, where skl2onnx's graph gives one row a "
      "model";
  static const Refusal mixed_on_double{nullptr, Reads::DOUBLE, nullptr, MIXED};
  static const Refusal pairs_by_probabilities{
      "a model without decision_function", Reads::ANYTHING, votes_by_probabilities,
      "scikit-learn counts the votes of its predict, where skl2onnx's graph thresholds its probabilities at 0.5, "
      "which take a tie there otherwise"};
  static const Refusal zero_weight{"weights that sum to 0", Reads::ANYTHING, averages_by_zero_weight,
                                   "Python's average divides by their sum, and raises"};
  static const std::vector<const char*> linear_regressors = {
      "LinearRegression", "Ridge", "RidgeCV", "Lasso", "LassoCV", "ElasticNet", "ElasticNetCV", "Lars", "LarsCV",
      "LassoLars", "LassoLarsCV", "LassoLarsIC", "OrthogonalMatchingPursuit", "OrthogonalMatchingPursuitCV",
      "BayesianRidge", "ARDRegression", "HuberRegressor", "QuantileRegressor", "SGDRegressor",
      "PassiveAggressiveRegressor", "TheilSenRegressor", "LinearSVR", "TweedieRegressor", "PoissonRegressor",
      "GammaRegressor"};
  static const std::vector<Row> rows = {
      // ---- regressors
      {"sklearn", linear_regressors, REGRESSOR_PLACES,
       {no_intercept, no_intercept_in_double,
        {"a log link", Reads::FLOAT, log_link,
         "skl2onnx's graph takes the exp of its float32 margin, which overflows float32 or loses digits, where "
         "Python computes in double"},
        {"float32 coefficients", Reads::DOUBLE, float32_coefficients,
         "Python predicts in float32 with them, where the graph computes in double"},
        {"terms that cancel at the mean of its training rows", Reads::DOUBLE, terms_cancel_at_training_mean,
         "Python's values are the rounding of its own order of their sum, which the graph's order does not "
         "repeat"}}},
      {"sklearn", {"PLSRegression"}, BUNDLE},
      {"sklearn",
       {"DecisionTreeRegressor", "ExtraTreeRegressor", "RandomForestRegressor", "ExtraTreesRegressor",
        "GradientBoostingRegressor", "HistGradientBoostingRegressor"},
       TREE_REGRESSOR_PLACES, {categorical_splits, init, splits_rounded}},
      {"sklearn", {"AdaBoostRegressor"}, TREE_REGRESSOR_PLACES, {other_than_trees, splits_rounded}},
      {"lightgbm", {"LGBMRegressor"}, TREE_REGRESSOR_PLACES,
       {linear_tree, random_forest, zeros_missing, lightgbm_nonfinite, integers_as_double, splits_rounded}},
      {"xgboost", {"XGBRegressor"}, TREE_REGRESSOR_PLACES,
       {{"booster=dart", Reads::ANYTHING, dart, GBTREE_ONLY},
        {"booster=gblinear", Reads::ANYTHING, gblinear, GBTREE_ONLY},
        {"leaves that are no finite number", Reads::ANYTHING, graphkit::xgboost_nonfinite_leaves,
         "its converter reads them from XGBoost's JSON dump, which writes them as no number, where XGBoost "
         "predicts NaN"},
        splits_rounded}},
      {"sklearn", {"SVR", "NuSVR"}, REGRESSOR_PLACES},
      {"sklearn", {"GaussianProcessRegressor"}, REGRESSOR_PLACES,
       {{"a kernel skl2onnx's converter does not write", Reads::ANYTHING, unwritten_kernel,
         "it writes sums and products of constant, white, RBF, rational quadratic, periodic, dot-product and cosine "
         "kernels and Matern kernels of nu=0.5, 1.5 and inf only"},
        {nullptr, Reads::FLOAT, nullptr, "skl2onnx's graph computes its kernel in float32, far from Python's double"},
        {"a kernel that magnifies the rounding of what it reads", Reads::COMPUTED_OTHERWISE, nullptr,
         "it reads values that the graph computes otherwise than scikit-learn, whose rounding its length scales "
         "magnify past 1e-3 of its targets on float32 and 1e-4 on double",
         kernel_magnifies_rounding},
        {"a dot product of integer or bool rows that can pass their type's range", Reads::ANYTHING,
         integer_dot_product,
         "numpy sums their products in that type, which wraps past its range (of bools, takes their logical or), "
         "where the graph sums them in double"},
        {"a kernel that magnifies its own rounding", Reads::ANYTHING, nullptr,
         "both sides round its kernel's arithmetic and their sum of its values otherwise, and its alphas magnify "
         "that past 1e-3 of its targets on float32 and 1e-4 on double",
         kernel_magnifies_own_rounding}}},
      {"sklearn", {"MLPRegressor"}, REGRESSOR_PLACES},
      {"sklearn", {"KNeighborsRegressor", "KNeighborsClassifier"}, BUNDLE | STEP,
       {{"weights=distance", Reads::ANYTHING, weighted_by_distance,
         "skl2onnx's converter weighs every neighbour alike"},
        {"a metric other than euclidean", Reads::ANYTHING, not_euclidean,
         "skl2onnx's graph picks other neighbours than scikit-learn among those at an equal distance"},
        {nullptr, Reads::FLOAT, nullptr,
         "skl2onnx's graph computes the distances in float32, where neighbours at different distances tie"},
        {nullptr, Reads::INTEGER_INPUT, nullptr,
         "neighbours at an equal distance are the rule there, and skl2onnx's graph picks other ones among them "
         "than scikit-learn"},
        {nullptr, Reads::GRID, nullptr,
         "a step before it hands on a grid, where neighbours at an equal distance are the rule, and skl2onnx's "
         "graph picks other ones among them than scikit-learn"},
        {"training rows that repeat", Reads::ANYTHING, repeated_training_rows,
         "they lie at an equal distance from any row, and skl2onnx's graph picks other ones among them than "
         "scikit-learn"},
        {"training rows a rounding of their size apart", Reads::ANYTHING, training_rows_a_rounding_apart,
         "they lie at distances that round alike from rows far off, and skl2onnx's graph picks other ones among "
         "them than scikit-learn"},
        {"steps before it that send values near 0, or 100 times the training range from the mean, far out",
         Reads::ANYTHING, nullptr,
         "every training row lies at one rounded distance from them, and skl2onnx's graph picks other neighbours "
         "among them than scikit-learn", training_rows_at_one_distance_from_far_rows}}},
      {"sklearn", {"RadiusNeighborsRegressor", "RadiusNeighborsClassifier"}, BUNDLE,
       {{nullptr, Reads::ANYTHING, nullptr,
         "a neighbour at the radius falls inside it or not as the distances round, which differs in the graph"}}},
      // ---- classifiers; a stacking's members with stack_method=predict are refused below
      // a one-vs-rest normalises its models' probabilities, which those of the logistic function or the
      // exponential saturate far out, otherwise in the graph; a hard vote and a stacking label by them
      {"sklearn", {"LogisticRegression", "LogisticRegressionCV"},
       ANYWHERE & ~(STACKED_PREDICT | IN_ONE_VS_REST | VOTED_HARD | FINAL), {twin_classes}},
      {"sklearn", {"LogisticRegression", "LogisticRegressionCV"}, VOTED_HARD | FINAL,
       {twin_classes,
        {"the one-vs-rest scheme and more than two classes", Reads::ANYTHING, one_vs_rest_scheme_on_many_classes,
         "the model around it labels by its probabilities, which saturate and tie far from the training rows, "
         "where Python takes the arg-max of the decision function"}}},
      // a one-vs-one takes only models with decision_function (its row)
      {"sklearn", {"GaussianNB", "MLPClassifier"}, CLASSIFIER_PLACES & ~(IN_ONE_VS_REST | IN_ONE_VS_ONE)},
      {"sklearn", {"DecisionTreeClassifier", "ExtraTreeClassifier"}, CLASSIFIER_PLACES & ~(FINAL | IN_ONE_VS_ONE),
       {splits_rounded}},
      {"sklearn", {"RandomForestClassifier", "ExtraTreesClassifier"},
       BUNDLE | STEP | VOTED | VOTED_HARD | STACKED_PROBA | IN_BAGGING | IN_ONE_VS_REST, {splits_rounded}},
      {"sklearn", {"RandomForestClassifier"}, IN_CALIBRATION, {splits_rounded}},
      {"sklearn", {"GradientBoostingClassifier", "HistGradientBoostingClassifier"},
       (CLASSIFIER_PLACES | STACKED_DECISION) & ~(IN_CALIBRATION | IN_ONE_VS_REST | IN_ONE_VS_ONE | FINAL),
       {categorical_splits, init, exponential,
        // a bagging's model that drew the rows of one class
        {"a fit on one class", Reads::ANYTHING, one_class,
         "skl2onnx's graph gives its margin for that class's probability"},
        splits_rounded}},
      {"sklearn", {"GradientBoostingClassifier"}, IN_CALIBRATION, {init, exponential, splits_rounded}},
      {"sklearn", {"AdaBoostClassifier"}, (CLASSIFIER_PLACES | STACKED_DECISION) & ~(IN_ONE_VS_REST | FINAL),
       {mixed_on_double, other_than_trees,
        {"bool classes", Reads::ANYTHING, bool_classes, "skl2onnx's converter for it writes its classes as texts"},
        {"a fit on one class", Reads::ANYTHING, one_class,
         "skl2onnx's converter for it divides by the number of classes less one"},
        splits_rounded}},
      {"lightgbm", {"LGBMClassifier"}, CLASSIFIER_PLACES & ~(IN_ONE_VS_ONE | FINAL),
       {{"objective=multiclassova", Reads::ANYTHING, one_logistic_a_class,
         "its converter writes a softmax where LightGBM gives one logistic per class"},
        // a bagging's model that drew the rows of one class
        {"a fit on one class", Reads::ANYTHING, one_class, "LightGBM gives it the probabilities of two classes"},
        linear_tree, random_forest, zeros_missing, lightgbm_nonfinite, integers_as_double, splits_rounded}},
      {"sklearn", {"QuadraticDiscriminantAnalysis"}, BUNDLE | STEP | VOTED_HARD | STACKED_PROBA,
       {{"a column constant in a class at fit", Reads::FLOAT, zero_variance,
         "skl2onnx's float32 graph loses the classes' differences beside the large distance along that column, "
         "which Python keeps in double"},
        {"a class's covariance singular to double's precision", Reads::ANYTHING, nearly_singular_covariance,
         "its decision function scales the rounding of what it reads past the classes' differences, and the graph "
         "rounds otherwise than Python"}}},
      {"sklearn", {"QuadraticDiscriminantAnalysis"}, VOTED,
       {{nullptr, Reads::FLOAT, nullptr,
         "its probabilities saturate far from the training rows, where a soft vote's averages tie to within 1e-8, "
         "and the graph's float32 breaks the ties otherwise than Python"}}},
      {"sklearn", {"LinearDiscriminantAnalysis"}, BUNDLE,
       {{"two classes", Reads::ANYTHING, two_classes,
         "skl2onnx's graph for two classes gives other probabilities than its predict_proba"}}},
      {"sklearn", {"SVC"}, BUNDLE | STEP | VOTED | STACKED_PROBA, {broken_ties, one_point, saturating_pair}},
      {"sklearn", {"SVC"}, IN_BAGGING,
       {broken_ties, weighs_nothing, one_point, saturating_pair,
        {"probability=False", Reads::ANYTHING, without_probability,
         "Python's bagging averages probabilities it has not"}}},
      {"sklearn", {"SVC", "NuSVC"}, STACKED_DECISION | IN_CALIBRATION,
       {broken_ties, weighs_nothing, one_point, saturating_pair}},
      {"sklearn", {"SVC", "NuSVC"}, FINAL,
       {{nullptr, Reads::ANYTHING, nullptr,
         "skl2onnx's graph labels by other scores than its predict (the opposite sign on two classes)"}}},
      {"sklearn", {"NuSVC"}, BUNDLE | STEP, {broken_ties, saturating_pair}},
      {"sklearn", {"SGDClassifier"}, BUNDLE | STEP | STACKED_DECISION | IN_CALIBRATION,
       {clipped, saturated}},
      {"sklearn", {"Perceptron"}, BUNDLE | STEP | STACKED_DECISION | IN_CALIBRATION},
      {"sklearn", {"SGDClassifier", "Perceptron"}, VOTED_HARD, {two_class_score, clipped, saturated}},
      {"sklearn", {"SGDClassifier", "Perceptron"}, FINAL, {diverged, clipped, saturated}},
      {"sklearn", {"PassiveAggressiveClassifier"}, BUNDLE},
      {"sklearn", {"RidgeClassifier", "RidgeClassifierCV"}, BUNDLE | STEP | STACKED_DECISION | IN_CALIBRATION},
      {"sklearn", {"LinearSVC"}, BUNDLE | STEP | STACKED_DECISION | IN_CALIBRATION},
      // a one-vs-one counts each pair's predict and adds the confidences of its decision values, which
      // skl2onnx's graph takes from the raw scores of the pair's two classes
      // confidences s / (3 (|s| + 1)) of decisions of 1e15 lie within an ulp of 1/3 beside two votes: Python's
      // own labels of 31 of 1,000 rows moved between a batch and each row alone, the graph's of 14; pairs on
      // columns of 1e8 to 1e15 left 1 to 69 of 1,000 labels off
      {"sklearn", {"LinearSVC"}, IN_ONE_VS_ONE},
      {"sklearn", {"RidgeClassifier", "RidgeClassifierCV"}, IN_ONE_VS_ONE,
       {{"intercepts of 1e12 and beyond", Reads::ANYTHING, intercepts_past_1e12,
         "they hold the terms of its training rows' mean, whose columns lie so far from 0 that its pairs' decisions "
         "pass 6e15 on rows 100 times as far out, where the confidences scikit-learn adds to tied votes keep no "
         "digit of their order and its BLAS's rounding of the pairs' decisions labels the row, which the graph's "
         "MatMul rounds otherwise"}}},
      {"sklearn", {"SGDClassifier"}, IN_ONE_VS_ONE,
       {{"coefficients of 1e6 and beyond", Reads::ANYTHING, coefficients_past_1e6,
         "an SGD fit takes them on columns of 1e6 and beyond: its pairs' decisions pass 1e12 on its training rows and "
         "6e15 on rows 100 times as far out, where the confidences scikit-learn adds to tied votes keep no digit of "
         "their order and its BLAS's rounding of the pairs' decisions labels the row, which the graph's MatMul "
         "rounds otherwise"},
        {"a squared loss and coefficients of 1e13 and beyond", Reads::ANYTHING, squared_loss_past_1e13,
         "its pairs' decisions pass 6e15 on rows of 1e3, where the confidences scikit-learn adds to tied votes keep "
         "no digit of their order and its BLAS's rounding of the pairs' decisions labels the row, which the graph's "
         "MatMul rounds otherwise"}}},
      {"sklearn", {"RidgeClassifier", "RidgeClassifierCV", "LinearSVC"}, VOTED_HARD | FINAL, {two_class_score}},
      {"sklearn", {"BernoulliNB"}, BUNDLE,
       {{nullptr, Reads::DOUBLE, nullptr, "skl2onnx's double graph for it takes log(1.000000001 - p) for log(1 - p)"}}},
      {"sklearn", {"MultinomialNB", "ComplementNB", "CategoricalNB"}, BUNDLE | STEP},
      {"sklearn", {"GaussianProcessClassifier"}, BUNDLE | IN_BAGGING,
       {{nullptr, Reads::ANYTHING, nullptr,
         "onnxruntime cannot load skl2onnx's graph for it (com.microsoft:Solve), nor skl2onnx write one for more "
         "than two classes"}}},
      {"sklearn", {"TunedThresholdClassifierCV"}, BUNDLE,
       {{nullptr, Reads::ANYTHING, nullptr, "skl2onnx's converter ignores the tuned threshold"}}},
      // ---- models of models
      // a pipeline's steps are walked in its normal form, where no pipeline is a step
      {"sklearn", {"Pipeline"},
       BUNDLE | VOTED | VOTED_HARD | STACKED_PROBA | STACKED_PREDICT | FINAL | IN_BAGGING | IN_ONE_VS_REST |
           IN_ONE_VS_ONE | IN_CALIBRATION},
      {"sklearn", {"VotingRegressor", "StackingRegressor"}, REGRESSOR_PLACES & ~FINAL, {zero_weight}},
      {"sklearn", {"BaggingRegressor"}, REGRESSOR_PLACES & ~FINAL},
      {"sklearn", {"RANSACRegressor"}, REGRESSOR_PLACES,
       {{"an estimator other than LinearRegression", Reads::ANYTHING, fits_other_than_least_squares, NOT_SHOWN}}},
      {"sklearn", {"VotingClassifier"}, CLASSIFIER_PLACES & ~(IN_BAGGING | IN_ONE_VS_ONE | FINAL), {zero_weight}},
      {"sklearn", {"VotingClassifier"}, IN_BAGGING,
       {{"voting=hard", Reads::ANYTHING, votes_hard, COUNTS_LABELS}, zero_weight}},
      {"sklearn", {"StackingClassifier"}, CLASSIFIER_PLACES & ~(IN_ONE_VS_REST | IN_ONE_VS_ONE | IN_BAGGING),
       {two_class_stack,
        {"a one-vs-one final model on decision values", Reads::FLOAT, one_vs_one_on_unbounded_values,
         "the one-vs-one's models read the members' double decision values, which skl2onnx's graph casts to float32, "
         "where they overflow (an SVC's decisions of 4e39)"},
        {"a one-vs-one final model on decision values", Reads::DOUBLE,
         one_vs_one_on_unbounded_values,
         "its pairs' decisions grow with them, where scikit-learn's confidences keep no digit of their order and "
         "its BLAS's rounding of the pairs' dot products labels tied votes, which the graph's MatMul rounds "
         "otherwise"}}},
      {"sklearn", {"StackingClassifier"}, IN_BAGGING,
       {two_class_stack,
        {"a final model without predict_proba", Reads::ANYTHING, final_without_probabilities, COUNTS_LABELS}}},
      {"sklearn", {"BaggingClassifier"}, CLASSIFIER_PLACES & ~(IN_ONE_VS_ONE | FINAL | IN_CALIBRATION),
       {in_parallel_jobs}},
      {"sklearn", {"BaggingClassifier"}, IN_CALIBRATION,
       {in_parallel_jobs,
        {"pipelines as its models", Reads::ANYTHING, bags_pipelines,
         "skl2onnx's graph calibrates other scores than scikit-learn's there"},
        {"models giving more pairs' decisions than it has classes", Reads::ANYTHING, bags_pair_decisions,
         "skl2onnx's graph labels their average by the classes, and fails where a pair's column passes their "
         "count"}}},
      // the models it may hold are trees, which no final model holds
      {"sklearn", {"OneVsRestClassifier"},
       CLASSIFIER_PLACES & ~(IN_ONE_VS_REST | IN_ONE_VS_ONE | IN_CALIBRATION | FINAL),
       {{"a model with decision_function", Reads::ANYTHING, ranks_decisions,
         "scikit-learn ranks its decision values, skl2onnx's graph what it writes for them, probabilities "
         "that saturate or scores that differ"},
        {"a model other than tree models", Reads::FLOAT, normalises_other_than_trees,
         "it normalises their probabilities, which skl2onnx's graph computes in float32, where they saturate far "
         "from the training rows otherwise than in Python's double"}}},
      // a stacking's final one-vs-one on decision values is refused on its row
      {"sklearn", {"OneVsOneClassifier"}, BUNDLE | STEP | VOTED_HARD | FINAL | IN_CALIBRATION,
       {pairs_by_probabilities}},
      // stacked, a vote turned at a pair's tie moves the final model's probabilities (by 0.18 on a row of columns
      // near 1e8 whose pair Python decided exactly 0 of terms of 9e4)
      {"sklearn", {"OneVsOneClassifier"}, STACKED_DECISION,
       {pairs_by_probabilities,
        {"pairs deciding in float32", Reads::FLOAT, pairs_decide_in_float32,
         "a decision within their rounding of 0 turns one of the votes it stacks, which the graph turns otherwise, "
         "and the final model reads them"}}},
      {"sklearn", {"CalibratedClassifierCV"}, CLASSIFIER_PLACES & ~(IN_ONE_VS_REST | IN_ONE_VS_ONE),
       {{"method=isotonic", Reads::ANYTHING, isotonic,
         "skl2onnx's graph takes the nearest step where scikit-learn interpolates between steps"},
        {"a fold's model scoring fewer classes than it holds", Reads::ANYTHING, folds_scoring_fewer_classes,
         "the graph calibrates a score column a class, where Python calibrates the columns that model gives in "
         "the first classes' places"},
        {"sigmoid slopes that carry the float32 rounding of a one-vs-one's decisions to 1e-3", Reads::FLOAT,
         slopes_carry_float32_decisions,
         "Python calibrates its decisions in double, which the graph rounds to float32 where the sigmoid turns"}}},
      // ---- a pipeline's other steps
      {"sklearn", {"StandardScaler", "MinMaxScaler", "MaxAbsScaler", "RobustScaler", "Normalizer",
                   "VarianceThreshold", "SelectKBest"},
       STEP},
      {"sklearn", {"PCA"}, STEP,
       {{"whiten=True and a component of no variance", Reads::ANYTHING, whitens_no_variance,
         "scikit-learn divides that component by the epsilon of its type, where skl2onnx's graph divides it by "
         "its zero root"},
        {"a component whose variance lies within the rounding of its terms", Reads::ANYTHING, component_of_rounding,
         "its values may then be the rounding of terms that cancel, which the graph rounds otherwise than numpy, "
         "and the steps after it scale or split them"},
        {"a component whose terms' rounding passes 1e-3 of its spread on float32 and 1e-4 on double",
         Reads::ANYTHING, component_rounds_past_ceiling,
         "the graph rounds its terms otherwise than numpy, and the steps after it may scale that rounding past the "
         "ceiling"}}},
      {"sklearn", {"FunctionTransformer"}, STEP,
       {{"a func other than None", Reads::ANYTHING, with_function,
         "skl2onnx's converter for it writes the identity only"}}},
      {"sklearn", {"SimpleImputer"}, STEP,
       {{"copy=False", Reads::ANYTHING, fills_in_place,
         "it fills the array it is handed in place, which the models after it in Python then read"}}},
      {"sklearn", {"QuantileTransformer"}, STEP,
       {{"output_distribution=normal", Reads::ANYTHING, normal_output,
         "skl2onnx's converter for it writes the uniform distribution only"},
        {"quantiles that repeat or lie a rounding apart", Reads::COMPUTED_OTHERWISE, nullptr,
         "it reads values that the graph rounds otherwise than scikit-learn, a rounding that its steps between "
         "quantiles so near magnify past 1e-3 on float32 and 1e-4 on double", flat_quantiles}}},
      {"sklearn", {"PolynomialFeatures"}, STEP},
      // computed in double where it reads double (mends/steps.hpp's powers_as_python)
      {"sklearn", {"PowerTransformer"}, STEP,
       {{"standardize=False", Reads::FLOAT, keeps_powers, POWERS_ROUNDED_BY_CPU},
        {"powers whose rounding passes 1e-3 of their deviation on float32 and 1e-4 on double", Reads::ANYTHING,
         nullptr,
         "scikit-learn takes its powers as numpy's CPU kernel rounds them, up to 5 ulps from the C library's pow "
         "where the CPU has AVX512, the graph as the C library or onnxruntime rounds them, and those ulps, with the "
         "units the -1 and the division by lambda then round by, are more than that share of the deviation of the "
         "values it hands on, at which the steps after it read them",
         powers_rounded_past_ceiling}}},
      // its edges are splits of its own, some of them values it was fitted on, which a rounding of them crosses
      {"sklearn", {"KBinsDiscretizer"}, STEP,
       {{"encode=onehot before k-neighbours", Reads::ANYTHING, sparse_bins,
         "it hands them a sparse matrix of 0s and 1s, a grid, where neighbours at an equal distance are the rule, "
         "and skl2onnx's graph picks other ones among them than scikit-learn",
         hands_sparse_to_neighbours},
        {"encode=onehot", Reads::ANYTHING, sparse_bins,
         "it hands on a sparse matrix, which the graph holds dense, to a step the bundle's table does not show "
         "computing on it what it computes on the dense one",
         hands_sparse_to_unshown},
        {"dtype=float32", Reads::DOUBLE, bins_in_float32,
         "it rounds what it reads to float32 and hands on float32, where the graph hands on double"},
        {"dtype=float64", Reads::FLOAT, bins_in_double, "it hands on double, where the graph hands on float32"},
        {nullptr, Reads::COMPUTED_OTHERWISE, nullptr,
         "it compares with its edges values that the graph computes otherwise than scikit-learn, which then fall "
         "in another bin"}}},
      {"sklearn", {"Binarizer"}, STEP,
       // a split of its own: a stacking's double probabilities below 1.4e-45 are 0 in float32; a PCA's double
       // components of a row at its threshold lay an ulp across it in the graph
       {{nullptr, Reads::COMPUTED_OTHERWISE, nullptr,
         "it compares with its threshold values that the graph computes otherwise than scikit-learn, which then "
         "fall on its other side"}}},
      {"tabrix", {"NumFill", "LabelFill"}, STEP},
      {"tabrix", {"UnseenFill"}, STEP,
       {{nullptr, Reads::COMPUTED_OTHERWISE, nullptr,
         "it looks up the values it reads exactly, which skl2onnx's graph computes otherwise than scikit-learn, so "
         "that values seen at fit look unseen"}}},
      // stack_method=predict stacks each classifier's labels
      {"sklearn", {"LogisticRegression", "GaussianNB", "DecisionTreeClassifier", "RandomForestClassifier"},
       STACKED_PREDICT, {{nullptr, Reads::ANYTHING, nullptr, STACKED_OTHERWISE}}},
  };
  return rows;
}

// What a pipeline's step hands the next one: what it read, double whatever
// it read, or floating numbers (float32 kept, integers and bools as double),
// which the graph may compute otherwise than Python (it sums in another
// order).
enum class Hands { WHAT_IT_READ, DOUBLE, FLOATING, FLOATING_ROUNDED_OTHERWISE };

// A row of what a pipeline's step hands on: the steps it lists hand on
// `hands` where `when` (if any) holds of the step and of whether the graph
// hands it float32. The first row that takes a step decides, and a step no
// row takes hands on floating numbers the graph computes otherwise than
// Python. This is the one list of the steps whose graph computes what Python
// computes: the walk reads it, and so do the tests' bounds and the README
// (STEP_HANDINGS).
struct Handing {
  const char* library;
  std::vector<const char*> steps;
  Hands hands;
  bool (*when)(py::handle step, bool reads_float32) = nullptr;
  const char* condition = nullptr;  // `when` in words
};

inline const std::vector<Handing>& handings() {
  static const auto keeps_type = [](py::handle step, bool) { return graphkit::imputer_keeps_type(step); };
  static const std::vector<Handing> rows = {
      {"sklearn", {"FunctionTransformer", "VarianceThreshold", "SelectKBest", "Binarizer"}, Hands::WHAT_IT_READ},
      // the strategies "most_frequent" and "constant" keep numbers as they are
      {"sklearn", {"SimpleImputer"}, Hands::WHAT_IT_READ, keeps_type, "strategy=most_frequent or constant"},
      {"tabrix", {"LabelFill"}, Hands::WHAT_IT_READ, keeps_type, "strategy=most_frequent or constant"},
      {"tabrix", {"NumFill"}, Hands::WHAT_IT_READ,
       [](py::handle step, bool) { return !tabrix::truthy(step.attr("activate_flag")); }, "activate_flag=False"},
      {"tabrix", {"NumFill", "UnseenFill"}, Hands::DOUBLE},
      // skl2onnx's float32 graph multiplies a term of three features or more in another order than
      // x_i * (x_j * x_k), and one of two alike
      {"sklearn", {"PolynomialFeatures"}, Hands::FLOATING_ROUNDED_OTHERWISE,
       [](py::handle step, bool reads_float32) {
         return reads_float32 && tabrix::as_int64(step.attr("_max_degree")) >= 3;
       },
       "degree of 3 or more, on float"},
      // Python's powers move with the CPU: numpy's power takes its SIMD kernel where the CPU has AVX512, 1 to 5
      // units from the C library's pow (onnxruntime's Pow) on 5.2% of values (1,252 of 208,500 rows at the splits
      // of trees, forests and boostings fell on their other side); scipy's Box-Cox is the C library's expm1 of its
      // log, which the graph's Exp and Log round otherwise (76 of 6,762 such rows), and which rounds otherwise
      // where the CPU fuses multiply-adds
      {"sklearn", {"PowerTransformer"}, Hands::FLOATING_ROUNDED_OTHERWISE},
      // computed as numpy computes them (the scalers' float32 steps, the quantiles and the double products are
      // mends.hpp's); imputers fill fitted values
      {"sklearn",
       {"StandardScaler", "MinMaxScaler", "MaxAbsScaler", "RobustScaler", "QuantileTransformer", "PolynomialFeatures",
        "SimpleImputer"},
       Hands::FLOATING},
      // bin numbers, whole in either type
      {"sklearn", {"KBinsDiscretizer"}, Hands::FLOATING},
      {"tabrix", {"LabelFill"}, Hands::FLOATING},
  };
  return rows;
}

// What `step` hands on where the graph hands it float32 (`reads_float32`) or double.
inline Hands hands_on(py::handle step, bool reads_float32) {
  const std::string library = library_of(step), name = class_name(step);
  for (const Handing& row : handings())
    if (row.library == library && std::find(row.steps.begin(), row.steps.end(), name) != row.steps.end() &&
        (!row.when || row.when(step, reads_float32)))
      return row.hands;
  return Hands::FLOATING_ROUNDED_OTHERWISE;
}

inline const char* hands_text(Hands hands) {
  switch (hands) {
    case Hands::WHAT_IT_READ: return "what it reads";
    case Hands::DOUBLE: return "double";
    case Hands::FLOATING: return "floating numbers";
    case Hands::FLOATING_ROUNDED_OTHERWISE: return "floating numbers computed otherwise";
  }
  throw std::invalid_argument("no such handing");
}

inline py::object reads_text(Reads reads) {
  switch (reads) {
    case Reads::ANYTHING: return py::none();
    case Reads::FLOAT: return py::str("float");
    case Reads::DOUBLE: return py::str("double");
    case Reads::INTEGERS: return py::str("integer");
    case Reads::INTEGER_INPUT: return py::str("integer input");
    case Reads::COMPUTED_OTHERWISE: return py::str("computed otherwise");
    case Reads::NOT_BOOL_INPUT_AS_IS: return py::str("not bool input as it is");
    case Reads::GRID: return py::str("grid");
  }
  throw std::invalid_argument("no such element type");
}

// The table as Python reads it: (library, class names, place texts,
// refusals as (setting, element type, reason)) per row.
inline py::tuple model_table_rows() {
  py::list rows;
  for (const Row& row : model_table()) {
    py::list models, places, refusals;
    for (const char* model : row.models) models.append(model);
    for (unsigned place = 1; place & ANYWHERE; place <<= 1)
      if (row.places & place) places.append(place_text(static_cast<Place>(place)));
    for (const Refusal& refusal : row.refusals)
      refusals.append(py::make_tuple(refusal.setting ? py::object(py::str(refusal.setting)) : py::object(py::none()),
                                     reads_text(refusal.on), refusal.reason));
    rows.append(py::make_tuple(row.library, py::tuple(models), py::tuple(places), py::tuple(refusals)));
  }
  return py::tuple(rows);
}

// The sparse matrix's readers as Python reads them: (library, class names) per row.
inline py::tuple sparse_reader_rows() {
  py::list rows;
  for (const Row& row : sparse_readers()) {
    py::list models;
    for (const char* model : row.models) models.append(model);
    rows.append(py::make_tuple(row.library, py::tuple(models)));
  }
  return py::tuple(rows);
}

// The steps' handings as Python reads them: (library, steps, what they
// hand on, the condition in words or None) per row.
inline py::tuple step_handing_rows() {
  py::list rows;
  for (const Handing& row : handings()) {
    py::list steps;
    for (const char* step : row.steps) steps.append(step);
    rows.append(py::make_tuple(row.library, py::tuple(steps), hands_text(row.hands),
                               row.condition ? py::object(py::str(row.condition)) : py::object(py::none())));
  }
  return py::tuple(rows);
}

}  // namespace tabrix::grove
