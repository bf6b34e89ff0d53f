// tabrix.onnx_converters.nodecraft: the computations of the custom nodes of
// the domain "ai.onnx.contrib", registered with onnxruntime-extensions at
// import.
//
// onnxruntime-extensions aborts the whole process when an exception escapes a
// kernel, and misreads an array of another element type than the node
// declares. So every kernel runs guarded: whatever fails is logged at error
// level on the "tabrix" logger and the kernel answers NaN in its declared type.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>

#include "kernels/keyindex.hpp"
#include "kernels/md5.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// The element type a kernel declares for its output. Every registration hands one to guarded, so
// that the array built after a failure has the dtype of the node's declaration, and margin and the
// group-by kernels also use it to pick the type they compute in.
enum class Out { text, float32, float64 };

// The numpy dtype of each declared type; texts are object arrays of str. The default branch
// answers float64, so a new enumerator needs its own case here or its NaN arrays come out as
// float64.
const char* numpy_name(Out type) {
  switch (type) {
    case Out::text: return "object";
    case Out::float32: return "float32";
    default: return "float64";
  }
}

// The shape of `X` where it has one, else an empty vector.
py::object shape_of(py::handle X) {
  if (py::hasattr(X, "shape")) return py::tuple(X.attr("shape"));
  // The shape (0,), one dimension of length zero. The empty tuple would instead mean a scalar
  // array holding one value.
  return py::make_tuple(0);
}

// NaN of the declared type in `shape`; texts get the text numpy gives NaN.
py::object nan_array(py::module_& m, py::object shape, Out type) {
  py::object np = m.attr("np");
  // The fill is the str "nan" and not the float, because a text output must hold str objects in
  // all its cells.
  if (type == Out::text) return np.attr("full")(shape, py::str("nan"), py::arg("dtype") = numpy_name(type));
  return np.attr("full")(shape, np.attr("nan"), py::arg("dtype") = numpy_name(type));
}

void log_error(py::module_& m, py::handle message) {
  try {
    m.attr("logger").attr("error")(message);
  } catch (...) {  // a broken logger must not take the process down either
    // No Python error may stay set here: CPython raises SystemError when a call returns a value
    // while the error indicator is set.
    PyErr_Clear();
  }
}

// Gives "ValueError: bad input" for an exception with a message and just "ValueError" for one
// without. If asking the exception for its type or text fails in turn, the text pybind11 composed
// is used, so describing a failure does not raise a second one.
py::str describe(const py::error_already_set& e) {
  try {
    py::str kind = tabrix::text_of(e.type().attr("__name__"));
    py::str text = tabrix::text_of(e.value());
    return py::len(text) == 0 ? kind : py::str("{}: {}").format(kind, text);
  } catch (...) {
    PyErr_Clear();
    return py::str(e.what());
  }
}

// Runs `body`; on any failure logs why and answers NaN of the declared type
// in the shape `fallback_shape` gives.
py::object guarded(py::module_& m, const char* op_type, Out type, const std::function<py::object()>& body,
                   const std::function<py::object()>& fallback_shape) {
  // Filled by one of the handlers below and logged only after they are left. The order of the
  // handlers matters: error_already_set derives from std::exception, so it has to come first for
  // the Python type name to reach the log. A py::value_error thrown in C++ is a plain C++
  // exception and lands in the second handler, with its message alone.
  py::str reason;
  try {
    // The result goes back as it is. Answering in the declared element type is the duty of each
    // body; only the fallback arrays below take it from `type`.
    return body();
  } catch (py::error_already_set& e) {
    reason = describe(e);
  } catch (const std::exception& e) {
    reason = py::str(e.what());
  } catch (...) {
    reason = py::str("unknown error");
  }
  log_error(m, py::str("{} cannot compute its output ({}); the output is NaN").format(op_type, reason));
  // The fallback has three steps, each for the failure of the one before: NaN in the expected
  // shape, NaN in shape (0,), and finally None. The shape is computed inside the try because it
  // reads the same inputs that may have made the body fail.
  try {
    return nan_array(m, fallback_shape(), type);
  } catch (...) {
    PyErr_Clear();
  }
  try {
    return nan_array(m, py::make_tuple(0), type);
  } catch (...) {
    PyErr_Clear();
    return py::none();
  }
}

// A flag attribute: the texts "True"/"False" and "1"/"0" say what they mean,
// whatever their case and surrounding blanks; other values go by their truth.
bool flag_value(py::handle value) {
  // Several flags are declared as string attributes, and by Python's truth the text "False" would
  // count as true. So " FALSE " is stripped and lowered to "false" and answers false. A text
  // outside the two lists, such as "no", falls through to the last line and is true as a non-empty
  // text.
  if (PyUnicode_Check(value.ptr())) {
    py::object text = value.attr("strip")().attr("lower")();
    using tabrix::text_equals;
    if (text_equals(text, "false") || text_equals(text, "0") || text_equals(text, "")) return false;
    if (text_equals(text, "true") || text_equals(text, "1")) return true;
  }
  return tabrix::truthy(value);
}

// The fallback applies only when the key is absent; a key that is present with the value None
// gives None. Callers build the fallback before the call, whether it is needed or not.
py::object keyword(const py::dict& kwargs, const char* name, py::object fallback) {
  return kwargs.contains(name) ? py::object(kwargs[name]) : fallback;
}

// Indexes X[:, j]. For a numpy array this is a one-dimensional view and not a copy, so writing
// into it would write into X.
py::object column(py::handle X, Py_ssize_t j) {
  return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
}

// Assigns Y[:, j] = values, so numpy converts the values to the dtype of Y and raises when their
// length does not fit its rows.
void set_column(py::handle Y, Py_ssize_t j, py::handle values) {
  Y[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))] = values;
}

// Reads shape[1], so a one-dimensional input raises IndexError here; inside a kernel body guarded
// turns that into a logged NaN output. The column-wise kernels rely on this as their check for two
// dimensions.
Py_ssize_t width(py::handle X) { return py::object(X.attr("shape")[py::int_(1)]).cast<Py_ssize_t>(); }

// One column's reference values: the numbers, found by equality, and
// whether NaN is among them.
template <class T>
struct Known {
  tabrix::kernels::FloatKeyIndex<T> numbers;
  // Kept apart from the numbers because NaN equals nothing, itself included, so a search by
  // equality cannot find it.
  bool has_nan;
  template <class It>
  Known(It first, It last)
      : numbers(std::vector<T>(first, last)), has_nan(std::any_of(first, last, [](T v) { return std::isnan(v); })) {}
  // With the reference values 0, -1 and NaN, holds(0) and holds(NaN) are true and holds(5) is
  // false.
  bool holds(T x) const { return std::isnan(x) ? has_nan : numbers.find(x) != numbers.npos; }
};

// ReplaceFloatValues (T float) and ReplaceDoubleValues (T double): each
// column against its own row of a two-dimensional table, or against every
// value of a one-dimensional one.
template <class T>
py::object replace_values(py::handle X_in, py::handle table_in, T filling, bool invert) {
  using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;
  // ensure yields a C-contiguous array of T, converting or copying only where the input is not one
  // already. The flat indexing through raw pointers below depends on that layout.
  Array X = Array::ensure(X_in);
  Array table = Array::ensure(table_in);
  if (!X || !table) throw py::error_already_set();
  if (X.ndim() != 1 && X.ndim() != 2) throw py::value_error("the input must have one or two dimensions");
  if (table.ndim() != 1 && table.ndim() != 2)
    throw py::value_error("the table of known values must have one or two dimensions");
  // This has to come before the loop. With `invert` set, an empty set of known values would hold
  // nothing and every cell would be replaced. The returned array can be the caller's own object
  // when no conversion was needed.
  if (table.shape(0) == 0) return std::move(X);  // nothing is known: nothing to replace
  const py::ssize_t rows = X.shape(0);
  // A one-dimensional input counts as a single column, so with a two-dimensional table it is
  // compared with row 0.
  const py::ssize_t cols = X.ndim() == 2 ? X.shape(1) : 1;
  std::vector<Known<T>> known;
  const T* t = table.data();
  if (table.ndim() == 1) {
    // One entry serves all columns; the lookup in the loop then uses index 0 whatever the column.
    known.emplace_back(t, t + table.shape(0));
  } else {
    // Rows beyond the number of columns are accepted and ignored, but too few would make the
    // pointers below run past the table.
    if (table.shape(0) < cols)
      throw py::value_error("the table of known values has " + std::to_string(table.shape(0)) + " rows for " +
                            std::to_string(cols) + " columns");
    const py::ssize_t row_size = table.shape(1);
    // Row j covers the elements from j * row_size up to (j + 1) * row_size. With four values per
    // row, column 0 gets elements 0 to 3 and column 1 gets 4 to 7.
    for (py::ssize_t j = 0; j < cols; ++j) known.emplace_back(t + j * row_size, t + (j + 1) * row_size);
  }
  // A fresh array in the shape of X, because X may be the caller's own array and must not be
  // written to.
  Array Y(std::vector<py::ssize_t>(X.shape(), X.shape() + X.ndim()));
  const T* x = X.data();
  T* y = Y.mutable_data();
  for (py::ssize_t i = 0; i < rows; ++i) {
    for (py::ssize_t j = 0; j < cols; ++j) {
      const T v = x[i * cols + j];
      const Known<T>& k = known[table.ndim() == 1 ? 0 : static_cast<std::size_t>(j)];
      // Without `invert` the known values are replaced, with it all others are. For known values 0
      // and NaN and a filling of -1, the cells 0, 5, NaN become -1, 5, -1; inverted they become 0,
      // -1, NaN.
      const bool replace = k.holds(v) != invert;
      y[i * cols + j] = replace ? filling : v;
    }
  }
  return std::move(Y);
}

// The body of both replacement kernels. While `numpy_replace_values` is the
// function nodecraft imported the native loop stands in for it; rebound, it
// is called with one list per column so each column is compared with its own
// known values.
template <class T>
py::object replace_kernel(py::module_& m, bool imported_still, py::handle X, py::handle table, py::handle filling,
                          const py::dict& kwargs) {
  // Read before the branch so that the native loop and the Python function get the same plain
  // bool, whatever text the attribute held.
  const bool invert = flag_value(keyword(kwargs, "invert_flag", py::bool_(false)));
  if (imported_still) {
    // Going through Python's float() accepts Python numbers and numpy scalars alike. The cast to T
    // then rounds the filling to float32 in the float kernel and leaves it exact in the double
    // one.
    const double value = py::float_(py::reinterpret_borrow<py::object>(filling)).cast<double>();
    return replace_values<T>(X, table, static_cast<T>(value), invert);
  }
  py::object result = m.attr("numpy_replace_values")(
      X, py::arg("filling_values") = filling, py::arg("reference_values_list") = table.attr("tolist")(),
      py::arg("invert_flag") = py::bool_(invert));
  // The Python function chooses its own result dtype, so the declared one is enforced here.
  return m.attr("np").attr("asarray")(result, py::arg("dtype") = std::is_same_v<T, float> ? "float32" : "float64");
}

// The aggregate of the key equal to each value (the first one when keys
// repeat); NaN finds the table's NaN key, the group of the missing keys. A
// value that is no key has no aggregate and gets NaN, which FreeMap's graph
// then makes 0: the group-by transform raises for it in Python, which a kernel
// cannot. Nothing is logged for it: a served graph meets such keys in batch
// after batch.
template <class T>
py::object group_lookup(py::handle X_in, py::handle aggs_in) {
  using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;
  Array X = Array::ensure(X_in);
  Array aggs = Array::ensure(aggs_in);
  if (!X || !aggs) throw py::error_already_set();
  if (aggs.ndim() != 2 || aggs.shape(1) < 2) throw py::value_error("the table must have two columns");
  // The stride is the real number of columns, so columns after the second are skipped. With three
  // columns, row 2 has its key at element 6 and its aggregate at element 7.
  const py::ssize_t K = aggs.shape(0), stride = aggs.shape(1);
  std::vector<T> keys(static_cast<std::size_t>(K)), vals(static_cast<std::size_t>(K));
  // Stays empty until the first NaN key is met and is not overwritten afterwards, so the first of
  // several NaN keys wins, as it does for repeated numbers.
  std::optional<T> missing_key_aggregate;
  for (py::ssize_t r = 0; r < K; ++r) {
    const T key = aggs.data()[r * stride], aggregate = aggs.data()[r * stride + 1];
    keys[static_cast<std::size_t>(r)] = key;
    vals[static_cast<std::size_t>(r)] = aggregate;
    if (std::isnan(key) && !missing_key_aggregate) missing_key_aggregate = aggregate;
  }
  Array Y(std::vector<py::ssize_t>(X.shape(), X.shape() + X.ndim()));
  const T* x = X.data();
  T* y = Y.mutable_data();
  // Positions found in this index are used directly on `vals`, so `keys` and `vals` must stay
  // filled in the same row order.
  const tabrix::kernels::FloatKeyIndex<T> index(keys);
  // NaN is answered before the search because it equals no key. For a table with the rows (1, 10),
  // (NaN, 7), (1, 20), the values 1, NaN, 3 give 10, 7 and NaN.
  auto aggregate_of = [&](T value) -> std::optional<T> {
    if (std::isnan(value)) return missing_key_aggregate;
    const std::size_t at = index.find(value);
    if (at == index.npos) return std::nullopt;
    return vals[at];
  };
  // Runs over the flat data, so an input with any number of dimensions works: X and Y are both
  // C-contiguous and of the same shape.
  for (py::ssize_t i = 0; i < X.size(); ++i) y[i] = aggregate_of(x[i]).value_or(std::numeric_limits<T>::quiet_NaN());
  return std::move(Y);
}

// Builds a constant matrix with one row per row of X and one column per class. Five rows, a base
// score of 0.5 and three classes give a 5 by 3 array of 0.5. Of X only the row count is used.
py::object margin(py::module_& m, py::handle X, py::handle base_score, py::handle n_classes, Out type) {
  py::object np = m.attr("np");
  // Flattening lets n_classes arrive as a bare number, a zero-dimensional array or a tensor of one
  // element; any other count of elements is refused on the next line.
  py::object counts = np.attr("asarray")(n_classes).attr("reshape")(-1);
  if (py::len(counts) != 1) throw py::value_error("n_classes must hold a single value");
  py::object shape = py::make_tuple(X.attr("shape")[py::int_(0)], tabrix::as_int64(counts[py::int_(0)]));
  // numpy broadcasts the fill value to the shape, so base_score may be a scalar or a tensor of one
  // value.
  return np.attr("full")(py::arg("shape") = shape, py::arg("fill_value") = base_score,
                         py::arg("dtype") = numpy_name(type));
}

// The shape for the NaN output of a failed margin kernel. It cannot be that of X, since the output
// has one column per class and not one per feature.
py::object margin_shape(py::handle X, py::handle n_classes) {
  try {
    py::object counts = tabrix::imported("numpy").attr("asarray")(n_classes).attr("reshape")(-1);
    // A negative class count is no valid dimension and becomes 0; when n_classes does not hold
    // exactly one value, the width falls back to one column. These cases need an answer here
    // because they are among those that make margin itself fail.
    const std::int64_t c = py::len(counts) == 1 ? std::max<std::int64_t>(tabrix::as_int64(counts[py::int_(0)]), 0) : 1;
    return py::make_tuple(X.attr("shape")[py::int_(0)], c);
  } catch (py::error_already_set&) {
    return shape_of(X);
  }
}

// The date parts as float64. A part that has no float form (the "Datetime"
// part holds timestamps) becomes a NaN column rather than losing the others.
py::object as_float64_columns(py::module_& m, py::object values) {
  py::object np = m.attr("np");
  try {
    // The usual case converts the whole array at once; the slower pass by column runs only after
    // this has failed.
    return values.attr("astype")(np.attr("float64"));
  } catch (py::error_already_set& e) {
    // The pass by column needs two dimensions to split. For other shapes, and for errors that
    // is_ordinary does not accept, the exception goes on to the caller.
    if (!tabrix::is_ordinary(e) || py::object(values.attr("ndim")).cast<int>() != 2) throw;
  }
  // Starts out all NaN, so a column that cannot be converted needs no handling of its own.
  py::object Y = np.attr("full")(values.attr("shape"), np.attr("nan"));
  std::string failed;
  for (Py_ssize_t j = 0, F = width(values); j < F; ++j) {
    try {
      // The conversion is finished before the assignment starts, so a failing column leaves its
      // NaN values untouched.
      set_column(Y, j, column(values, j).attr("astype")(np.attr("float64")));
    } catch (py::error_already_set& e) {
      if (!tabrix::is_ordinary(e)) throw;
      failed += (failed.empty() ? "" : ", ") + std::to_string(j);
    }
  }
  // One message after the loop names all failed columns, for example "1, 4", instead of one
  // message for each. It sits outside guarded's own logging because the kernel still succeeds with
  // its other columns.
  log_error(m, py::str("ApplyDateAggregations: the output columns " + failed + " have no float form; they are NaN"));
  return Y;
}

// CompressToHash over a two-dimensional object array of str objects, as
// onnxruntime hands it over: MD5 of each text's UTF-8 bytes in batches, the
// digest number rounded straight to float64 (what float(int(hexdigest, 16))
// gives), NaN for a marker. Answers None, having changed nothing, for any
// input the general path must take.
py::object hash_texts(py::handle X_in, py::handle misslist) {
  if (!py::isinstance<py::array>(X_in)) return py::none();
  py::array X = py::reinterpret_borrow<py::array>(X_in);
  // Only dtype kind 'O' stores PyObject pointers in its cells, which is what `item` reads straight
  // from memory.
  if (X.ndim() != 2 || X.dtype().kind() != 'O') return py::none();
  std::vector<std::string_view> markers;
  // This list must live as long as `markers`: the views point into the UTF-8 buffers cached inside
  // its str objects.
  py::list marker_list = misslist.attr("tolist")();
  for (py::handle m : marker_list) {
    Py_ssize_t size = 0;
    // Only exact str markers can be compared as bytes. A marker of another type, or one without a
    // UTF-8 form, sends the whole input to the general path, after the error this may have set is
    // cleared.
    const char* utf8 = PyUnicode_CheckExact(m.ptr()) ? PyUnicode_AsUTF8AndSize(m.ptr(), &size) : nullptr;
    if (!utf8) {
      PyErr_Clear();
      return py::none();
    }
    markers.emplace_back(utf8, static_cast<std::size_t>(size));
  }
  const py::ssize_t rows = X.shape(0), cols = X.shape(1);
  // Strides are in bytes and need not match a packed layout, so transposed or sliced arrays are
  // read correctly without a copy.
  const py::ssize_t row_stride = X.strides(0), col_stride = X.strides(1);
  const char* base = static_cast<const char*>(X.data());
  // Returns a borrowed reference; the array keeps the object alive, and the caller must not
  // release it.
  auto item = [&](py::ssize_t i, py::ssize_t j) {
    return *reinterpret_cast<PyObject* const*>(base + i * row_stride + j * col_stride);
  };
  py::array_t<double> Y({rows, cols});
  double* y = Y.mutable_data();
  const std::size_t total = static_cast<std::size_t>(rows * cols);
  constexpr std::size_t kChunk = 2048;
  std::vector<const std::uint8_t*> messages(kChunk);
  std::vector<std::size_t> sizes(kChunk);
  std::vector<unsigned char> missing(kChunk);
  std::vector<tabrix::kernels::Md5Digest> digests(kChunk);
  // Works in batches so that the scratch vectors keep a fixed size: 5000 cells are taken as 2048,
  // 2048 and 904. With no cells the loop does not run, which also keeps the division by `cols`
  // below from meeting a zero.
  for (std::size_t begin = 0; begin < total; begin += kChunk) {
    const std::size_t count = std::min(kChunk, total - begin);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t cell = begin + k;
      // Cells are numbered row by row, matching the layout of Y. With three columns, cell 7 is row
      // 2, column 1.
      PyObject* text = item(static_cast<py::ssize_t>(cell / cols), static_cast<py::ssize_t>(cell % cols));
      // Only plain texts without a trailing NUL (numpy's text form drops it).
      if (!PyUnicode_CheckExact(text)) return py::none();
      const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
      if (length > 0 && PyUnicode_READ_CHAR(text, length - 1) == 0) return py::none();
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
      if (!utf8) {  // a lone surrogate: the general path raises what encode() raises
        PyErr_Clear();
        return py::none();
      }
      const std::string_view view(utf8, static_cast<std::size_t>(size));
      // Markers match by exact UTF-8 bytes, with no trimming or change of case. A marked text is
      // still hashed with its batch, which keeps the positions in the arrays aligned, and its
      // digest is dropped afterwards.
      missing[k] = std::find(markers.begin(), markers.end(), view) != markers.end();
      // No copy is made: the pointer refers to the buffer cached in the str object, which stays
      // valid while the input array holds that object.
      messages[k] = reinterpret_cast<const std::uint8_t*>(utf8);
      sizes[k] = static_cast<std::size_t>(size);
    }
    tabrix::kernels::md5_many(messages.data(), sizes.data(), count, digests.data());
    for (std::size_t k = 0; k < count; ++k) {
      // Joins the two 64-bit halves as one integer: a high half of 1 and a low half of 0 make
      // 2^64. Converting this integer rounds once, whereas turning each half into a double and
      // adding them could round twice and differ in the last bit.
      const unsigned __int128 number =
          (static_cast<unsigned __int128>(tabrix::kernels::md5_high(digests[k])) << 64) |
          tabrix::kernels::md5_low(digests[k]);
      y[begin + k] = missing[k] ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(number);
    }
  }
  return std::move(Y);
}

}  // namespace

PYBIND11_MODULE(nodecraft, m) {
  // A counted reference to the module that the kernels capture by value and so keep after this
  // initialiser has returned. Their lambdas are mutable because guarded takes the module by
  // non-const reference.
  py::module_ mod = m;
  // The helpers are bound as module attributes and the kernels look them up there on every call,
  // so rebinding such a name changes what the kernels use from then on.
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  py::module_ extensions = py::module_::import("onnxruntime_extensions");
  m.attr("PyCustomOpDef") = extensions.attr("PyCustomOpDef");
  m.attr("onnx_op") = extensions.attr("onnx_op");
  m.attr("apply_date_aggregations") =
      py::module_::import("tabrix.transformers.date_time.calendarkit").attr("apply_date_aggregations");
  py::module_ arrkit = py::module_::import("tabrix.utils.arrkit");
  for (const char* name : {"compress_str_column", "numpy_numparse", "reorder", "numpy_replace_values"})
    m.attr(name) = arrkit.attr(name);
  tabrix::bind_logger(mod);

  // The function still bound at `name` is the one nodecraft imported: the
  // native path may stand in for calls through the module.
  py::object original_replace = m.attr("numpy_replace_values");
  // Compares by identity and at each call, so the native loop gives way as soon as the name is
  // rebound and comes back when the imported function is restored.
  auto imported_still = [mod, original_replace]() {
    return py::object(mod.attr("numpy_replace_values")).is(original_replace);
  };

  // Hashing may run natively while both the column function nodecraft
  // imported and arrkit's per-text function are the ones seen at import.
  py::object original_compress = m.attr("compress_str_column");
  py::object original_compress_string = arrkit.attr("compress_string");
  // Both functions are checked because the native hashing replaces the work of both; rebinding
  // either one sends CompressToHash to the Python path.
  auto hashing_still = [mod, arrkit, original_compress, original_compress_string]() {
    return py::object(mod.attr("compress_str_column")).is(original_compress) &&
           py::object(arrkit.attr("compress_string")).is(original_compress_string);
  };

  py::object def = m.attr("PyCustomOpDef");
  py::object dt_string = def.attr("dt_string"), dt_float = def.attr("dt_float"), dt_double = def.attr("dt_double"),
             dt_int64 = def.attr("dt_int64");

  // Calls onnx_op with the options and applies the decorator it returns to `fn`, then binds the
  // result at `name`. The input types are positional and must follow the order of the kernel's
  // parameters. A repeated `name` replaces the earlier binding in the module.
  auto register_kernel = [mod](const char* name, py::object fn, const char* op_type, py::tuple inputs,
                               py::tuple outputs, py::object attrs) -> py::object {
    py::dict options;
    options["op_type"] = op_type;
    options["inputs"] = py::list(inputs);
    options["outputs"] = py::list(outputs);
    // The option is left out altogether for kernels without attributes instead of being passed as
    // None.
    if (!attrs.is_none()) options["attrs"] = attrs;
    py::object registered = mod.attr("onnx_op")(**options)(fn);
    mod.attr(name) = registered;
    return registered;
  };

  // 1. RemoveWhitespaces
  {
    py::object fn = tabrix::function(mod, "op_remove_whitespaces", "op_remove_whitespaces", {"X", "misslist"},
                                     [mod](Args& a) mutable -> py::object {
                                       py::object X = a["X"], misslist = a["misslist"];
                                       return guarded(
                                           mod, "RemoveWhitespaces", Out::text,
                                           [&]() -> py::object {
                                             // Works on a copy so that the input array is not
                                             // changed; the copy also keeps the dtype that the
                                             // texts need.
                                             py::object Y = X.attr("copy")();
                                             py::object markers = misslist.attr("tolist")();
                                             py::object compress = mod.attr("compress_str_column");
                                             for (Py_ssize_t j = 0, F = width(X); j < F; ++j)
                                               set_column(Y, j, compress(column(X, j), markers, "string"));
                                             return Y;
                                           },
                                           [&] { return shape_of(X); });
                                     });
    tabrix::set_annotations(fn, {{"X", "np.ndarray[str]"}, {"misslist", "np.ndarray[str]"}, {"return", "np.ndarray[str]"}});
    register_kernel("op_remove_whitespaces", fn, "RemoveWhitespaces", py::make_tuple(dt_string, dt_string),
                    py::make_tuple(dt_string), py::none());
  }

  // 2. CompressToHash
  {
    py::object fn = tabrix::function(mod, "op_compress_to_hash", "op_compress_to_hash", {"X", "misslist"},
                                     [mod, hashing_still](Args& a) mutable -> py::object {
                                       py::object X = a["X"], misslist = a["misslist"];
                                       return guarded(
                                           mod, "CompressToHash", Out::float64,
                                           [&]() -> py::object {
                                             if (hashing_still()) {
                                               // None means that hash_texts declined the input, not
                                               // that it failed, and the general path below then
                                               // starts from the unchanged X.
                                               py::object Y = hash_texts(X, misslist);
                                               if (!Y.is_none()) return Y;
                                             }
                                             // Uninitialised float64 memory, so every column has
                                             // to be assigned before Y is returned. If a column
                                             // fails, the exception drops Y and guarded builds a
                                             // new NaN array.
                                             py::object Y = mod.attr("np").attr("empty")(X.attr("shape"));
                                             py::object markers = misslist.attr("tolist")();
                                             py::object compress = mod.attr("compress_str_column");
                                             for (Py_ssize_t j = 0, F = width(X); j < F; ++j)
                                               set_column(Y, j, compress(column(X, j), markers, "hash"));
                                             return Y;
                                           },
                                           [&] { return shape_of(X); });
                                     });
    tabrix::set_annotations(fn, {{"X", "np.ndarray[str]"}, {"misslist", "np.ndarray[str]"}, {"return", "np.ndarray[np.float64]"}});
    register_kernel("op_compress_to_hash", fn, "CompressToHash", py::make_tuple(dt_string, dt_string),
                    py::make_tuple(dt_double), py::none());
  }

  // 3. ReplaceFloatValues
  {
    py::object fn = tabrix::function(
        mod, "op_replace_missing_values_num", "op_replace_missing_values_num",
        {"X", "reference_values_list", "**kwargs"}, [mod, imported_still](Args& a) mutable -> py::object {
          py::object X = a["X"], table = a["reference_values_list"];
          py::dict kwargs = a["kwargs"];
          return guarded(
              mod, "ReplaceFloatValues", Out::float32,
              [&]() -> py::object {
                // Without the attribute the filling is NaN, so known values turn into missing
                // ones.
                py::object filling = keyword(kwargs, "filling_values", mod.attr("np").attr("nan"));
                return replace_kernel<float>(mod, imported_still(), X, table, filling, kwargs);
              },
              [&] { return shape_of(X); });
        });
    tabrix::set_annotations(fn, {{"X", "np.ndarray[np.float32]"},
                  {"reference_values_list", "np.ndarray[float]"},
                  {"kwargs", "float | str"},
                  {"return", "np.ndarray[float]"}});
    py::dict attrs;
    attrs["filling_values"] = dt_float;
    // Declared as a text, which is why replace_kernel passes it through flag_value and not through
    // a plain truth test.
    attrs["invert_flag"] = dt_string;
    register_kernel("op_replace_missing_values_num", fn, "ReplaceFloatValues", py::make_tuple(dt_float, dt_float),
                    py::make_tuple(dt_float), attrs);
  }

  // 4. NumParse
  {
    py::object fn = tabrix::function(mod, "op_numparse", "op_numparse", {"X", "missing_values_reference_list"},
                                     [mod](Args& a) mutable -> py::object {
                                       py::object X = a["X"], missing = a["missing_values_reference_list"];
                                       return guarded(
                                           mod, "NumParse", Out::float32,
                                           [&]() -> py::object {
                                             py::object np = mod.attr("np");
                                             // Created as float32, so each parsed column is
                                             // converted to the declared type when it is assigned.
                                             py::object Y = np.attr("empty")(X.attr("shape"), py::arg("dtype") = "float32");
                                             py::object markers = missing.attr("tolist")();
                                             py::object parse = mod.attr("numpy_numparse");
                                             for (Py_ssize_t j = 0, F = width(X); j < F; ++j)
                                               set_column(Y, j, parse(column(X, j), markers));
                                             return Y;
                                           },
                                           [&] { return shape_of(X); });
                                     });
    tabrix::set_annotations(fn, {{"X", "np.ndarray[str]"},
                  {"missing_values_reference_list", "np.ndarray[str]"},
                  {"return", "np.ndarray[float]"}});
    register_kernel("op_numparse", fn, "NumParse", py::make_tuple(dt_string, dt_string), py::make_tuple(dt_float),
                    py::none());
  }

  // 5. PermuteNumericArrays
  {
    py::object fn = tabrix::function(
        mod, "op_permute_array_num", "op_permute_array_num", {"X", "permutation_indices", "**kwargs"},
        [mod](Args& a) mutable -> py::object {
          py::object X = a["X"], indices = a["permutation_indices"];
          py::dict kwargs = a["kwargs"];
          return guarded(
              mod, "PermuteNumericArrays", Out::float32,
              [&]() -> py::object {
                py::object axis = keyword(kwargs, "axis", py::int_(0));
                // The indices go over as a Python list and not as an int64 array; the axis is 0
                // when the node does not give one.
                py::object result = mod.attr("reorder")(X, py::arg("permutation_indices") = indices.attr("tolist")(),
                                                        py::arg("axis") = axis);
                return mod.attr("np").attr("asarray")(result, py::arg("dtype") = "float32");
              },
              [&] { return shape_of(X); });
        });
    tabrix::set_annotations(fn, {{"X", "np.ndarray[float]"},
                  {"permutation_indices", "np.ndarray[np.int64]"},
                  {"kwargs", "int"},
                  {"return", "np.ndarray[float]"}});
    py::dict attrs;
    attrs["axis"] = dt_int64;
    register_kernel("op_permute_array_num", fn, "PermuteNumericArrays", py::make_tuple(dt_float, dt_int64),
                    py::make_tuple(dt_float), attrs);
  }

  // 6. ApplyDateAggregations
  {
    py::object fn = tabrix::function(
        mod, "op_apply_date_aggregations", "op_apply_date_aggregations", {"X", "options", "**kwargs"},
        [mod](Args& a) mutable -> py::object {
          py::object X = a["X"], options = a["options"];
          py::dict kwargs = a["kwargs"];
          return guarded(
              mod, "ApplyDateAggregations", Out::float64,
              [&]() -> py::object {
                // Both flags arrive as texts and are true when absent, so a node has to say
                // "False" or "0" to turn one off.
                const bool one_timestamp = flag_value(keyword(kwargs, "one_timestamp_type_flag", py::bool_(true)));
                const bool float32_processing = flag_value(keyword(kwargs, "float32_processing_flag", py::bool_(true)));
                py::list columns;
                // Every column of the input is treated as a date column, so all indices from 0 to
                // width - 1 are listed.
                for (Py_ssize_t j = 0, F = width(X); j < F; ++j) columns.append(j);
                py::object pair = mod.attr("apply_date_aggregations")(
                    py::arg("X") = X, py::arg("date_column_indices") = columns,
                    py::arg("options") = options.attr("tolist")(), py::arg("delete_source_columns") = true,
                    py::arg("one_timestamp_type_flag") = one_timestamp,
                    py::arg("float32_processing_flag") = float32_processing);
                py::object np = mod.attr("np");
                // Only the first element of the returned pair, the values, is used.
                py::object values = pair[py::int_(0)];
                // pandas' isna also recognises None and NaT, so the different marks of a missing
                // value all become the one float NaN before the conversion to float64.
                py::object cleaned = np.attr("where")(mod.attr("pd").attr("isna")(values), np.attr("nan"), values);
                return as_float64_columns(mod, cleaned);
              },
              [&] { return shape_of(X); });
        });
    tabrix::set_annotations(fn, {{"X", "np.ndarray[str]"}, {"options", "np.ndarray[str]"}, {"kwargs", "str"},
                  {"return", "np.ndarray[np.float64]"}});
    py::dict attrs;
    attrs["one_timestamp_type_flag"] = dt_string;
    attrs["float32_processing_flag"] = dt_string;
    register_kernel("op_apply_date_aggregations", fn, "ApplyDateAggregations", py::make_tuple(dt_string, dt_string),
                    py::make_tuple(dt_double), attrs);
  }

  // 7 and 8. CustomFreeMapGroupByMapping_float64 / _float32: one body, two
  // registrations; the module name ends on the second.
  auto group_kernel = [mod](const char* op_type, Out type) mutable {
    py::object fn = tabrix::function(mod, "op_freemap_fun_mapping", "op_freemap_fun_mapping", {"X", "aggs"},
                                     [mod, op_type, type](Args& a) mutable -> py::object {
                                       py::object X = a["X"], aggs = a["aggs"];
                                       return guarded(
                                           mod, op_type, type,
                                           [&]() -> py::object {
                                             // The element type follows the declared output, so X
                                             // and the table are both converted to it before keys
                                             // are compared. In the float32 kernel, keys that
                                             // differ only beyond float32 precision therefore
                                             // count as repeated.
                                             if (type == Out::float32) return group_lookup<float>(X, aggs);
                                             return group_lookup<double>(X, aggs);
                                           },
                                           [&] { return shape_of(X); });
                                     });
    tabrix::set_annotations(fn, {{"X", "np.ndarray"}, {"aggs", "np.ndarray"}, {"return", "np.ndarray"}});
    return fn;
  };
  register_kernel("op_freemap_fun_mapping", group_kernel("CustomFreeMapGroupByMapping_float64", Out::float64),
                  "CustomFreeMapGroupByMapping_float64", py::make_tuple(dt_double, dt_double),
                  py::make_tuple(dt_double), py::none());
  register_kernel("op_freemap_fun_mapping", group_kernel("CustomFreeMapGroupByMapping_float32", Out::float32),
                  "CustomFreeMapGroupByMapping_float32", py::make_tuple(dt_float, dt_float), py::make_tuple(dt_float),
                  py::none());

  // 9 and 10. CustomMarginCreation_32 / _64: one body, two registrations.
  auto margin_kernel = [mod](const char* op_type, Out type) mutable {
    py::object fn = tabrix::function(
        mod, "op_gbn_multi_create_margin", "op_gbn_multi_create_margin", {"X", "base_score", "n_classes"},
        [mod, op_type, type](Args& a) mutable -> py::object {
          py::object X = a["X"], base_score = a["base_score"], n_classes = a["n_classes"];
          return guarded(
              mod, op_type, type, [&]() -> py::object { return margin(mod, X, base_score, n_classes, type); },
              [&] { return margin_shape(X, n_classes); });
        });
    tabrix::set_annotations(fn, {{"X", "np.ndarray"}, {"base_score", "np.float64"}, {"n_classes", "int"}, {"return", "np.ndarray"}});
    return fn;
  };
  register_kernel("op_gbn_multi_create_margin", margin_kernel("CustomMarginCreation_32", Out::float32),
                  "CustomMarginCreation_32", py::make_tuple(dt_float, dt_float, dt_int64), py::make_tuple(dt_float),
                  py::none());
  register_kernel("op_gbn_multi_create_margin", margin_kernel("CustomMarginCreation_64", Out::float64),
                  "CustomMarginCreation_64", py::make_tuple(dt_double, dt_double, dt_int64),
                  py::make_tuple(dt_double), py::none());

  // ReplaceDoubleValues: ReplaceFloatValues over double, registered after the
  // ten. The filling value is an input, a DOUBLE tensor of one value, since a
  // float attribute would round it to float32.
  {
    py::object fn = tabrix::function(
        mod, "op_replace_double_values", "op_replace_double_values",
        {"X", "reference_values_list", "filling_values", "**kwargs"},
        [mod, imported_still](Args& a) mutable -> py::object {
          py::object X = a["X"], table = a["reference_values_list"], filling_in = a["filling_values"];
          py::dict kwargs = a["kwargs"];
          return guarded(
              mod, "ReplaceDoubleValues", Out::float64,
              [&]() -> py::object {
                // Flattening accepts the filling as a zero-dimensional tensor or as one of shape
                // (1,); after the length check the single element is handed on as a float64
                // scalar.
                py::object filling = mod.attr("np").attr("asarray")(filling_in, py::arg("dtype") = "float64").attr("reshape")(-1);
                if (py::len(filling) != 1) throw py::value_error("the filling value must be a single number");
                return replace_kernel<double>(mod, imported_still(), X, table, filling[py::int_(0)], kwargs);
              },
              [&] { return shape_of(X); });
        });
    tabrix::set_annotations(fn, {{"X", "np.ndarray[np.float64]"},
                  {"reference_values_list", "np.ndarray[np.float64]"},
                  {"filling_values", "np.ndarray[np.float64]"},
                  {"kwargs", "str"},
                  {"return", "np.ndarray[np.float64]"}});
    // Only the flag is an attribute here, so it is all that `kwargs` can supply to replace_kernel;
    // the filling travels as the third input.
    py::dict attrs;
    attrs["invert_flag"] = dt_string;
    register_kernel("op_replace_double_values", fn, "ReplaceDoubleValues",
                    py::make_tuple(dt_double, dt_double, dt_double), py::make_tuple(dt_double), attrs);
  }
}
