/*
 * Keys sit in a power-of-two slot array probed linearly: a search starts at the slot the hash maps
 * to and steps on until it meets a match or an empty slot. NaN keys bypass the slots and share one
 * flag and one code. Assignment doubles the array once over half the slots are taken, so a search
 * can end.
 */
#include "tabrix/sklearn/swiftrank/codetable.hpp"

#include <bit>
#include <cmath>

#include "native/pyutil.hpp"

namespace swiftrank {

CodeTable::CodeTable(std::size_t expected) {
  std::size_t capacity = 8;
  while (capacity < 2 * expected) capacity *= 2;
  slots_.assign(capacity, Slot{0, nullptr, 0});
  mask_ = capacity - 1;
  // The index is the top bits of a 64-bit product: 8 slots give a shift of 61 and indices 0 to 7.
  shift_ = 64 - std::countr_zero(capacity);
}

CodeTable::~CodeTable() {
  for (Slot& s : slots_) Py_XDECREF(s.key);
}

bool CodeTable::rich_equal(PyObject* key, PyObject* value) {
  // __eq__ may run any code, even code that drops the cell's object.
  py::object held = py::reinterpret_borrow<py::object>(value);
  ++python_calls;
  const int eq = PyObject_RichCompareBool(key, value, Py_EQ);
  if (eq < 0) throw py::error_already_set();
  return eq == 1;
}

bool CodeTable::is_nan(PyObject* value) {
  if (PyFloat_Check(value)) return std::isnan(PyFloat_AS_DOUBLE(value));
  if (PyLong_Check(value) || PyUnicode_Check(value) || PyBytes_Check(value) || value == Py_None) return false;
  static const py::handle real = py::object(tabrix::imported("numbers").attr("Real")).release();
  const int is_real = PyObject_IsInstance(value, real.ptr());
  if (is_real < 0) throw py::error_already_set();
  if (!is_real) return false;
  const double v = PyFloat_AsDouble(value);
  // -1.0 is also a valid value, so only a pending exception means failure.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return std::isnan(v);
}

void CodeTable::assign(PyObject* key, std::int64_t code) {
  if (is_nan(key)) {
    has_nan_ = true;
    nan_code_ = code;
    return;
  }
  const Py_hash_t hash = hash_of(key);
  Slot& s = const_cast<Slot&>(probe(key, hash));
  if (s.key) {
    s.code = code;
    return;
  }
  Py_INCREF(key);
  s = Slot{hash, key, code};
  if (++size_ * 2 > slots_.size()) grow();
}

void CodeTable::grow() {
  std::vector<Slot> old(slots_.size() * 2, Slot{0, nullptr, 0});
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  shift_ = 64 - std::countr_zero(slots_.size());
  // Held keys are already distinct, so stored hashes suffice, no Python code runs, and the
  // references move with their slots.
  for (const Slot& s : old) {
    if (!s.key) continue;
    std::size_t i = home(s.hash);
    while (slots_[i].key) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

}  // namespace swiftrank
