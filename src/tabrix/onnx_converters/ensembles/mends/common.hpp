// What the mends share: skl2onnx's graph written aside, the element types an
// operator reads, numpy's order of sums, arg-maxes that read NaN as numpy
// does, and mends that wait for the graphs of a model's models.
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
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;

// Whether `model` is one of skl2onnx's linear regressors whose coefficients
// and intercept are double: TheilSenRegressor, QuantileRegressor and
// HuberRegressor fit them so on float32 too, RidgeCV its own way, liblinear's
// LinearSVR always, and a stacking's final model (a BayesianRidge too) on its
// members' double values.
inline bool linear_regressor_in_double(py::handle model) {
  py::object alias = tabrix::imported("skl2onnx._supported_operators")
                         .attr("sklearn_operator_name_map")
                         .attr("get")(py::type::of(model));
  if (!gk::equals(alias, "SklearnLinearRegressor") && !gk::equals(alias, "SklearnBayesianRidge") &&
      !gk::equals(alias, "SklearnLinearSVR"))
    return false;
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

// The operator's inputs side by side, in float32 or else in double.
inline py::object inputs_joined(py::handle mod, py::handle scope, py::handle container, py::handle operator_,
                                bool float32) {
  return gk::join(scope, container, operator_.attr("inputs"),
                  mod.attr(float32 ? "FloatTensorType" : "DoubleTensorType"));
}

// Whether the operator's first input is double, which skl2onnx's converters
// compute in.
inline bool reads_double(py::handle mod, py::handle operator_) {
  return py::isinstance(operator_.attr("inputs")[py::int_(0)].attr("type"), mod.attr("DoubleTensorType"));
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
    // a one-vs-one's pairs that decide in double hand their votes double decisions, which float32 overflows
    gk::DoubleProbabilities doubles(container);
    for (py::handle input : inputs)
      read(doubles.reshaped_in_double(scope, input.attr("full_name")), input.attr("type").attr("shape"));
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

// A handle owned, for a mend that runs later to hold.
inline py::object held(py::handle object) { return py::reinterpret_borrow<py::object>(object); }

// A key for what a fitted model holds (its trees, its coefficients), which
// the copies of the model handed to skl2onnx share.
inline py::int_ shared_key(py::handle fitted) { return py::int_(reinterpret_cast<std::uintptr_t>(fitted.ptr())); }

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

}  // namespace tabrix::grove
