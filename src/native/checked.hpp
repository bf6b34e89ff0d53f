// Owning the result of a raw C API call.
#pragma once
#include <pybind11/pybind11.h>

namespace tabrix {
namespace py = pybind11;

// The new reference a C API call returned, owned; a null result (the call
// failed and set the error) raises that error.
inline py::object checked(PyObject* result) {
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

}  // namespace tabrix
