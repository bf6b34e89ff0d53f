// The boosting-margin graph that the tree-ensemble converters share:
// a custom node makes the starting margin from the base score, and every
// sub-ensemble's converted output is scaled by the learning rate and added.
//
// Every name a converter adds goes through its scope (unique variable names
// for variables and initializers, unique operator names for nodes); the
// libraries' functions are read from the converter module's attributes at
// call time.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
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

// Binds on the converter module what the functions below read of it: the
// tensor types, skl2onnx's converter registry, scikit-learn's estimator
// tests, as FLOAT32_TREES the scikit-learn estimators that cast their input
// to float32 before their trees compare it with the splits, and as
// NO_DOUBLE_GRAPH the (class, reason) pairs of the models whose skl2onnx
// graph onnxruntime refuses on double input.
inline void bind_model_inputs(py::module_& m) {
  gk::bind(m, "skl2onnx.common.data_types", {"DoubleTensorType", "FloatTensorType", "Int64TensorType",
                                             "StringTensorType", "guess_tensor_type"});
  gk::bind(m, "skl2onnx.common._registration", {"get_converter"});
  gk::bind(m, "sklearn.base", {"BaseEstimator", "is_classifier", "is_regressor"});
  gk::bind(m, "sklearn.pipeline", {"Pipeline"});
  py::module_ ensemble = py::module_::import("sklearn.ensemble");
  m.attr("FLOAT32_TREES") = py::make_tuple(
      py::module_::import("sklearn.tree").attr("BaseDecisionTree"), ensemble.attr("RandomForestClassifier"),
      ensemble.attr("RandomForestRegressor"), ensemble.attr("ExtraTreesClassifier"),
      ensemble.attr("ExtraTreesRegressor"), ensemble.attr("GradientBoostingClassifier"),
      ensemble.attr("GradientBoostingRegressor"));
  py::module_ svm = py::module_::import("sklearn.svm");
  const char* no_svm_kernel = "onnxruntime has no double kernel for its SVMRegressor";
  m.attr("NO_DOUBLE_GRAPH") = py::make_tuple(
      py::make_tuple(ensemble.attr("AdaBoostClassifier"), "skl2onnx's converter for it mixes float and double"),
      py::make_tuple(svm.attr("SVR"), no_svm_kernel), py::make_tuple(svm.attr("NuSVR"), no_svm_kernel));
}

// The class name of the bundle being converted, which the refusals name.
inline std::string owner_of(py::handle operator_) {
  return py::str(py::type::of(operator_.attr("raw_operator")).attr("__name__"));
}

// Refuses `model` on double input where onnxruntime would refuse the graph
// that skl2onnx writes for it.
inline void refuse_double_graph(py::handle mod, const std::string& owner, py::handle model) {
  for (py::handle entry : mod.attr("NO_DOUBLE_GRAPH")) {
    if (!py::isinstance(model, entry[py::int_(0)])) continue;
    tabrix::raise(PyExc_ValueError, py::str("{} cannot export {} on double input: {}")
                                        .format(owner, py::type::of(model).attr("__name__"), entry[py::int_(1)]));
  }
}

// The models a bundle hands to skl2onnx, prepared so that every model nested
// in them converts as it runs in Python. skl2onnx converts a nested model on
// what the model around it passes (a scaler's doubles, a bagging's columns),
// so a nested tree would compare doubles with its splits; and its float
// output, declared double, fails the double arithmetic of a vote around it.
// Each nested predictor is therefore handed over as a shallow copy carrying
// skl2onnx's `onnx_converter` hook: a cast to float32 right before a model
// that reads float32, the model's own converter, and casts of its outputs
// to their declared types. A classifier Pipeline also carries an
// `onnx_parser` declaring its label and probabilities, where skl2onnx
// declares one output. The fitted objects themselves are never changed.
class NestedModels {
 public:
  NestedModels(py::module_ mod, std::string owner) : mod_(std::move(mod)), owner_(std::move(owner)) {}

  // `model` as skl2onnx gets it: itself, or a copy holding prepared models.
  py::object prepared(py::handle model) { return prepare(model, false); }

 private:
  py::object prepare(py::handle obj, bool nested) {
    py::int_ key(reinterpret_cast<std::uintptr_t>(obj.ptr()));
    if (memo_.contains(key)) return memo_[key];
    memo_[key] = obj;  // a cycle meets the object itself
    py::object out = py::reinterpret_borrow<py::object>(obj);
    if (py::isinstance(obj, mod_.attr("BaseEstimator"))) {
      out = prepare_estimator(obj, nested);
    } else if (PyList_CheckExact(obj.ptr()) || PyTuple_CheckExact(obj.ptr())) {
      py::list items;
      bool changed = false;
      for (py::handle item : obj) {
        py::object ready = prepare(item, true);
        changed = changed || ready.ptr() != item.ptr();
        items.append(ready);
      }
      if (changed) out = PyTuple_CheckExact(obj.ptr()) ? py::object(py::tuple(items)) : py::object(items);
    } else if (PyDict_Check(obj.ptr())) {
      if (std::optional<py::dict> items = prepared_values(obj)) {
        out = tabrix::imported("copy").attr("copy")(obj);  // keeps a Bunch a Bunch
        out.attr("update")(*items);
      }
    }
    memo_[key] = out;
    return out;
  }

  // Each value of the dict `mapping` prepared as a nested object; none when
  // every value stays itself.
  std::optional<py::dict> prepared_values(py::handle mapping) {
    py::dict items;
    bool changed = false;
    for (auto [name, value] : py::reinterpret_borrow<py::dict>(mapping)) {
      py::object ready = prepare(value, true);
      changed = changed || ready.ptr() != value.ptr();
      items[name] = ready;
    }
    if (!changed) return std::nullopt;
    return items;
  }

  py::object prepare_estimator(py::handle estimator, bool nested) {
    const bool reads_float32 = py::isinstance(estimator, mod_.attr("FLOAT32_TREES"));
    py::object walked = py::reinterpret_borrow<py::object>(estimator);
    if (!reads_float32) {  // its trees are its converter's business
      if (std::optional<py::dict> attributes = prepared_values(estimator.attr("__dict__")))
        walked = copy_with(estimator, *attributes);
    }
    const bool classifier = tabrix::truthy(mod_.attr("is_classifier")(estimator));
    if (classifier && py::isinstance(estimator, mod_.attr("Pipeline"))) {
      if (walked.is(estimator)) walked = copy_with(estimator, estimator.attr("__dict__"));
      walked.attr("onnx_parser") = returning(classifier_pipeline_parser(estimator));
    }
    if (!nested || !(reads_float32 || classifier || tabrix::truthy(mod_.attr("is_regressor")(estimator))))
      return walked;
    py::object hooked = copy_with(walked, walked.attr("__dict__"));
    hooked.attr("onnx_converter") = returning(nested_converter(walked, reads_float32));
    return hooked;
  }

  // An object of the class of `estimator` holding `attributes`.
  static py::object copy_with(py::handle estimator, py::handle attributes) {
    py::object cls = py::type::of(estimator);
    py::object copy = cls.attr("__new__")(cls);
    copy.attr("__dict__").attr("update")(attributes);
    return copy;
  }

  // skl2onnx calls its hooks without arguments for the function to use.
  static py::cpp_function returning(py::object function) {
    return py::cpp_function([function]() { return function; });
  }

  py::cpp_function nested_converter(py::object model, bool reads_float32) const {
    py::module_ mod = mod_;
    std::string owner = owner_;
    return py::cpp_function(
        [mod, owner, model, reads_float32](py::object scope, py::object operator_, py::object container) {
          py::object inputs = operator_.attr("inputs");
          bool all_float = true, any_double = false;
          for (py::handle input : inputs) {
            all_float = all_float && py::isinstance(input.attr("type"), mod.attr("FloatTensorType"));
            any_double = any_double || py::isinstance(input.attr("type"), mod.attr("DoubleTensorType"));
          }
          if (all_float) {  // what the model reads, and the float it writes is what is declared
            mod.attr("get_converter")(operator_.attr("type"))(scope, operator_, container);
            return;
          }
          if (any_double && !reads_float32) refuse_double_graph(mod, owner, model);
          py::list read;
          for (py::handle input : inputs) {
            if (!reads_float32 || py::isinstance(input.attr("type"), mod.attr("FloatTensorType"))) {
              read.append(input);
              continue;
            }
            py::object float_type = mod.attr("FloatTensorType")(input.attr("type").attr("shape"));
            read.append(py::make_tuple(gk::cast(scope, container, input.attr("full_name"),
                                                mod.attr("guess_proto_type")(float_type), "float32_read"),
                                       float_type));
          }
          py::list written;
          for (py::size_t k = 0; k < py::len(operator_.attr("outputs")); ++k)
            written.append(scope.attr("get_unique_variable_name")("nested_output"));
          py::dict keywords;
          keywords["op_version"] = container.attr("target_opset");
          keywords["output_names"] = written;
          py::dict options = scope.attr("get_options")(operator_.attr("raw_operator"));
          if (py::len(options)) keywords["options"] = options;
          gk::sub_estimator(mod, model, read, keywords).attr("add_to")(scope, container);
          write_declared(mod, scope, container, written, operator_.attr("outputs"));
        });
  }

  // Each of `written` into the output in the same place, cast to its
  // declared type where that is a floating one.
  static void write_declared(py::handle mod, py::handle scope, py::handle container, const py::list& written,
                             py::handle outputs) {
    py::size_t k = 0;
    for (py::handle declared : outputs) {
      py::object type = declared.attr("type");
      const bool floating =
          py::isinstance(type, mod.attr("FloatTensorType")) || py::isinstance(type, mod.attr("DoubleTensorType"));
      const char* op_type = floating ? "Cast" : "Identity";
      py::dict attributes;
      if (floating) attributes["to"] = mod.attr("guess_proto_type")(type);
      container.attr("add_node")(op_type, gk::list_of(written[k++]), gk::list_of(declared.attr("full_name")),
                                 "name"_a = scope.attr("get_unique_operator_name")(op_type), **attributes);
    }
  }

  // The label (text for text classes, else int64) and the probabilities (in
  // the input's type), as skl2onnx declares them for a classifier.
  py::cpp_function classifier_pipeline_parser(py::handle pipeline) const {
    py::module_ mod = mod_;
    py::object classes = pipeline.attr("classes_");
    return py::cpp_function(
        [mod, classes](py::object scope, py::object inputs) {
          const std::string kind = py::str(tabrix::imported("numpy").attr("asarray")(classes).attr("dtype").attr("kind"));
          py::object label_type = mod.attr(kind.find_first_of("OSU") != std::string::npos ? "StringTensorType"
                                                                                           : "Int64TensorType")();
          py::object proba_type = mod.attr("guess_tensor_type")(inputs[py::int_(0)].attr("type"));
          return gk::list_of(scope.attr("declare_local_variable")("label", label_type),
                             scope.attr("declare_local_variable")("probabilities", proba_type));
        },
        py::arg("scope"), py::arg("inputs"));
  }

  py::module_ mod_;
  std::string owner_;
  py::dict memo_;
};

// The class of the tensor that joins the operator's inputs as they stand
// now (gk::join_type, never narrowing); text is refused, the models read numbers.
inline py::object joined_class(py::handle operator_) {
  return gk::numeric_join_type(operator_.attr("inputs"), owner_of(operator_), "its models read numbers");
}

// The class the margin and the outputs that follow it are computed in, for
// inputs joined in `joined`: float for float inputs; double for double inputs
// and for integers, whose values meet the margin's floating ones.
inline py::object margin_class_of(py::handle mod, py::handle joined) {
  return py::reinterpret_borrow<py::object>(joined.is(mod.attr("FloatTensorType")) ? joined
                                                                                    : mod.attr("DoubleTensorType"));
}
inline py::object margin_class(py::handle mod, py::handle operator_) {
  return margin_class_of(mod, joined_class(operator_));
}

// The forms of the operator's joined inputs that the bundle's models read,
// each a (name, type) pair as OnnxSubEstimator takes an input, and the models
// prepared for skl2onnx; every cast is added once, when it is first needed.
class ModelInputs {
 public:
  ModelInputs(const Graph& g, py::handle operator_)
      : g_(g), nested_(py::reinterpret_borrow<py::module_>(g.mod()), owner_of(operator_)), owner_(owner_of(operator_)) {
    py::handle mod = g.mod();
    py::object inputs = operator_.attr("inputs");
    joined_class_ = joined_class(operator_);
    margin_class_ = margin_class_of(mod, joined_class_);
    std::optional<std::int64_t> width = gk::known_total_width(inputs);
    shape_ = gk::list_of(input_rows(operator_), width ? py::object(py::int_(*width)) : py::object(py::none()));
    joined_ = gk::join(g.scope(), g.container(), inputs, joined_class_);
  }

  // A tensor type of the margin's class, and its element type (FLOAT or DOUBLE).
  py::object margin_type() const { return margin_class_(); }
  py::object T() const { return g_.mod().attr("guess_proto_type")(margin_type()); }

  // The inputs in the margin's element type.
  py::object floating() {
    if (!floating_) floating_ = cast(margin_class_, "double_input");
    return floating_;
  }

  // What `model` reads: scikit-learn's trees cast their input to float32
  // and compare that with their splits, so they get the float32 rounding of
  // the inputs (an integer cast once, as they cast it); any other model the
  // inputs in the margin's type.
  py::object for_model(py::handle model) {
    if (!py::isinstance(model, g_.mod().attr("FLOAT32_TREES"))) {
      if (margin_class_.is(g_.mod().attr("DoubleTensorType"))) refuse_double_graph(g_.mod(), owner_, model);
      return floating();
    }
    if (!rounded_) rounded_ = cast(g_.mod().attr("FloatTensorType"), "float_input");
    return rounded_;
  }

  // `model` as skl2onnx converts it (NestedModels).
  py::object prepared(py::handle model) { return nested_.prepared(model); }

 private:
  py::object cast(py::handle type, const char* hint) const {
    py::object typed = type(shape_);
    if (joined_class_.is(type)) return py::make_tuple(joined_, typed);
    py::object name = gk::cast(g_.scope(), g_.container(), joined_, g_.mod().attr("guess_proto_type")(typed), hint);
    return py::make_tuple(name, typed);
  }

  const Graph& g_;
  NestedModels nested_;
  std::string owner_;
  py::object joined_class_, margin_class_, shape_, joined_;
  py::object floating_, rounded_;  // null until first needed
};

// When the fitted object carries a truthy `base_ensemble_fitted_`, that
// ensemble's own converter writes the operator's outputs from what it reads
// of `inputs`; returns whether it did. The output `input_typed` (the one
// whose element type follows the margin's) is written through a Cast to its
// declared type: the base ensemble's converter picks its own (skl2onnx's tree
// converters write float).
inline bool delegate_to_base_ensemble(const Graph& g, py::handle op, py::handle operator_, int input_typed) {
  py::object base = py::getattr(op, "base_ensemble_fitted_", py::bool_(false));
  if (!tabrix::truthy(base)) return false;
  ModelInputs inputs(g, operator_);
  py::object outputs = operator_.attr("outputs");
  py::object cast_output = outputs[py::int_(input_typed)];
  py::str written = g.variable("base_ensemble_output");
  py::list output_names;
  for (py::handle output : outputs)
    output_names.append(output.is(cast_output) ? py::object(written) : py::object(output.attr("full_name")));
  py::object sub = g.mod().attr("OnnxSubEstimator")(
      inputs.prepared(base), inputs.for_model(base),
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

// Initializers "base_score" and "n_classes", the margin node on the inputs
// in the margin's type (it reads their row count), then the "learning_rate"
// initializer, in that order.
inline Margin start_margin(const Graph& g, ModelInputs& inputs, py::list base_score_dims,
                           py::handle base_score_values, py::handle n_classes, py::handle learning_rate) {
  py::object input_name = inputs.floating()[py::int_(0)];
  py::object T = inputs.T();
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

// Converts one sub-ensemble on what it reads of the inputs and returns the
// name of its output, cast to DOUBLE for a double margin.
inline py::str sub_ensemble_output(const Graph& g, py::handle sub, ModelInputs& inputs) {
  py::object T = inputs.T();
  py::str output = g.variable("sub_ensemble_output");
  py::object estimator = g.mod().attr("OnnxSubEstimator")(
      inputs.prepared(sub), inputs.for_model(sub), "op_version"_a = g.container().attr("target_opset"),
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
inline py::str one_column_margin(const Graph& g, ModelInputs& inputs, py::handle base_score, py::handle ensembles,
                                 py::handle learning_rate) {
  Margin margin = start_margin(g, inputs, py::list(), graphkit::list_of(base_score), py::int_(1), learning_rate);
  for (py::handle sub : ensembles) margin.name = add_contribution(g, margin, sub_ensemble_output(g, sub, inputs));
  return margin.name;
}

}  // namespace tabrix::grove
