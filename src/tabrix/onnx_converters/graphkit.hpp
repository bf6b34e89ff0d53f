// What every ONNX converter module shares, by section: registration and
// signatures; Python values; widths and positions; the parsers' copies;
// element types and the one rule by which inputs are joined without
// narrowing; tree-ensemble nodes that the libraries' converters wrote; split
// thresholds as the libraries compare them; result types, the one place that
// asks what Python's transform returns; imputer fills; scratch operators and
// other converters' graphs.
#pragma once
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace tabrix::graphkit {
namespace py = pybind11;

// --------------------------------------------------------------------------
// Registration and signatures
// --------------------------------------------------------------------------

// A Python list of the given items; skl2onnx takes node inputs as a list only.
template <class... T>
py::list list_of(T&&... items) {
  py::list out;
  (out.append(std::forward<T>(items)), ...);
  return out;
}

// Sets the function's __annotations__ from (parameter, type) pairs; returns
// the function. (Annotations stored as texts: tabrix::set_annotations.)
inline py::object annotate(py::handle fn, std::initializer_list<std::pair<const char*, py::object>> types) {
  py::dict annotations;
  for (const auto& [name, type] : types) annotations[name] = type;
  fn.attr("__annotations__") = annotations;
  return py::reinterpret_borrow<py::object>(fn);
}

// Binds the attributes `names` of the module `module` as globals of `m`.
inline void bind(py::module_& m, const char* module, std::initializer_list<const char*> names) {
  py::module_ source = py::module_::import(module);
  for (const char* name : names) m.attr(name) = source.attr(name);
}

// update_registered_converter(transformer, "Tabrix" + transformer.__name__,
// shape_calculator, converter[, parser=parser]), through the module.
inline void register_converter(py::module_& m, py::handle shape_calculator, py::handle converter,
                               py::handle parser = py::handle()) {
  py::object transformer = m.attr("transformer");
  py::object alias = py::str("Tabrix") + py::str(transformer.attr("__name__"));
  if (parser)
    m.attr("update_registered_converter")(transformer, alias, shape_calculator, converter,
                                          py::arg("parser") = parser);
  else
    m.attr("update_registered_converter")(transformer, alias, shape_calculator, converter);
}

// The skl2onnx names every converter annotates with.
struct Topology {
  py::object Scope, Operator, Container;
  Topology() {
    py::module_ topology = py::module_::import("skl2onnx.common._topology");
    Scope = topology.attr("Scope");
    Operator = topology.attr("Operator");
    Container = py::module_::import("skl2onnx.common._container").attr("ModelComponentContainer");
  }
};

// The same registration with every argument a keyword: model, alias,
// shape_fct and convert_fct.
inline void register_converter_by_keywords(py::module_& m, py::handle model, py::handle shape_calculator,
                                           py::handle converter) {
  m.attr("update_registered_converter")(py::arg("model") = model,
                                        py::arg("alias") = py::str("Tabrix") + py::str(model.attr("__name__")),
                                        py::arg("shape_fct") = shape_calculator, py::arg("convert_fct") = converter);
}

// A converter body: the module, then the call's arguments.
using ConverterBody = py::object (*)(py::module_&, tabrix::Args&);

struct ConverterFunctions {
  py::object shape_calculator, converter;
};

// m.<prefix>_shape_calculator(operator) and m.<prefix><suffix>(scope,
// operator, container), running `shape` and `convert` with the module, both
// annotated with skl2onnx's types and returning None.
inline ConverterFunctions define_converter(py::module_& m, const std::string& prefix, ConverterBody shape,
                                           ConverterBody convert, const char* suffix = "_transformer_converter") {
  Topology t;
  py::module_ mod = m;
  ConverterFunctions out;
  out.shape_calculator = annotate(tabrix::def(m, (prefix + "_shape_calculator").c_str(), {"operator"},
                                              [mod, shape](tabrix::Args& a) mutable { return shape(mod, a); }),
                                  {{"operator", t.Operator}, {"return", py::none()}});
  out.converter = annotate(tabrix::def(m, (prefix + suffix).c_str(), {"scope", "operator", "container"},
                                       [mod, convert](tabrix::Args& a) mutable { return convert(mod, a); }),
                           {{"scope", t.Scope}, {"operator", t.Operator}, {"container", t.Container}, {"return", py::none()}});
  return out;
}

// --------------------------------------------------------------------------
// Python values as the converters read them
// --------------------------------------------------------------------------

// The class name of the step an operator converts, which its refusals name.
inline std::string step_name(py::handle operator_) {
  return py::str(py::type::of(operator_.attr("raw_operator")).attr("__name__"));
}

// A fitted array as numpy holds it, dense: a model fitted on a sparse matrix
// keeps some of its arrays sparse (an SVM's support vectors and their
// coefficients).
inline py::object dense(py::handle values) {
  if (tabrix::truthy(tabrix::imported("scipy.sparse").attr("issparse")(values))) return values.attr("toarray")();
  return py::reinterpret_borrow<py::object>(values);
}

// `value == text` (or !=) by the interpreter's comparison and truth test.
inline bool equals(py::handle value, const char* text) {
  return tabrix::truthy(tabrix::compare(value, Py_EQ, py::str(text)));
}
inline bool differs(py::handle value, const char* text) {
  return tabrix::truthy(tabrix::compare(value, Py_NE, py::str(text)));
}

// `isinstance(value, int)`, bool included.
inline bool is_int(py::handle value) { return PyLong_Check(value.ptr()) != 0; }

// A number that is real but not a Python float (an int, a bool, a numpy
// integer, bool or float32 scalar): ONNX attributes and skl2onnx's float
// tests take such a value only as its float.
inline bool is_real_not_float(py::handle value) {
  if (PyFloat_Check(value.ptr())) return false;
  return is_int(value) || py::isinstance(value, tabrix::imported("numbers").attr("Real")) ||
         py::isinstance(value, tabrix::imported("numpy").attr("bool_"));
}

// A column position as the fitted transforms store it: an integer, or a
// one-position tuple (a candidate of a one-dimensional search space).
inline py::object single_position(py::handle entry) {
  if (py::isinstance<py::tuple>(entry)) {
    py::tuple positions = py::reinterpret_borrow<py::tuple>(entry);
    if (positions.size() != 1)
      throw py::value_error(std::string("expected one column position, got ") + std::string(py::repr(entry)));
    return positions[0];
  }
  return py::reinterpret_borrow<py::object>(entry);
}

// A list of plain Python ints from any sequence of integers.
inline py::list int_list(py::handle values) {
  py::list out;
  for (py::handle v : values) out.append(py::int_(tabrix::as_int64(v)));
  return out;
}

// --------------------------------------------------------------------------
// Widths and column positions
// --------------------------------------------------------------------------

// A new type like the variable's: an object of the class of its type, built
// with the keyword `shape` set to that type's shape.
inline py::object type_like(py::handle variable) {
  py::object type = variable.attr("type");
  return py::type::handle_of(type)(py::arg("shape") = type.attr("shape"));
}

// The declared column count of a variable, as an integer; none where its
// shape is missing or leaves the count open.
inline std::optional<std::int64_t> known_width(py::handle variable) {
  py::object shape = variable.attr("type").attr("shape");
  if (py::len(shape) < 2) return std::nullopt;
  py::object width = shape[py::int_(1)];
  if (width.is_none()) return std::nullopt;
  return tabrix::as_int64(width);
}

// The summed column count of `inputs`; none where any count is open.
inline std::optional<std::int64_t> known_total_width(py::handle inputs) {
  std::int64_t total = 0;
  for (py::handle input : inputs) {
    std::optional<std::int64_t> width = known_width(input);
    if (!width) return std::nullopt;
    total += *width;
  }
  return total;
}

// The summed column count of `inputs` as a Python int; None where any count
// is open: a step whose graph needs no width declares an open one.
inline py::object summed_width(py::handle inputs) {
  std::optional<std::int64_t> total = known_total_width(inputs);
  return total ? py::object(py::int_(*total)) : py::object(py::none());
}

// [rows of the first input, the summed widths of all inputs].
inline py::list joined_dims(py::handle inputs) {
  return list_of(inputs[py::int_(0)].attr("get_first_dimension")(), summed_width(inputs));
}

// Why the steps that fill each column from their own fitted values refuse
// an open width.
inline constexpr const char* FILLS_EACH_COLUMN = "it fills each column from its own fitted values";

// The summed width of `inputs`, which a step's graph needs for `why`; an
// open one is refused naming `owner`.
inline std::int64_t fixed_width(py::handle inputs, const std::string& owner, const std::string& why) {
  std::optional<std::int64_t> width = known_total_width(inputs);
  if (!width)
    tabrix::raise(PyExc_ValueError,
                  (owner + " cannot export an input whose number of columns is open: " + why).c_str());
  return *width;
}

// Raises scikit-learn's NotFittedError, which names the step's class, where
// `step` lacks the fitted attribute `attribute` (any attribute ending in an
// underscore where `attribute` is null), as a conversion of an unfitted step
// cannot read what it needs.
inline void require_fitted(py::handle step, const char* attribute = nullptr) {
  py::object check = tabrix::imported("sklearn.utils.validation").attr("check_is_fitted");
  if (attribute) check(step, py::str(attribute));
  else check(step);
}

inline bool is_pipeline(py::handle model);
inline std::vector<py::object> computing_steps(py::handle pipeline);

// The column count a fitted step was fitted on (n_features_in_), read through
// what records none of its own: a pipeline whose first step stands for none
// (scikit-learn's reads that step), from its first computing step; a
// calibration of such a pipeline, from its first fold's model; a one-vs-rest
// or a one-vs-one of them, from its first model. None where nothing records
// it.
inline std::optional<std::int64_t> fitted_width(py::handle step) {
  py::object width = py::getattr(step, "n_features_in_", py::none());
  if (is_int(width)) return tabrix::as_int64(width);
  if (is_pipeline(step)) {
    const std::vector<py::object> steps = computing_steps(step);
    if (!steps.empty()) return fitted_width(steps.front());
  }
  py::object folds = py::getattr(step, "calibrated_classifiers_", py::none());
  if (py::isinstance<py::list>(folds) && py::len(folds) > 0)
    return fitted_width(folds[py::int_(0)].attr("estimator"));
  py::object models = py::getattr(step, "estimators_", py::none());
  if (py::isinstance<py::list>(models) && py::len(models) > 0) return fitted_width(models[py::int_(0)]);
  return std::nullopt;
}

// Raises ValueError: `owner` was fitted on `fitted` columns, and its inputs
// hold `held`.
[[noreturn]] inline void refuse_other_width(const std::string& owner, std::int64_t fitted, const std::string& held) {
  tabrix::raise(PyExc_ValueError,
                (owner + " was fitted on " + std::to_string(fitted) + " columns, its inputs hold " + held).c_str());
}

// For a step that Python refuses on any width but the one it was fitted on
// (n_features_in_): where the inputs leave their summed width open, the one
// open input is declared with the width left to it, so that onnxruntime
// refuses another width where Python raises. Several open inputs cannot be
// placed; known widths that differ from the fitted one are refused; both
// name `owner`. Inputs whose rank skl2onnx left undeclared (the columns a
// bagging picks for each of its models) are left as they are.
inline void pin_fitted_width(py::handle inputs, py::handle step, const std::string& owner) {
  std::optional<std::int64_t> fitted = fitted_width(step);
  if (!fitted) return;
  for (py::handle input : inputs)
    if (py::len(input.attr("type").attr("shape")) != 2) return;
  auto refuse = [&](const std::string& held) { refuse_other_width(owner, *fitted, held); };
  if (std::optional<std::int64_t> total = known_total_width(inputs)) {
    if (*total != *fitted) refuse(std::to_string(*total));
    return;
  }
  std::int64_t known = 0;
  py::object open;
  for (py::handle input : inputs) {
    if (std::optional<std::int64_t> width = known_width(input)) {
      known += *width;
    } else if (open) {
      tabrix::raise(PyExc_ValueError, (owner + " cannot export several inputs whose number of columns is open: it "
                                               "reads the " + std::to_string(*fitted) + " columns it was fitted on")
                                          .c_str());
    } else {
      open = py::reinterpret_borrow<py::object>(input);
    }
  }
  if (known >= *fitted) refuse("at least " + std::to_string(known + 1));
  py::object type = open.attr("type");
  open.attr("type") = py::type::handle_of(type)(list_of(type.attr("shape")[py::int_(0)], *fitted - known));
}

// Raises `error`: `owner` has no column `position` among `count` columns.
[[noreturn]] inline void no_such_column(const std::string& owner, std::int64_t position, std::int64_t count,
                                        py::handle error) {
  tabrix::raise(error, (owner + " has no column " + std::to_string(position) + " among the " +
                        std::to_string(count) + " columns it is given").c_str());
}

// Every position of `positions` within the columns of `input`, where their
// count is known (a negative position counts from the end); else `error`.
inline void check_columns(py::handle input, py::handle positions, const std::string& owner, py::handle error) {
  std::optional<std::int64_t> width = known_width(input);
  if (!width) return;
  for (py::handle entry : positions) {
    const std::int64_t position = tabrix::as_int64(entry);
    if (position < -*width || position >= *width) no_such_column(owner, position, *width, error);
  }
}

// The input that each column position of `positions` falls on, counting the
// columns of `inputs` side by side (a negative position counts from the
// end), where that input is the one column alone: the positions of a
// selection that copies whole inputs. A position past the columns raises
// `out_of_range`; one inside a wider input, or that an open width leaves
// unplaced, raises ValueError; the messages start with `owner`.
inline py::list inputs_at_columns(py::handle inputs, py::handle positions, const std::string& owner,
                                  py::handle out_of_range) {
  std::vector<std::optional<std::int64_t>> widths;
  std::vector<py::object> names;
  std::optional<std::int64_t> total = 0;
  for (py::handle input : inputs) {
    widths.push_back(known_width(input));
    names.push_back(input.attr("raw_name"));
    total = widths.back() && total ? std::optional<std::int64_t>(*total + *widths.back()) : std::nullopt;
  }
  auto unplaced = [&](std::size_t k, std::int64_t position) {
    py::object width = widths[k] ? py::object(py::int_(*widths[k])) : py::object(py::str("an open number of"));
    tabrix::raise(PyExc_ValueError, py::str("{} cannot export column {}: input '{}' holds {} columns, and the graph "
                                            "copies whole inputs")
                                        .format(owner, position, tabrix::text_of(names[k]), width));
  };
  py::list found;
  for (py::handle entry : positions) {
    const std::int64_t position = tabrix::as_int64(entry);
    if (total && (position < -*total || position >= *total)) no_such_column(owner, position, *total, out_of_range);
    if (position < 0 && !total) unplaced(widths.size() - 1, position);  // where the end lies is not known
    const std::int64_t column = position < 0 ? position + *total : position;
    std::int64_t offset = 0;
    for (std::size_t k = 0;; ++k) {
      if (!widths[k]) unplaced(k, position);
      if (column < offset + *widths[k]) {
        if (*widths[k] != 1) unplaced(k, position);
        found.append(py::int_(k));
        break;
      }
      offset += *widths[k];
    }
  }
  return found;
}

// A gather of k columns from `input`: a new object of the class of its type,
// built from the shape (None, k).
inline py::object gathered_type(py::handle input, std::size_t k) {
  return py::type::handle_of(input.attr("type"))(py::make_tuple(py::none(), k));
}

// The columns `positions` of `input_name` gathered (m.apply_gather, axis 1)
// into `output_names`, the positions an INT64 initializer (m.onnx_proto)
// named from "columns_indices".
inline void gather_columns(py::handle m, py::handle scope, py::handle container, py::handle input_name,
                           py::handle positions, py::handle output_names) {
  py::object name = scope.attr("get_unique_variable_name")("columns_indices");
  container.attr("add_initializer")(name, m.attr("onnx_proto").attr("TensorProto").attr("INT64"),
                                    list_of(py::len(positions)), positions);
  m.attr("apply_gather")(scope, list_of(input_name, name), output_names, container, py::arg("axis") = 1);
}

// gather_columns into a new name from `hint`; returns that name.
inline py::object gathered_columns(py::handle m, py::handle scope, py::handle container, py::handle input_name,
                                   py::handle positions, const char* hint) {
  py::object output = scope.attr("get_unique_variable_name")(hint);
  gather_columns(m, scope, container, input_name, positions, list_of(output));
  return output;
}

// --------------------------------------------------------------------------
// The parsers' declarations and pass-through copies
// --------------------------------------------------------------------------

// A parser's first step: the operator of `model`, declared under the model's
// alias (m.get_model_alias), given every input in order.
inline py::object declare_operator(py::handle m, py::handle scope, py::handle model, py::handle inputs) {
  py::object alias = m.attr("get_model_alias")(py::type::handle_of(model));
  py::object this_operator = scope.attr("declare_local_operator")(alias, model);
  this_operator.attr("inputs").attr("extend")(inputs);
  return this_operator;
}

// Appends to the operator's outputs one that copies `input`: named m.PREFIX
// followed by the input's raw name, typed like the input.
inline void declare_copy(py::handle m, py::handle scope, py::handle this_operator, py::handle input) {
  py::object name = py::str(m.attr("PREFIX")) + py::str(input.attr("raw_name"));
  py::object variable = scope.attr("declare_local_variable")(name, py::arg("type") = type_like(input));
  this_operator.attr("outputs").attr("append")(variable);
}

// The parsers' outputs: a copy of the input at each entry of `positions`, as
// list indexing takes it, or, for None, of every input in order. Returns a
// new list of the operator's outputs.
inline py::list declare_copies(py::handle m, py::handle scope, py::handle this_operator, py::handle positions) {
  py::object inputs = this_operator.attr("inputs");
  if (positions.is_none()) {
    for (py::handle input : py::list(inputs)) declare_copy(m, scope, this_operator, input);
  } else {
    for (py::handle position : positions) declare_copy(m, scope, this_operator, inputs[position]);
  }
  return py::list(this_operator.attr("outputs"));
}

// (input, output) for each output whose raw name is m.PREFIX followed by an
// input's raw name, in output order; an output without such an input is left out.
inline std::vector<std::pair<py::object, py::object>> copies_by_raw_name(py::handle m, py::handle operator_) {
  py::dict by_name;
  py::object prefix = m.attr("PREFIX");
  for (py::handle input : operator_.attr("inputs")) by_name[py::str(prefix) + py::str(input.attr("raw_name"))] = input;
  std::vector<std::pair<py::object, py::object>> pairs;
  for (py::handle output : operator_.attr("outputs")) {
    py::object key = output.attr("raw_name");
    if (by_name.contains(key))
      pairs.emplace_back(by_name[key], py::reinterpret_borrow<py::object>(output));
  }
  return pairs;
}

// One Identity (m.apply_identity) into each output from the input whose
// m.PREFIX + raw name is the output's raw name; an output without one gets none.
inline void copy_by_raw_name(py::handle m, py::handle scope, py::handle operator_, py::handle container) {
  for (const auto& [input, output] : copies_by_raw_name(m, operator_))
    m.attr("apply_identity")(scope, list_of(input.attr("full_name")), list_of(output.attr("full_name")), container);
}

// Each output of copies_by_raw_name typed like its input as that input's type
// stands now: a shape calculator runs after every parser, so an upstream step
// may have retyped the input since the parser declared the copy.
inline void retype_copies(py::handle m, py::handle operator_) {
  for (const auto& [input, output] : copies_by_raw_name(m, operator_)) output.attr("type") = type_like(input);
}

// --------------------------------------------------------------------------
// Element types and joins: inputs are joined without narrowing
// --------------------------------------------------------------------------

// The tensor type classes the export computes in, by numpy dtype name.
inline py::dict numeric_tensor_types() {
  py::module_ types = py::reinterpret_borrow<py::module_>(tabrix::imported("skl2onnx.common.data_types"));
  py::dict by_name;
  by_name["float32"] = types.attr("FloatTensorType");
  by_name["float64"] = types.attr("DoubleTensorType");
  by_name["int64"] = types.attr("Int64TensorType");
  by_name["int32"] = types.attr("Int32TensorType");
  by_name["bool"] = types.attr("BooleanTensorType");
  return by_name;
}

// numpy's dtype of the name `name`.
inline py::object dtype_named(const char* name) { return tabrix::imported("numpy").attr("dtype")(name); }

// The numpy dtype of the elements of a numeric tensor type. Element types
// the export does not compute in (uint8, int16, float16, texts ...) raise
// ValueError naming `owner` and the type, before skl2onnx's own guess fails
// on them.
inline py::object type_dtype(py::handle type, const std::string& owner) {
  for (auto item : numeric_tensor_types())
    if (py::isinstance(type, item.second)) return tabrix::imported("numpy").attr("dtype")(item.first);
  py::object element = type.attr("_get_element_onnx_type")();
  py::object name = tabrix::imported("onnx").attr("TensorProto").attr("DataType").attr("Name")(element);
  tabrix::raise(PyExc_ValueError,
                py::str("{} cannot export an input of element type {}").format(owner, name.attr("lower")()));
}

// The numpy dtype of a numeric variable's elements, refused as type_dtype refuses it.
inline py::object element_dtype(py::handle variable, const std::string& owner) {
  return type_dtype(variable.attr("type"), owner);
}

// The tensor type class holding numpy's `dtype`: the type in which the graph
// gives what Python gives. Any other dtype raises ValueError naming `owner`.
inline py::object tensor_type_for(py::handle dtype, const std::string& owner) {
  py::object name = tabrix::imported("numpy").attr("dtype")(dtype).attr("name");
  py::dict by_name = numeric_tensor_types();
  if (!by_name.contains(name))
    tabrix::raise(PyExc_ValueError, py::str("{} cannot export its result: Python gives {}, which no tensor type of "
                                            "the export holds")
                                        .format(owner, name));
  return by_name[name];
}

// The tensor type class a variable of numpy's `dtype` is declared with:
// tensor_type_for, and texts for dtype object.
inline py::object declared_type_for(py::handle dtype, const std::string& owner) {
  if (tabrix::text_equals(py::str(tabrix::imported("numpy").attr("dtype")(dtype).attr("kind")), "O"))
    return tabrix::imported("skl2onnx.common.data_types").attr("StringTensorType");
  return tensor_type_for(dtype, owner);
}

// Whether `inputs` join as texts: every one of them is text. Texts join
// only with texts: mixed with numbers, ValueError naming `owner`; a numeric
// input of a type the export does not compute in is refused on the way, as
// element_dtype refuses it.
inline bool joins_texts(py::handle inputs, const std::string& owner) {
  py::object string_type = tabrix::imported("skl2onnx.common.data_types").attr("StringTensorType");
  std::size_t texts = 0, count = 0;
  for (py::handle input : inputs) {
    ++count;
    if (py::isinstance(input.attr("type"), string_type)) ++texts;
    else element_dtype(input, owner);
  }
  if (texts && texts != count)
    tabrix::raise(PyExc_ValueError,
                  (owner + " cannot join text inputs with numeric inputs into one tensor").c_str());
  return texts != 0;
}

// The numpy dtype of numeric `inputs` side by side, the array Python's
// transform is given: numpy's promotion of their element types, so double
// when any input is double or when integers meet floats, float32 when all
// are float32; nothing is narrowed. A text input is refused as
// element_dtype refuses it.
inline py::object join_dtype(py::handle inputs, const std::string& owner) {
  py::list dtypes;
  for (py::handle input : inputs) dtypes.append(element_dtype(input, owner));
  return tabrix::imported("numpy").attr("result_type")(*dtypes);
}

// join_dtype, where texts join as texts (dtype object): what a step that
// passes its inputs through gives.
inline py::object passthrough_dtype(py::handle inputs, const std::string& owner) {
  if (joins_texts(inputs, owner)) return dtype_named("O");
  return join_dtype(inputs, owner);
}

// The tensor type class that holds `inputs` side by side: passthrough_dtype's.
inline py::object join_type(py::handle inputs, const std::string& owner) {
  return declared_type_for(passthrough_dtype(inputs, owner), owner);
}

// join_dtype for a step that computes on numbers: all-text inputs are
// refused too, with "<owner> cannot export text inputs: <why>".
inline py::object numeric_join_dtype(py::handle inputs, const std::string& owner, const std::string& why) {
  if (joins_texts(inputs, owner))
    tabrix::raise(PyExc_ValueError, (owner + " cannot export text inputs: " + why).c_str());
  return join_dtype(inputs, owner);
}

// The tensor type class of numeric_join_dtype.
inline py::object numeric_join_type(py::handle inputs, const std::string& owner, const std::string& why) {
  return tensor_type_for(numeric_join_dtype(inputs, owner, why), owner);
}

// The ONNX element type of numpy's `dtype`, refused as tensor_type_for refuses it.
inline int proto_type_for(py::handle dtype, const std::string& owner) {
  py::object guess = tabrix::imported("skl2onnx.common.data_types").attr("guess_proto_type");
  return py::cast<int>(guess(tensor_type_for(dtype, owner)()));
}

// One node of `op_type` on `inputs` writing a new variable named after
// `hint`; returns the variable's name.
inline py::object add_node(py::handle scope, py::handle container, const char* op_type, py::list inputs,
                           const char* hint) {
  py::object output = scope.attr("get_unique_variable_name")(hint);
  container.attr("add_node")(op_type, inputs, list_of(output),
                             py::arg("name") = scope.attr("get_unique_operator_name")(op_type));
  return output;
}

// An initializer of the ONNX element type `type` named after `hint`; returns its name.
inline py::object add_initializer(py::handle scope, py::handle container, const char* hint, py::handle type,
                                  py::list dims, py::handle values) {
  py::object name = scope.attr("get_unique_variable_name")(hint);
  container.attr("add_initializer")(name, type, dims, values);
  return name;
}

// `x`, a double tensor, times (`op_type` "Mul") or divided by ("Div") the
// number `by`, into a name from `hint`. onnxruntime drops a Mul or Div by a
// one-element constant that float32 rounds to 1 (a weight or a sum of weights
// of 1 + 1e-9); there x is halved and `by` doubled or halved instead, which
// gives the same double wherever x / 2 is normal.
inline py::object scaled_by(py::handle scope, py::handle container, const char* op_type, py::handle x, double by,
                            const char* hint) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  auto number = [&](double value) {
    return add_initializer(scope, container, hint, proto.attr("DOUBLE"), py::list(), list_of(py::float_(value)));
  };
  const bool dropped = by != 1.0 && static_cast<float>(by) == 1.0f;
  if (!dropped) return add_node(scope, container, op_type, list_of(x, number(by)), hint);
  py::object halved = add_node(scope, container, "Mul", list_of(x, number(0.5)), hint);
  const bool times = std::string(op_type) == "Mul";
  return add_node(scope, container, op_type, list_of(halved, number(times ? 2 * by : by / 2)), hint);
}

// log1p of the double `v`, which onnx has not: log(1 + v) * (v / ((1 + v) - 1)), and v where 1 + v rounds to 1,
// which keeps the digits of a small v (log(1 + v) keeps none of v = 1e-17), into names from `hint`.
inline py::object log1p(py::handle scope, py::handle container, py::handle v, const char* hint) {
  auto node = [&](const char* op_type, py::list inputs) { return add_node(scope, container, op_type, inputs, hint); };
  py::object one = add_initializer(scope, container, hint, tabrix::imported("onnx").attr("TensorProto").attr("DOUBLE"),
                                   py::list(), list_of(py::float_(1.0)));
  py::object u = node("Add", list_of(v, one));
  py::object ratio = node("Div", list_of(v, node("Sub", list_of(u, one))));
  py::object formula = node("Mul", list_of(node("Log", list_of(u)), ratio));
  return node("Where", list_of(node("Equal", list_of(u, one)), v, formula));
}

// `name` cast to the ONNX element type `to`, into a name from `hint`.
inline py::object cast(py::handle scope, py::handle container, py::handle name, py::handle to, const char* hint) {
  py::object cast_name = scope.attr("get_unique_variable_name")(hint);
  container.attr("add_node")("Cast", list_of(name), list_of(cast_name), py::arg("to") = to,
                             py::arg("name") = scope.attr("get_unique_operator_name")("Cast"));
  return cast_name;
}

// `inputs` side by side in a tensor of the class `type`: each input of
// another type cast to it (a name from "joinable"), then one Concat on axis 1
// (a name from "joined"); a single input of that type is its own join.
// Returns the joined name.
inline py::object join(py::handle scope, py::handle container, py::handle inputs, py::handle type) {
  py::object proto = tabrix::imported("skl2onnx.common.data_types").attr("guess_proto_type")(type());
  py::list names;
  for (py::handle input : inputs) {
    if (py::isinstance(input.attr("type"), type)) {
      names.append(input.attr("full_name"));
      continue;
    }
    names.append(cast(scope, container, input.attr("full_name"), proto, "joinable"));
  }
  if (names.size() == 1) return names[0];
  py::object joined = scope.attr("get_unique_variable_name")("joined");
  container.attr("add_node")("Concat", names, list_of(joined), py::arg("axis") = 1,
                             py::arg("name") = scope.attr("get_unique_operator_name")("Concat"));
  return joined;
}

// 1 / (1 + exp(-x)) into `output`, or a new name from "logistic", as numpy
// and scipy compute the logistic function: 0 where exp(-x) overflows, and
// small values keep their relative precision, where onnxruntime's Sigmoid
// loses both. `one` names a scalar 1 of x's element type. With
// `exp_rounded_from_double`, for a float32 x, the exp is taken in double and
// rounded to float32, near scipy's expit of a float32, 1 / (1 + expf(-x))
// with glibc's expf. Over every float32 whose expf is a normal number
// (2,237,668,968 of them), onnxruntime's double Exp rounded equals glibc's
// exp rounded, and differs from glibc's expf on 170,588 of them by one ulp
// (expf is not the double exp rounded); 1 / (1 + e) then differs on 65,209.
inline py::object logistic(py::handle scope, py::handle container, py::handle x, py::handle one,
                           py::handle output = {}, bool exp_rounded_from_double = false) {
  auto named = [&](const char* hint) { return scope.attr("get_unique_variable_name")(hint); };
  auto node = [&](const char* op_type, py::list inputs, py::object written) {
    container.attr("add_node")(op_type, inputs, list_of(written),
                               py::arg("name") = scope.attr("get_unique_operator_name")(op_type));
    return written;
  };
  py::object negated = node("Neg", list_of(x), named("negated"));
  py::object exp_negated;
  if (exp_rounded_from_double) {
    py::object proto = tabrix::imported("onnx").attr("TensorProto");
    py::object in_double = cast(scope, container, negated, proto.attr("DOUBLE"), "negated");
    exp_negated = cast(scope, container, node("Exp", list_of(in_double), named("exp_negated")), proto.attr("FLOAT"),
                       "exp_negated");
  } else {
    exp_negated = node("Exp", list_of(negated), named("exp_negated"));
  }
  py::object denominator = node("Add", list_of(one, exp_negated), named("denominator"));
  return node("Div", list_of(one, denominator),
              output ? py::reinterpret_borrow<py::object>(output) : named("logistic"));
}

// `name`, a tensor of the class `type`, as a double tensor: itself when
// `type` is DoubleTensorType, else cast (a name from "as_double").
inline py::object as_double(py::handle scope, py::handle container, py::handle name, py::handle type) {
  py::module_ types = py::reinterpret_borrow<py::module_>(tabrix::imported("skl2onnx.common.data_types"));
  if (type.is(types.attr("DoubleTensorType")))
    return py::reinterpret_borrow<py::object>(name);
  return cast(scope, container, name, tabrix::imported("onnx").attr("TensorProto").attr("DOUBLE"), "as_double");
}

// The logistic of `scale` times the float margin `margin`, computed in
// double as the libraries compute it from their double margins: returns p
// and the scalar double 1 it divided, for a complement to reuse.
struct DoubleLogistic {
  py::object p, one;
};
inline DoubleLogistic logistic_in_double(py::handle scope, py::handle container, py::handle margin,
                                         double scale = 1.0) {
  py::object double_type = tabrix::imported("onnx").attr("TensorProto").attr("DOUBLE");
  auto scalar = [&](const char* hint, double value) {
    py::object name = scope.attr("get_unique_variable_name")(hint);
    container.attr("add_initializer")(name, double_type, py::list(), list_of(py::float_(value)));
    return name;
  };
  py::object argument = cast(scope, container, margin, double_type, "margin_double");
  if (scale != 1.0) {
    py::object scaled = scope.attr("get_unique_variable_name")("scaled_margin");
    container.attr("add_node")("Mul", list_of(argument, scalar("scale", scale)), list_of(scaled),
                               py::arg("name") = scope.attr("get_unique_operator_name")("Mul"));
    argument = scaled;
  }
  py::object one = scalar("one_double", 1.0);
  return {logistic(scope, container, argument, one), one};
}

// --------------------------------------------------------------------------
// Tree-ensemble nodes that the libraries' converters wrote
// --------------------------------------------------------------------------

// The nodes among container.nodes[first_node:] that `keep` accepts, in order.
template <typename Keep>
std::vector<py::object> nodes_added(py::handle container, py::ssize_t first_node, Keep keep) {
  std::vector<py::object> found;
  py::object nodes = container.attr("nodes");
  for (py::ssize_t k = first_node; k < static_cast<py::ssize_t>(py::len(nodes)); ++k) {
    py::object node = nodes[py::int_(k)];
    if (keep(node)) found.push_back(node);
  }
  return found;
}

// The tree-ensemble nodes of the ai.onnx.ml domain among
// container.nodes[first_node:], in order.
inline std::vector<py::object> tree_ensemble_nodes(py::handle container, py::ssize_t first_node) {
  return nodes_added(container, first_node, [](py::handle node) {
    const std::string op_type = py::str(node.attr("op_type"));
    return equals(node.attr("domain"), "ai.onnx.ml") &&
           (op_type == "TreeEnsembleRegressor" || op_type == "TreeEnsembleClassifier");
  });
}

// The nodes of the type `op_type` among container.nodes[first_node:], in order.
inline std::vector<py::object> nodes_of_type(py::handle container, py::ssize_t first_node, const char* op_type) {
  return nodes_added(container, first_node,
                     [op_type](py::handle node) { return equals(node.attr("op_type"), op_type); });
}

// The attributes of the onnx `node`, by name, as onnx.helper reads their values.
inline py::dict attribute_values(py::handle node) {
  py::handle helper = tabrix::imported("onnx.helper");
  py::dict values;
  for (py::handle attribute : node.attr("attribute"))
    values[attribute.attr("name")] = helper.attr("get_attribute_value")(attribute);
  return values;
}

// The attribute `name` of the onnx `node`; none where it has no such one.
inline std::optional<py::object> node_attribute(py::handle node, const char* name) {
  for (py::handle attribute : node.attr("attribute"))
    if (equals(attribute.attr("name"), name)) return py::reinterpret_borrow<py::object>(attribute);
  return std::nullopt;
}

// The node among container.nodes[first:] of the type `op_type` that writes
// `output`; none where there is no such one.
inline std::optional<py::object> writer_of(py::handle container, py::ssize_t first, const char* op_type,
                                           py::handle output) {
  for (const py::object& node : nodes_of_type(container, first, op_type))
    if (py::reinterpret_borrow<py::object>(output).equal(node.attr("output")[py::int_(0)])) return node;
  return std::nullopt;
}

// The name each Identity and Cast node of the graph copies, by the name it writes.
inline py::dict copy_sources(py::handle container) {
  py::dict sources;
  for (py::handle node : container.attr("nodes"))
    if (equals(node.attr("op_type"), "Identity") || equals(node.attr("op_type"), "Cast"))
      sources[node.attr("output")[py::int_(0)]] = node.attr("input")[py::int_(0)];
  return sources;
}

// The names that the copies `sources` (copy_sources) wrote `name` from,
// `name` first, as far back as they are written now.
inline std::vector<py::object> copied_from(const py::dict& sources, py::object name) {
  std::vector<py::object> names{std::move(name)};
  while (sources.contains(names.back())) names.push_back(sources[names.back()]);
  return names;
}
inline std::vector<py::object> copied_from(py::handle container, py::object name) {
  return copied_from(copy_sources(container), std::move(name));
}

// The set kept on the container under `name`, which the converters of
// models written later read.
inline py::set kept_set(py::handle container, const char* name) {
  if (!py::hasattr(container, name)) container.attr(name) = py::set();
  return container.attr(name);
}

// The double probabilities that a model's graph computed before it wrote
// them in the declared float type, by the name it wrote (a forest's, a
// two-class margin's), and the Cast nodes that read a name in double (an
// average's, a double output's, a one-vs-rest's labels), by that name: they
// read the double probabilities where the name was copied from such a one,
// as Python reads them. A bagging's or a vote's models are converted after
// its average is written, and skl2onnx writes the copies before the forest.
struct DoubleProbabilities {
  py::handle container;
  py::dict kept, awaited, awaited_twins;
  explicit DoubleProbabilities(py::handle graph) : container(graph) {
    if (!py::hasattr(container, "tabrix_double_probabilities"))
      container.attr("tabrix_double_probabilities") = py::make_tuple(py::dict(), py::dict(), py::dict());
    py::tuple all = container.attr("tabrix_double_probabilities");
    kept = all[0];
    awaited = all[1];
    awaited_twins = all[2];
  }

  // The double probabilities that `name` was copied from (through `sources`,
  // copy_sources); none where it was not.
  std::optional<py::object> of(const py::dict& sources, py::object name) const {
    for (const py::object& read : copied_from(sources, std::move(name)))
      if (kept.contains(read)) return py::object(kept[read]);
    return std::nullopt;
  }

  // `name` in double: the double probabilities it was copied from, or else
  // `name` cast to double, which reads them once they are written.
  py::object in_double(py::handle scope, py::object name) {
    py::object in_double = cast_to_double(scope, name);
    last_cast_reads(std::move(name));
    return in_double;
  }

  py::object cast_to_double(py::handle scope, const py::object& name) {
    return cast(scope, container, name, tabrix::imported("onnx").attr("TensorProto").attr("DOUBLE"), "in_double");
  }

  // `name` in double (in_double), where it reshapes double probabilities
  // (Identity, Reshape, Slice and Concat nodes, as skl2onnx's one-vs-one takes
  // its pairs' decisions) the same nodes written again on them; where they
  // are not all written yet (a pipeline's last step is converted after what
  // reads the pipeline), `name` cast to double, which reads that twin once
  // they are.
  py::object reshaped_in_double(py::handle scope, py::object name) {
    std::optional<py::object> twin = reshaped_twin(scope, copy_sources(container), name);
    if (twin) return *twin;
    py::object in_double = cast_to_double(scope, name);
    if (!awaited_twins.contains(name)) awaited_twins[name] = py::list();
    awaited_twins[name].attr("append")(py::make_tuple(scope, container.attr("nodes")[py::int_(-1)]));
    return in_double;
  }

  // Whether every value that `name` reshapes is double probabilities kept now.
  bool reshapes_kept_only(const py::dict& sources, const py::object& name) const {
    if (of(sources, name)) return true;
    std::optional<py::object> node = reshaping_writer(name);
    if (!node) return false;
    // a Reshape's shape and a Slice's bounds are no values
    py::list inputs = node->attr("input");
    const bool all_read = !equals(node->attr("op_type"), "Reshape") && !equals(node->attr("op_type"), "Slice");
    for (py::ssize_t k = 0; k < (all_read ? py::len(inputs) : 1); ++k)
      if (!reshapes_kept_only(sources, inputs[k])) return false;
    return true;
  }

  // The node that writes `name`, where it only reshapes what it reads
  // (Identity, Reshape, Slice, Concat); none where another writes it.
  std::optional<py::object> reshaping_writer(const py::object& name) const {
    static const std::set<std::string> reshaping = {"Identity", "Reshape", "Slice", "Concat"};
    for (py::handle node : container.attr("nodes")) {
      if (!name.equal(node.attr("output")[py::int_(0)])) continue;
      if (!reshaping.contains(py::str(node.attr("op_type")))) return std::nullopt;
      return py::reinterpret_borrow<py::object>(node);
    }
    return std::nullopt;
  }

  // The double twin of `name`: the double probabilities it was copied from,
  // or the reshaping nodes that write it written again on their twins; none
  // where nothing it reads has one.
  std::optional<py::object> reshaped_twin(py::handle scope, const py::dict& sources, const py::object& name) {
    if (std::optional<py::object> exact = of(sources, name)) return exact;
    std::optional<py::object> node = reshaping_writer(name);
    if (!node) return std::nullopt;
    py::list inputs;
    bool twinned = false;
    for (py::handle input : node->attr("input")) {
      std::optional<py::object> twin = reshaped_twin(scope, sources, py::reinterpret_borrow<py::object>(input));
      twinned = twinned || twin.has_value();
      inputs.append(twin ? *twin : py::reinterpret_borrow<py::object>(input));
    }
    if (!twinned) return std::nullopt;
    py::object op_type = node->attr("op_type");
    py::object output = scope.attr("get_unique_variable_name")("in_double");
    container.attr("add_node")(op_type, inputs, list_of(output),
                               py::arg("name") = scope.attr("get_unique_operator_name")(op_type),
                               **attribute_values(*node));
    return output;
  }

  // The Cast node just written, which reads `name` in double, reads the
  // double probabilities `name` was copied from, now or once they are written.
  void last_cast_reads(py::object name) {
    py::object cast = container.attr("nodes")[py::int_(-1)];
    if (std::optional<py::object> exact = of(copy_sources(container), name)) {
      cast.attr("input")[py::int_(0)] = *exact;
      return;
    }
    if (!awaited.contains(name)) awaited[name] = py::list();
    awaited[name].attr("append")(cast);
  }

  // `written` is the float rounding of `exact`: the Cast nodes that await a copy of it read `exact`.
  void keep(py::handle written, py::handle exact) {
    kept[written] = exact;
    resolve();
  }

  // The Cast nodes that await a copy of kept probabilities read them, once
  // the copies in between are written.
  void resolve() {
    const py::dict sources = copy_sources(container);
    for (auto [name, casts] : awaited)
      if (std::optional<py::object> found = of(sources, py::reinterpret_borrow<py::object>(name)))
        for (py::handle cast : casts) cast.attr("input")[py::int_(0)] = *found;
    py::list twinned;
    for (auto [name, waiting] : awaited_twins) {
      py::object reshaped = py::reinterpret_borrow<py::object>(name);
      if (!reshapes_kept_only(sources, reshaped)) continue;
      for (py::handle scope_and_cast : waiting) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(scope_and_cast);
        pair[1].attr("input")[py::int_(0)] = *reshaped_twin(pair[0], sources, reshaped);
      }
      twinned.append(reshaped);
    }
    for (py::handle name : twinned) awaited_twins.attr("pop")(name);
  }
};

// The double values `exact` written into the name `written` as float, the
// type a tree ensemble writes, and kept for what reads them in double.
inline void written_in_float(py::handle scope, py::handle container, py::handle exact, py::handle written) {
  container.attr("add_node")("Cast", list_of(exact), list_of(written),
                             py::arg("to") = tabrix::imported("onnx").attr("TensorProto").attr("FLOAT"),
                             py::arg("name") = scope.attr("get_unique_operator_name")("Cast"));
  DoubleProbabilities(container).keep(written, exact);
}

// How Python labels a two-class margin m whose probabilities are [1 - p, p],
// p = logistic(scale * m): the positive class where m > 0 (scikit-learn's
// histogram boosting), where m >= 0 (its gradient boosting), or where
// p > 1 - p in double, as np.argmax over the probabilities picks it
// (LightGBM: a margin too small to move p off 0.5 is negative too).
enum class PositiveWhen { margin_above_zero, margin_at_least_zero, probability_above_half };

// Whether `node` is a two-class TreeEnsembleClassifier whose outputs read as
// a margin: post_transform `post_transform` (LOGISTIC, or NONE for raw
// scores), every leaf weight on class id 0 and at most one base value,
// added to the class-1 margin. onnxruntime reads that layout so, and no
// other two-class one.
inline bool is_two_class_margin(py::handle node, const py::dict& attributes, const char* post_transform) {
  if (!equals(node.attr("op_type"), "TreeEnsembleClassifier") || !equals(node.attr("domain"), "ai.onnx.ml"))
    return false;
  auto held = [&](const char* name) -> py::object {
    return attributes.contains(name) ? py::object(attributes[name]) : py::object(py::list());
  };
  py::object labels = attributes.contains("classlabels_strings") ? held("classlabels_strings")
                                                                  : held("classlabels_int64s");
  if (py::len(labels) != 2 || !held("post_transform").equal(py::bytes(post_transform))) return false;
  py::object class_ids = held("class_ids");
  if (py::len(class_ids) == 0) return false;
  for (py::handle id : class_ids)
    if (tabrix::as_int64(id) != 0) return false;
  py::handle np = tabrix::imported("numpy");
  py::object base = attributes.contains("base_values_as_tensor")
                        ? np.attr("ravel")(tabrix::imported("onnx.numpy_helper").attr("to_array")(
                              attributes["base_values_as_tensor"]))
                        : held("base_values");
  return py::len(base) <= 1;
}

// Takes `node` out of the container, so that its outputs can be written
// anew: the container refuses a second writer of any output it has seen.
inline void remove_node(py::handle container, py::handle node) {
  container.attr("nodes").attr("remove")(node);
  py::object written = py::getattr(container, "_added_names_", py::set());
  for (py::handle output : node.attr("output")) written.attr("discard")(output);
}

// Removes the nodes among container.nodes[first_node:], which `operator_`'s
// converter wrote, that a mend left unread: no node reads an output of
// theirs, and none is an output of the operator. Newest first, as a node's
// readers follow it.
inline void remove_unread(py::handle container, py::ssize_t first_node, py::handle operator_) {
  std::map<std::string, int> reads;
  for (py::handle node : container.attr("nodes"))
    for (py::handle input : node.attr("input")) ++reads[py::str(input)];
  for (py::handle output : operator_.attr("outputs")) ++reads[py::str(output.attr("full_name"))];
  std::vector<py::object> added = nodes_added(container, first_node, [](py::handle) { return true; });
  for (bool removed = true; removed;) {
    removed = false;
    for (auto node = added.rbegin(); node != added.rend(); ++node) {
      if (node->is_none()) continue;
      py::list written(node->attr("output"));
      if (std::any_of(written.begin(), written.end(), [&reads](py::handle name) { return reads[py::str(name)] > 0; }))
        continue;
      for (py::handle input : node->attr("input")) --reads[py::str(input)];
      remove_node(container, *node);
      *node = py::none();
      removed = true;
    }
  }
}

// The entry of `labels`, a list of the ONNX element type `proto`, at each
// position of `index` (int64, [N]), into `label`.
inline void gather_labels(py::handle scope, py::handle container, py::handle proto, py::handle labels,
                          py::handle index, py::handle label) {
  py::object table = add_initializer(scope, container, "class_labels", proto, list_of(py::len(labels)), labels);
  container.attr("add_node")("Gather", list_of(table, index), list_of(label),
                             py::arg("name") = scope.attr("get_unique_operator_name")("Gather"));
}

// The class of each row of `index` (int64 positions, [N]) among the class
// labels of the tree-ensemble classifier `classifier`, into `label`.
inline void gather_label(py::handle scope, py::handle container, py::handle classifier, py::handle index,
                         py::handle label) {
  py::handle helper = tabrix::imported("onnx.helper");
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  for (py::handle attribute : classifier.attr("attribute")) {
    const bool texts = equals(attribute.attr("name"), "classlabels_strings");
    if (!texts && !equals(attribute.attr("name"), "classlabels_int64s")) continue;
    gather_labels(scope, container, proto.attr(texts ? "STRING" : "INT64"),
                  helper.attr("get_attribute_value")(attribute), index, label);
    return;
  }
  tabrix::raise(PyExc_RuntimeError, "the tree-ensemble classifier holds no class labels");
}

// The class of each row of `index` (int64 positions, [N]) among a fitted
// classifier's `classes`, into the variable `label`, in the element type it
// is declared with: texts, or the int64 that skl2onnx writes numeric classes as.
inline void gather_fitted_class(py::handle scope, py::handle container, py::handle classes, py::handle index,
                                py::handle label) {
  py::object proto = tabrix::imported("skl2onnx.common.data_types").attr("guess_proto_type")(label.attr("type"));
  const bool texts = proto.equal(tabrix::imported("onnx").attr("TensorProto").attr("STRING"));
  py::object labels = tabrix::imported("numpy").attr("asarray")(classes).attr("astype")(texts ? "str" : "int64");
  gather_labels(scope, container, proto, labels.attr("tolist")(), index, label.attr("full_name"));
}

// The position of the largest of each row's `scores` ([N, classes]), the
// first of equal ones, as np.argmax picks it; returns its name ([N], int64).
inline py::object index_of_largest(py::handle scope, py::handle container, py::handle scores) {
  py::object index = scope.attr("get_unique_variable_name")("label_index");
  container.attr("add_node")("ArgMax", list_of(scores), list_of(index), py::arg("axis") = 1,
                             py::arg("keepdims") = 0,
                             py::arg("name") = scope.attr("get_unique_operator_name")("ArgMax"));
  return index;
}

// The label of the largest of each row's `scores` ([N, classes]) into
// `label`: the first of equal ones, as np.argmax picks it.
inline void label_of_largest(py::handle scope, py::handle container, py::handle classifier, py::handle scores,
                             py::handle label) {
  gather_label(scope, container, classifier, index_of_largest(scope, container, scores), label);
}

// A TreeEnsembleRegressor of the trees of the tree-ensemble classifier
// `classifier` (its nodes_ attributes) that sums `targets` (its target_
// attributes, base values and n_targets) with no post transform, on the
// classifier's input into `output`: ai.onnx.ml opset 3 where an attribute is
// a tensor, 1 otherwise.
inline void tree_regressor_of(py::handle scope, py::handle container, py::handle classifier, py::kwargs targets,
                              py::handle output) {
  py::handle helper = tabrix::imported("onnx.helper");
  for (py::handle attribute : classifier.attr("attribute"))
    if (std::string(py::str(attribute.attr("name"))).starts_with("nodes_"))
      targets[attribute.attr("name")] = helper.attr("get_attribute_value")(attribute);
  bool tensors = false;
  for (auto item : targets) tensors = tensors || std::string(py::str(item.first)).ends_with("_as_tensor");
  targets["post_transform"] = "NONE";
  targets["aggregate_function"] = "SUM";
  targets["op_domain"] = "ai.onnx.ml";
  targets["op_version"] = tensors ? 3 : 1;
  container.attr("add_node")("TreeEnsembleRegressor", list_of(classifier.attr("input")[py::int_(0)]),
                             list_of(output),
                             py::arg("name") = scope.attr("get_unique_operator_name")("TreeEnsembleRegressor"),
                             **targets);
}

// The values a library holds in double for each leaf of a tree ensemble,
// by the (tree id, node id) that its tree-ensemble node gives the leaf.
using LeafValues = std::map<std::pair<std::int64_t, std::int64_t>, std::vector<double>>;

// The leaves of a fitted scikit-learn gradient boosting's trees times its
// learning rate, in double as it adds them, by the (tree id, node id) that
// skl2onnx gives them: the stage times the trees a stage grows plus the
// tree's class, and the node's index in its tree.
inline LeafValues gradient_boosting_leaves(py::handle model) {
  const auto rate = py::cast<double>(model.attr("learning_rate"));
  LeafValues leaves;
  std::int64_t tree = 0;
  for (py::handle stage : model.attr("estimators_"))
    for (py::handle estimator : stage) {
      py::object fitted = estimator.attr("tree_");
      const auto values = py::cast<std::vector<double>>(fitted.attr("value").attr("ravel")().attr("tolist")());
      const auto left = py::cast<std::vector<std::int64_t>>(fitted.attr("children_left").attr("tolist")());
      for (std::size_t node = 0; node < left.size(); ++node)
        if (left[node] == -1) leaves[{tree, static_cast<std::int64_t>(node)}] = {rate * values[node]};
      ++tree;
    }
  return leaves;
}

// A fitted scikit-learn gradient boosting's initial raw prediction of each
// margin, from which it adds its leaves: the same for every row, from its
// prior or its initial estimator's constant, or 0 (init="zero").
inline std::vector<double> gradient_boosting_start(py::handle model) {
  py::handle np = tabrix::imported("numpy");
  py::object row = np.attr("zeros")(py::make_tuple(1, model.attr("n_features_in_")));
  return py::cast<std::vector<double>>(np.attr("ravel")(model.attr("_raw_predict_init")(row)).attr("tolist")());
}

// Each row's leaf values `leaves` [N, columns] summed over the trees of the
// tree-ensemble node `ensemble`, in double, tree by tree in the order of
// their ids, as the libraries add them, after `start` where given (a double
// name, [columns]), into a new double name. The graph's tree ensembles weigh
// leaves in float32, whose sums round away what the libraries' double sums
// tell apart. A TreeEnsembleRegressor of the same trees gives each row's
// leaf of each tree, a number below 2^24 that float32 holds exactly, whose
// values are gathered from a double table. `refused` begins the error raised
// for more leaves than that.
inline py::object leaf_sums_in_double(py::handle scope, py::handle container, py::handle ensemble,
                                      const LeafValues& leaves, const std::string& refused,
                                      py::handle start = py::handle()) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  if (leaves.size() >= (std::size_t{1} << 24))
    tabrix::raise(PyExc_ValueError, (refused + ": its " + std::to_string(leaves.size()) +
                                     " leaves are more than float32 numbers them exactly").c_str());
  py::list tree_ids, node_ids, target_ids, leaf_numbers, values;
  std::int64_t n_trees = 0;
  std::optional<std::int64_t> last_tree;
  for (const auto& [at, leaf] : leaves) {
    if (at.first != last_tree) ++n_trees;
    last_tree = at.first;
    tree_ids.append(at.first);
    node_ids.append(at.second);
    target_ids.append(n_trees - 1);
    leaf_numbers.append(static_cast<double>(py::len(leaf_numbers)));
    for (double value : leaf) values.append(value);
  }
  const auto columns = static_cast<std::int64_t>(leaves.empty() ? 0 : leaves.begin()->second.size());
  py::kwargs targets;
  targets["target_treeids"] = tree_ids;
  targets["target_nodeids"] = node_ids;
  targets["target_ids"] = target_ids;
  targets["target_weights"] = leaf_numbers;
  targets["n_targets"] = n_trees;
  py::object numbered = scope.attr("get_unique_variable_name")("leaf_numbers");
  tree_regressor_of(scope, container, ensemble, targets, numbered);
  py::object leaf_of_tree = cast(scope, container, numbered, proto.attr("INT64"), "leaves");
  py::object table = add_initializer(scope, container, "leaf_values", proto.attr("DOUBLE"),
                                     list_of(static_cast<std::int64_t>(leaves.size()), columns), values);
  py::object per_tree = add_node(scope, container, "Gather", list_of(table, leaf_of_tree), "tree_values");
  py::object sum;
  for (std::int64_t t = 0; t < n_trees; ++t) {
    py::object at = add_initializer(scope, container, "tree", proto.attr("INT64"), py::list(), list_of(t));
    py::object term = scope.attr("get_unique_variable_name")("tree_values");
    container.attr("add_node")("Gather", list_of(per_tree, at), list_of(term), py::arg("axis") = 1,
                               py::arg("name") = scope.attr("get_unique_operator_name")("Gather"));
    if (!sum && start) sum = py::reinterpret_borrow<py::object>(start);
    sum = sum ? add_node(scope, container, "Add", list_of(sum, term), "leaf_sums") : term;
  }
  return sum;
}

// The entries of `leaves` on the trees whose ids `tree_ids` lists.
inline LeafValues leaves_of_trees(const LeafValues& leaves, py::handle tree_ids) {
  const auto held = py::cast<std::vector<std::int64_t>>(tree_ids);
  const std::set<std::int64_t> trees(held.begin(), held.end());
  LeafValues kept;
  for (const auto& [at, leaf] : leaves)
    if (trees.contains(at.first)) kept.emplace(at, leaf);
  return kept;
}

// Each two-class TreeEnsembleClassifier among container.nodes[first_node:]
// whose outputs read as a logistic margin (is_two_class_margin), or as raw
// scores where a double `start` is given, replaced: onnxruntime takes
// its leaf sums for probabilities where no leaf weight is negative, and then
// skips the logistic. A TreeEnsembleRegressor of the same trees gives the margin m
// (leaves plus base value), or, where the library's double `leaves` are
// given, their sums in double (leaf_sums_in_double, naming `owner`), after
// the library's double `start` where given, else before the base value;
// p = logistic(scale * m) and 1 - p, in double, are cast to float into the
// node's probabilities, and its label is the class label that `positive`
// picks. The node's output names are kept, so whatever was written after it
// reads them as before.
inline void two_class_margins(py::handle scope, py::handle container, py::ssize_t first_node, double scale = 1.0,
                              PositiveWhen positive = PositiveWhen::margin_above_zero,
                              const LeafValues* leaves = nullptr, const std::string& owner = {},
                              std::optional<double> start = std::nullopt) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  std::vector<std::pair<py::object, py::dict>> found;
  for (const py::object& node : tree_ensemble_nodes(container, first_node)) {
    py::dict attributes = attribute_values(node);
    if (is_two_class_margin(node, attributes, "LOGISTIC") || (start && is_two_class_margin(node, attributes, "NONE")))
      found.emplace_back(node, attributes);
  }
  auto name_for = [&](const char* hint) -> py::object { return scope.attr("get_unique_variable_name")(hint); };
  auto node = [&](const char* op_type, py::list inputs, py::handle output, py::kwargs attrs = py::kwargs()) {
    container.attr("add_node")(op_type, inputs, list_of(output),
                               py::arg("name") = scope.attr("get_unique_operator_name")(op_type), **attrs);
  };
  auto scalar = [&](const char* hint, py::handle type, py::object value) {
    py::object name = name_for(hint);
    container.attr("add_initializer")(name, type, py::list(), list_of(value));
    return name;
  };
  static const std::pair<const char*, const char*> renamed[] = {
      {"class_treeids", "target_treeids"}, {"class_nodeids", "target_nodeids"}, {"class_ids", "target_ids"},
      {"class_weights", "target_weights"}, {"class_weights_as_tensor", "target_weights_as_tensor"},
      {"base_values", "base_values"},      {"base_values_as_tensor", "base_values_as_tensor"}};
  for (const auto& [classifier, attributes] : found) {
    remove_node(container, classifier);
    py::kwargs targets;
    for (auto item : attributes)
      for (const auto& [from, to] : renamed)
        if (std::string(py::str(item.first)) == from) targets[to] = item.second;
    targets["n_targets"] = 1;
    py::object margin = name_for("margin");
    if (leaves) {
      py::object first_term =
          start ? add_initializer(scope, container, "start", proto.attr("DOUBLE"), list_of(1), list_of(*start))
                : py::object();
      margin = leaf_sums_in_double(scope, container, classifier, leaves_of_trees(*leaves, attributes["class_treeids"]),
                                   owner + " cannot export its probabilities", first_term);
      if (!start)
        for (py::handle base : attributes.attr("get")("base_values", py::list())) {
          py::object added = scalar("base_value", proto.attr("DOUBLE"), py::reinterpret_borrow<py::object>(base));
          margin = add_node(scope, container, "Add", list_of(margin, added), "margin");
        }
    } else {
      tree_regressor_of(scope, container, classifier, targets, margin);
    }

    py::object proba = name_for("proba_double");
    py::kwargs on_columns;
    on_columns["axis"] = 1;
    if (py::bytes("NONE").equal(attributes["post_transform"])) {
      // raw scores: Python's decision m as [-m, m]
      py::object negated = name_for("margin_negated");
      node("Neg", list_of(margin), negated);
      node("Concat", list_of(negated, margin), proba, on_columns);
    } else {
      auto [proba_pos, one] = logistic_in_double(scope, container, margin, scale);
      py::object proba_neg = name_for("proba_neg");
      node("Sub", list_of(one, proba_pos), proba_neg);
      node("Concat", list_of(proba_neg, proba_pos), proba, on_columns);
    }
    written_in_float(scope, container, proba, classifier.attr("output")[py::int_(1)]);

    py::object label = classifier.attr("output")[py::int_(0)];
    if (positive == PositiveWhen::probability_above_half) {
      label_of_largest(scope, container, classifier, proba, label);
    } else {
      py::object zero = scalar("zero", proto.attr(leaves ? "DOUBLE" : "FLOAT"), py::float_(0.0));
      py::object picked = name_for("positive");
      if (positive == PositiveWhen::margin_above_zero) {
        node("Greater", list_of(margin, zero), picked);
      } else {
        py::object below = name_for("negative");
        node("Less", list_of(margin, zero), below);
        node("Not", list_of(below), picked);
      }
      py::object rows = name_for("rows");
      container.attr("add_initializer")(rows, proto.attr("INT64"), list_of(1), list_of(-1));
      py::object column = cast(scope, container, picked, proto.attr("INT64"), "positive_index");
      py::object index = name_for("label_index");
      node("Reshape", list_of(column, rows), index);
      gather_label(scope, container, classifier, index, label);
    }
  }
}

// Which of its margins a softmax classifier labels by, the first of equal
// ones as np.argmax takes them: the largest margin (scikit-learn's
// histogram boosting) or the largest probability (LightGBM).
enum class LabelBy { margins, probabilities };

// LightGBM's probabilities where each tree of a softmax is one leaf, whose
// leaf values `by_class` add to the same margins on every row after `base`:
// its softmax of them, exp(m - max) / their sum, with the C library's exp
// as LightGBM takes it. onnxruntime's Softmax and Exp round an ulp
// otherwise there, which a bagging's average of such models, the same on
// every row, then ties where LightGBM's lay an ulp apart (700 of 700 labels
// off). None where a tree splits.
inline std::optional<std::vector<double>> lightgbm_softmax_of_leaves(const LeafValues& by_class,
                                                                     const std::vector<double>& base,
                                                                     std::size_t n_classes) {
  std::vector<double> margins = base.empty() ? std::vector<double>(n_classes, 0.0) : base;
  std::set<std::int64_t> trees;
  for (const auto& [at, leaf] : by_class) {
    if (!trees.insert(at.first).second) return std::nullopt;
    for (std::size_t c = 0; c < n_classes; ++c) margins[c] += leaf[c];
  }
  const double largest = *std::max_element(margins.begin(), margins.end());
  double sum = 0.0;
  for (double& margin : margins) sum += (margin = std::exp(margin - largest));
  for (double& margin : margins) margin /= sum;
  return margins;
}

// Each TreeEnsembleClassifier among container.nodes[first_node:], a softmax
// of its classes' margins, or the margins themselves where it writes raw
// scores, replaced: each class's margin adds the double `leaves` of its
// trees (one value each, by the (tree id, node id) of the node's class
// entries) in tree order after `start` (the node's base values where none is
// given), as the libraries add them (leaf_sums_in_double; a tree's leaf adds
// 0 to the other classes), and the softmax and the label (`label_by`) read
// the margins in double. onnxruntime adds float32 leaves, whose sums round
// away margins that the libraries tell apart, and labels two classes by the
// second class's score alone; LightGBM's softmax of trees of one leaf each
// is its own (lightgbm_softmax_of_leaves). The node's output names are kept.
// A leaf that `leaves` misses, or holds at another value than the node,
// raises naming `owner`.
inline void softmax_in_double(py::handle scope, py::handle container, py::ssize_t first_node,
                              const LeafValues& leaves, const std::optional<std::vector<double>>& start,
                              LabelBy label_by, const std::string& owner) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  for (const py::object& classifier : tree_ensemble_nodes(container, first_node)) {
    if (!equals(classifier.attr("op_type"), "TreeEnsembleClassifier")) continue;
    py::dict attributes = attribute_values(classifier);
    auto ints = [&](const char* name) { return py::cast<std::vector<std::int64_t>>(attributes[name]); };
    const std::vector<std::int64_t> trees = ints("class_treeids"), nodes = ints("class_nodeids"),
                                    classes = ints("class_ids");
    const auto weights = py::cast<std::vector<float>>(attributes["class_weights"]);
    const char* labels = attributes.contains("classlabels_strings") ? "classlabels_strings" : "classlabels_int64s";
    const auto n_classes = static_cast<std::size_t>(py::len(attributes[labels]));
    LeafValues by_class;
    for (std::size_t e = 0; e < trees.size(); ++e) {
      const auto found = leaves.find({trees[e], nodes[e]});
      // the node weighs each leaf by the float32 rounding of the value it stands for
      if (found == leaves.end() || classes[e] < 0 || static_cast<std::size_t>(classes[e]) >= n_classes ||
          static_cast<float>(found->second.at(0)) != weights.at(e))
        tabrix::raise(PyExc_RuntimeError,
                      (owner + " cannot export its leaves: they do not match the tree nodes written").c_str());
      std::vector<double>& row = by_class.try_emplace(found->first, n_classes, 0.0).first->second;
      row[static_cast<std::size_t>(classes[e])] += found->second.at(0);
    }
    remove_node(container, classifier);
    const auto base = start ? *start : py::cast<std::vector<double>>(attributes.attr("get")("base_values", py::list()));
    py::object margin_start;
    if (!base.empty())
      margin_start = add_initializer(scope, container, "base_values", proto.attr("DOUBLE"), list_of(base.size()),
                                     py::cast(base));
    py::object margins = leaf_sums_in_double(scope, container, classifier, by_class,
                                             owner + " cannot export its probabilities", margin_start);
    // raw scores (a stacking's decision_function) are the margins themselves
    py::object scores = margins;
    const bool softmax = !attributes.attr("get")("post_transform", py::bytes("NONE")).equal(py::bytes("NONE"));
    const std::optional<std::vector<double>> constant =
        label_by == LabelBy::probabilities ? lightgbm_softmax_of_leaves(by_class, base, n_classes) : std::nullopt;
    if (softmax && constant) {
      py::object row = add_initializer(scope, container, "probabilities", proto.attr("DOUBLE"),
                                       list_of(1, static_cast<std::int64_t>(n_classes)), py::cast(*constant));
      py::object shape = add_node(scope, container, "Shape", list_of(margins), "rows");
      scores = add_node(scope, container, "Expand", list_of(row, shape), "probabilities_double");
    } else if (softmax) {
      scores = scope.attr("get_unique_variable_name")("probabilities_double");
      container.attr("add_node")("Softmax", list_of(margins), list_of(scores), py::arg("axis") = 1,
                                 py::arg("name") = scope.attr("get_unique_operator_name")("Softmax"));
    }
    written_in_float(scope, container, scores, classifier.attr("output")[py::int_(1)]);
    label_of_largest(scope, container, classifier, label_by == LabelBy::margins ? margins : scores,
                     classifier.attr("output")[py::int_(0)]);
  }
}

// --------------------------------------------------------------------------
// Split thresholds as the libraries compare them
// --------------------------------------------------------------------------

// The histogram boosting and LightGBM compare double(x) <= t with a double
// threshold t; onnx stores float thresholds, the nearest float32 to t, and a
// value equal to a nearest above t then goes the other way.

// The largest float32 not above `t`: for every float32 x, x <= t exactly when
// x <= it.
inline float float_at_or_below(double t) {
  const float nearest = static_cast<float>(t);
  if (static_cast<double>(nearest) <= t) return nearest;
  return std::nextafter(nearest, -std::numeric_limits<float>::infinity());
}

// Raises RuntimeError naming `owner`: the thresholds its converter passed do
// not match the tree-ensemble nodes it wrote, so none can be compared as trained.
[[noreturn]] inline void thresholds_mismatch(const std::string& owner) {
  tabrix::raise(PyExc_RuntimeError,
                (owner + " cannot export its split thresholds: they do not match the tree nodes written").c_str());
}

// Sets the thresholds of the tree-ensemble `node` from `exact`, the double
// thresholds of its entries in the order of its nodes_values, so that the
// node compares as double(x) <= t does. A float32 input compares with the
// largest float32 not above each BRANCH_LEQ threshold; a double input with the
// doubles themselves, which ai.onnx.ml opset 3 holds as nodes_values_as_tensor
// and onnxruntime compares in double. `owner` is the step named where the
// target opset lacks that attribute or `exact` does not fit the node.
inline void compare_splits_as_trained(py::handle container, py::handle node, const std::vector<double>& exact,
                                      bool double_input, const std::string& owner) {
  std::optional<py::object> values = node_attribute(node, "nodes_values");
  std::optional<py::object> modes = node_attribute(node, "nodes_modes");
  if (!values || !modes || py::len(values->attr("floats")) != exact.size()) thresholds_mismatch(owner);
  if (!double_input) {
    py::object floats = values->attr("floats");
    py::size_t k = 0;
    for (py::handle mode : modes->attr("strings")) {
      if (mode.equal(py::bytes("BRANCH_LEQ"))) floats[py::int_(k)] = float_at_or_below(exact[k]);
      ++k;
    }
    return;
  }
  if (tabrix::as_int64(container.attr("target_opset_any_domain")("ai.onnx.ml")) < 3)
    tabrix::raise(PyExc_ValueError, (owner + " cannot export its double splits: they need ai.onnx.ml opset 3").c_str());
  py::handle np = tabrix::imported("numpy");
  py::object tensor = tabrix::imported("onnx.numpy_helper")
                          .attr("from_array")(np.attr("array")(py::cast(exact), py::arg("dtype") = "float64"),
                                              "nodes_values_as_tensor");
  node.attr("attribute").attr("remove")(*values);
  node.attr("attribute").attr("append")(
      tabrix::imported("onnx.helper").attr("make_attribute")("nodes_values_as_tensor", tensor));
  container.attr("node_domain_version_pair_sets").attr("add")(py::make_tuple("ai.onnx.ml", 3));
}

// --------------------------------------------------------------------------
// Result types: what Python's transform returns
// --------------------------------------------------------------------------

// A shape calculator asks here what Python's transform returns and declares
// it; its converter reads the declared type back from the operator's output
// instead of working it out again. Types are numpy dtypes until a variable
// is declared.

// A Python context manager, entered while this lives.
class Entered {
 public:
  explicit Entered(py::object context) : context_(std::move(context)) { context_.attr("__enter__")(); }
  ~Entered() {
    try {
      context_.attr("__exit__")(py::none(), py::none(), py::none());
    } catch (...) {  // a destructor must not throw
      PyErr_Clear();
    }
  }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  py::object context_;
};

// numpy's floating-point warnings (an overflow, say) off while it lives.
class QuietNumpy : Entered {
 public:
  QuietNumpy() : Entered(tabrix::imported("numpy").attr("errstate")(py::arg("all") = "ignore")) {}
};

// The dtype of what `compute` returns for one row of `width` zeros of
// `dtype`: numpy's and scikit-learn's own promotion decide, whatever the data
// a fitted object was fitted on. A result that is no array is refused,
// naming `owner` and `what` computes it.
inline py::object probe_dtype(py::handle compute, py::handle dtype, std::int64_t width, const std::string& owner,
                              py::handle what) {
  py::handle np = tabrix::imported("numpy");
  py::object probe;
  {
    QuietNumpy only_the_type_counts;
    probe = compute(np.attr("zeros")(py::make_tuple(1, width), dtype));
  }
  if (!py::isinstance(probe, np.attr("ndarray")))
    tabrix::raise(PyExc_ValueError, py::str("{} cannot export {}: Python gives a {}, not an array")
                                        .format(owner, tabrix::text_of(what),
                                                py::type::handle_of(probe).attr("__name__")));
  return probe.attr("dtype");
}

// The dtype the transform of the fitted step `operator_.raw_operator` returns
// for the operator's inputs joined side by side in a tensor of the class
// `joined` (join_type's); texts stay texts (dtype object): the steps that
// take them pass them through. Where the inputs leave their width open, the
// probe has the width the step was fitted on, else `open_width` columns. It
// runs on a copy of the step: a transform may record what it saw, and a
// conversion leaves the step as it was.
inline py::object result_dtype(py::handle operator_, py::handle joined, const std::string& owner,
                               std::int64_t open_width = 1) {
  py::module_ types = py::reinterpret_borrow<py::module_>(tabrix::imported("skl2onnx.common.data_types"));
  if (joined.is(types.attr("StringTensorType"))) return dtype_named("O");
  py::object dtype = types.attr("guess_numpy_type")(joined());
  py::object step = operator_.attr("raw_operator");
  const std::int64_t width =
      known_total_width(operator_.attr("inputs")).value_or(fitted_width(step).value_or(open_width));
  py::object probed = tabrix::imported("copy").attr("deepcopy")(step);
  return probe_dtype(probed.attr("transform"), dtype, width, owner, step);
}

// The operator's first output declared of numpy's `dtype`, of the shape
// [rows of the first input, `width`].
inline void declare_output(py::handle operator_, py::handle dtype, py::handle width, const std::string& owner) {
  py::object rows = operator_.attr("inputs")[py::int_(0)].attr("get_first_dimension")();
  operator_.attr("outputs")[py::int_(0)].attr("type") = declared_type_for(dtype, owner)(list_of(rows, width));
}

// The tensor type class the shape calculator declared the operator's first
// output with.
inline py::object declared_output_type(py::handle operator_) {
  py::object type = operator_.attr("outputs")[py::int_(0)].attr("type");
  return py::reinterpret_borrow<py::object>(py::type::handle_of(type));
}

// `name` written into the variable `output`: where `cast`, a Cast to the
// element type `output` is declared with (m.apply_cast), else an Identity
// (m.apply_identity).
inline void write_into(py::handle m, py::handle scope, py::handle container, py::handle name, py::handle output,
                       bool cast) {
  py::list into = list_of(output.attr("full_name"));
  if (!cast) {
    m.attr("apply_identity")(scope, name, into, container);
    return;
  }
  py::object to = tabrix::imported("skl2onnx.common.data_types").attr("guess_proto_type")(output.attr("type"));
  m.attr("apply_cast")(scope, name, into, container, py::arg("to") = to);
}

// The double values `exact` written into `output` in its declared type;
// what reads `output` in double reads `exact` (DoubleProbabilities), as
// Python reads them.
inline void write_exact_into(py::handle m, py::handle scope, py::handle container, py::handle exact,
                             py::handle output) {
  write_into(m, scope, container, exact, output, true);
  DoubleProbabilities(container).keep(output.attr("full_name"), exact);
}

// `name` written into the floating `output`, cast to its declared type; a
// declared double reads the double values a model's graph computed before
// it wrote them in float (DoubleProbabilities: a forest's, a two-class
// margin's), as what reads them in Python does.
inline void write_floating(py::handle m, py::handle scope, py::handle container, py::object name,
                           py::handle output) {
  if (py::isinstance(output.attr("type"), m.attr("DoubleTensorType")))
    write_into(m, scope, container, DoubleProbabilities(container).in_double(scope, std::move(name)), output, false);
  else
    write_into(m, scope, container, name, output, true);
}

// `name`, a tensor of the class `from`, written into the operator's first
// output as its shape calculator declared it: cast where that is another class.
inline void write_as_declared(py::handle m, py::handle scope, py::handle container, py::handle operator_,
                              py::handle name, py::handle from) {
  write_into(m, scope, container, name, operator_.attr("outputs")[py::int_(0)],
             !declared_output_type(operator_).is(from));
}

// --------------------------------------------------------------------------
// Pipelines
// --------------------------------------------------------------------------

// A step or a member that stands for none: a pipeline's "passthrough" or
// None, a stacking's "drop".
inline bool stands_for_none(py::handle model) { return model.is_none() || py::isinstance<py::str>(model); }

// Whether `model` is scikit-learn's Pipeline itself, not a subclass, which
// may run its steps otherwise.
inline bool is_pipeline(py::handle model) {
  return py::type::of(model).is(tabrix::imported("sklearn.pipeline").attr("Pipeline"));
}

// The (name, step) pairs of a pipeline that compute something, in order, with
// the steps of a Pipeline among them in its place, as deep as they nest: the
// steps Python runs one after the other.
inline py::list flat_steps(py::handle pipeline) {
  py::list steps;
  for (py::handle step : pipeline.attr("steps")) {
    py::handle model = step[py::int_(1)];
    if (stands_for_none(model)) continue;
    if (!is_pipeline(model)) {
      steps.append(step);
      continue;
    }
    for (py::handle nested : flat_steps(model)) steps.append(nested);
  }
  return steps;
}

// The steps of a pipeline that compute something, in order (flat_steps).
inline std::vector<py::object> computing_steps(py::handle pipeline) {
  std::vector<py::object> steps;
  for (py::handle step : flat_steps(pipeline)) steps.push_back(step[py::int_(1)]);
  return steps;
}

// `model` in the one form that the walk, the table and the converter see: a
// Pipeline as a copy holding its flat_steps where its own steps differ
// (nested pipelines, steps that stand for none), any other model itself.
// The fitted object is never changed.
inline py::object normal_form(py::handle model) {
  py::object same = py::reinterpret_borrow<py::object>(model);
  if (!is_pipeline(model)) return same;
  bool flat = true;
  for (py::handle step : model.attr("steps"))
    flat = flat && !stands_for_none(step[py::int_(1)]) && !is_pipeline(step[py::int_(1)]);
  if (flat) return same;
  py::object cls = py::type::of(model);
  py::object copy = cls.attr("__new__")(cls);
  copy.attr("__dict__").attr("update")(model.attr("__dict__"));
  copy.attr("steps") = flat_steps(model);
  return copy;
}

// --------------------------------------------------------------------------
// Imputer fills
// --------------------------------------------------------------------------

// Whether a SimpleImputer keeps its input's element type: its strategies
// "most_frequent" and "constant" take numbers as they are, integers
// included; the others read them as floats.
inline bool imputer_keeps_type(py::handle imputer) {
  py::object strategy = imputer.attr("strategy");
  return equals(strategy, "most_frequent") || equals(strategy, "constant");
}

// The positions of the columns that a fitted SimpleImputer keeps, or None
// when it keeps them all: unless its strategy is "constant" or it keeps
// empty features, it drops each column whose statistic is NaN (a column that
// held no value at fit).
inline py::object imputer_kept_columns(py::handle imputer) {
  if (equals(imputer.attr("strategy"), "constant") || tabrix::truthy(imputer.attr("keep_empty_features")))
    return py::none();
  py::object real = tabrix::imported("numbers").attr("Real");
  py::list kept;
  std::size_t count = 0;
  for (py::handle entry : imputer.attr("statistics_")) {
    py::object statistic = py::reinterpret_borrow<py::object>(entry);
    const bool missing = py::isinstance(statistic, real) && std::isnan(py::float_(statistic).cast<double>());
    if (!missing) kept.append(py::int_(count));
    ++count;
  }
  return kept.size() == count ? py::object(py::none()) : py::object(kept);
}

// The cells of `input_name`, a tensor of the class `type`, that hold
// `marker`, compared as scikit-learn's imputer compares them, in numpy's
// promotion of their type and the marker: NaN is found by IsNaN, a number by
// Equal. Returns the name of the bool mask; none where that type cannot hold
// the marker (2**53 among int32 cells), so that no cell holds it. Refusals
// name `owner`.
inline std::optional<py::object> missing_mask(py::handle scope, py::handle container, py::handle input_name,
                                              py::handle type, py::handle marker, const std::string& owner) {
  py::handle np = tabrix::imported("numpy");
  py::object dtype = tabrix::imported("skl2onnx.common.data_types").attr("guess_numpy_type")(type());
  py::object compare = np.attr("result_type")(dtype, marker);
  py::object held;
  try {
    held = np.attr("asarray")(marker, compare);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_OverflowError)) throw;
    return std::nullopt;
  }
  const int compare_proto = proto_type_for(compare, owner);
  py::object compared = py::reinterpret_borrow<py::object>(input_name);
  if (!compare.equal(dtype)) compared = cast(scope, container, input_name, py::int_(compare_proto), "compared");
  py::object mask = scope.attr("get_unique_variable_name")("missing");
  const bool nan =
      tabrix::text_equals(held.attr("dtype").attr("kind"), "f") && tabrix::truthy(np.attr("isnan")(held));
  py::list inputs = list_of(compared);
  if (!nan) {
    py::object name = scope.attr("get_unique_variable_name")("marker");
    container.attr("add_initializer")(name, compare_proto, list_of(1), list_of(held.attr("item")()));
    inputs.append(name);
  }
  const char* op_type = nan ? "IsNaN" : "Equal";
  container.attr("add_node")(op_type, inputs, list_of(mask),
                             py::arg("name") = scope.attr("get_unique_operator_name")(op_type));
  return mask;
}

// `input_name`, a tensor of the class `type`, into `output_name`, in that
// type: where `mask` is set, the cell takes its column's entry of
// `statistics` (an initializer from "statistics", cast to the type as numpy
// casts them when it writes them into the array); every other cell passes
// through exactly. Without a mask (no cell can hold the marker), the cells
// as they are.
inline void fill_where(py::handle scope, py::handle container, const std::optional<py::object>& mask,
                       py::handle input_name, py::handle type, py::handle statistics, py::handle output_name) {
  if (!mask) {
    container.attr("add_node")("Identity", list_of(input_name), list_of(output_name),
                               py::arg("name") = scope.attr("get_unique_operator_name")("Identity"));
    return;
  }
  py::module_ types = py::reinterpret_borrow<py::module_>(tabrix::imported("skl2onnx.common.data_types"));
  py::object dtype = types.attr("guess_numpy_type")(type());
  py::list values = tabrix::imported("numpy").attr("asarray")(statistics).attr("astype")(dtype).attr("tolist")();
  py::object fills = scope.attr("get_unique_variable_name")("statistics");
  container.attr("add_initializer")(fills, types.attr("guess_proto_type")(type()), list_of(py::len(values)), values);
  container.attr("add_node")("Where", list_of(*mask, fills, input_name), list_of(output_name),
                             py::arg("name") = scope.attr("get_unique_operator_name")("Where"));
}

// An imputer's fill of `input_name`, a tensor of the class `type`, into
// `output_name`, in that type: the cells that hold `marker` (missing_mask)
// take their column's entry of `statistics` (fill_where). onnxruntime's
// Imputer has neither a double nor an exact integer kernel. Refusals name
// `owner`.
inline void fill_missing(py::handle scope, py::handle container, py::handle input_name, py::handle type,
                         py::handle marker, py::handle statistics, py::handle output_name, const std::string& owner) {
  fill_where(scope, container, missing_mask(scope, container, input_name, type, marker, owner), input_name, type,
             statistics, output_name);
}

// The number of columns a fitted SimpleImputer's transform gives: the
// columns it keeps, then those of its missing indicator.
inline std::int64_t imputed_width(py::handle imputer) {
  py::object kept = imputer_kept_columns(imputer);
  auto width = static_cast<std::int64_t>(py::len(kept.is_none() ? imputer.attr("statistics_") : kept));
  if (tabrix::truthy(imputer.attr("add_indicator")))
    width += static_cast<std::int64_t>(py::len(imputer.attr("indicator_").attr("features_")));
  return width;
}

// A fitted SimpleImputer's transform of `input_name`, a tensor of the class
// `read_type`, the type scikit-learn validates the imputer's input to, into
// `output_name`, a tensor of the class `fill_type` (float or double), as
// scikit-learn computes it: the missing cells are found in every column in
// the type read, the columns it keeps (imputer_kept_columns) are cast to the
// fill type and filled, and with add_indicator the missing cells of the
// columns its indicator was fitted on follow them, as 0 and 1. Columns are
// gathered through `m` (gather_columns). Refusals name `owner`.
inline void impute(py::handle m, py::handle scope, py::handle container, py::handle input_name, py::handle read_type,
                   py::handle fill_type, py::handle imputer, py::handle output_name, const std::string& owner) {
  std::optional<py::object> mask =
      missing_mask(scope, container, input_name, read_type, imputer.attr("missing_values"), owner);
  py::object columns = py::reinterpret_borrow<py::object>(input_name);
  py::object statistics = imputer.attr("statistics_");
  std::optional<py::object> kept_mask = mask;
  py::object kept = imputer_kept_columns(imputer);
  if (!kept.is_none()) {
    columns = gathered_columns(m, scope, container, columns, kept, "kept");
    if (mask) kept_mask = gathered_columns(m, scope, container, *mask, kept, "kept_missing");
    statistics = statistics[kept];
  }
  py::object to = tabrix::imported("skl2onnx.common.data_types").attr("guess_proto_type")(fill_type());
  if (!read_type.is(fill_type)) columns = cast(scope, container, columns, to, "filled_type");
  // where no cell can hold the marker, scikit-learn found no column to indicate at fit either
  const bool indicator = mask && tabrix::truthy(imputer.attr("add_indicator"));
  py::object filled = indicator ? scope.attr("get_unique_variable_name")("imputed")
                                : py::reinterpret_borrow<py::object>(output_name);
  fill_where(scope, container, kept_mask, columns, fill_type, statistics, filled);
  if (!indicator) return;
  py::object flags =
      gathered_columns(m, scope, container, *mask, int_list(imputer.attr("indicator_").attr("features_")), "indicated");
  py::object indicated = cast(scope, container, flags, to, "indicator");
  container.attr("add_node")("Concat", list_of(filled, indicated), list_of(output_name), py::arg("axis") = 1,
                             py::arg("name") = scope.attr("get_unique_operator_name")("Concat"));
}

// --------------------------------------------------------------------------
// Scratch operators and other converters' graphs
// --------------------------------------------------------------------------

// OnnxSubEstimator(model, *inputs, **keywords), through the module.
inline py::object sub_estimator(py::handle m, py::handle model, py::handle inputs, const py::dict& keywords) {
  py::list args;
  args.append(model);
  for (py::handle input : inputs) args.append(input);
  return m.attr("OnnxSubEstimator")(*py::tuple(args), **keywords);
}

// A variable outside every scope, so that the topology never sees it.
inline py::object loose_variable(py::handle name, py::handle type) {
  return tabrix::imported("skl2onnx.common._topology").attr("Variable")(name, name, py::none(), type);
}

// An operator of `alias` and `model` beside `op`, which no scope holds: what
// skl2onnx's shape calculators and converters are run on to ask or write
// what they would for `model` without declaring it in the topology.
inline py::object scratch_operator(py::handle op, py::handle alias, py::handle model) {
  return tabrix::imported("skl2onnx.common._topology")
      .attr("Operator")(op.attr("onnx_name"), op.attr("scope"), alias, model, op.attr("target_opset"),
                        op.attr("scope_inst"));
}

// The output type another class's converter declares, asked without touching
// the graph being built: Relay and Sieve hand a fitted object to skl2onnx's
// converter for its class and must declare what that writes. The type
// skl2onnx's shape calculator for the class of `model` declares for
// its first output when it reads one input of the type `input_type`, run on
// a scratch operator beside `op` (the step being converted). The scratch
// output starts as skl2onnx's parser declares it, guessed from the input.
inline py::object converter_output_type(py::handle op, py::handle model, py::handle input_type) {
  py::object alias = tabrix::imported("skl2onnx").attr("get_model_alias")(py::type::handle_of(model));
  py::object scratch = scratch_operator(op, alias, model);
  py::object guessed = tabrix::imported("skl2onnx.common.data_types").attr("guess_tensor_type")(input_type);
  scratch.attr("inputs").attr("append")(loose_variable(py::str("scratch_input"), input_type));
  scratch.attr("outputs").attr("append")(loose_variable(py::str("scratch_output"), guessed));
  tabrix::imported("skl2onnx.common._registration").attr("get_shape_calculator")(alias)(scratch);
  return scratch.attr("outputs")[py::int_(0)].attr("type");
}

// The value of LightGBM's parameter `name` as the fitted model's text records
// it ("[name: value]", aliases resolved); empty where it records none.
inline std::string lightgbm_parameter(py::handle model, const std::string& name) {
  const std::string text = py::str(model.attr("booster_").attr("model_to_string")());
  const std::string key = "\n[" + name + ": ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return text.substr(start, text.find(']', start) - start);
}

// Whether a fitted LightGBM model holds a leaf that is no finite number, which
// its JSON dump, read by its converter, writes as no JSON number ("-nan",
// "inf"); its model text writes each leaf_value as strtod reads it.
inline bool lightgbm_nonfinite_leaves(py::handle model) {
  const std::string text = py::str(model.attr("booster_").attr("model_to_string")());
  const std::string key = "\nleaf_value=";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    const char* word = text.c_str() + start;
    const char* end = text.c_str() + text.find('\n', start);
    while (word < end) {
      char* read = nullptr;
      if (!std::isfinite(std::strtod(word, &read))) return true;
      word = read == word ? end : read;
    }
  }
  return false;
}

// Whether a fitted XGBoost model holds a leaf that is no finite number, which
// its JSON dump writes as nan or inf, no JSON number.
inline bool xgboost_nonfinite_leaves(py::handle model) {
  const std::string key = "\"leaf\": ";
  for (py::handle tree : model.attr("get_booster")().attr("get_dump")(py::arg("dump_format") = "json")) {
    const std::string text = py::str(tree);
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      std::size_t first = at + key.size();
      if (first < text.size() && text[first] == '-') ++first;
      if (first < text.size() && std::isalpha(static_cast<unsigned char>(text[first]))) return true;
    }
  }
  return false;
}

}  // namespace tabrix::graphkit
