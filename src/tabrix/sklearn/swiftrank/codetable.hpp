// A category-to-code table over Python objects with the interpreter's own
// dictionary semantics (a key matches when it is the value or equals it, after
// equal hashes), so 1, 1.0 and True are one key. One exception: every NaN is
// one key, as missing values are one category for the encoders, while NaN
// objects never equal each other (a float column turned into objects holds
// a new NaN object per cell). Built once per column and probed once per
// value, without the per-lookup overhead of going through a dict from C.
#pragma once
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <pybind11/pybind11.h>

namespace swiftrank {
namespace py = pybind11;

class CodeTable {
 public:
  explicit CodeTable(std::size_t expected);
  CodeTable(const CodeTable&) = delete;
  CodeTable& operator=(const CodeTable&) = delete;
  ~CodeTable();

  // key -> code as dict assignment does it: an equal key already held keeps
  // its key object and takes the new code. Errors of hash or == propagate.
  void assign(PyObject* key, std::int64_t code);
  // The code of `value`, or false when no key matches. Errors of hash or ==
  // (an unhashable value) propagate.
  bool find(PyObject* value, std::int64_t& code) const {
    // Its hash may run Python code that drops the caller's reference.
    const py::object held = py::reinterpret_borrow<py::object>(value);
    return find(value, hash_of(value), code);
  }
  // The same with the value's hash already taken (see hash_of).
  bool find(PyObject* value, Py_hash_t hash, std::int64_t& code) const {
    // An == along the probe may run Python code that drops the caller's
    // reference: the value stays alive until the answer is in.
    const py::object held = py::reinterpret_borrow<py::object>(value);
    const Slot& s = probe(value, hash);
    if (s.key) {
      code = s.code;
      return true;
    }
    if (!has_nan_ || !is_nan(value)) return false;
    code = nan_code_;
    return true;
  }
  // Keys held, all NaN keys counted as one.
  std::size_t size() const { return size_ + (has_nan_ ? 1 : 0); }
  bool has_nan() const { return has_nan_; }

  // Brings the first slot a value of this hash probes into the cache.
  void prefetch(Py_hash_t hash) const { __builtin_prefetch(&slots_[home(hash)]); }

  // A real number whose value is NaN (float, numpy floating scalars).
  static bool is_nan(PyObject* value);

  // The value's hash as the table takes it (a str keeps its hash in the
  // object once computed: read it there); errors (unhashable) propagate.
  static Py_hash_t hash_of(PyObject* value) {
    if (PyUnicode_CheckExact(value)) {
      const Py_hash_t cached = reinterpret_cast<PyASCIIObject*>(value)->hash;
      if (cached != -1) return cached;
    }
    if (!PyLong_CheckExact(value) && !PyFloat_CheckExact(value) && value != Py_None) ++python_calls;
    const Py_hash_t h = PyObject_Hash(value);
    if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
    return h;
  }

  // Counts the hash and == calls that may have run Python code, which can
  // rewrite the column being coded (the GIL serialises every user).
  inline static std::size_t python_calls = 0;

 private:
  struct Slot {
    Py_hash_t hash;
    PyObject* key;  // strong reference; null: empty
    std::int64_t code;
  };
  // Two exact str objects: equal code points, the test str.__eq__ makes.
  static bool same_text(PyObject* a, PyObject* b) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
  }
  // The dict's test for a held key against a probed value of the same hash.
  static bool matches(PyObject* key, PyObject* value) {
    if (key == value) return true;
    if (PyUnicode_CheckExact(key) && PyUnicode_CheckExact(value)) return same_text(key, value);
    return rich_equal(key, value);
  }
  static bool rich_equal(PyObject* key, PyObject* value);
  // Fibonacci hashing spreads the small consecutive hashes of integers too.
  std::size_t home(Py_hash_t hash) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  // The slot holding a key equal to `value`, or the empty slot where it would go.
  const Slot& probe(PyObject* value, Py_hash_t hash) const {
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.key || (s.hash == hash && matches(s.key, value))) return s;
    }
  }
  void grow();

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 0;
  std::size_t size_ = 0;
  bool has_nan_ = false;
  std::int64_t nan_code_ = 0;
};

}  // namespace swiftrank
