// The walk over a bundle's fitted model: every model it holds, at every
// depth and at every place it holds at once, checked against model_table.hpp
// on what it reads there, before skl2onnx sees any of them. Only fitted
// objects are walked (a stacking's estimators_ and final_estimator_, a
// calibration's calibrated_classifiers_), never the templates they were
// cloned from.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/model_table.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
using graphkit::computing_steps;
using graphkit::stands_for_none;

// A model at one place it holds: the row of the table it takes there (none
// where no row lists it) and what that refuses ("<model> as <place>...:
// <reason>"), if anything.
struct Visit {
  py::object model;
  Place place;
  std::optional<std::size_t> row;
  std::optional<std::string> refusal;
};

class ModelWalk {
 public:
  // `owner` names the bundle in refusals; `input_type` is its input's element
  // type (float, double, int64, ...), which the graph hands its models as
  // float32 where it is float and as double otherwise.
  ModelWalk(std::string owner, std::string input_type)
      : owner_(std::move(owner)), input_type_(std::move(input_type)) {}

  // Every model `model` holds (itself included) at every place it holds, in
  // the walk's order.
  std::vector<Visit> visits(py::handle model) const {
    std::vector<Visit> out;
    const bool bool_input = input_type_ == "bool";
    visit(model, BUNDLE, {input_type_ == "float", integer_input() && !bool_input, false, bool_input}, true, out);
    return out;
  }

  // Raises ValueError naming the bundle, the model, its place and why, for
  // the first refusal among the visits.
  void check(py::handle model) const {
    for (const Visit& visit : visits(model))
      if (visit.refusal) tabrix::raise(PyExc_ValueError, (owner_ + " cannot export " + *visit.refusal).c_str());
  }

 private:
  // `model` at each of `places`; `head` where it is the first model in line,
  // which the bundle hands its input itself (ModelInputs::for_model).
  void visit(py::handle model, unsigned places, Reading reading, bool head, std::vector<Visit>& out) const {
    // the first model in line gets the float32 cast of integers where it is LightGBM's
    if (head && library_of(model) == "lightgbm") reading.integers = false;
    // a pipeline's last step is a step first, then in the pipeline's places
    if (places & STEP) out.push_back(check_at(model, STEP, reading));
    for (unsigned place = 1; place & ANYWHERE; place <<= 1)
      if (places & place & ~STEP) out.push_back(check_at(model, static_cast<Place>(place), reading));
    if (library_of(model) != "sklearn") return;
    const std::string name = class_name(model);
    if (name == "Pipeline") {
      // a pipeline's last step also holds the pipeline's places, and each step reads what the one before hands on:
      // the steps of its normal form (graphkit::normal_form), a nested pipeline's in its place
      const std::vector<py::object> steps = computing_steps(model);
      for (std::size_t k = 0; k < steps.size(); ++k) {
        const bool last = k + 1 == steps.size();
        Reading at = reading;
        at.handed_to = last ? py::object() : steps[k + 1];
        // what the steps make of rows far out, which k-neighbours read
        if (head && last && k > 0 && input_type_ == "double")
          at.steps_before = py::cast(std::vector<py::object>(steps.begin(), steps.end() - 1));
        visit(steps[k], last ? places | STEP : STEP, at, head && k == 0, out);
        reading = handed_on(steps[k], reading);
      }
    } else if (name == "VotingClassifier" || name == "VotingRegressor") {
      const Place voted = graphkit::equals(py::getattr(model, "voting", py::none()), "hard") ? VOTED_HARD : VOTED;
      for (py::handle member : model.attr("estimators_")) visit_member(member, voted, reading, out);
    } else if (name == "StackingClassifier" || name == "StackingRegressor") {
      py::object methods = model.attr("stack_method_");
      py::size_t k = 0;
      for (py::handle member : model.attr("estimators_"))
        visit_member(member, stacked(methods[py::int_(k++)]), reading, out);
      // the final model reads the stacked predictions, floating numbers, which the graph computes otherwise
      // than Python: in float32 (onnxruntime's trees, float32 input) or summed in another order, but for tree
      // models' in double, which a final pipeline or one-vs-one reads so on float32 input too
      const bool in_float32 = reading.float32 && !checks::final_reads_double(model);
      const bool otherwise = in_float32 || !checks::stacks_exact_predictions(model);
      visit(model.attr("final_estimator_"), FINAL, {in_float32, false, otherwise}, false, out);
    } else if (name == "BaggingClassifier" || name == "BaggingRegressor") {
      py::object features = model.attr("estimators_features_");
      py::size_t k = 0;
      for (py::handle member : model.attr("estimators_")) {
        Reading drawn = reading;
        drawn.bool_input_as_is = reading.bool_input_as_is && checks::hands_its_input(model, features[py::int_(k++)]);
        visit(member, IN_BAGGING, drawn, false, out);
      }
    } else if (name == "OneVsRestClassifier" || name == "OneVsOneClassifier") {
      const Place inside = name == "OneVsRestClassifier" ? IN_ONE_VS_REST : IN_ONE_VS_ONE;
      for (py::handle member : model.attr("estimators_")) visit(member, inside, reading, false, out);
    } else if (name == "CalibratedClassifierCV") {
      for (py::handle fold : model.attr("calibrated_classifiers_"))
        visit(fold.attr("estimator"), IN_CALIBRATION, reading, false, out);
    }
  }

  void visit_member(py::handle member, Place place, Reading reading, std::vector<Visit>& out) const {
    if (!stands_for_none(member)) visit(member, place, reading, false, out);
  }

  static Place stacked(py::handle method) {
    if (graphkit::equals(method, "predict_proba")) return STACKED_PROBA;
    if (graphkit::equals(method, "decision_function")) return STACKED_DECISION;
    return STACKED_PREDICT;
  }

  // What the pipeline step `step` hands the next one when it reads `reading`:
  // values the graph computed otherwise stay so, in double too, and name the
  // step that computed them only right after it. Only an identity (the one
  // FunctionTransformer skl2onnx converts) hands the bool input on as it is:
  // a selector's graph writes other columns.
  // Python's sparse matrix and a grid stay so through every step after them.
  static Reading handed_on(py::handle step, Reading reading) {
    Reading next = handed_on_values(step, reading);
    next.sparse = reading.sparse || checks::sparse_bins(step);
    next.grid = reading.grid || checks::hands_grid(step);
    next.handed_to = {};
    return next;
  }

  static Reading handed_on_values(py::handle step, Reading reading) {
    switch (hands_on(step, reading.float32)) {
      case Hands::WHAT_IT_READ:
        reading.bool_input_as_is = reading.bool_input_as_is && class_name(step) == "FunctionTransformer";
        reading.computed_by = {};
        return reading;
      case Hands::DOUBLE: return {false, false, reading.computed_otherwise};
      case Hands::FLOATING: return {reading.float32, false, reading.computed_otherwise};
      case Hands::FLOATING_ROUNDED_OTHERWISE:
        return {reading.float32, false, true, false, py::reinterpret_borrow<py::object>(step)};
    }
    throw std::invalid_argument("no such element type");
  }

  Visit check_at(py::handle model, Place place, Reading reading) const {
    const std::vector<Row>& table = model_table();
    Visit visit{py::reinterpret_borrow<py::object>(model), place, std::nullopt, std::nullopt};
    // its fitted arrays may be sparse, which its refusals do not read: the bins before it are refused
    if (reading.sparse && !reads_sparse_as_dense(model)) {
      visit.refusal = refused(model, place, nullptr, false, NOT_SHOWN);
      return visit;
    }
    for (std::size_t index = 0; index < table.size(); ++index) {
      const Row& row = table[index];
      if (!(row.places & place) || !lists(row, model)) continue;
      visit.row = index;
      for (const Refusal& refusal : row.refusals) {
        if (!meets(refusal.on, reading) || (refusal.when && !refusal.when(model)) ||
            (refusal.when_reading && !refusal.when_reading(model, reading)))
          continue;
        visit.refusal = refused(model, place, refusal.setting, refusal.on != Reads::ANYTHING, refusal.reason);
        break;
      }
      if (!visit.refusal) visit.refusal = foreignfit_refusal(model, place);
      return visit;
    }
    visit.refusal = refused(model, place, nullptr, false, NOT_SHOWN);
    return visit;
  }

  // A model that foreignfit converts, refused at its place where foreignfit
  // refuses one of its settings, as foreignfit words it.
  std::optional<std::string> foreignfit_refusal(py::handle model, Place place) const {
    py::dict modules = tabrix::imported("sys").attr("modules");
    if (!modules.contains("tabrix.onnx_converters.foreignfit")) return std::nullopt;
    py::object found = modules["tabrix.onnx_converters.foreignfit"].attr("_refused_setting")(model);
    if (found.is_none()) return std::nullopt;
    const auto [setting, why] = py::cast<std::pair<std::string, std::string>>(found);
    return refused(model, place, setting.c_str(), false, why.c_str());
  }

  bool meets(Reads on, Reading reading) const {
    switch (on) {
      case Reads::ANYTHING: return true;
      case Reads::FLOAT: return reading.float32;
      case Reads::DOUBLE: return !reading.float32;
      case Reads::INTEGERS: return reading.integers;
      case Reads::INTEGER_INPUT: return integer_input();
      case Reads::COMPUTED_OTHERWISE: return reading.computed_otherwise;
      case Reads::NOT_BOOL_INPUT_AS_IS: return !reading.bool_input_as_is;
      case Reads::GRID: return reading.grid;
    }
    throw std::invalid_argument("no such element type");
  }

  bool integer_input() const { return input_type_ != "float" && input_type_ != "double"; }

  std::string refused(py::handle model, Place place, const char* setting, bool typed, const char* reason) const {
    std::string what = class_name(model) + " as " + place_text(place);
    if (setting) what += std::string(" with ") + setting;
    if (typed) what += " on " + input_type_ + " input";
    return what + ": " + reason;
  }

  std::string owner_, input_type_;
};

}  // namespace tabrix::grove
