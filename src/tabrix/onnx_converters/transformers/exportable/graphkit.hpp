// What the converters of the exportable transformers share: Python
// comparisons with texts, tensor types rebuilt with a new shape, and the
// annotations and registration every converter module makes.
#pragma once
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace tabrix::graphkit {
namespace py = pybind11;

// `value == text` (or !=) by the interpreter's comparison and truth test.
inline bool equals(py::handle value, const char* text) {
  return tabrix::truthy(tabrix::compare(value, Py_EQ, py::str(text)));
}
inline bool differs(py::handle value, const char* text) {
  return tabrix::truthy(tabrix::compare(value, Py_NE, py::str(text)));
}

// A new object of the class of `tensor_type`, built with the keyword `shape`.
inline py::object retyped(py::handle tensor_type, py::handle shape) {
  return py::type::handle_of(tensor_type)(py::arg("shape") = shape);
}

// The sum of the column counts (type.shape[1]) of the variables, as Python's
// `+` adds them, so an open count (None) fails with the interpreter's error.
inline py::object summed_width(py::handle variables) {
  py::object total = py::int_(0);
  for (py::handle v : variables) {
    py::object count = v.attr("type").attr("shape")[py::int_(1)];
    PyObject* sum = PyNumber_Add(total.ptr(), count.ptr());
    if (!sum) throw py::error_already_set();
    total = py::reinterpret_steal<py::object>(sum);
  }
  return total;
}

// `isinstance(value, int)`, bool included.
inline bool is_int(py::handle value) { return PyLong_Check(value.ptr()) != 0; }

template <class... T>
py::list list_of(T&&... items) {
  py::list l;
  (l.append(std::forward<T>(items)), ...);
  return l;
}

inline void annotate(py::handle fn, std::initializer_list<std::pair<const char*, py::object>> items) {
  py::dict annotations;
  for (const auto& [name, value] : items) annotations[name] = value;
  fn.attr("__annotations__") = annotations;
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

inline void bind(py::module_& m, const char* module, std::initializer_list<const char*> names) {
  py::module_ source = py::module_::import(module);
  for (const char* name : names) m.attr(name) = source.attr(name);
}

}  // namespace tabrix::graphkit
