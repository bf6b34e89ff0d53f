/*
 * Answers Python's `in` for list, tuple, set and frozenset members without calling the interpreter
 * where possible, and hands out raw views of 1-D arrays. read_reference sorts a container's
 * members into a kernel value set, NaN pointers and a None flag, and clears `exact` at the first
 * member the kernel cannot compare. contains then uses that Reference, or asks the container
 * itself when `exact` is false or the item's type has no branch. The Reference holds borrowed NaN
 * pointers, so the container must stay alive and unchanged between the two calls.
 */
#include "tabrix/utils/arrkit/values.hpp"

#include <cmath>

#include "native/pyutil.hpp"

namespace tabrix::arrkit {
namespace {

PyObject* numpy_type(const char* name) {
  return tabrix::imported("numpy").attr(name).ptr();  // kept alive by the numpy module
}

bool is_instance(PyObject* obj, const char* numpy_name) {
  const int r = PyObject_IsInstance(obj, numpy_type(numpy_name));
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Adds a numeric member; false when its equality needs the interpreter.
bool add_number(Reference& ref, PyObject* item) {
  // Python has True == 1 and False == 0, so bools are stored as ints and a later lookup of 1 finds
  // True.
  if (PyBool_Check(item)) {
    ref.values.add_int(item == Py_True ? 1 : 0);
    return true;
  }
  if (PyLong_Check(item)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    // -1 is both a legal value and the error signal; the pending exception tells them apart.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) return false;
    ref.values.add_int(v);
    return true;
  }
  if (PyFloat_Check(item)) {  // float and numpy float64
    const double v = PyFloat_AS_DOUBLE(item);
    // NaN equals nothing, itself included, so the object's address is kept instead of its value.
    if (std::isnan(v)) ref.nan_members.push_back(item);
    else ref.values.add_double(v);
    return true;
  }
  // numpy's bool is not a subclass of Python's int or bool, so the checks above do not catch it.
  if (is_instance(item, "bool_")) {
    ref.values.add_int(PyObject_IsTrue(item) ? 1 : 0);
    return true;
  }
  if (is_instance(item, "integer")) {
    // PyNumber_Index returns a Python int, so the recursion ends in the PyLong branch, where
    // overflow is handled too.
    py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(item));
    if (!as_int) throw py::error_already_set();
    return add_number(ref, as_int.ptr());
  }
  return false;
}

}  // namespace

bool is_plain_text(PyObject* obj) {
  static PyObject* const numpy_str = numpy_type("str_");
  return PyUnicode_CheckExact(obj) || reinterpret_cast<PyObject*>(Py_TYPE(obj)) == numpy_str;
}

bool is_plain_bytes(PyObject* obj) {
  static PyObject* const numpy_bytes = numpy_type("bytes_");
  return PyBytes_CheckExact(obj) || reinterpret_cast<PyObject*>(Py_TYPE(obj)) == numpy_bytes;
}

// An ASCII str is viewed in place and stays valid with the object; other texts are encoded into
// `scratch`, so the next such call with the same buffer overwrites the view.
std::string_view utf8_of(PyObject* text, std::string& scratch) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (PyUnicode_IS_ASCII(text))
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(text)), static_cast<std::size_t>(n));
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  scratch.clear();
  for (Py_ssize_t i = 0; i < n; ++i) kernels::append_utf8(PyUnicode_READ(kind, data, i), scratch);
  return scratch;
}

Reference read_reference(py::handle container) {
  Reference ref;
  PyObject* c = container.ptr();
  if (!(PyList_CheckExact(c) || PyTuple_CheckExact(c) || PyAnySet_CheckExact(c))) {
    ref.exact = false;
    return ref;
  }
  std::string scratch;
  for (py::handle item : container) {
    PyObject* p = item.ptr();
    if (p == Py_None) ref.has_none = true;
    else if (is_plain_text(p)) ref.values.add_text(utf8_of(p, scratch));
    else if (is_plain_bytes(p)) ref.values.add_bytes(std::string_view(PyBytes_AS_STRING(p), PyBytes_GET_SIZE(p)));
    else if (!add_number(ref, p)) ref.exact = false;
    // From here `ref` is only partly filled; contains ignores its contents because `exact` is
    // false.
    if (!ref.exact) break;
  }
  return ref;
}

bool contains(const Reference& ref, py::handle container, PyObject* item, std::string& scratch) {
  if (ref.exact) {
    if (PyUnicode_CheckExact(item)) return ref.values.has_text(utf8_of(item, scratch));
    if (PyFloat_CheckExact(item)) {
      const double v = PyFloat_AS_DOUBLE(item);
      if (!std::isnan(v)) return ref.values.has_double(v);
      // Python's `in` tests identity before equality, so the same NaN object is found while
      // another NaN is not.
      for (PyObject* member : ref.nan_members)
        if (member == item) return true;
      return false;
    }
    if (PyBool_Check(item)) return ref.values.has_int(item == Py_True ? 1 : 0);
    if (PyLong_CheckExact(item)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
      if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
      // An int too large for long long, such as 2**70, drops through to the container's own
      // comparison.
      if (!overflow) return ref.values.has_int(v);
    } else if (item == Py_None) {
      return ref.has_none;
    } else if (PyBytes_CheckExact(item)) {
      return ref.values.has_bytes(std::string_view(PyBytes_AS_STRING(item), PyBytes_GET_SIZE(item)));
    }
  }
  const int r = PySequence_Contains(container.ptr(), item);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool is_builtin_value(PyObject* item) {
  return PyUnicode_CheckExact(item) || PyFloat_CheckExact(item) || PyBool_Check(item) || PyLong_CheckExact(item) ||
         item == Py_None || PyBytes_CheckExact(item);
}

bool is_plain_ndarray(py::handle obj) {
  static PyObject* const ndarray = numpy_type("ndarray");
  return reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) == ndarray;
}

bool as_column(py::handle obj, Column& column) {
  if (!is_plain_ndarray(obj)) return false;
  auto arr = py::reinterpret_borrow<py::array>(obj);
  if (arr.ndim() != 1) return false;
  py::dtype dt = arr.dtype();
  if (!tabrix::truthy(dt.attr("isnative"))) return false;
  // All checks come before the first assignment, so a rejected array leaves `column` untouched.
  column.array = arr;
  column.kind = dt.kind();
  column.itemsize = static_cast<std::size_t>(dt.itemsize());
  column.size = static_cast<std::size_t>(arr.shape(0));
  // The stride is in bytes and signed: a reversed view such as a[::-1] has a negative one.
  column.stride = arr.strides(0);
  column.data = static_cast<char*>(const_cast<void*>(arr.data()));
  return true;
}

bool still_bound(py::handle module, const char* name, py::handle original) {
  py::object current = module.attr(name);
  return current.is(original);
}

py::handle keep(py::object fn) { return fn.release(); }

}  // namespace tabrix::arrkit
