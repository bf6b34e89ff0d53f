// tabrix.onnx_converters.foreignfit: registers the gradient-boosting
// estimators of LightGBM, XGBoost and scikit-learn with skl2onnx, so that
// pipelines ending in them can be exported.
//
// Each library converter is run on a view of the step in which the model
// reads one tensor, of the element type it reads in Python: several inputs
// are joined without narrowing first, as the model reads them side by side.
// XGBoost and scikit-learn's gradient boosting read float32 whatever they
// are given; LightGBM reads float32 and double as they are and anything else
// as float32. Comparing anything else with the splits sends values near a
// split the other way, and onnxruntime has no integer tree kernel at all.
//
// What a library converter drops or gets wrong is mended where the mend is
// exact (two-class probabilities from the margin, LightGBM's double leaf
// sums, sigmoid, reg_sqrt and two-class softmax labels, XGBoost's logistic)
// and refused by name otherwise (REFUSED). Each objective exported is listed
// with its mends (OBJECTIVES); any other is refused.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
using namespace py::literals;
using tabrix::Args;
namespace gk = tabrix::graphkit;
using gk::list_of;

namespace {

// The numpy dtype of the step's inputs side by side; text is refused.
py::object joined_dtype(py::handle operator_) {
  return gk::numeric_join_dtype(operator_.attr("inputs"), gk::step_name(operator_), "it reads numbers");
}

bool is_float64(py::handle dtype) { return std::string(py::str(dtype.attr("name"))) == "float64"; }

// The dtype the scores are declared in: float64 for a double input, as
// skl2onnx declares a model's scores (a vote or a boosting around the model
// weighs them in its input's type), and float32 for any other.
py::object scores_dtype(py::handle joined) { return gk::dtype_named(is_float64(joined) ? "float64" : "float32"); }

bool is_lightgbm(py::handle mod, py::handle model) {
  return py::isinstance(model, mod.attr("LGBMClassifier")) || py::isinstance(model, mod.attr("LGBMRegressor"));
}

// The dtype the model reads of inputs joined in `joined`.
py::object read_dtype(py::handle mod, py::handle model, py::handle joined) {
  return gk::dtype_named(is_lightgbm(mod, model) && is_float64(joined) ? "float64" : "float32");
}

// One tree of LightGBM's model text: each split's feature, threshold (a
// categorical split's indexes its categories), decision type (bit 0 set for
// a categorical split) and children (a leaf k as ~k).
struct LightgbmTree {
  std::vector<std::int64_t> split_feature, decision_type, left_child, right_child;
  std::vector<double> threshold, leaf_value;
};

// What LightGBM's model text records of a fitted model, aliases resolved:
// the words of its objective line, which its predictions apply ("binary",
// "sigmoid:2"), the parameters it was trained with ("boosting": "rf"), and
// its trees, whose thresholds and leaf values it writes exactly (inf
// included).
struct LightgbmText {
  std::vector<std::string> objective;
  std::map<std::string, std::string> parameters;
  std::vector<LightgbmTree> trees;
};

// The words of `text`, each read by `read`.
template <class T>
std::vector<T> words_of(const std::string& text, T (*read)(const std::string&)) {
  std::istringstream words(text);
  std::vector<T> out;
  for (std::string word; words >> word;) out.push_back(read(word));
  return out;
}

std::string as_word(const std::string& word) { return word; }
std::int64_t as_integer(const std::string& word) { return std::stoll(word); }
// strtod reads "inf" and "-inf" as LightGBM writes them
double as_real(const std::string& word) { return std::stod(word); }

LightgbmText lightgbm_text(py::handle model) {
  static const std::map<std::string, std::vector<std::int64_t> LightgbmTree::*> tree_integers = {
      {"split_feature", &LightgbmTree::split_feature},
      {"decision_type", &LightgbmTree::decision_type},
      {"left_child", &LightgbmTree::left_child},
      {"right_child", &LightgbmTree::right_child}};
  std::istringstream text(std::string(py::str(model.attr("booster_").attr("model_to_string")())));
  LightgbmText out;
  bool in_trees = false, in_parameters = false;
  for (std::string line; std::getline(text, line);) {
    const std::size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
    if (key == "objective" && out.objective.empty()) {
      out.objective = words_of(value, as_word);
    } else if (key == "Tree") {
      in_trees = true;
      out.trees.emplace_back();
    } else if (line == "end of trees") {
      in_trees = false;
    } else if (in_trees && key == "threshold") {
      out.trees.back().threshold = words_of(value, as_real);
    } else if (in_trees && key == "leaf_value") {
      out.trees.back().leaf_value = words_of(value, as_real);
    } else if (in_trees && tree_integers.contains(key)) {
      out.trees.back().*tree_integers.at(key) = words_of(value, as_integer);
    } else if (line == "parameters:") {
      in_parameters = true;
    } else if (in_parameters && line.starts_with("[") && line.ends_with("]")) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string::npos)
        out.parameters[line.substr(1, colon - 1)] = line.substr(colon + 2, line.size() - colon - 3);
    }
  }
  return out;
}

// The settings foreignfit refuses beside the objective (OBJECTIVES): the
// library converters drop them without a word, or fail on them naming no
// step. A row refuses the values `refused` of `setting`, or every value but
// those `kept`, as recorded_settings reads them.
struct Refusal {
  const char* library;
  const char* setting;
  std::vector<std::string> refused, kept;
  const char* why;
};

const std::vector<Refusal> REFUSED = {
    {"lightgbm", "boosting", {"rf"}, {}, "its converter does not average the trees as LightGBM does"},
    {"lightgbm", "linear_tree", {"1"}, {}, "its converter drops the linear models of the leaves"},
    {"lightgbm", "zero_as_missing", {"1"}, {}, "its converter does not send zeros the way of missing values"},
    {"lightgbm", "pred_early_stop", {"True"}, {},
     "LightGBM stops a row's prediction once its margin is wide enough, and the graph sums every tree"},
    {"xgboost", "booster", {"dart", "gblinear"}, {}, "its converter reads gbtree boosters only"},
    {"xgboost", "num_target", {}, {"1"}, "its converter writes one target"},
    {"xgboost", "missing", {}, {"nan"}, "its converter takes only NaN for a missing value"},
    {"xgboost", "leaves", {"nonfinite"}, {},
     "its converter reads them from XGBoost's JSON dump, which writes them as no number, where XGBoost predicts NaN"},
    {"scikit-learn", "init", {}, {"None", "zero"}, "its converter starts from a constant prediction only"},
    {"any", "nocl", {"True"}, {}, "its converter writes class indices where the text classes are declared"},
    {"any", "zipmap", {"True"}, {},
     "onnxruntime's ZipMap takes float32 probabilities, and a double input's are double"},
};

// A boolean parameter of a LightGBM estimator as LightGBM reads it: its
// text up to the first blank, where LightGBM splits its parameter string,
// then "true" or "+", "false" or "-", in any case, as True or False. Any
// other text is left as it is.
std::string lightgbm_boolean(py::handle value) {
  const std::string text = py::str(value);
  std::string read = text.substr(0, text.find_first_of(" \t\r\n"));
  std::transform(read.begin(), read.end(), read.begin(), [](unsigned char c) { return std::tolower(c); });
  if (read == "true" || read == "+") return "True";
  if (read == "false" || read == "-") return "False";
  return text;
}

// The library of a fitted model and the text of each setting of REFUSED and
// OBJECTIVES as the model predicts with it: LightGBM's from its model text,
// aliases resolved, and, for a classifier, pred_early_stop, which its
// predict passes on from the estimator's parameters (LightGBM stops early
// only where the objective needs no accurate prediction, a classifier's;
// lightgbm_boolean);
// XGBoost's from its configuration, `missing`, which prediction reads, and
// whether a leaf is no finite number;
// scikit-learn's parameters.
std::pair<std::string, std::map<std::string, std::string>> recorded_settings(py::handle mod, py::handle model) {
  if (is_lightgbm(mod, model)) {
    std::map<std::string, std::string> settings = lightgbm_text(model).parameters;
    py::dict params = model.attr("get_params")();
    if (py::isinstance(model, mod.attr("LGBMClassifier")) && params.contains("pred_early_stop"))
      settings["pred_early_stop"] = lightgbm_boolean(params["pred_early_stop"]);
    return {"lightgbm", settings};
  }
  if (py::isinstance(model, mod.attr("XGBRegressor"))) {
    py::object config = mod.attr("json").attr("loads")(model.attr("get_booster")().attr("save_config")());
    py::object learner = config["learner"];
    return {"xgboost",
            {{"booster", py::str(learner["gradient_booster"]["name"])},
             {"num_target", py::str(learner["learner_model_param"]["num_target"])},
             {"objective", py::str(learner["objective"]["name"])},
             {"missing", py::str(py::float_(model.attr("missing")))},
             {"leaves", gk::xgboost_nonfinite_leaves(model) ? "nonfinite" : "finite"}}};
  }
  return {"scikit-learn", {{"init", py::str(model.attr("init"))}, {"loss", py::str(model.attr("loss"))}}};
}

// Whether skl2onnx zips the step's probabilities into maps (the option
// zipmap=True): a SklearnZipMap operator of its scope reads them.
bool zips_probabilities(py::handle operator_) {
  py::object probabilities = operator_.attr("outputs")[py::int_(1)];
  for (py::handle other : operator_.attr("scope_inst").attr("operators").attr("values")()) {
    if (!gk::equals(other.attr("type"), "SklearnZipMap")) continue;
    for (py::handle input : other.attr("inputs"))
      if (input.is(probabilities)) return true;
  }
  return false;
}

// The options of the step's conversion that REFUSED lists: nocl, where the
// classes are texts, and zipmap, where the input is double.
std::map<std::string, std::string> refusable_options(py::handle operator_) {
  py::object model = operator_.attr("raw_operator");
  py::object classes = py::getattr(model, "classes_", py::none());
  if (classes.is_none()) return {};
  py::dict defaults;
  defaults["nocl"] = false;
  py::object options = operator_.attr("scope_inst").attr("get_options")(model, defaults);
  std::map<std::string, std::string> out;
  const std::string kind = py::str(tabrix::imported("numpy").attr("asarray")(classes).attr("dtype").attr("kind"));
  if (kind == "O" || kind == "U" || kind == "S") out["nocl"] = py::str(py::bool_(tabrix::truthy(options["nocl"])));
  if (is_float64(joined_dtype(operator_)) && zips_probabilities(operator_)) out["zipmap"] = "True";
  return out;
}

// A setting foreignfit refuses, as "<setting>=<value>", and why.
struct RefusedSetting {
  std::string setting;
  const char* why;
};

// Defined with OBJECTIVES, after the mends its rows name.
std::variant<std::size_t, RefusedSetting> objective_row(py::handle mod, py::handle model,
                                                        const std::map<std::string, std::string>& settings);

// The first of `settings`, those of `library` (recorded_settings, with the
// options of a conversion), that REFUSED refuses, or an objective OBJECTIVES
// does not export; else the position of the objective's row in OBJECTIVES.
std::variant<std::size_t, RefusedSetting> judged_settings(py::handle mod, py::handle model, const std::string& library,
                                                          const std::map<std::string, std::string>& settings) {
  for (const Refusal& row : REFUSED) {
    const auto found = settings.find(row.setting);
    if ((library != row.library && std::string(row.library) != "any") || found == settings.end()) continue;
    const std::string& value = found->second;
    auto among = [&](const std::vector<std::string>& values) {
      return std::find(values.begin(), values.end(), value) != values.end();
    };
    if (row.kept.empty() ? among(row.refused) : !among(row.kept))
      return RefusedSetting{std::string(row.setting) + "=" + value, row.why};
  }
  return objective_row(mod, model, settings);
}

// Raises ValueError naming the step and the setting where the fitted model
// or its conversion has a setting that judged_settings refuses, or where a
// LightGBM classifier was fitted on one class, for which LightGBM gives the
// probabilities of two. Returns the position of the objective's row in
// OBJECTIVES.
std::size_t refuse_dropped_settings(py::handle mod, py::handle operator_) {
  py::object model = operator_.attr("raw_operator");
  auto [library, settings] = recorded_settings(mod, model);
  const std::string owner = gk::step_name(operator_);
  if (py::isinstance(model, mod.attr("LGBMClassifier")) && py::len(model.attr("classes_")) == 1)
    tabrix::raise(PyExc_ValueError,
                  (owner + " cannot export a classifier fitted on one class: LightGBM gives it the probabilities of "
                           "two classes")
                      .c_str());
  for (const auto& [option, value] : refusable_options(operator_)) settings[option] = value;
  const auto judged = judged_settings(mod, model, library, settings);
  if (const auto* refused = std::get_if<RefusedSetting>(&judged))
    tabrix::raise(PyExc_ValueError, (owner + " cannot export " + refused->setting + ": " + refused->why).c_str());
  return std::get<std::size_t>(judged);
}

// The attribute of the operator that keeps the position of its objective's
// row in OBJECTIVES from the shape calculator to the converter, which
// skl2onnx runs right after it on the same operator.
constexpr const char* OBJECTIVE_ROW = "foreignfit_objective_row";

// Refuses an unfitted model, declares the width the model was fitted on on
// its inputs, keeps the row of its objective (OBJECTIVE_ROW), then declares
// the step's outputs as skl2onnx's shape calculator
// `calculator` does for one input of the type the scores are declared in,
// and the output `scores` (the prediction or the probabilities) in that type.
void declare_outputs(py::handle mod, py::handle operator_, const char* calculator, int scores) {
  gk::require_fitted(operator_.attr("raw_operator"));
  gk::pin_fitted_width(operator_.attr("inputs"), operator_.attr("raw_operator"), gk::step_name(operator_));
  operator_.attr(OBJECTIVE_ROW) = py::int_(refuse_dropped_settings(mod, operator_));
  py::object scores_type = gk::tensor_type_for(scores_dtype(joined_dtype(operator_)), gk::step_name(operator_));
  py::object scratch = gk::scratch_operator(operator_, operator_.attr("type"), operator_.attr("raw_operator"));
  py::object scratch_input = scores_type(gk::joined_dims(operator_.attr("inputs")));
  scratch.attr("inputs").attr("append")(gk::loose_variable(py::str("scratch_input"), scratch_input));
  for (py::handle output : operator_.attr("outputs"))
    scratch.attr("outputs").attr("append")(gk::loose_variable(output.attr("onnx_name"), gk::type_like(output)));
  mod.attr(calculator)(scratch);
  py::size_t k = 0;
  for (py::handle output : operator_.attr("outputs")) {
    py::object type = scratch.attr("outputs")[py::int_(k)].attr("type");
    output.attr("type") = static_cast<int>(k) == scores ? scores_type(type.attr("shape")) : type;
    ++k;
  }
}

// How a two-class classifier's margin becomes Python's probabilities and
// label (graphkit's two_class_margins).
struct TwoClass {
  double scale;
  gk::PositiveWhen positive;
  std::optional<double> start = std::nullopt;  // the double margin that Mends::leaves add to
};

// The regression scores the library writes into `name`, mended into a new
// name; the library's nodes start at container.nodes[first_node].
using ScoresMend = py::object (*)(py::handle scope, py::handle container, py::ssize_t first_node, py::handle name);

// What foreignfit adds to the library converter's graph of a model to give
// what Python gives.
struct Mends {
  std::optional<TwoClass> two_class;
  ScoresMend scores = nullptr;
  bool softmax_in_double = false;
  gk::LeafValues leaves = {};  // the library's double leaves, where no model text gives them
  bool values_in_double = false;  // a regressor's values from its model text's leaves (lightgbm_values)
};

// Runs `convert` and returns the thresholds it passed for each tree-ensemble
// node it added, in order: LightGBM's converter passes the doubles of
// LightGBM's JSON dump, which onnx rounds to the nearest float32 as it makes
// the node. The container's add_node is shadowed for that call only.
std::vector<std::vector<double>> thresholds_passed(py::handle container, const std::function<void()>& convert) {
  std::vector<std::vector<double>> passed;
  py::object add_node = container.attr("add_node");
  container.attr("add_node") = py::cpp_function([&passed, add_node](py::args args, py::kwargs kwargs) {
    if (std::string(py::str(args[0])).starts_with("TreeEnsemble") && kwargs.contains("nodes_values"))
      passed.push_back(py::cast<std::vector<double>>(
          tabrix::imported("numpy").attr("asarray")(kwargs["nodes_values"], "dtype"_a = "float64").attr("tolist")()));
    return add_node(*args, **kwargs);
  });
  try {
    convert();
  } catch (...) {
    py::delattr(container, "add_node");
    throw;
  }
  py::delattr(container, "add_node");
  return passed;
}

// The thresholds of the tree-ensemble `node` that LightGBM's converter wrote,
// as LightGBM holds them. `passed` holds those of its JSON dump
// (thresholds_passed), which writes a threshold beyond ±1e300 as ±1e300: a
// column with missing values gets x <= inf, which sends NaN one way and every
// number, inf included, the other. Each BRANCH_LEQ entry takes its split's
// threshold in the model text instead, found by walking each tree of the node
// beside the text's from the root; a categorical split is a chain of
// BRANCH_EQ entries, one per category, that share their true child. Tree
// ids are the trees' positions in the model, in each node the converter
// writes (its option split writes several). The walk puts each leaf's value
// in the text into `leaves`. A walk that does not match raises naming
// `owner`.
std::vector<double> thresholds_as_held(py::handle node, std::vector<double> passed,
                                       const std::vector<LightgbmTree>& trees, gk::LeafValues& leaves,
                                       const std::string& owner) {
  auto attribute = [&](const char* name) {
    std::optional<py::object> found = gk::node_attribute(node, name);
    if (!found) gk::thresholds_mismatch(owner);
    return *found;
  };
  auto ints = [&](const char* name) {
    return py::cast<std::vector<std::int64_t>>(py::list(attribute(name).attr("ints")));
  };
  const std::vector<std::int64_t> tree_ids = ints("nodes_treeids"), node_ids = ints("nodes_nodeids"),
                                  true_ids = ints("nodes_truenodeids"), false_ids = ints("nodes_falsenodeids");
  const auto modes = py::cast<std::vector<std::string>>(py::list(attribute("nodes_modes").attr("strings")));
  if (node_ids.size() != tree_ids.size() || true_ids.size() != tree_ids.size() ||
      false_ids.size() != tree_ids.size() || modes.size() != tree_ids.size() || passed.size() != tree_ids.size())
    gk::thresholds_mismatch(owner);
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> entries;
  for (std::size_t e = 0; e < tree_ids.size(); ++e) entries[{tree_ids[e], node_ids[e]}] = e;
  auto entry = [&](std::int64_t tree, std::int64_t id) {
    const auto found = entries.find({tree, id});
    if (found == entries.end()) gk::thresholds_mismatch(owner);
    return found->second;
  };
  for (const std::int64_t t : std::set<std::int64_t>(tree_ids.begin(), tree_ids.end())) {
    if (t < 0 || static_cast<std::size_t>(t) >= trees.size()) gk::thresholds_mismatch(owner);
    const LightgbmTree& tree = trees[static_cast<std::size_t>(t)];
    // (entry's node id, the text's split, or its leaf k as ~k); a one-leaf tree has no split
    std::vector<std::pair<std::int64_t, std::int64_t>> pending = {{0, tree.threshold.empty() ? ~0 : 0}};
    while (!pending.empty()) {
      const auto [id, split] = pending.back();
      pending.pop_back();
      const std::size_t e = entry(t, id);
      if (split < 0) {
        if (modes[e] != "LEAF") gk::thresholds_mismatch(owner);
        leaves[{t, id}] = {tree.leaf_value.at(static_cast<std::size_t>(~split))};
        continue;
      }
      const auto at = static_cast<std::size_t>(split);
      const bool categorical = (tree.decision_type.at(at) & 1) != 0;
      if (modes[e] != (categorical ? "BRANCH_EQ" : "BRANCH_LEQ")) gk::thresholds_mismatch(owner);
      std::size_t last = e;  // of the chain of a categorical split
      if (categorical) {
        while (true) {
          const std::size_t next = entry(t, false_ids[last]);
          if (modes[next] != "BRANCH_EQ" || true_ids[next] != true_ids[e]) break;
          last = next;
        }
      } else {
        if (passed[e] != std::clamp(tree.threshold.at(at), -1e300, 1e300)) gk::thresholds_mismatch(owner);
        passed[e] = tree.threshold[at];
      }
      pending.emplace_back(true_ids[e], tree.left_child.at(at));
      pending.emplace_back(false_ids[last], tree.right_child.at(at));
    }
  }
  return passed;
}

// `name`, the input of `width` columns of the ONNX element type `type` that
// LightGBM's trees read, with each column they split by category truncated
// toward zero, NaN kept, into a new name; `name` itself where there is none.
// LightGBM reads a category as the integer a C cast makes of it (2.5 as 2,
// -0.5 as 0), where the graph tests it for equality.
py::object categories_as_read(py::handle scope, py::handle container, py::handle name, py::handle type,
                              std::int64_t width, const std::vector<LightgbmTree>& trees) {
  py::list categorical;
  for (std::int64_t j = 0; j < width; ++j) categorical.append(false);
  bool any = false;
  for (const LightgbmTree& tree : trees)
    for (std::size_t k = 0; k < tree.decision_type.size(); ++k)
      if (tree.decision_type[k] & 1) {
        categorical[py::int_(tree.split_feature.at(k))] = true;
        any = true;
      }
  if (!any) return py::reinterpret_borrow<py::object>(name);
  py::object zero = gk::add_initializer(scope, container, "zero", type, py::list(), gk::list_of(0.0));
  py::object negative = gk::add_node(scope, container, "Less", gk::list_of(name, zero), "negative");
  py::object up = gk::add_node(scope, container, "Ceil", gk::list_of(name), "ceiled");
  py::object down = gk::add_node(scope, container, "Floor", gk::list_of(name), "floored");
  py::object whole = gk::add_node(scope, container, "Where", gk::list_of(negative, up, down), "truncated");
  py::object columns = gk::add_initializer(scope, container, "categorical_columns",
                                           tabrix::imported("onnx").attr("TensorProto").attr("BOOL"),
                                           gk::list_of(width), categorical);
  return gk::add_node(scope, container, "Where", gk::list_of(columns, whole, name), "categories_read");
}

// `name`, the input of the ONNX element type `type` that LightGBM's trees
// read, with the values in its zero band written as 0, NaN kept, into a new
// name; `name` itself where no split tells them from 0. LightGBM drops any
// value within kZeroThreshold (1e-35f) of 0 from the row it predicts, which
// then reads 0, and puts its splits next to 0 at +-kZeroThreshold, where the
// graph would compare the value itself: a split in [-kZeroThreshold,
// kZeroThreshold) sends a value of the band and 0 different ways.
py::object zero_band_as_read(py::handle scope, py::handle container, py::handle name, py::handle type,
                             const std::vector<LightgbmTree>& trees) {
  constexpr double zero_threshold = 1e-35f;
  bool any = false;
  for (const LightgbmTree& tree : trees)
    for (std::size_t k = 0; k < tree.threshold.size(); ++k)
      any = any || ((tree.decision_type.at(k) & 1) == 0 && -zero_threshold <= tree.threshold[k] &&
                    tree.threshold[k] < zero_threshold);
  if (!any) return py::reinterpret_borrow<py::object>(name);
  const bool float32 = py::reinterpret_borrow<py::object>(type).equal(
      tabrix::imported("onnx").attr("TensorProto").attr("FLOAT"));
  // the first value of the type above the band, so that NaN, which compares false, stays
  const double above = float32 ? static_cast<double>(std::nextafter(static_cast<float>(zero_threshold), 1.0f))
                               : std::nextafter(zero_threshold, 1.0);
  py::object magnitude = gk::add_node(scope, container, "Abs", gk::list_of(name), "magnitude");
  py::object in_band = gk::add_node(
      scope, container, "Less",
      gk::list_of(magnitude, gk::add_initializer(scope, container, "above_zero_band", type, py::list(),
                                                 gk::list_of(above))),
      "in_zero_band");
  py::object zero = gk::add_initializer(scope, container, "zero", type, py::list(), gk::list_of(0.0));
  return gk::add_node(scope, container, "Where", gk::list_of(in_band, zero, name), "zero_band_read");
}

// LightGBM's values as it computes them: the double leaves of its model
// text (`leaves`), added tree by tree in double, and the exponential of that
// sum (Poisson, gamma, Tweedie) taken in double, into a new double name. The
// converter's tree ensembles among container.nodes[first_node:] (several
// under its option split) add float32 leaves, 1e-6 of the value off; its
// values, written into `written` by an Exp or an Identity, are left unread.
py::object lightgbm_values(py::handle scope, py::handle container, py::ssize_t first_node,
                           const gk::LeafValues& leaves, py::handle written, const std::string& owner) {
  py::object sums;
  for (const py::object& ensemble : gk::tree_ensemble_nodes(container, first_node))
    sums = gk::leaf_sums_in_double(scope, container, ensemble,
                                   gk::leaves_of_trees(leaves, gk::attribute_values(ensemble)["target_treeids"]),
                                   owner + " cannot export its values", sums);
  const bool linked = gk::writer_of(container, first_node, "Exp", written).has_value();
  if (!sums || !(linked || gk::writer_of(container, first_node, "Identity", written)))
    tabrix::raise(PyExc_RuntimeError,
                  (owner + " cannot export its values: its converter wrote them otherwise than LightGBM computes them")
                      .c_str());
  return linked ? gk::add_node(scope, container, "Exp", gk::list_of(sums), "values") : sums;
}

// Runs `library` (the module's converter of that name) on a view of the
// step that reads the joined inputs in the model's own element type, then
// adds `mends` to what it wrote. LightGBM's trees read its zero band and its
// categorical columns as it reads them (zero_band_as_read,
// categories_as_read), and its splits compare as
// LightGBM compares them (gk::compare_splits_as_trained), at the thresholds
// of its model text (thresholds_as_held); its margins, of two classes or
// more, and a regressor's values (lightgbm_values) add the text's double
// leaves as LightGBM adds them. The library writes float scores; where they
// are declared double they read the double values a mend kept
// (gk::write_floating). The view carries the step's `split`, where it has
// one.
void convert_as_read(py::handle mod, py::handle scope, py::handle operator_, py::handle container,
                     const char* library, int scores, const Mends& mends) {
  const std::string owner = gk::step_name(operator_);
  py::object model = operator_.attr("raw_operator");
  py::object dtype = joined_dtype(operator_);
  py::object joined = gk::tensor_type_for(dtype, owner);
  py::object read_as = read_dtype(mod, model, dtype);
  py::object read = gk::tensor_type_for(read_as, owner);
  py::object read_proto = mod.attr("guess_proto_type")(read());
  py::object name = gk::join(scope, container, operator_.attr("inputs"), joined);
  if (!read.is(joined)) name = gk::cast(scope, container, name, read_proto, "read_input");
  std::optional<LightgbmText> text;
  if (is_lightgbm(mod, model)) {
    text = lightgbm_text(model);
    name = zero_band_as_read(scope, container, name, read_proto, text->trees);
    name = categories_as_read(scope, container, name, read_proto, gk::fitted_width(model).value(), text->trees);
  }
  py::object view = gk::scratch_operator(operator_, operator_.attr("type"), model);
  view.attr("inputs").attr("append")(gk::loose_variable(name, read(gk::joined_dims(operator_.attr("inputs")))));
  py::object written_scores;
  py::size_t k = 0;
  for (py::handle output : operator_.attr("outputs")) {
    py::object type = output.attr("type");
    if (static_cast<int>(k++) == scores &&
        (mends.scores || mends.values_in_double || !py::isinstance(type, mod.attr("FloatTensorType")))) {
      written_scores = scope.attr("get_unique_variable_name")("float_scores");
      view.attr("outputs").attr("append")(
          gk::loose_variable(written_scores, mod.attr("FloatTensorType")(type.attr("shape"))));
    } else {
      view.attr("outputs").attr("append")(gk::loose_variable(output.attr("onnx_name"), gk::type_like(output)));
    }
  }
  if (py::hasattr(operator_, "split")) view.attr("split") = operator_.attr("split");
  const auto first_node = static_cast<py::ssize_t>(py::len(container.attr("nodes")));
  auto run_library = [&] { mod.attr(library)(scope, view, container); };
  gk::LeafValues leaves = mends.leaves;
  if (text) {
    const std::vector<std::vector<double>> thresholds = thresholds_passed(container, run_library);
    const std::vector<py::object> nodes = gk::tree_ensemble_nodes(container, first_node);
    if (nodes.size() != thresholds.size()) gk::thresholds_mismatch(owner);
    for (std::size_t k = 0; k < nodes.size(); ++k)
      gk::compare_splits_as_trained(container, nodes[k],
                                    thresholds_as_held(nodes[k], thresholds[k], text->trees, leaves, owner),
                                    is_float64(read_as), owner);
  } else {
    run_library();
  }
  if (mends.two_class)
    gk::two_class_margins(scope, container, first_node, mends.two_class->scale, mends.two_class->positive,
                          text || mends.two_class->start ? &leaves : nullptr, owner, mends.two_class->start);
  if (mends.softmax_in_double)
    gk::softmax_in_double(scope, container, first_node, leaves, std::nullopt, gk::LabelBy::probabilities, owner);
  if (!written_scores) return;
  if (mends.values_in_double)
    written_scores = lightgbm_values(scope, container, first_node, leaves, written_scores, owner);
  if (mends.scores) written_scores = mends.scores(scope, container, first_node, written_scores);
  py::object declared = operator_.attr("outputs")[py::int_(scores)];
  if (mends.values_in_double) {
    gk::write_exact_into(mod, scope, container, written_scores, declared);
    gk::remove_unread(container, first_node, operator_);
  } else {
    gk::write_floating(mod, scope, container, written_scores, declared);
  }
}

// The scale LightGBM's two-class logistic applies to the margin ("sigmoid:2").
double lightgbm_sigmoid(const LightgbmText& text) {
  for (const std::string& word : text.objective)
    if (word.starts_with("sigmoid:")) return std::stod(word.substr(std::string("sigmoid:").size()));
  return 1.0;
}

// LightGBM's reg_sqrt: it fits the signed square root of the target and
// predicts sign(x) * x * x of the margin x.
py::object signed_square(py::handle scope, py::handle container, py::ssize_t, py::handle name) {
  py::object magnitude = gk::add_node(scope, container, "Abs", gk::list_of(name), "magnitude");
  return gk::add_node(scope, container, "Mul", gk::list_of(name, magnitude), "signed_square");
}

// XGBoost's reg:logistic: the logistic of the margin, which starts from the
// logit of base_score, as XGBoost computes it in float. The converter adds
// base_score itself and no logistic.
py::object xgboost_logistic(py::handle scope, py::handle container, py::ssize_t first_node, py::handle name) {
  for (py::handle node : gk::tree_ensemble_nodes(container, first_node)) {
    std::optional<py::object> base_values = gk::node_attribute(node, "base_values");
    if (!base_values) continue;
    py::object values = base_values->attr("floats");
    for (py::ssize_t j = 0; j < static_cast<py::ssize_t>(py::len(values)); ++j) {
      const float base_score = py::cast<float>(values[py::int_(j)]);
      values[py::int_(j)] = py::float_(-std::log(1.0f / base_score - 1.0f));
    }
  }
  return gk::cast(scope, container, gk::logistic_in_double(scope, container, name).p,
                  tabrix::imported("onnx").attr("TensorProto").attr("FLOAT"), "probability");
}

// LightGBM labels a class by np.argmax over its probabilities; scikit-learn's
// gradient boosting labels the positive class from a margin of 0 on.
Mends lightgbm_two_class_mends(py::handle, py::handle model) {
  return {TwoClass{lightgbm_sigmoid(lightgbm_text(model)), gk::PositiveWhen::probability_above_half}};
}
Mends lightgbm_softmax_mends(py::handle, py::handle) { return {std::nullopt, nullptr, true}; }
Mends boosting_classifier_mends(py::handle, py::handle model) {
  return {TwoClass{1.0, gk::PositiveWhen::margin_at_least_zero, gk::gradient_boosting_start(model).at(0)}, nullptr,
          false, gk::gradient_boosting_leaves(model)};
}
Mends lightgbm_regressor_mends(py::handle, py::handle model) {
  const std::vector<std::string> objective = lightgbm_text(model).objective;
  const bool sqrt = std::find(objective.begin(), objective.end(), "sqrt") != objective.end();
  return {std::nullopt, sqrt ? signed_square : nullptr, false, {}, true};
}
Mends no_mends(py::handle, py::handle) { return {}; }
// XGBoost applies the same logistic to both, and reads base_score of both
// as a probability.
Mends xgboost_logistic_mends(py::handle, py::handle) { return {std::nullopt, xgboost_logistic}; }

using MendsOf = Mends (*)(py::handle mod, py::handle model);

// The objectives foreignfit exports, as recorded_settings reads them (the
// loss of scikit-learn's gradient boosting), per estimator class, with what
// its graph needs beside the library converter's (`mends`). The rows with
// a reason `why` instead of mends refuse the objective; any objective in no
// row of the estimator is refused too.
struct Objective {
  std::vector<const char*> estimators;
  std::vector<std::string> values;
  MendsOf mends;
  const char* why = nullptr;
};

// The setting that holds the objective of a model of the class `estimator`:
// scikit-learn's gradient boosting calls it its loss.
const char* objective_setting(const std::string& estimator) {
  return estimator == "GradientBoostingClassifier" ? "loss" : "objective";
}

const std::vector<Objective> OBJECTIVES = {
    {{"LGBMRegressor"},
     {"regression", "regression_l1", "huber", "quantile", "poisson", "gamma", "tweedie"},
     lightgbm_regressor_mends},
    {{"LGBMClassifier"}, {"binary"}, lightgbm_two_class_mends},
    {{"LGBMClassifier"}, {"multiclass"}, lightgbm_softmax_mends},
    {{"XGBRegressor"},
     {"reg:squarederror", "reg:squaredlogerror", "reg:pseudohubererror", "reg:absoluteerror", "reg:quantileerror",
      "count:poisson", "reg:gamma", "reg:tweedie", "binary:logitraw", "rank:ndcg", "rank:map", "rank:pairwise"},
     no_mends},
    {{"XGBRegressor"}, {"reg:logistic", "binary:logistic"}, xgboost_logistic_mends},
    {{"GradientBoostingClassifier"}, {"log_loss"}, boosting_classifier_mends},

    {{"LGBMRegressor"}, {"binary", "multiclass", "multiclassova"}, nullptr,
     "its converter takes the model for a classifier and reads classes a regressor has not"},
    {{"LGBMClassifier"}, {"multiclassova"}, nullptr,
     "its converter writes a softmax where LightGBM gives one logistic per class"},
    {{"LGBMClassifier", "LGBMRegressor"}, {"cross_entropy", "cross_entropy_lambda", "fair", "mape"}, nullptr,
     "its converter does not know the objective"},
    // the model text records a callable objective so
    {{"LGBMClassifier"}, {"custom"}, nullptr, "Python's predict gives the raw margins of a callable objective"},
    {{"LGBMRegressor"}, {"custom"}, nullptr, "its converter takes a callable objective for a classifier's"},
    {{"XGBRegressor"}, {"binary:hinge"}, nullptr, "its converter gives the margin where XGBoost gives 0 or 1"},
    {{"XGBRegressor"}, {"survival:cox", "survival:aft"}, nullptr,
     "its converter gives the margin where XGBoost gives its exponential"},
    {{"XGBRegressor"}, {"multi:softmax", "multi:softprob"}, nullptr,
     "its converter sums the trees of every class into one column"},
    {{"GradientBoostingClassifier"}, {"exponential"}, nullptr,
     "its converter writes the log-loss's probabilities only"},
};

// The position of the row of OBJECTIVES that exports the objective of the
// fitted `model`, read from its recorded `settings`; else the objective
// refused, and why.
std::variant<std::size_t, RefusedSetting> objective_row(py::handle mod, py::handle model,
                                                        const std::map<std::string, std::string>& settings) {
  const char* setting = objective_setting(py::str(py::type::of(model).attr("__name__")));
  const std::string value = settings.at(setting);
  const char* why = "foreignfit does not export it";
  for (const Objective& row : OBJECTIVES) {
    const bool of_model = std::any_of(row.estimators.begin(), row.estimators.end(), [&](const char* estimator) {
      return py::isinstance(model, mod.attr(estimator));
    });
    if (!of_model || std::find(row.values.begin(), row.values.end(), value) == row.values.end()) continue;
    if (row.mends) return static_cast<std::size_t>(&row - OBJECTIVES.data());
    why = row.why;
    break;
  }
  return RefusedSetting{std::string(setting) + "=" + value, why};
}

// What the graph of the step's model needs beside its library converter's,
// by the objective its shape calculator found.
Mends mends_of(py::handle mod, py::handle operator_) {
  const std::size_t row = py::cast<std::size_t>(operator_.attr(OBJECTIVE_ROW));
  return OBJECTIVES.at(row).mends(mod, operator_.attr("raw_operator"));
}

}  // namespace

PYBIND11_MODULE(foreignfit, m) {
  py::module_ mod = m;
  m.attr("numbers") = tabrix::imported("numbers");
  m.attr("warnings") = tabrix::imported("warnings");
  m.attr("json") = tabrix::imported("json");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("pv") = py::module_::import("packaging.version");
  gk::bind(mod, "lightgbm", {"LGBMClassifier", "LGBMRegressor"});
  m.attr("oml_version") = py::module_::import("onnxmltools").attr("__version__");
  gk::bind(mod, "onnxmltools.convert.lightgbm.operator_converters.LightGbm", {"convert_lightgbm"});
  gk::bind(mod, "onnxmltools.convert.xgboost.operator_converters.XGBoost", {"convert_xgboost"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx._parse", {"_parse_sklearn_classifier"});
  gk::bind(mod, "skl2onnx.common._apply_operation", {"apply_cast", "apply_identity"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope"});
  gk::bind(mod, "skl2onnx.common.data_types",
           {"BooleanTensorType", "DoubleTensorType", "FloatTensorType", "guess_numpy_type", "guess_proto_type"});
  gk::bind(mod, "skl2onnx.common.shape_calculator",
           {"calculate_linear_classifier_output_shapes", "calculate_linear_regressor_output_shapes"});
  gk::bind(mod, "skl2onnx.common.tree_ensemble",
           {"add_tree_to_attribute_pairs", "get_default_tree_classifier_attribute_pairs"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "skl2onnx.operator_converters.gradient_boosting", {"convert_sklearn_gradient_boosting_classifier"});
  gk::bind(mod, "sklearn.ensemble", {"GradientBoostingClassifier"});
  gk::bind(mod, "xgboost", {"XGBRegressor"});

  // For the tree bundles, which name their nested models' refusals by place:
  // the first setting of a fitted model that foreignfit refuses, as
  // (setting, why), or None; and each (setting, why) it refuses with.
  tabrix::def(mod, "_refused_setting", {"model"}, [mod](Args& a) -> py::object {
    py::object model = a["model"];
    if (!is_lightgbm(mod, model) && !py::isinstance(model, mod.attr("XGBRegressor")) &&
        !py::isinstance(model, mod.attr("GradientBoostingClassifier")))
      return py::none();
    const auto [library, settings] = recorded_settings(mod, model);
    const auto judged = judged_settings(mod, model, library, settings);
    if (const auto* refused = std::get_if<RefusedSetting>(&judged)) return py::make_tuple(refused->setting, refused->why);
    return py::none();
  });
  py::list refusals;
  for (const Refusal& row : REFUSED) refusals.append(py::make_tuple(row.setting, row.why));
  for (const Objective& row : OBJECTIVES)
    if (row.why) refusals.append(py::make_tuple(objective_setting(row.estimators.front()), row.why));
  for (const char* setting : {"objective", "loss"})
    refusals.append(py::make_tuple(setting, "foreignfit does not export it"));
  m.attr("_SETTING_REFUSALS") = py::tuple(refusals);

  auto converter_annotations = [&m](py::handle fn) {
    return gk::annotate(fn, {{"scope", m.attr("Scope")},
                             {"operator", m.attr("Operator")},
                             {"container", m.attr("ModelComponentContainer")},
                             {"return", py::none()}});
  };

  py::object convert_lightgbm_regressor = converter_annotations(tabrix::def(
      mod, "skl2onnx_convert_lightgbm", {"scope", "operator", "container"}, [mod](Args& a) -> py::object {
        py::object operator_ = a["operator"];
        py::dict options = a["scope"].attr("get_options")(operator_.attr("raw_operator"));
        py::object split = options.contains("split") ? py::object(options["split"]) : py::none();
        operator_.attr("split") = split;
        if (!split.is_none()) {
          py::object version = mod.attr("pv").attr("Version");
          py::object installed = version(mod.attr("oml_version"));
          if (tabrix::truthy(tabrix::compare(installed, Py_LT, version("1.9.2")))) {
            py::str message = py::str("Option split was released in version 1.9.2 but ") +
                              py::str(mod.attr("oml_version")) + py::str(" is installed. It will be ignored.");
            mod.attr("warnings").attr("warn")(message, "stacklevel"_a = 0);
          }
        }
        convert_as_read(mod, a["scope"], operator_, a["container"], "convert_lightgbm", 0, mends_of(mod, operator_));
        return py::none();
      }));

  // The other three: the library's converter on what the model reads.
  auto converter_of = [&](const char* name, const char* library, int scores) {
    return converter_annotations(
        tabrix::def(mod, name, {"scope", "operator", "container"}, [mod, library, scores](Args& a) -> py::object {
          py::object operator_ = a["operator"];
          convert_as_read(mod, a["scope"], operator_, a["container"], library, scores, mends_of(mod, operator_));
          return py::none();
        }));
  };
  py::object convert_lightgbm_classifier =
      converter_of("skl2onnx_convert_lightgbm_classifier", "convert_lightgbm", 1);
  py::object convert_xgboost_regressor = converter_of("skl2onnx_convert_xgboost", "convert_xgboost", 0);
  py::object convert_boosting_classifier =
      converter_of("skl2onnx_convert_gradient_boosting_classifier", "convert_sklearn_gradient_boosting_classifier", 1);

  auto shape_calculator = [mod](const char* name, const char* calculator, int scores) mutable {
    py::object fn = tabrix::def(mod, name, {"operator"}, [mod, calculator, scores](Args& a) -> py::object {
      declare_outputs(mod, a["operator"], calculator, scores);
      return py::none();
    });
    return gk::annotate(fn, {{"operator", mod.attr("Operator")}, {"return", py::none()}});
  };
  py::object regressor_shapes =
      shape_calculator("foreignfit_regressor_shape_calculator", "calculate_linear_regressor_output_shapes", 0);
  py::object classifier_shapes =
      shape_calculator("foreignfit_classifier_shape_calculator", "calculate_linear_classifier_output_shapes", 1);

  // skl2onnx's classifier parser, after the refusal of an unfitted model: the
  // parser reads the classes, which an unfitted model does not have.
  py::object classifier_parser = gk::annotate(
      tabrix::def(mod, "foreignfit_classifier_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}},
                  [mod](Args& a) -> py::object {
                    gk::require_fitted(a["model"]);
                    return mod.attr("_parse_sklearn_classifier")(a["scope"], a["model"], a["inputs"],
                                                                 "custom_parsers"_a = a["custom_parsers"]);
                  }),
      {{"scope", m.attr("Scope")}, {"return", py::type::of(py::list())}});

  py::object update = m.attr("update_registered_converter");
  // Each registration owns its lists of allowed values.
  auto zipmap = [] { return list_of(py::bool_(true), py::bool_(false), py::str("columns")); };
  auto true_false = [] { return list_of(py::bool_(true), py::bool_(false)); };

  py::dict regressor_options;
  regressor_options["split"] = py::none();
  update(m.attr("LGBMRegressor"), "LightGbmLGBMRegressor", regressor_shapes, convert_lightgbm_regressor, "options"_a = regressor_options);

  py::dict classifier_options;
  classifier_options["nocl"] = true_false();
  classifier_options["zipmap"] = zipmap();
  update(m.attr("LGBMClassifier"), "LightGbmLGBMClassifier", classifier_shapes, convert_lightgbm_classifier,
         "parser"_a = classifier_parser, "options"_a = classifier_options);

  update(m.attr("XGBRegressor"), "XGBoostXGBRegressor", regressor_shapes, convert_xgboost_regressor);

  py::dict boosting_options;
  boosting_options["zipmap"] = zipmap();
  boosting_options["raw_scores"] = true_false();
  boosting_options["output_class_labels"] = list_of(py::bool_(false), py::bool_(true));
  boosting_options["nocl"] = true_false();
  update(m.attr("GradientBoostingClassifier"), "SklearnGradientBoostingClassifier", classifier_shapes,
         convert_boosting_classifier, "parser"_a = classifier_parser, "options"_a = boosting_options);
}
