// numpy_whatis: the column type sniffer. It classifies each distinct
// non-missing value once; row counts only enter through the unique counts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <pybind11/numpy.h>

#include "kernels/numparse.hpp"
#include "kernels/textops.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"
#include "tabrix/utils/arrkit/unpack.hpp"

namespace tabrix::arrkit {
namespace {

using tabrix::Args;

// The values index kClassNames and the count arrays of Scan, so a new class goes before N_CLASSES
// and needs its name at the same position in kClassNames.
enum Cls : int {
  MISSING, CHAR_STR, DATE_STR, DATE_DATETIME, INT_STR, FLOAT_STR,
  FLOAT_NUM, FLOAT_INT_NUM, INT_NUM, BOOLEAN, UNKNOWN, N_CLASSES
};

const char* const kClassNames[N_CLASSES] = {
    "missing", "char_str", "date_str", "date_datetime", "int_str", "float_str",
    "float_num", "float_int_num", "int_num", "boolean", "Unknown"};

// The module's own native function type, to tell whether `isint` and
// `isfloat` are still the module's originals.
py::handle g_native_type;

// Three things must match: the function's type, its qualified name and its module. Until
// add_whatis has set g_native_type the answer is false, which sends the parse tests through the
// Python callables. A replaced `isint` or `isfloat` fails here too, so the replacement is
// honoured.
bool is_native(py::handle fn, const char* name) {
  if (!g_native_type || !py::type::handle_of(fn).is(g_native_type)) return false;
  py::object qualname = py::getattr(fn, "__qualname__", py::none());
  py::object module = py::getattr(fn, "__module__", py::none());
  return PyUnicode_Check(qualname.ptr()) && PyUnicode_Check(module.ptr()) &&
         qualname.cast<std::string>() == name &&
         module.cast<std::string>() == "tabrix.utils.arrkit";
}

// ---------------------------------------------------------------- logging

py::object now(const py::module_& mod) { return mod.attr("time").attr("time")(); }

// The subtraction runs on Python objects, so a substituted clock may return any type that supports
// `-`; the difference is rendered with str().
std::string seconds_since(const py::module_& mod, const py::object& start) {
  py::object end = now(mod);
  PyObject* diff = PyNumber_Subtract(end.ptr(), start.ptr());
  if (!diff) throw py::error_already_set();
  return py::str(py::reinterpret_steal<py::object>(diff)).cast<std::string>();
}

void log_debug(const py::module_& mod, const std::string& message) {
  py::object logger = mod.attr("logger");
  logger.attr("debug")(py::str(message));
}

std::string text_of(py::handle obj) { return py::str(obj).cast<std::string>(); }

// Indexes with a list of row numbers, so `limit` must not exceed the length of X; callers clamp it
// with min(50, rows).
py::object first_rows(py::handle X, std::size_t limit) {
  py::list rows;
  for (std::size_t i = 0; i < limit; ++i) rows.append(py::int_(i));
  return X[rows];
}

std::size_t rows_of(py::handle X) {
  py::object shape = X.attr("shape");
  return py::cast<std::size_t>(shape[py::int_(0)]);
}

// ---------------------------------------------------------------- text facts

// A text as the scan sees it: its ASCII bytes (str objects), or its UCS4
// code points (numpy str arrays), or neither (the interpreter answers).
struct TextView {
  std::string_view ascii;
  bool has_ascii = false;
  const char32_t* ucs4 = nullptr;
  std::size_t ucs4_size = 0;
  bool odd_candidate = false;  // empty, or one character that is not alphanumeric
};

// A non-ASCII str leaves both `ascii` and `ucs4` unset. The parse tests then stay at `defer` and
// ask the Python object, while odd_candidate is still exact because it comes from the str itself.
TextView view_of_str(py::handle elt) {
  TextView view;
  PyObject* s = elt.ptr();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
  view.odd_candidate = length == 0 || (length == 1 && !Py_UNICODE_ISALNUM(PyUnicode_READ_CHAR(s, 0)));
  if (PyUnicode_IS_ASCII(s)) {
    view.ascii = std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), static_cast<std::size_t>(length));
    view.has_ascii = true;
  }
  return view;
}

// The view points into the caller's buffer and holds no copy, so it is valid only until that
// buffer is refilled for the next item.
TextView view_of_ucs4(const char32_t* item, std::size_t width) {
  TextView view;
  view.ucs4 = item;
  view.ucs4_size = kernels::ucs4_length(item, width);
  view.odd_candidate = view.ucs4_size == 0 ||
                       (view.ucs4_size == 1 && !Py_UNICODE_ISALNUM(static_cast<Py_UCS4>(item[0])));
  return view;
}

// UTF-8 of a text view, when it has one; the key of the start-missing set.
bool utf8_of(const TextView& view, std::string& out) {
  if (view.has_ascii) {
    out.assign(view.ascii);
    return true;
  }
  if (view.ucs4) return kernels::encode_utf8(view.ucs4, view.ucs4_size, out);
  return false;
}

// Produces the element object on demand (most texts never need it); a
// non-owning reference to a callable that outlives the call.
class ElementRef {
 public:
  // The constraint keeps this template out of copying: an ElementRef passed on by value must keep
  // pointing at the original callable, not wrap another wrapper.
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, ElementRef>)
  ElementRef(const F& f)  // NOLINT: implicit on purpose
      : context_(&f), call_([](const void* c) { return (*static_cast<const F*>(c))(); }) {}
  py::object operator()() const { return call_(context_); }

 private:
  const void* context_;
  // The captureless lambda in the constructor remembers the type F, so one plain function pointer
  // can call any callable without allocating.
  py::object (*call_)(const void*);
};

// Per-type answers of the four value tests (they look at the type only;
// a float's integral test is made on its value).
struct TypeFacts {
  bool text = false, is_float = false, is_int = false, is_bool = false, is_date = false;
};

// ---------------------------------------------------------------- the scan

struct Scan {
  // Holds the state of one pass over the unique values. For each value a note_ method sets
  // dtype_str_found, then count files the value under that class, so the two must be called in
  // this order. The Python helpers are fetched from the module once, at construction, and serve
  // the whole pass.
  const py::module_& mod;
  py::object isint, isfloat;
  bool native_int = false, native_float = false;
  bool str_is_text = true;  // plain str counts as text (string_types holds str)
  py::object string_types, np_integer, np_bool, integral, date_type, timestamp_type;
  std::unordered_map<PyTypeObject*, TypeFacts> type_facts;

  // dtype_str is the running class of the column and dtype_str_found the class of the latest
  // value. They differ for floats: after 1.5 and then 2.0 the first is FLOAT_NUM and the second
  // FLOAT_INT_NUM.
  int dtype_str = UNKNOWN;
  int dtype_str_found = MISSING;
  bool found_nonmissing = false, found_int_str = false, found_float_str = false,
       found_string = false;
  // `cnt` adds one per distinct value, `weighted` adds the number of rows holding it: a value seen
  // in 7 rows adds 1 and 7.
  long long cnt[N_CLASSES] = {};
  long long weighted[N_CLASSES] = {};
  // Plain texts that may be missing markers in a column of numeric texts, in the order met. The
  // set below mirrors the list for fast lookups while start_missing_all_str holds.
  py::list start_missing;
  std::unordered_set<std::string> start_missing_texts;
  bool start_missing_all_str = true;  // then the set answers `in` exactly
  py::list weird;
  std::string key_buffer;

  explicit Scan(const py::module_& m) : mod(m) {
    isint = mod.attr("isint");
    isfloat = mod.attr("isfloat");
    native_int = is_native(isint, "isint");
    native_float = is_native(isfloat, "isfloat");
    string_types = mod.attr("six").attr("string_types");
    py::object np = mod.attr("np");
    np_integer = np.attr("integer");
    np_bool = np.attr("bool_");
    integral = mod.attr("numbers").attr("Integral");
    date_type = mod.attr("datetime").attr("date");
    timestamp_type = mod.attr("pd").attr("Timestamp");
    // Asks about a real str instance, so a replaced `string_types` without str turns off the
    // shortcut in note_object.
    str_is_text = isinstance(py::str(""), string_types);
  }

  static bool isinstance(py::handle obj, py::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
  }

  // The first element of a type decides for all later ones of that type, so the isinstance calls
  // run once per type. The returned reference survives later insertions, because unordered_map
  // does not move its elements when it rehashes.
  const TypeFacts& facts_of(py::handle elt) {
    PyTypeObject* type = Py_TYPE(elt.ptr());
    auto found = type_facts.find(type);
    if (found != type_facts.end()) return found->second;
    TypeFacts facts;
    facts.text = isinstance(elt, string_types);
    facts.is_float = PyFloat_Check(elt.ptr());
    facts.is_int = PyLong_CheckExact(elt.ptr()) || isinstance(elt, np_integer) || isinstance(elt, integral);
    py::object type_text = py::str(reinterpret_cast<PyObject*>(type));
    // Matches on the printed type name as well as on the class, so a type whose name contains
    // "bool" counts even when it is unrelated to numpy's.
    facts.is_bool = type_text.cast<std::string>().find("bool") != std::string::npos ||
                    isinstance(elt, np_bool);
    const std::string lowered = type_text.attr("lower")().cast<std::string>();
    // The name test catches numpy.datetime64 and datetime.timedelta, neither of which derives from
    // datetime.date.
    facts.is_date = lowered.find("date") != std::string::npos ||
                    lowered.find("time") != std::string::npos || isinstance(elt, date_type) ||
                    isinstance(elt, timestamp_type);
    return type_facts.emplace(type, facts).first->second;
  }

  void count(long long weight) {
    cnt[dtype_str_found] += 1;
    weighted[dtype_str_found] += weight;
  }

  void set_found(int cls) {
    dtype_str = dtype_str_found = cls;
    found_nonmissing = true;
  }

  // A fractional float keeps the running class "float_num" over later
  // integral ones.
  void note_float(double value) {
    // Infinity and NaN fail isfinite and so count as fractional: 3.0 is FLOAT_INT_NUM, while 3.5
    // and inf are FLOAT_NUM.
    if (std::isfinite(value) && std::floor(value) == value) {
      dtype_str_found = FLOAT_INT_NUM;
      if (dtype_str != FLOAT_NUM) dtype_str = FLOAT_INT_NUM;
    } else {
      dtype_str = dtype_str_found = FLOAT_NUM;
    }
    found_nonmissing = true;
  }

  // The tests are not exclusive and the last match wins, so their order matters. A Python bool is
  // also an Integral: it is first set to INT_NUM and then to BOOLEAN.
  void note_other(py::handle elt) {
    const TypeFacts facts = facts_of(elt);
    if (facts.is_float) note_float(PyFloat_AS_DOUBLE(elt.ptr()));
    if (facts.is_int) set_found(INT_NUM);
    if (facts.is_bool) set_found(BOOLEAN);
    if (facts.is_date) set_found(DATE_DATETIME);
  }

  // The list takes every element, but the set can hold only strs that encode to UTF-8. One element
  // that does not fit clears start_missing_all_str, and from then on lookups go to the list.
  void remember_start(py::handle elt) {
    start_missing.append(elt);
    if (!PyUnicode_Check(elt.ptr())) {
      start_missing_all_str = false;
      return;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(elt.ptr(), &size);
    if (!data) {  // lone surrogates: fall back to the list's own `in`
      PyErr_Clear();
      start_missing_all_str = false;
      return;
    }
    start_missing_texts.emplace(data, static_cast<std::size_t>(size));
  }

  // Called at the first numeric text that follows plain ones: everything before position i becomes
  // a candidate marker. With uniques "NA", "x", "5" the call comes at i = 2 and leaves "NA" and
  // "x".
  void restart_start_missing(py::handle XX, std::size_t i) {
    start_missing = py::list();
    start_missing_texts.clear();
    start_missing_all_str = true;
    py::list before(XX[py::slice(0, static_cast<py::ssize_t>(i), 1)]);
    for (py::handle elt : before) remember_start(elt);
  }

  // Looks the text up by its UTF-8 key, building the Python object only when the view has no such
  // key. If the object cannot be encoded either, the pending error is cleared and the list's own
  // `in` decides.
  bool in_start_missing(const TextView& view, ElementRef element) {
    if (start_missing_all_str) {
      if (utf8_of(view, key_buffer)) return start_missing_texts.count(key_buffer) != 0;
      py::object elt = element();
      Py_ssize_t size = 0;
      const char* data = PyUnicode_Check(elt.ptr()) ? PyUnicode_AsUTF8AndSize(elt.ptr(), &size) : nullptr;
      if (data) return start_missing_texts.count(std::string(data, static_cast<std::size_t>(size))) != 0;
      PyErr_Clear();
    }
    py::object elt = element();
    return tabrix::contains(start_missing, elt);
  }

  // The kernel answers only while `isint` is the module's own function and the view has raw
  // characters. A `defer` from the kernel means it will not decide, and the Python function is
  // then called on the element.
  bool parse_int(const TextView& view, ElementRef element) {
    if (native_int) {
      kernels::Parse r = kernels::Parse::defer;
      if (view.has_ascii) r = kernels::check_int(view.ascii.data(), view.ascii.size());
      else if (view.ucs4) r = kernels::check_int(view.ucs4, view.ucs4_size);
      if (r != kernels::Parse::defer) return r == kernels::Parse::ok;
    }
    return tabrix::truthy(isint(element()));
  }

  // Same scheme as parse_int; only success matters here, so the parsed number is dropped.
  bool parse_float(const TextView& view, ElementRef element) {
    if (native_float) {
      double ignored = 0;
      kernels::Parse r = kernels::Parse::defer;
      if (view.has_ascii) r = kernels::parse_float(view.ascii.data(), view.ascii.size(), ignored);
      else if (view.ucs4) r = kernels::parse_float(view.ucs4, view.ucs4_size, ignored);
      if (r != kernels::Parse::defer) return r == kernels::Parse::ok;
    }
    return tabrix::truthy(isfloat(element()));
  }

  static bool has_dot(const TextView& view, ElementRef element) {
    if (view.has_ascii) return view.ascii.find('.') != std::string_view::npos;
    if (view.ucs4) return std::find(view.ucs4, view.ucs4 + view.ucs4_size, U'.') != view.ucs4 + view.ucs4_size;
    return tabrix::contains(element(), py::str("."));
  }

  // One text value. Returns false when it is an odd marker, which ends the scan.
  bool note_text(py::handle XX, std::size_t i, const TextView& view,
                 ElementRef element);
};


// Starts from CHAR_STR and upgrades to INT_STR or FLOAT_STR. The dot makes those two exclusive:
// "5.0" can never be INT_STR, and "1e5" can never be FLOAT_STR even if isfloat accepts it.
bool Scan::note_text(py::handle XX, std::size_t i, const TextView& view,
                     ElementRef element) {
  // found_nonmissing is set by numeric texts and by non-text values, not by plain texts. An empty
  // or single-symbol text is therefore odd only after such a value; before one it is classified
  // like other text. It ends the scan because the caller stops on false.
  if (found_nonmissing && view.odd_candidate) {
    py::object elt = element();
    weird.append(elt);
    return false;
  }
  dtype_str = dtype_str_found = CHAR_STR;
  const bool int_text = parse_int(view, element) && !has_dot(view, element);
  if (int_text) {
    dtype_str = dtype_str_found = INT_STR;
    // Must run before the found flags are set below: they are what limits the restart to the first
    // numeric text.
    if (!found_int_str && !found_float_str && found_string) restart_start_missing(XX, i);
    found_int_str = found_nonmissing = true;
  }
  const bool float_text = parse_float(view, element) && has_dot(view, element);
  if (float_text) {
    dtype_str = dtype_str_found = FLOAT_STR;
    if (!found_int_str && !found_float_str && found_string) restart_start_missing(XX, i);
    found_float_str = found_nonmissing = true;
  }
  if (dtype_str == CHAR_STR) {
    found_string = true;
    // Once a numeric text has been seen, each later plain text joins the candidates, unless it is
    // already there.
    if ((found_float_str || found_int_str) && !in_start_missing(view, element)) {
      py::object elt = element();
      remember_start(elt);
    }
  }
  return true;
}

// A text value met as a Python object (object arrays, generic access).
bool note_object(Scan& scan, py::handle XX, std::size_t i, py::handle elt) {
  // An exact str skips the per-type lookup, which is the common case in object columns. Other
  // types go through facts_of, and those that are not text are classified by note_other.
  const bool exact_str = PyUnicode_CheckExact(elt.ptr());
  if (!(exact_str && scan.str_is_text) && !scan.facts_of(elt).text) {
    scan.note_other(elt);
    return true;
  }
  // Captures a borrowed handle, so `elt` must outlive the note_text call; the array or the
  // caller's local object holds it.
  auto element = [elt] { return py::reinterpret_borrow<py::object>(elt); };
  if (exact_str || PyUnicode_Check(elt.ptr())) return scan.note_text(XX, i, view_of_str(elt), element);
  TextView view;  // a text type other than str: the object answers
  const Py_ssize_t length = py::len(elt);
  view.odd_candidate = length == 0 || (length == 1 && !tabrix::truthy(elt.attr("isalnum")()));
  return scan.note_text(XX, i, view, element);
}

// Walks the unique values, using the raw buffer where the dtype allows.
void run_scan(Scan& scan, const py::object& XX, const std::vector<long long>& counts) {
  // The loops run over `counts` and read XX at the same positions, so both need equal length;
  // numpy_whatis checks this before the call.
  const std::size_t n = counts.size();
  auto index = [&XX](std::size_t i) -> py::object { return XX[py::int_(i)]; };

  if (py::isinstance<py::array>(XX)) {
    py::array arr = py::reinterpret_borrow<py::array>(XX);
    if (arr.ndim() == 1 && static_cast<std::size_t>(arr.shape(0)) == n) {
      py::dtype dt = arr.dtype();
      const char kind = dt.kind();
      const auto stride = arr.strides(0);
      const char* base = static_cast<const char*>(arr.data());
      const bool native_order = py::cast<bool>(dt.attr("isnative"));
      // Floats of another width or in foreign byte order fall to the generic loop at the end,
      // where numpy does the conversion.
      if (kind == 'f' && dt.itemsize() == 8 && native_order) {
        for (std::size_t i = 0; i < n; ++i) {
          double v;
          // memcpy is used because a numpy buffer may be unaligned for its item type; the same
          // holds for the object and text loops.
          std::memcpy(&v, base + i * stride, sizeof v);
          scan.note_float(v);
          scan.count(counts[i]);
        }
        return;
      }
      // The dtype alone fixes the class, so the items are never read and neither their width nor
      // their byte order matters.
      if (kind == 'i' || kind == 'u' || kind == 'b') {
        const int cls = kind == 'b' ? BOOLEAN : INT_NUM;
        for (std::size_t i = 0; i < n; ++i) {
          scan.set_found(cls);
          scan.count(counts[i]);
        }
        return;
      }
      if (kind == 'O') {
        for (std::size_t i = 0; i < n; ++i) {
          PyObject* raw;
          std::memcpy(&raw, base + i * stride, sizeof raw);
          // Returning before count leaves the odd marker, and every unique value after it, out of
          // both count arrays.
          if (!note_object(scan, XX, i, raw)) return;
          scan.count(counts[i]);
        }
        return;
      }
      if (kind == 'U' && native_order) {
        // numpy stores 'U' items as fixed-width UCS4, four bytes a character: an itemsize of 20
        // gives a width of 5.
        const std::size_t width = static_cast<std::size_t>(dt.itemsize()) / 4;
        // One buffer serves all rows; each view into it is finished with before the next memcpy
        // overwrites it.
        std::vector<char32_t> cell(width);
        for (std::size_t i = 0; i < n; ++i) {
          std::memcpy(cell.data(), base + i * stride, width * 4);
          auto element = [&index, i] { return index(i); };
          if (!scan.note_text(XX, i, view_of_ucs4(cell.data(), width), element)) return;
          scan.count(counts[i]);
        }
        return;
      }
    }
  }
  // Generic path for sequences that are not arrays and for dtypes without a raw loop, such as
  // dates and bytes.
  for (std::size_t i = 0; i < n; ++i) {
    py::object elt = index(i);
    if (!note_object(scan, XX, i, elt)) return;
    scan.count(counts[i]);
  }
}

// Classes with a zero count are included, so the dict has the same keys for every column.
py::dict class_counts(const long long (&values)[N_CLASSES]) {
  py::dict d;
  for (int c = 0; c < N_CLASSES; ++c) d[py::str(kClassNames[c])] = py::int_(values[c]);
  return d;
}

// Flattens the column, splits off the missing rows, reduces the rest to unique values with counts,
// and scans those. Two verdicts come out: dtype_str from the scan's running class, which depends
// on the order of values, and dtype_str1 from the set of classes seen. `use_dtype_str1_flag` picks
// between them. Helpers are called through the module, so replacements made there take effect.
py::object numpy_whatis(const py::module_& mod, Args& args) {
  py::object X = args["X"];
  py::object reference = args["missing_values_reference_list"];
  py::object stop_flag = args["stop_at_one_missing_value_flag"];
  py::object debug_arg = args["debug"];
  const bool debug = tabrix::truthy(debug_arg);
  py::object np = mod.attr("np");

  py::object start_time;
  if (debug) {
    const std::size_t row_limit = std::min<std::size_t>(50, rows_of(X));
    log_debug(mod, "numpy_whatis(): Starting. Column: " + text_of(first_rows(X, row_limit)) + "\n\n");
    start_time = now(mod);
  }
  X = mod.attr("numpy_flatten_column")(X);

  // Found odd markers must not leak into the caller's sequence (nor fail on
  // the shared tuple): the scan works on its own list.
  py::list missing_values_list = reference.is_none() ? py::list() : py::list(reference);

  py::object dtype = X.attr("dtype");
  // Widening to Python's float gives float64, which run_scan can read straight from the buffer.
  if (tabrix::truthy(tabrix::compare(dtype, Py_EQ, py::str("float32"))) ||
      tabrix::truthy(tabrix::compare(dtype, Py_EQ, py::str("float16"))))
    X = X.attr("astype")(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type)));

  py::object cum_missing_mask_arr, X_non_missing, XX, xx_xounts;
  py::list missing_reference_values_exist_list;
  if (py::len(missing_values_list) > 0) {
    std::vector<py::object> found = unpack(mod.attr("numpy_compute_missing_indicator")(
        X, missing_values_list, py::arg("stop_at_one_missing_value_flag") = stop_flag,
        py::arg("debug") = debug_arg), 3);
    cum_missing_mask_arr = found[0];
    missing_reference_values_exist_list = py::list(found[2]);
    // The mask is true where a value is missing, so its inverse selects the rows to classify.
    PyObject* keep = PyNumber_Invert(cum_missing_mask_arr.ptr());
    if (!keep) throw py::error_already_set();
    X_non_missing = X[py::reinterpret_steal<py::object>(keep)];
    std::vector<py::object> unique =
        unpack(mod.attr("get_unique_values")(X_non_missing, py::arg("return_counts") = true), 2);
    XX = unique[0];
    xx_xounts = unique[1];
  } else {
    // Without reference values no row is marked missing, so the mask is all False with one entry
    // per row. NaN is handed to get_unique_values as its second argument instead.
    cum_missing_mask_arr = np.attr("zeros")(rows_of(X), py::arg("dtype") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBool_Type)));
    X_non_missing = X;
    py::list nan_only;
    nan_only.append(np.attr("nan"));
    std::vector<py::object> unique =
        unpack(mod.attr("get_unique_values")(X, nan_only, py::arg("return_counts") = true), 2);
    XX = unique[0];
    xx_xounts = unique[1];
  }

  const std::size_t rows_X = rows_of(X);
  const std::size_t rows_non_missing = rows_of(X_non_missing);
  const std::size_t n_unique = py::len(XX);
  int dtype_str = UNKNOWN;
  int dtype_str1 = UNKNOWN;
  // With no rows left both verdicts start as MISSING, which also makes the constant flag below
  // true.
  if (rows_non_missing == 0) dtype_str = dtype_str1 = MISSING;
  // No value repeats exactly when there are as many unique values as non-missing rows: 5 rows with
  // 5 uniques give true, 5 rows with 4 give false.
  const bool unique_values_column_flag = n_unique == rows_non_missing;
  const bool constant_column_flag = n_unique == 1 || dtype_str == MISSING;

  Scan scan(mod);
  scan.dtype_str = dtype_str;
  const long long missing_rows = static_cast<long long>(rows_X) - static_cast<long long>(rows_non_missing);
  // Missing rows never reach the scan, so they are entered here, and in rows for both arrays: 10
  // rows with 3 missing start `cnt` and `weighted` at 3.
  scan.cnt[MISSING] = scan.weighted[MISSING] = missing_rows;

  py::object dtype_start_time;
  if (debug) {
    dtype_start_time = now(mod);
    log_debug(mod, "numpy_whatis():Start finding dtype on" + std::to_string(n_unique) + " rows");
  }
  std::vector<long long> counts;
  {
    // The conversion yields a contiguous array of long long whatever integer type the counts had,
    // so the plain pointer range below covers them all.
    auto as_int64 = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(xx_xounts);
    if (!as_int64) throw py::error_already_set();
    counts.assign(as_int64.data(), as_int64.data() + as_int64.size());
  }
  if (counts.size() != n_unique)
    tabrix::raise(PyExc_ValueError, "unique values and their counts differ in length");
  run_scan(scan, XX, counts);
  if (debug) {
    log_debug(mod, "numpy_whatis():Ending finding dtype on" + std::to_string(n_unique) + " rows" +
                       "\nelapsed_time: numpy_isin_elapsed_end(s): " + seconds_since(mod, dtype_start_time));
  }
  dtype_str = scan.dtype_str;
  // The running class reflects the latest text, so "1.5" followed by "2" would end as INT_STR; a
  // column holding both kinds is FLOAT_STR.
  if (scan.found_float_str && scan.found_int_str) dtype_str = FLOAT_STR;

  std::vector<int> found_classes;
  // MISSING is left out so that a column of ints with gaps still counts as having a single class.
  for (int c = 0; c < N_CLASSES; ++c)
    if (c != MISSING && scan.cnt[c] > 0) found_classes.push_back(c);
  auto found_has = [&found_classes](int c) {
    return std::find(found_classes.begin(), found_classes.end(), c) != found_classes.end();
  };
  bool start_missing_flag = false;
  if (found_classes.empty()) {
    dtype_str1 = scan.cnt[MISSING] > 0 ? MISSING : UNKNOWN;
  } else if (found_classes.size() == 1) {
    dtype_str1 = found_classes.front();
  } else {
    if (found_has(CHAR_STR)) {
      dtype_str1 = CHAR_STR;
      // One lone plain text, or an odd marker, among numeric texts is taken as a missing marker.
      // Uniques "1", "2", "NA" give CHAR_STR a count of 1 and INT_STR 2, so the verdict is INT_STR
      // and "NA" is reported as missing. With two different plain texts and no odd marker the
      // column stays CHAR_STR.
      if (scan.cnt[CHAR_STR] == 1 || py::len(scan.weird) > 0) {
        if (found_has(FLOAT_STR)) {
          dtype_str1 = FLOAT_STR;
          start_missing_flag = true;
        } else if (found_has(INT_STR)) {
          dtype_str1 = INT_STR;
          start_missing_flag = true;
        }
      }
    } else if (found_has(FLOAT_STR)) {
      dtype_str1 = FLOAT_STR;
    }
    // Fractional floats override the text verdicts above. Mixtures that no branch names, such as
    // INT_NUM with BOOLEAN, keep the initial UNKNOWN.
    if (found_has(FLOAT_NUM)) dtype_str1 = FLOAT_NUM;
  }

  const bool use_dtype_str1 = tabrix::truthy(args["use_dtype_str1_flag"]);
  const int dtype_str_final = use_dtype_str1 ? dtype_str1 : dtype_str;
  py::list new_missing_values_list;
  for (py::handle v : missing_reference_values_exist_list) new_missing_values_list.append(v);
  // Under dtype_str1 the candidates count as missing only if the column was judged numeric despite
  // its plain texts; under dtype_str they are always reported.
  if (!use_dtype_str1 || start_missing_flag)
    for (py::handle v : scan.start_missing) new_missing_values_list.append(v);
  for (py::handle v : scan.weird) new_missing_values_list.append(v);

  std::size_t check_limit = std::min<std::size_t>(50, n_unique);
  py::object datetime_start_time;
  if (debug) {
    log_debug(mod, "numpy_whatis():Starting checking datetime property  on" + std::to_string(check_limit) + " rows");
    datetime_start_time = now(mod);
  }
  py::object fcplus = mod.attr("FCplus");
  const bool looks_datetime =
      tabrix::truthy(fcplus.attr("is_column_string_in_datetime_format")(first_rows(XX, check_limit)));
  // Uses the scan's dtype_str even when dtype_str1 is the reported class, so the flag can be true
  // beside a different final class.
  const bool datetime_column_flag = looks_datetime && (dtype_str == CHAR_STR || dtype_str == DATE_DATETIME);
  if (debug) {
    log_debug(mod, "numpy_whatis():Ending checking datetime property  on" + std::to_string(check_limit) +
                       " rows" + "\nelapsed_time(s): " + seconds_since(mod, datetime_start_time));
    // The monotonic and contiguous phases are kept as timed no-ops.
    check_limit = std::min<std::size_t>(50, rows_non_missing);
    const std::string limit = std::to_string(check_limit);
    log_debug(mod, "numpy_whatis():Starting checking monotonic property  on " + limit + " rows");
    py::object phase_start = now(mod);
    log_debug(mod, "numpy_whatis():Ending checking monotonic property on " + limit + " rows" +
                       "\nelapsed_time(s): " + seconds_since(mod, phase_start));
    log_debug(mod, "numpy_whatis():Starting checking contiguous property  on " + limit + " rows");
    phase_start = now(mod);
    log_debug(mod, "numpy_whatis():Ending checking contiguous property on " + limit + " rows" +
                       "\nelapsed_time(s): " + seconds_since(mod, phase_start));
    log_debug(mod, "numpy_whatis():Ending_\nelapsed_time(s): " + seconds_since(mod, start_time));
  }

  py::str final_class(kClassNames[dtype_str_final]);
  // The result has two items without statistics and three with them, so callers must unpack
  // according to the flag they passed.
  if (!tabrix::truthy(args["return_stats_flag"])) return py::make_tuple(new_missing_values_list, final_class);

  py::dict stats;
  stats["dtype_str"] = final_class;
  // This is the same list object as the first item of the returned tuple; a change to one shows in
  // the other.
  stats["missing_values"] = new_missing_values_list;
  stats["unique_values"] = XX;
  stats["unique_values_counts"] = xx_xounts;
  stats["missing_mask"] = cum_missing_mask_arr;
  stats["dtypes_cnt"] = class_counts(scan.cnt);
  stats["dtypes_weighted_cnt_dict"] = class_counts(scan.weighted);
  stats["weird_new_missing_values_list"] = scan.weird;
  stats["unique_values_column_flag"] = py::bool_(unique_values_column_flag);
  stats["constant_column_flag"] = py::bool_(constant_column_flag);
  stats["datetime_column_flag"] = py::bool_(datetime_column_flag);
  stats["monotonic_column_flag"] = py::bool_(false);
  stats["contiguous_column_flag"] = py::bool_(false);
  return py::make_tuple(new_missing_values_list, final_class, stats);
}

}  // namespace

// Registers numpy_whatis with its defaults. The lambda keeps its own module reference and looks
// helpers up when called, not now, so they may be added to the module after this runs.
void add_whatis(py::module_& m) {
  py::module_ mod = m;
  py::object fn = tabrix::def(
      mod, "numpy_whatis",
      {"X", {"missing_values_reference_list", py::none()}, {"stop_at_one_missing_value_flag", py::bool_(false)},
       {"debug", py::bool_(false)}, {"use_dtype_str1_flag", py::bool_(true)}, {"return_stats_flag", py::bool_(false)}},
      [mod](Args& args) { return numpy_whatis(mod, args); });
  py::dict annotations;
  annotations["X"] = "np.ndarray";
  py::setattr(fn, "__annotations__", annotations);
  // Any function made by tabrix::def can supply the type; is_native compares `isint` and `isfloat`
  // against it, so they qualify only if they have this same type.
  g_native_type = py::type::handle_of(fn);
}

}  // namespace tabrix::arrkit
