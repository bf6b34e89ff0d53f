// What the arrkit topic files share: Python values classified for the
// membership kernel, text views of str objects, and raw views of 1-D arrays.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "kernels/membership.hpp"

namespace tabrix::arrkit {
namespace py = pybind11;

// The members of a container, sorted into the kinds whose equality the
// kernel knows. `exact` is false when some member needs the interpreter's
// own comparison (big ints, numpy low-precision floats, other objects);
// callers then ask the container itself.
struct Reference {
  kernels::ValueSet values;
  std::vector<PyObject*> nan_members;  // NaN floats match only themselves
  bool has_none = false;
  bool exact = true;
  // No member at all: nothing is `in` it.
  bool empty() const { return exact && values.empty() && nan_members.empty() && !has_none; }
};

// Reads the members of a list, tuple, set or frozenset (other containers,
// whose `in` may mean something else, give exact == false).
Reference read_reference(py::handle container);

// `item in container` for one object of an object array, through the kernel
// when the item is a plain str, bytes, int, float, bool or None, otherwise
// through the container. Errors of the interpreter propagate.
bool contains(const Reference& ref, py::handle container, PyObject* item, std::string& scratch);

// Answers per str object for one pass over an object column. Columns built
// from a pool of values (categories, repeated texts) hold the same objects
// again and again; a direct-mapped table keyed by address spares their text
// a second hashing or parse. The column holds its objects for the pass, so an
// address stands for one text as long as no interpreter code runs: callers
// clear the memo after any step that may run it.
template <class T>
class TextMemo {
 public:
  const T* find(PyObject* text) const {
    const Slot& slot = slots_[index(text)];
    return slot.key == text && slot.epoch == epoch_ ? &slot.value : nullptr;
  }
  void store(PyObject* text, T value) { slots_[index(text)] = {text, epoch_, value}; }
  void clear() { ++epoch_; }  // forgets every entry at once

 private:
  struct Slot {
    PyObject* key = nullptr;
    std::uint64_t epoch = 0;
    T value{};
  };
  static constexpr std::size_t kSlots = 1024;
  static std::size_t index(PyObject* p) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return ((a >> 4) ^ (a >> 14)) & (kSlots - 1);
  }
  std::array<Slot, kSlots> slots_{};
  std::uint64_t epoch_ = 1;
};

// A str, float, bool, int, bytes or None: kinds whose conversion and
// comparison with such values run no code of the caller's.
bool is_builtin_value(PyObject* item);

// A str object's code points as UTF-8 (lone surrogates encoded like any
// other code point, the same way the kernel encodes numpy str items).
std::string_view utf8_of(PyObject* text, std::string& scratch);

// Whether `obj` is a str, numpy's str scalar included (same hash and
// equality), and likewise for bytes.
bool is_plain_text(PyObject* obj);
bool is_plain_bytes(PyObject* obj);

// A native-order 1-D numpy array, read element by element.
struct Column {
  py::object array;        // keeps the buffer alive
  char kind = 0;           // numpy dtype kind
  std::size_t itemsize = 0;
  std::size_t size = 0;
  std::ptrdiff_t stride = 0;
  char* data = nullptr;
  char* at(std::size_t i) const { return data + static_cast<std::ptrdiff_t>(i) * stride; }
};

// Whether `obj` is a numpy.ndarray itself: subclasses (masked arrays, ...)
// index and convert in their own ways, so they take the interpreter's path.
bool is_plain_ndarray(py::handle obj);

// Fills `column` when `obj` is a plain 1-D ndarray in native byte order.
bool as_column(py::handle obj, Column& column);

// The function bound at `name` on the module is still `original`: the fast
// path may run in place of per-element calls through the module.
bool still_bound(py::handle module, const char* name, py::handle original);

// Keeps `fn` for still_bound checks for the life of the process.
py::handle keep(py::object fn);

}  // namespace tabrix::arrkit
