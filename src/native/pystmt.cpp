/*
 * Carries out Python's tuple unpacking, from-import and raising inside an except block through the
 * C API. Both while_handling and raise_from rely on HandledScope, which swaps the interpreter's
 * handled exception for the length of a block, because that is where a raise finds its
 * __context__. Failures reach the caller as py::error_already_set.
 */
#include "native/pystmt.hpp"

#include <string>

#include "native/pyutil.hpp"

namespace tabrix {

std::vector<py::object> unpack(py::handle value, std::size_t n) {
  PyTypeObject* type = Py_TYPE(value.ptr());
  if (!type->tp_iter && !PySequence_Check(value.ptr()))
    raise(PyExc_TypeError, ("cannot unpack non-iterable " + std::string(type->tp_name) + " object").c_str());
  std::vector<py::object> items;
  for (py::handle item : py::iter(value)) {
    // Tested before the push, so reading stops at item n + 1 and even an endless iterator ends:
    // with n = 2 and (1, 2, 3), the third item finds two stored and raises.
    if (items.size() == n)
      raise(PyExc_ValueError, ("too many values to unpack (expected " + std::to_string(n) + ")").c_str());
    items.push_back(py::reinterpret_borrow<py::object>(item));
  }
  if (items.size() < n)
    raise(PyExc_ValueError, ("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                             std::to_string(items.size()) + ")")
                                .c_str());
  return items;
}

py::object import_from(const char* module, const char* name) {
  py::module_ imported_module = py::module_::import(module);
  if (!py::hasattr(imported_module, name)) {
    py::object file = py::getattr(imported_module, "__file__", py::none());
    py::object where = file.is_none() ? py::str("unknown location") : text_of(file);
    raise(PyExc_ImportError, py::str("cannot import name '{}' from '{}' ({})").format(name, module, where));
  }
  return imported_module.attr(name);
}

namespace {
// Restores the previously handled exception on every way out.
class HandledScope {
 public:
  // PyErr_GetHandledException gives a new reference, or null when nothing is being handled. The
  // destructor reinstates it and then drops it, so a copy of the scope would release it twice.
  explicit HandledScope(py::handle handled) : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(handled.ptr());
  }
  ~HandledScope() {
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
  }
  HandledScope(const HandledScope&) = delete;
  HandledScope& operator=(const HandledScope&) = delete;

 private:
  PyObject* previous_;
};
}  // namespace

py::object while_handling(const py::error_already_set& handled, const std::function<py::object()>& body) {
  HandledScope scope(handled.value());
  return body();
}

void raise_from(py::handle exc_type, const char* message, const py::error_already_set& cause) {
  py::object error = py::reinterpret_borrow<py::object>(exc_type)(message);
  // PyException_SetCause steals a reference, hence the inc_ref on a value that `cause` still owns.
  PyException_SetCause(error.ptr(), cause.value().inc_ref().ptr());  // also suppresses the context
  {
    HandledScope scope(cause.value());  // so the raise records `cause` as its context
    // The pending error set here is separate from the handled exception, so it outlives the scope
    // and is what error_already_set picks up below.
    PyErr_SetObject(exc_type.ptr(), error.ptr());
  }
  throw py::error_already_set();
}

}  // namespace tabrix
