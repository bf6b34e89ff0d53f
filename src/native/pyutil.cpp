/*
 * Wraps Python C API calls for the native modules, turning error returns into C++ exceptions and
 * new references into owning pybind11 objects. Both integer conversions first pass through
 * index_of, and logged_column_step asks is_ordinary whether a failure should be logged. The module
 * cache inside imported is the state kept between calls.
 */
#include "native/pyutil.hpp"

#include <string>
#include <unordered_map>

namespace tabrix {

py::handle imported(const char* name) {
  // Owned references, deliberately never released: modules outlive every caller.
  static std::unordered_map<std::string, PyObject*> cache;
  // A failed import throws before the emplace below, so nothing is cached and the next call tries
  // again.
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  PyObject* module = py::module_::import(name).release().ptr();
  cache.emplace(name, module);
  return module;
}

py::object compare(py::handle a, int op, py::handle b) {
  PyObject* result = PyObject_RichCompare(a.ptr(), b.ptr(), op);
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

bool contains(py::handle container, py::handle item) {
  int result = PySequence_Contains(container.ptr(), item.ptr());
  if (result < 0) throw py::error_already_set();
  return result != 0;
}

namespace {
py::object index_of(py::handle value) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  return index;
}
}  // namespace

std::int64_t as_int64(py::handle value) {
  static_assert(sizeof(Py_ssize_t) == sizeof(std::int64_t));
  // Naming an exception type makes an out-of-range value raise; with null there,
  // PyNumber_AsSsize_t would clip it to the nearest limit.
  const Py_ssize_t out = PyNumber_AsSsize_t(index_of(value).ptr(), PyExc_OverflowError);
  // -1 is also a valid result, so only a pending error marks a failure: the Python int -1 comes
  // back as -1.
  if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
  return out;
}

std::size_t as_size(py::handle value) {
  // A negative value raises OverflowError as well, since size_t cannot hold it.
  const std::size_t out = PyLong_AsSize_t(index_of(value).ptr());
  if (out == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return out;
}

py::str text_of(py::handle obj) {
  PyObject* text = PyObject_Str(obj.ptr());
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// Anything but a str gives false instead of raising; the type check comes first because the
// comparison requires a str object.
bool text_equals(py::handle text, const char* ascii) {
  return PyUnicode_Check(text.ptr()) && PyUnicode_CompareWithASCIIString(text.ptr(), ascii) == 0;
}

bool truthy(py::handle obj) {
  int result = PyObject_IsTrue(obj.ptr());
  if (result < 0) throw py::error_already_set();
  return result != 0;
}

void raise(py::handle exc_type, py::handle message) {
  PyErr_SetObject(exc_type.ptr(), message.ptr());
  throw py::error_already_set();
}

void raise(py::handle exc_type, const char* message) { raise(exc_type, py::str(message)); }

void bind_logger(py::module_& m) {
  m.attr("logger") = imported("logging").attr("getLogger")("tabrix");
}

bool is_ordinary(const py::error_already_set& error) { return error.matches(PyExc_Exception); }

py::object logged_column_step(py::handle logger, py::handle dfc, const std::function<py::object()>& step) {
  try {
    return step();
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    // The exception object itself is passed because a C++ catch does not make it Python's handled
    // exception, which is where exc_info=True would look.
    logger.attr("error")("exception ", py::arg("exc_info") = error.value());
    logger.attr("debug")(py::type::of(dfc));
    logger.attr("debug")(dfc);
    // Inputs without isnull (numpy arrays) still re-raise the step's own error.
    if (py::hasattr(dfc, "isnull")) logger.attr("debug")(dfc.attr("isnull")().attr("any")());
    throw;
  }
}

}  // namespace tabrix
