// The boosting-margin graph that the tree-ensemble converters share:
// a custom node makes the starting margin from the base score, and every
// sub-ensemble's converted output is scaled by the learning rate and added.
//
// Every name a converter adds goes through its scope (unique variable names
// for variables and initializers, unique operator names for nodes); the
// libraries' functions are read from the converter module's attributes at
// call time.
#pragma once
#include <initializer_list>
#include <utility>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
using namespace py::literals;

// A fitted attribute read by name; None when it is missing.
inline py::object fitted(py::handle op, const char* name) { return py::getattr(op, name, py::none()); }

// The row count that the operator's input declares (None when it is open).
inline py::object input_rows(py::handle operator_) {
  return operator_.attr("inputs")[py::int_(0)].attr("type").attr("shape")[py::int_(0)];
}

// Gives the operator's output `index` a new type of the class `tensor_class`
// with `shape`.
inline void declare_type(py::handle operator_, int index, py::handle tensor_class, const py::list& shape) {
  operator_.attr("outputs")[py::int_(index)].attr("type") = tensor_class(shape);
}

// The class of the input's type as it stands when the shape calculators run.
// The parsers ran earlier, while an upstream step that changes the element
// type (UnoMap, double from float) had not yet declared it; the outputs that
// follow the input's element type take their class from here.
inline py::object input_class(py::handle operator_) {
  return py::type::of(operator_.attr("inputs")[py::int_(0)].attr("type"));
}

class Graph {
 public:
  Graph(py::module_ mod, py::object scope, py::object container)
      : mod_(std::move(mod)), scope_(std::move(scope)), container_(std::move(container)) {}

  py::handle mod() const { return mod_; }
  const py::object& scope() const { return scope_; }
  const py::object& container() const { return container_; }
  py::object proto(const char* name) const {
    return mod_.attr("onnx_proto").attr("TensorProto").attr(name);
  }

  py::str variable(const char* hint) const {
    return scope_.attr("get_unique_variable_name")(hint);
  }
  py::str operator_name(const char* hint) const {
    return scope_.attr("get_unique_operator_name")(hint);
  }

  // An initializer named after `hint`; returns its unique name.
  py::str initializer(const char* hint, py::handle type, py::list dims, py::handle values) const {
    py::str name = variable(hint);
    container_.attr("add_initializer")(name, type, dims, values);
    return name;
  }

  // A node of the default domain writing `output`, named after `hint`.
  template <typename... Attrs>
  void node(const char* op_type, std::initializer_list<py::handle> inputs, py::handle output,
            const char* hint, Attrs&&... attrs) const {
    py::list input_list;
    for (py::handle input : inputs) input_list.append(input);
    container_.attr("add_node")(op_type, input_list, output, "name"_a = operator_name(hint),
                                std::forward<Attrs>(attrs)...);
  }

 private:
  py::module_ mod_;
  py::object scope_;
  py::object container_;
};

// When the fitted object carries a truthy `base_ensemble_fitted_`, that
// ensemble's own converter writes the operator's outputs; returns whether it did.
// The output `input_typed` (the one whose element type follows the input) is
// written through a Cast to its declared type: the base ensemble's converter
// picks its own (skl2onnx's tree converters write float from a double input).
inline bool delegate_to_base_ensemble(const Graph& g, py::handle op, py::handle operator_, int input_typed) {
  py::object base = py::getattr(op, "base_ensemble_fitted_", py::bool_(false));
  if (!tabrix::truthy(base)) return false;
  py::object outputs = operator_.attr("outputs");
  py::object cast_output = outputs[py::int_(input_typed)];
  py::str written = g.variable("base_ensemble_output");
  py::list output_names;
  for (py::handle output : outputs)
    output_names.append(output.is(cast_output) ? py::object(written) : py::object(output.attr("full_name")));
  py::object sub = g.mod().attr("OnnxSubEstimator")(
      base, operator_.attr("inputs")[py::int_(0)],
      "op_version"_a = g.container().attr("target_opset"), "output_names"_a = output_names);
  sub.attr("add_to")(g.scope(), g.container());
  g.mod().attr("apply_cast")(g.scope(), written, cast_output.attr("full_name"), g.container(),
                             "to"_a = g.mod().attr("guess_proto_type")(cast_output.attr("type")));
  return true;
}

// A fitted number that a scalar initializer will hold. None is refused here:
// onnx would store it as NaN, and the graph would predict NaN for every row.
inline void require_number(py::handle op, const char* name, py::handle value) {
  if (!value.is_none()) return;
  tabrix::raise(PyExc_TypeError, py::str("{} of {} is None; the boosting margin needs a number.")
                                     .format(name, py::type::of(op).attr("__name__")));
}

struct Margin {
  py::str name;           // the current margin, [N, n_classes]
  py::str learning_rate;  // the "learning_rate" initializer
};

// Initializers "base_score" and "n_classes", the margin node, then the
// "learning_rate" initializer, in that order.
inline Margin start_margin(const Graph& g, py::handle input_name, py::handle T, py::list base_score_dims,
                           py::handle base_score_values, py::handle n_classes,
                           py::handle learning_rate) {
  py::str base_score = g.initializer("base_score", T, base_score_dims, base_score_values);
  py::str classes = g.initializer("n_classes", g.proto("INT64"), py::list(), graphkit::list_of(n_classes));
  Margin margin{g.variable("first_margin"), py::str()};
  const bool is_double = T.equal(g.proto("DOUBLE"));
  g.container().attr("add_node")(
      is_double ? "CustomMarginCreation_64" : "CustomMarginCreation_32",
      graphkit::list_of(input_name, base_score, classes), margin.name, "op_domain"_a = "ai.onnx.contrib",
      "op_version"_a = 1, "name"_a = g.operator_name("CustomMarginCreation"));
  margin.learning_rate = g.initializer("learning_rate", T, py::list(), graphkit::list_of(learning_rate));
  return margin;
}

// Converts one sub-ensemble on the input and returns the name of its
// output, cast to DOUBLE for a double graph.
inline py::str sub_ensemble_output(const Graph& g, py::handle sub, py::handle input_name, py::handle T) {
  py::str output = g.variable("sub_ensemble_output");
  py::object estimator = g.mod().attr("OnnxSubEstimator")(
      sub, input_name, "op_version"_a = g.container().attr("target_opset"),
      "output_names"_a = graphkit::list_of(output));
  estimator.attr("add_to")(g.scope(), g.container());
  if (!T.equal(g.proto("DOUBLE"))) return output;
  py::str casted = g.variable("casted_name");
  g.mod().attr("apply_cast")(g.scope(), output, casted, g.container(), "to"_a = T);
  return casted;
}

// margin + learning_rate * contribution; returns the new margin's name.
inline py::str add_contribution(const Graph& g, const Margin& margin, py::handle contribution) {
  py::str scaled = g.variable("learning_and_sub_ensemble_output");
  g.node("Mul", {margin.learning_rate, contribution}, scaled, "mul_learning_ensemble");
  py::str updated = g.variable("updated_margin_output");
  g.node("Add", {margin.name, scaled}, updated, "add_margin_and_ensemble");
  return updated;
}

// The one-column margin of the two-class and regressor graphs: the base
// score plus the learning rate times every sub-ensemble's output, [N, 1].
// Returns the final margin's name.
inline py::str one_column_margin(const Graph& g, py::handle input_name, py::handle T, py::handle base_score,
                                 py::handle ensembles, py::handle learning_rate) {
  Margin margin =
      start_margin(g, input_name, T, py::list(), graphkit::list_of(base_score), py::int_(1), learning_rate);
  for (py::handle sub : ensembles)
    margin.name = add_contribution(g, margin, sub_ensemble_output(g, sub, input_name, T));
  return margin.name;
}

}  // namespace tabrix::grove
