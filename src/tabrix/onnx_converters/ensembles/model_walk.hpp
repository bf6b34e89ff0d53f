// The walk over a bundle's fitted model: every model it holds, at every
// depth, checked against model_table.hpp at the place it holds before
// skl2onnx sees any of them. Only fitted objects are walked (a stacking's
// estimators_ and final_estimator_, a calibration's calibrated_classifiers_),
// never the templates they were cloned from.
#pragma once
#include <string>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/model_table.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;

class ModelWalk {
 public:
  // `owner` names the bundle in refusals; `input_type` is its input's element
  // type (float, double, int64, ...), which its models read as float32 where
  // it is float and as double otherwise.
  ModelWalk(std::string owner, std::string input_type)
      : owner_(std::move(owner)), input_type_(std::move(input_type)) {}

  // Raises ValueError naming the bundle, the model, its place and why, for
  // the first model `model` holds (itself included) that the table does not
  // convert.
  void check(py::handle model) const { visit(model, BUNDLE); }

 private:
  void visit(py::handle model, Place place) const {
    check_at(model, place);
    const std::string name = class_name(model);
    if (library_of(model) != "sklearn") return;
    if (name == "Pipeline") {
      for (py::handle step : model.attr("steps")) visit_model(step[py::int_(1)], STEP);
    } else if (name == "VotingClassifier" || name == "VotingRegressor") {
      const Place voted = graphkit::equals(py::getattr(model, "voting", py::none()), "hard") ? VOTED_HARD : VOTED;
      for (py::handle member : model.attr("estimators_")) visit_model(member, voted);
    } else if (name == "StackingClassifier" || name == "StackingRegressor") {
      py::object methods = model.attr("stack_method_");
      py::size_t k = 0;
      for (py::handle member : model.attr("estimators_")) visit_model(member, stacked(methods[py::int_(k++)]));
      visit(model.attr("final_estimator_"), FINAL);
    } else if (name == "BaggingClassifier" || name == "BaggingRegressor") {
      for (py::handle member : model.attr("estimators_")) visit(member, IN_BAGGING);
    } else if (name == "OneVsRestClassifier" || name == "OneVsOneClassifier") {
      const Place inside = name == "OneVsRestClassifier" ? IN_ONE_VS_REST : IN_ONE_VS_ONE;
      for (py::handle member : model.attr("estimators_")) visit(member, inside);
    } else if (name == "CalibratedClassifierCV") {
      for (py::handle fold : model.attr("calibrated_classifiers_")) visit(fold.attr("estimator"), IN_CALIBRATION);
    }
  }

  // A member or a step: "drop" and "passthrough" stand for none.
  void visit_model(py::handle member, Place place) const {
    if (member.is_none() || py::isinstance<py::str>(member)) return;
    visit(member, place);
  }

  static Place stacked(py::handle method) {
    if (graphkit::equals(method, "predict_proba")) return STACKED_PROBA;
    if (graphkit::equals(method, "decision_function")) return STACKED_DECISION;
    return STACKED_PREDICT;
  }

  static std::string library_of(py::handle model) {
    const std::string module = py::str(py::type::of(model).attr("__module__"));
    return module.substr(0, module.find('.'));
  }

  void check_at(py::handle model, Place place) const {
    const std::string name = class_name(model), library = library_of(model);
    const std::string reads = input_type_ == "float" ? "float" : "double";
    const bool integer = input_type_ != "float" && input_type_ != "double";
    for (const Row& row : model_table()) {
      if (!(row.places & place) || library != row.library) continue;
      bool listed = false;
      for (const char* listed_name : row.models) listed = listed || name == listed_name;
      if (!listed) continue;
      for (const Refusal& refusal : row.refusals) {
        if (refusal.on && reads != refusal.on && !(integer && std::string(refusal.on) == "integer")) continue;
        if (refusal.when && !refusal.when(model)) continue;
        refuse(name, place, refusal.setting, refusal.on != nullptr, refusal.reason);
      }
      return;
    }
    refuse(name, place, nullptr, false, NOT_SHOWN);
  }

  [[noreturn]] void refuse(const std::string& name, Place place, const char* setting, bool typed,
                           const char* reason) const {
    std::string what = name + " as " + place_text(place);
    if (setting) what += std::string(" with ") + setting;
    if (typed) what += " on " + input_type_ + " input";
    tabrix::raise(PyExc_ValueError, (owner_ + " cannot export " + what + ": " + reason).c_str());
  }

  std::string owner_, input_type_;
};

}  // namespace tabrix::grove
