// Number, boolean and float strings. The per-element work of numpy_numparse
// and numpy_isintstr runs in the text-grammar kernel; elements it cannot
// decide alone (non-ASCII texts, unusual objects) go to int()/float().
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kernels/numparse.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"
#include "tabrix/utils/arrkit/values.hpp"

namespace tabrix::arrkit {

namespace k = tabrix::kernels;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compared with the module's current isint and isfloat before a fast path runs. A py::handle owns
// no reference, so the functions pass through keep first.
py::handle original_isint, original_isfloat;

// Runs `call` (which returns a new reference or null); a null result with
// one of the `tolerated` errors pending counts as "no".
template <class Call>
bool succeeds(Call call, std::initializer_list<PyObject*> tolerated, py::object* result = nullptr) {
  PyObject* r = call();
  if (r) {
    // The new reference belongs to this function: it is handed over to result or dropped here, so
    // a caller must not release it again.
    if (result) *result = py::reinterpret_steal<py::object>(r);
    else Py_DECREF(r);
    return true;
  }
  // PyErr_ExceptionMatches also accepts subclasses, so a UnicodeEncodeError counts as a
  // ValueError. An error outside the list stays pending and is thrown below, where
  // error_already_set takes it over.
  for (PyObject* type : tolerated)
    if (PyErr_ExceptionMatches(type)) {
      PyErr_Clear();
      return false;
    }
  throw py::error_already_set();
}

// TypeError and OverflowError are not tolerated: int(None) and int(infinity) raise to the caller
// instead of giving false. python_float differs here, since it takes TypeError as "no".
bool python_isint(PyObject* value) {
  return succeeds([&] { return PyNumber_Long(value); }, {PyExc_ValueError});
}

// float(value): true with the value, false for ValueError / TypeError.
bool python_float(PyObject* value, double& out) {
  py::object result;
  // OverflowError still gets out, as for float(10**400). On false, out keeps its old value, so
  // callers must fill in their own NaN.
  if (!succeeds([&] { return PyNumber_Float(value); }, {PyExc_ValueError, PyExc_TypeError}, &result)) return false;
  out = PyFloat_AS_DOUBLE(result.ptr());
  return true;
}

// isint() of one object, kernel first.
bool object_isint(PyObject* value) {
  // An ASCII str stores one byte per character, so its data can be read as char. Subclasses of str
  // fail the exact check and go to int() at the end.
  if (PyUnicode_CheckExact(value) && PyUnicode_IS_ASCII(value)) {
    const k::Parse p = k::check_int_ascii(static_cast<const char*>(PyUnicode_DATA(value)),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
    // A deferred text leaves the if chain here and is settled by python_isint.
    if (p != k::Parse::defer) return p == k::Parse::ok;
  } else if (PyBool_Check(value) || PyLong_CheckExact(value)) {
    return true;
  } else if (PyFloat_CheckExact(value)) {
    // Follows int(), which truncates: 2.5 counts as an integer, NaN does not (ValueError).
    // Infinity is passed on so that int() raises its OverflowError.
    const double v = PyFloat_AS_DOUBLE(value);
    if (std::isnan(v)) return false;
    if (!std::isinf(v)) return true;
  }
  return python_isint(value);  // also raises what int() raises
}

// float() of one object: true with the value, false where isfloat() is false.
bool object_float(PyObject* value, double& out) {
  if (PyUnicode_CheckExact(value) && PyUnicode_IS_ASCII(value)) {
    const k::Parse p = k::parse_float_ascii(static_cast<const char*>(PyUnicode_DATA(value)),
                                      static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)), out);
    if (p != k::Parse::defer) return p == k::Parse::ok;
  } else if (PyFloat_CheckExact(value)) {
    out = PyFloat_AS_DOUBLE(value);
    return true;
  } else if (PyBool_Check(value)) {
    out = value == Py_True ? 1.0 : 0.0;
    return true;
  } else if (value == Py_None) {
    // Same answer as float(None), whose TypeError means false, without raising and clearing an
    // exception.
    return false;
  }
  // Ints arrive here too, as do deferred texts and numpy scalars that are not exact floats.
  return python_float(value, out);
}

py::object item_object(const Column& c, std::size_t i) {
  return py::reinterpret_borrow<py::object>(c.array)[py::int_(i)];
}

// Marker hits of a numeric column, by numpy's own == against each numeric
// marker (numpy scalars compare at their own precision). False when some
// marker's equality with numbers is not known here.
bool numeric_marker_mask(py::handle np, py::handle X, py::handle markers, py::object& mask) {
  // Exact builtin containers only; a subclass could bring its own iteration, so it is refused. A
  // false result sends the whole column to the element loop.
  PyObject* c = markers.ptr();
  if (!(PyList_CheckExact(c) || PyTuple_CheckExact(c) || PyAnySet_CheckExact(c))) return false;
  // Stays None when no numeric marker turns up, which callers read as "no hits" and must test
  // before using the mask as an array.
  mask = py::none();
  py::object number_type = np.attr("number"), bool_type = np.attr("bool_");
  for (py::handle marker : markers) {
    PyObject* p = marker.ptr();
    if (p == Py_None || is_plain_text(p) || is_plain_bytes(p)) continue;  // never equal to a number
    bool numeric = PyBool_Check(p) || PyFloat_Check(p) || py::isinstance(marker, number_type) ||
                   py::isinstance(marker, bool_type);
    // An int beyond the range of long long, such as 2**70, leaves numeric false and makes the
    // function refuse. Bools are not exact ints and were accepted above.
    if (PyLong_CheckExact(p)) {
      int overflow = 0;
      PyLong_AsLongLongAndOverflow(p, &overflow);
      numeric = !overflow;
    }
    if (!numeric) return false;
    py::object hit = tabrix::compare(X, Py_EQ, marker);
    // Hits add up over the markers: for the column [0, 5, -1] and markers [-1, 0], [F, F, T] or
    // [T, F, F] gives [T, F, T].
    mask = mask.is_none() ? hit : py::reinterpret_steal<py::object>(PyNumber_Or(mask.ptr(), hit.ptr()));
    if (!mask) throw py::error_already_set();
  }
  return true;
}

// Wider floats, such as a 16-byte long double, are left to the generic loop.
bool is_numeric_kind(const Column& c) {
  return c.kind == 'b' || c.kind == 'i' || c.kind == 'u' ||
         (c.kind == 'f' && (c.itemsize == 2 || c.itemsize == 4 || c.itemsize == 8));
}

// The text of item i of a 'U' column, with its length.
const char32_t* ucs4_item(const Column& c, std::size_t i, std::u32string& buffer, std::size_t& length) {
  // numpy stores 'U' text as four bytes per character, so an itemsize of 32 means a width of 8.
  // The returned pointer aims into buffer and is good until the next call that refills it.
  const std::size_t width = c.itemsize / 4;
  buffer.resize(width);
  std::memcpy(buffer.data(), c.at(i), c.itemsize);
  length = k::ucs4_length(buffer.data(), width);
  return buffer.data();
}

std::string_view ucs4_utf8(const char32_t* text, std::size_t length, std::string& scratch) {
  scratch.clear();
  // The index k hides the namespace alias only as a variable; before :: the compiler looks for
  // namespaces and types, so k::append_utf8 still finds the kernel. The returned view aims into
  // scratch and ends with its next change.
  for (std::size_t k = 0; k < length; ++k) k::append_utf8(text[k], scratch);
  return scratch;
}

py::object ucs4_str(const char32_t* text, std::size_t length) {
  PyObject* s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text, static_cast<Py_ssize_t>(length));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

// numpy_numparse over a column the fast path can read; false when it cannot.
bool numparse_fast(py::handle m, const Column& c, py::handle markers, py::array_t<double>& out) {
  // Every return of false comes before the first write to y, and a return of true means that each
  // of the c.size rows was written.
  Reference ref = read_reference(markers);
  double* y = out.mutable_data();
  std::string scratch;
  if (c.kind == 'O') {
    const bool no_markers = ref.empty();
    // Unless the markers hold objects of the caller's, which the membership
    // test asks, nothing here runs the caller's code for builtin values.
    const bool memo_usable = no_markers || ref.exact;
    auto memo = std::make_unique<TextMemo<double>>();
    for (std::size_t i = 0; i < c.size; ++i) {
      PyObject* item = *reinterpret_cast<PyObject**>(c.at(i));
      const bool text = PyUnicode_CheckExact(item);
      if (text && memo_usable) {
        // The stored result already includes the marker test, so a repeated marker text gives NaN
        // from the memo without asking contains again.
        if (const double* known = memo->find(item)) {
          y[i] = *known;
          continue;
        }
      }
      // Held: an interpreter step may replace it in the column meanwhile.
      const py::object held = py::reinterpret_borrow<py::object>(item);
      double v;
      // Markers are tested first, so a marker that would parse still becomes NaN. With the marker
      // "-1", the items "3.5", "-1" and "abc" give 3.5, NaN and NaN.
      if ((!no_markers && contains(ref, markers, item, scratch)) || !object_float(item, v)) v = kNaN;
      y[i] = v;
      if (!memo_usable) continue;
      // After an item that is not a builtin value, whose own code may have run in the two calls
      // above, earlier entries are no longer relied on.
      if (text) memo->store(item, v);
      else if (!is_builtin_value(item)) memo->clear();
    }
    return true;
  }
  if (c.kind == 'U' || c.kind == 'S') {
    // These items are raw characters, not Python objects, so a marker that needs its own == cannot
    // be asked here.
    if (!ref.exact) return false;
    std::u32string buffer;
    for (std::size_t i = 0; i < c.size; ++i) {
      double v = kNaN;
      if (c.kind == 'U') {
        std::size_t length;
        const char32_t* text = ucs4_item(c, i, buffer, length);
        // has_texts comes first to spare the UTF-8 conversion of each item when there is no text
        // marker.
        if (ref.values.has_texts() && ref.values.has_text(ucs4_utf8(text, length, scratch))) {
          y[i] = kNaN;
          continue;
        }
        const k::Parse p = k::parse_float(text, length, v);
        // When float() succeeds, v already holds its value and the else branch does not apply,
        // since p is still defer. Both other outcomes put NaN over whatever v holds.
        if (p == k::Parse::defer && !python_float(ucs4_str(text, length).ptr(), v)) v = kNaN;
        else if (p == k::Parse::invalid) v = kNaN;
      } else {
        const std::size_t length = k::bytes_length(c.at(i), c.itemsize);
        // Bytes items are matched against bytes markers alone, as in Python, where b"?" and "?"
        // are unequal.
        if (ref.values.has_bytes(std::string_view(c.at(i), length))) {
          y[i] = kNaN;
          continue;
        }
        const k::Parse p = k::parse_float(c.at(i), length, v);
        if (p == k::Parse::defer) {
          py::object raw = py::bytes(c.at(i), length);
          if (!python_float(raw.ptr(), v)) v = kNaN;
        } else if (p == k::Parse::invalid) {
          v = kNaN;
        }
      }
      y[i] = v;
    }
    return true;
  }
  if (is_numeric_kind(c)) {
    py::object np = m.attr("np");
    py::object mask;
    // Markers are compared with the original column, before conversion. As float64, the integer
    // 9007199254740993 turns into 9007199254740992 and would wrongly match a marker of that value.
    if (!numeric_marker_mask(np, c.array, markers, mask)) return false;
    py::object as_float = c.array.attr("astype")(np.attr("float64"));
    // astype gives a packed float64 array, so one block copy does for a strided column as well;
    // three rows are 24 bytes.
    std::memcpy(y, py::reinterpret_borrow<py::array>(as_float).data(), c.size * sizeof(double));
    if (!mask.is_none()) {
      auto hits = py::reinterpret_borrow<py::array>(mask);
      const bool* h = static_cast<const bool*>(hits.data());
      for (std::size_t i = 0; i < c.size; ++i)
        if (h[i]) y[i] = kNaN;
    }
    return true;
  }
  return false;
}

// The element loop as written in terms of the module's own functions, for
// inputs the fast path does not read (and when isfloat was rebound).
py::object numparse_generic(py::handle m, py::object X, py::handle markers) {
  py::object np = m.attr("np");
  // NaN must fit the working copy: integers and booleans go to float, texts
  // to objects (a narrow text array would cut "nan" short).
  py::object Y;
  py::object kind = X.attr("dtype").attr("kind");
  const std::string k = kind.cast<std::string>();
  if (k == "b" || k == "i" || k == "u") Y = X.attr("astype")(py::module_::import("builtins").attr("float"));
  else if (k == "U" || k == "S") Y = X.attr("astype")(py::module_::import("builtins").attr("object"));
  else Y = X.attr("copy")();
  // Looked up at call time, so a replacement put into the module is the one called.
  py::object isfloat = m.attr("isfloat");
  py::object n = X.attr("shape")[py::int_(0)];
  const Py_ssize_t rows = n.cast<Py_ssize_t>();
  for (Py_ssize_t i = 0; i < rows; ++i) {
    py::object item = X[py::int_(i)];
    // isfloat is not called for a marker. NaN goes into the working copy, so the caller's X keeps
    // its values.
    if (tabrix::contains(markers, item) || !tabrix::truthy(isfloat(item))) Y[py::int_(i)] = np.attr("nan");
  }
  // Accepted texts are still texts until here: ["1.5", "x"] became the objects ["1.5", nan] and
  // now turns into [1.5, nan].
  return Y.attr("astype")(py::module_::import("builtins").attr("float"));
}

bool isintstr_fast(py::handle m, const Column& c, py::handle markers, bool& answer) {
  Reference ref = read_reference(markers);
  std::string scratch;
  // True means that no item outside the markers passes int(), so an empty column answers true. The
  // loops go on after the answer has turned false, because a later item may still have to raise,
  // as None does.
  answer = true;
  if (c.kind == 'O') {
    for (std::size_t i = 0; i < c.size; ++i) {
      PyObject* item = *reinterpret_cast<PyObject**>(c.at(i));
      if (!contains(ref, markers, item, scratch) && object_isint(item)) answer = false;
    }
    return true;
  }
  if (c.kind == 'U' || c.kind == 'S') {
    if (!ref.exact) return false;
    std::u32string buffer;
    for (std::size_t i = 0; i < c.size; ++i) {
      k::Parse p;
      if (c.kind == 'U') {
        std::size_t length;
        const char32_t* text = ucs4_item(c, i, buffer, length);
        if (ref.values.has_texts() && ref.values.has_text(ucs4_utf8(text, length, scratch))) continue;
        p = k::check_int(text, length);
        // Deferred texts are settled by int() and folded back into p, so the test after the
        // branches covers both routes.
        if (p == k::Parse::defer) p = python_isint(ucs4_str(text, length).ptr()) ? k::Parse::ok : k::Parse::invalid;
      } else {
        const std::size_t length = k::bytes_length(c.at(i), c.itemsize);
        if (ref.values.has_bytes(std::string_view(c.at(i), length))) continue;
        p = k::check_int(c.at(i), length);
        if (p == k::Parse::defer)
          p = python_isint(py::bytes(c.at(i), length).ptr()) ? k::Parse::ok : k::Parse::invalid;
      }
      if (p == k::Parse::ok) answer = false;
    }
    return true;
  }
  if (is_numeric_kind(c)) {
    py::object mask;
    if (!numeric_marker_mask(m.attr("np"), c.array, markers, mask)) return false;
    // The temporary py::array is gone after this statement, but mask still owns the data behind h.
    // as_float does the same for v, so both must stay in scope through the loop.
    const bool* h = mask.is_none() ? nullptr : static_cast<const bool*>(py::reinterpret_borrow<py::array>(mask).data());
    py::object as_float = c.array.attr("astype")(m.attr("np").attr("float64"));
    const double* v = static_cast<const double*>(py::reinterpret_borrow<py::array>(as_float).data());
    for (std::size_t i = 0; i < c.size; ++i) {
      if (h && h[i]) continue;
      // The original item is passed, not the converted double, so int() sees the column's own
      // scalar. An infinity listed as a marker was skipped above and does not raise.
      if (std::isinf(v[i])) python_isint(item_object(c, i).ptr());  // int() of infinity raises
      // Fractions count too, since int(2.5) succeeds; NaN alone leaves the answer as it was.
      if (!std::isnan(v[i])) answer = false;
    }
    return true;
  }
  return false;
}

}  // namespace

void add_numstrings(py::module_& m) {
  original_isint = keep(tabrix::def(m, "isint", {"value"}, [](tabrix::Args& a) -> py::object {
    return py::bool_(object_isint(a[0].ptr()));
  }));

  original_isfloat = keep(tabrix::def(m, "isfloat", {"value"}, [](tabrix::Args& a) -> py::object {
    double v;
    return py::bool_(object_float(a[0].ptr(), v));
  }));

  tabrix::def(m, "numpy_numparse", {"X", {"missing_values_reference_list", py::none()}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                py::object markers = a["missing_values_reference_list"];
                if (markers.is_none()) markers = py::list();
                Column c;
                if (as_column(X, c) && still_bound(m, "isfloat", original_isfloat)) {
                  // The new array starts uninitialised. It is returned only if numparse_fast
                  // filled it, and is dropped otherwise.
                  py::array_t<double> out(static_cast<py::ssize_t>(c.size));
                  if (numparse_fast(m, c, markers, out)) return out;
                }
                return numparse_generic(m, X, markers);
              });

  py::object truthnum = tabrix::def(m, "numpy_truthnum", {"X", {"missing_values_reference_list", py::none()}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                // A column of another dtype comes back as the same object, not a copy.
                if (!tabrix::truthy(tabrix::compare(X.attr("dtype"), Py_EQ, py::str("bool")))) return X;
                py::object Y = X.attr("astype")(py::module_::import("builtins").attr("float"));
                py::object markers = a["missing_values_reference_list"];
                if (!markers.is_none()) {
                  // The mask is taken from the boolean X, while NaN goes into the float copy, as a
                  // boolean array cannot hold it. [True, False] with the mask [F, T] gives [1.0,
                  // nan].
                  py::object mask = m.attr("numpy_isin")(X, markers);
                  Y[mask] = m.attr("np").attr("nan");
                }
                return Y;
              });
  py::dict truthnum_annotations;
  truthnum_annotations["X"] = "np.array";
  truthnum_annotations["missing_values_reference_list"] = "list";
  truthnum.attr("__annotations__") = truthnum_annotations;

  tabrix::def(m, "convert_float32", {"X", {"force_flag", py::bool_(false)}}, [](tabrix::Args& a) -> py::object {
    py::object X = a["X"];
    // Precision is lost above 2**24: 16777217.0 becomes 16777216.0. Without the flag, other dtypes
    // are returned as the same object.
    if (tabrix::truthy(tabrix::compare(X.attr("dtype"), Py_EQ, py::str("float64"))) || tabrix::truthy(a["force_flag"]))
      return X.attr("astype")("float32");
    return X;
  });

  tabrix::def(m, "numpy_isintstr", {"X", {"missing_values_reference_list", py::none()}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                py::object markers = a["missing_values_reference_list"];
                if (markers.is_none()) markers = py::list();
                Column c;
                bool answer = true;
                if (as_column(X, c) && still_bound(m, "isint", original_isint) && isintstr_fast(m, c, markers, answer))
                  return py::bool_(answer);
                // The element loop starts again from the first row and calls whatever isint the
                // module holds now; its errors reach the caller.
                py::object isint = m.attr("isint");
                answer = true;
                const Py_ssize_t rows = X.attr("shape")[py::int_(0)].cast<Py_ssize_t>();
                for (Py_ssize_t i = 0; i < rows; ++i) {
                  py::object item = X[py::int_(i)];
                  if (!tabrix::contains(markers, item) && tabrix::truthy(isint(item))) answer = false;
                }
                return py::bool_(answer);
              });

  tabrix::def(m, "numpy_column_float2str", {"X", {"fast_conversion_flag", py::bool_(true)}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                py::object builtins = py::module_::import("builtins");
                // The two modes write different texts: here NaN becomes "nan" and 3.0 becomes
                // "3.0" in a new array, while the loop below gives "?" and "3" and writes into X
                // itself.
                if (tabrix::truthy(a["fast_conversion_flag"])) return X.attr("astype")(builtins.attr("str"));
                py::object isnull = m.attr("pd").attr("isnull");
                const Py_ssize_t rows = X.attr("shape")[py::int_(0)].cast<Py_ssize_t>();
                for (Py_ssize_t i = 0; i < rows; ++i) {
                  py::object elt = X[py::int_(i)];
                  PyObject* p = elt.ptr();
                  if (PyUnicode_Check(p)) continue;
                  bool null;
                  if (p == Py_None) null = true;
                  else if (PyFloat_CheckExact(p)) null = std::isnan(PyFloat_AS_DOUBLE(p));
                  else if (PyLong_CheckExact(p) || PyBool_Check(p)) null = false;
                  else null = tabrix::truthy(isnull(elt));
                  py::object text;
                  if (null) {
                    text = py::str("?");
                  } else if (PyFloat_Check(p) && tabrix::truthy(elt.attr("is_integer")())) {
                    text = py::str(builtins.attr("int")(elt));
                  } else {
                    text = py::str(elt);
                  }
                  // X has to be able to store texts, as an object column does; numpy raises when
                  // "?" is assigned into a float column.
                  X[py::int_(i)] = text;
                }
                return X;
              });
}

}  // namespace tabrix::arrkit
