// Python's `a, b = value` for results of late-bound calls.
#pragma once
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "native/pyutil.hpp"

namespace tabrix::arrkit {
namespace py = pybind11;

// Exactly `n` items of the iterable `value`, or the interpreter's ValueError.
inline std::vector<py::object> unpack(py::handle value, std::size_t n) {
  std::vector<py::object> items;
  PyTypeObject* type = Py_TYPE(value.ptr());
  if (!type->tp_iter && !PySequence_Check(value.ptr()))
    tabrix::raise(PyExc_TypeError, ("cannot unpack non-iterable " + std::string(type->tp_name) + " object").c_str());
  for (py::handle item : py::iter(value)) {
    if (items.size() == n)
      tabrix::raise(PyExc_ValueError, ("too many values to unpack (expected " + std::to_string(n) + ")").c_str());
    items.push_back(py::reinterpret_borrow<py::object>(item));
  }
  if (items.size() < n)
    tabrix::raise(PyExc_ValueError, ("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                     std::to_string(items.size()) + ")")
                                        .c_str());
  return items;
}

}  // namespace tabrix::arrkit
