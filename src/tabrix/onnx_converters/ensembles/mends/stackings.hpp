// Mends of calibrations and stackings: what a stacking hands its final model
// and how it labels, a sigmoid calibration's probabilities, as scikit-learn
// computes them.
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
#include "tabrix/onnx_converters/ensembles/mends/votes.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;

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
// handed on beside them (passthrough) is cast too. A final pipeline, or a
// one-vs-one of them, is declared to read them in double
// (checks::final_reads_double), so that each of its steps computes in double
// as in Python: their float32 rounding falls across the flat steps between
// quantiles fitted on a forest's k/7 (26 of 1,000 labels off), float32
// powers of a lambda near 0 lose them (700 of 700 values off), and a
// MinMaxScaler's float32 terms of 1e6 cancel (15 of 1,000 labels off).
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
  if (!checks::final_reads_double(model)) return;
  py::object final = model.attr("final_estimator_");
  for (py::handle declared : scope.attr("operators").attr("values")())
    if (py::object(declared.attr("raw_operator")).is(final)) {
      py::object read = declared.attr("inputs")[py::int_(0)];
      read.attr("type") = mod.attr("DoubleTensorType")(read.attr("type").attr("shape"));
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

}  // namespace tabrix::grove
