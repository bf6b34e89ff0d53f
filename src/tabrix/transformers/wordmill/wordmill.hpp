// Shared pieces of tabrix.transformers.wordmill: the text chain (detection,
// cleaning, TF-IDF feature generators, the text transformer).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <pybind11/numpy.h>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace wordmill {
namespace py = pybind11;
using tabrix::Args;

inline py::object check(PyObject* result) {
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

inline bool is_plain_ndarray(py::handle obj) {
  return py::type::handle_of(obj).is(tabrix::imported("numpy").attr("ndarray"));
}

// A plain numpy array of objects with `ndim` dimensions; subclasses and other
// dtypes take numpy's own path.
inline bool is_object_array(py::handle obj, int ndim) {
  if (!is_plain_ndarray(obj)) return false;
  py::array arr = py::reinterpret_borrow<py::array>(obj);
  return arr.ndim() == ndim && arr.dtype().kind() == 'O';
}

// Item k of a 1-D object array of any stride (borrowed).
inline PyObject* object_at(const py::array& column, py::ssize_t k) {
  const char* base = static_cast<const char*>(column.data());
  PyObject* item = *reinterpret_cast<PyObject* const*>(base + k * column.strides(0));
  return item ? item : Py_None;
}

// Asks for the object header of item k + 8 ahead of use: the items of a
// sampled column lie at random places in memory, and the loops over them
// otherwise wait on every one.
inline void prefetch_ahead(const py::array& column, py::ssize_t k) {
  constexpr py::ssize_t kAhead = 8;
  if (k + kAhead < column.shape(0)) {
    PyObject* next = object_at(column, k + kAhead);
    __builtin_prefetch(next);
    __builtin_prefetch(reinterpret_cast<const char*>(next) + 64);
  }
}

// Asks for the last code unit of the text item k + 4 (its header came with
// prefetch_ahead), read when trailing NULs are dropped.
inline void prefetch_tail(const py::array& column, py::ssize_t k) {
  constexpr py::ssize_t kAhead = 4;
  if (k + kAhead >= column.shape(0)) return;
  PyObject* next = object_at(column, k + kAhead);
  if (!PyUnicode_CheckExact(next) || PyUnicode_GET_LENGTH(next) == 0) return;
  __builtin_prefetch(static_cast<const char*>(PyUnicode_DATA(next)) +
                     (PyUnicode_GET_LENGTH(next) - 1) * PyUnicode_KIND(next));
}

// Asks for the code units of a text whose header is at hand, for loops that
// read every unit of each text: a sampled text spans a few cache lines, too
// few for the hardware to stream them. prefetch_text_ahead does so for the
// text item k + 4 (its header came with prefetch_ahead).
inline void prefetch_text(PyObject* text) {
  constexpr std::size_t kMaxBytes = 8 * 64;
  if (!PyUnicode_CheckExact(text)) return;
  const char* data = static_cast<const char*>(PyUnicode_DATA(text));
  const std::size_t bytes = std::min<std::size_t>(
      static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * PyUnicode_KIND(text), kMaxBytes);
  if (bytes == 0) return;
  // Every line the units touch, the first and last (which need not start on
  // a line boundary) included.
  for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(data + at);
  __builtin_prefetch(data + bytes - 1);
}

inline void prefetch_text_ahead(const py::array& column, py::ssize_t k) {
  constexpr py::ssize_t kAhead = 4;
  if (k + kAhead < column.shape(0)) prefetch_text(object_at(column, k + kAhead));
}

// A new 1-D object array of n None items, for the caller to replace.
py::array new_object_array(py::ssize_t n);

// A new 1-D object array owning `items` (references stolen).
py::array object_array(std::vector<py::object>& items);

// Exact str, or numpy's str scalar (a str whose content is what it shows).
bool is_plain_text(PyObject* obj);

// Calls f(const Char* data, size_t length) with the code units of a str.
template <class F>
decltype(auto) with_text(PyObject* text, F&& f) {
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: return f(PyUnicode_1BYTE_DATA(text), n);
    case PyUnicode_2BYTE_KIND: return f(PyUnicode_2BYTE_DATA(text), n);
    default: return f(PyUnicode_4BYTE_DATA(text), n);
  }
}

// The text-column cleanup of WordGraph (module function replace_nan on every
// column, the whole array as str, non-ASCII characters dropped).
py::object replace_special_chars(py::module_& m, py::handle X);

void add_functions(py::module_& m);
void add_option_names(py::module_& m);
void add_detector(py::module_& m);
void add_wordgraph(py::module_& m);
void add_generators(py::module_& m);

}  // namespace wordmill
