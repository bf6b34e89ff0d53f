// Small helpers every module uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include <pybind11/pybind11.h>

namespace tabrix {
namespace py = pybind11;

// The module `name`, imported once per process and kept for the process's life.
py::handle imported(const char* name);

// The attribute `name` of `module`, looked up at every call, so a
// caller that rebinds the module attribute changes what is called.
inline py::object late(py::handle module, const char* name) { return module.attr(name); }

// The result object of `a <op> b` (op: Py_LT, Py_GE, ...), not its truth
// value: numpy comparisons give numpy bools and arrays.
py::object compare(py::handle a, int op, py::handle b);

// `item in container`, with Python's fallback to iteration when the
// container has no __contains__.
bool contains(py::handle container, py::handle item);

// An integer argument as a C integer, converted through __index__. A value
// out of range raises OverflowError as Python does for an index (pybind11's
// own cast would raise a bare RuntimeError).
std::int64_t as_int64(py::handle value);
std::size_t as_size(py::handle value);

// Text of a caller (names, column names, keys) stays a Python str wherever it
// only passes through, so any str works as in Python, lone surrogates included.

// str(obj), as a str.
py::str text_of(py::handle obj);

// Whether `text` is a str equal to the ASCII text `ascii`; any str compares,
// without encoding.
bool text_equals(py::handle text, const char* ascii);

// Python truth value (bool(obj)); errors propagate.
bool truthy(py::handle obj);

// Raises `exc_type(message)` as a Python exception.
[[noreturn]] void raise(py::handle exc_type, py::handle message);
[[noreturn]] void raise(py::handle exc_type, const char* message);

// Binds the module attribute `logger` to logging.getLogger("tabrix").
void bind_logger(py::module_& m);

// True when the error is an instance of Exception (the family that the
// system's guarded steps catch; KeyboardInterrupt and the like pass).
bool is_ordinary(const py::error_already_set& error);

// Runs `step` over the column `dfc`. An ordinary failure is logged on
// `logger` (ERROR "exception " with the error attached, then at DEBUG the
// column's type, the column and, where it has isnull, whether it holds nulls)
// and the same exception propagates.
py::object logged_column_step(py::handle logger, py::handle dfc, const std::function<py::object()>& step);

}  // namespace tabrix
