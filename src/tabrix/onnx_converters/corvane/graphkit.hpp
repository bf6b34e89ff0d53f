// Small helpers the feature-engineering converters share: typed signatures,
// integer lists for initializers, declared widths.
#pragma once
#include <initializer_list>
#include <utility>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace graphkit {
namespace py = pybind11;

// A Python list of the given items.
template <class... T>
py::list list_of(T&&... items) {
  py::list out;
  (out.append(std::forward<T>(items)), ...);
  return out;
}

// Sets the function's __annotations__ from (parameter, type) pairs.
inline py::object annotated(py::object fn, std::initializer_list<std::pair<const char*, py::object>> types) {
  py::dict annotations;
  for (const auto& [name, type] : types) annotations[name] = type;
  fn.attr("__annotations__") = annotations;
  return fn;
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

// The declared column count of a variable (shape[1]); None when open.
inline py::object declared_width(py::handle variable) {
  return variable.attr("type").attr("shape")[py::int_(1)];
}

}  // namespace graphkit
