// Python statements that a C++ body needs with their exact semantics:
// tuple unpacking, from-import, and raising inside an except block.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include <pybind11/pybind11.h>

namespace tabrix {
namespace py = pybind11;

// `a, b, ... = value` for exactly `n` items, with the interpreter's own
// TypeError and ValueError texts.
std::vector<py::object> unpack(py::handle value, std::size_t n);

// `from <module> import <name>`, run at call time; a missing name raises the
// ImportError a from-import raises.
py::object import_from(const char* module, const char* name);

// Runs `body` as if inside `except` of `handled`: exceptions it raises carry
// `handled` as their __context__.
py::object while_handling(const py::error_already_set& handled, const std::function<py::object()>& body);

// `raise exc_type(message) from cause`.
[[noreturn]] void raise_from(py::handle exc_type, const char* message, const py::error_already_set& cause);

}  // namespace tabrix
