// The module functions: distinct-value counts, batch bounds and the text
// cleanup (NaN texts blanked, characters outside ASCII dropped).
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/wordtext.hpp"
#include "tabrix/transformers/wordmill/wordmill.hpp"

namespace wordmill {
namespace kernels = tabrix::kernels;

namespace {

constexpr long kBatchSize = 10000;

py::object empty_text() { return py::str(""); }

// What replace_nan makes of one element of an object column: its text as a
// numpy str item holds it (trailing NULs dropped), "nan" blanked. The common
// Python types are converted here, exactly as numpy converts them (str());
// for the others (numpy scalars, bytes, sequences, str subclasses, ...) numpy
// converts the element itself through `via_numpy`, one element at a time.
template <class ViaNumpy>
py::object blanked_text(PyObject* item, ViaNumpy&& via_numpy) {
  if (PyUnicode_CheckExact(item)) {
    const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
    const std::size_t kept = with_text(item, [](auto* data, std::size_t n) {
      return kernels::without_trailing_nuls(data, n);
    });
    const bool is_nan = with_text(item, [kept](auto* data, std::size_t) { return kernels::is_nan_text(data, kept); });
    if (is_nan) return empty_text();
    if (kept == size) return py::reinterpret_borrow<py::object>(item);
    return check(PyUnicode_Substring(item, 0, static_cast<Py_ssize_t>(kept)));
  }
  if (PyFloat_CheckExact(item)) {
    if (std::isnan(PyFloat_AS_DOUBLE(item))) return empty_text();
    return check(PyObject_Str(item));
  }
  if (item == Py_None || PyLong_CheckExact(item) || PyBool_Check(item)) return check(PyObject_Str(item));
  py::object text = via_numpy();
  if (PyUnicode_Check(text.ptr()) && PyUnicode_GET_LENGTH(text.ptr()) == 3 &&
      PyUnicode_CompareWithASCIIString(text.ptr(), "nan") == 0)
    return empty_text();
  return text;
}

// numpy's own text of element k of a 1-D array, as a str.
py::object numpy_text(py::handle column, py::ssize_t k) {
  py::object one = column[py::slice(k, k + 1, 1)];
  return one.attr("astype")("str").attr("astype")("object")[py::int_(0)];
}

py::object replace_nan_fast(const py::array& column) {
  const py::ssize_t n = column.shape(0);
  py::array out = new_object_array(n);
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  const char* base = static_cast<const char*>(column.data());
  const py::ssize_t stride = column.strides(0);
  for (py::ssize_t k = 0; k < n; ++k) {
    prefetch_ahead(column, k);
    prefetch_tail(column, k);
    PyObject* item = *reinterpret_cast<PyObject* const*>(base + k * stride);
    // Held: str() of an element may run code that replaces it in the array.
    py::object held = py::reinterpret_borrow<py::object>(item ? item : Py_None);
    PyObject* text = blanked_text(held.ptr(), [&] { return numpy_text(column, k); }).release().ptr();
    Py_XSETREF(slots[k], text);
  }
  return out;
}

// `arr[arr == "nan"] = ""` for a numpy str array.
void blank_nan_texts(py::handle texts) {
  py::object hits = tabrix::compare(texts, Py_EQ, py::str("nan"));
  texts[hits] = py::str("");
}

// The formulation for arrays that are not plain 1-D object arrays. Long
// columns go batch by batch through a copy: the caller's array stays as it is.
py::object replace_nan_generic(py::module_& m, py::handle column) {
  const py::int_ batch_size(kBatchSize);
  if (py::len(column) < static_cast<std::size_t>(kBatchSize)) {
    py::object texts = column.attr("astype")("str");
    blank_nan_texts(texts);
    return texts.attr("astype")("object");
  }
  py::object work = column.attr("copy")();
  py::object num_batches = m.attr("_compute_num_batches")(work, batch_size);
  const long count = py::cast<long>(num_batches);
  for (long index = 0; index < count; ++index) {
    py::object start = py::int_(index * kBatchSize);
    py::object end = m.attr("_compute_end_index")(work, py::int_(index), num_batches, batch_size);
    py::object rows = py::slice(start, end, py::none());
    py::object batch = work[rows].attr("astype")("str");
    blank_nan_texts(batch);
    work[rows] = batch;
  }
  return work.attr("astype")("object");
}

py::object replace_unicode(py::handle text) {
  PyObject* t = text.ptr();
  if (!PyUnicode_CheckExact(t))
    return text.attr("encode")("ascii", "ignore").attr("decode")("utf-8");
  if (PyUnicode_IS_ASCII(t)) return py::reinterpret_borrow<py::object>(text);
  return with_text(t, [](auto* data, std::size_t size) {
    py::object kept = check(PyUnicode_New(static_cast<Py_ssize_t>(kernels::count_ascii(data, size)), 0x7f));
    kernels::keep_ascii(data, size, static_cast<std::uint8_t*>(PyUnicode_DATA(kept.ptr())));
    return kept;
  });
}

// Plain 2-D object arrays with rows and columns: every cell is blanked as
// replace_nan does, the width is that of the longest blanked text (as numpy
// sizes a str array), and the ASCII code points are written straight into the
// str array. Column-major, as numpy's apply_along_axis leaves the array.
py::object replace_special_chars_fast(const py::array& X) {
  const py::ssize_t rows = X.shape(0), cols = X.shape(1);
  const char* base = static_cast<const char*>(X.data());
  std::vector<py::object> cells(static_cast<std::size_t>(rows * cols));
  std::size_t width = 1;
  for (py::ssize_t c = 0; c < cols; ++c) {
    for (py::ssize_t r = 0; r < rows; ++r) {
      PyObject* item = *reinterpret_cast<PyObject* const*>(base + r * X.strides(0) + c * X.strides(1));
      py::object held = py::reinterpret_borrow<py::object>(item ? item : Py_None);
      py::object text = blanked_text(held.ptr(), [&] {
        py::object column = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), c)];
        return numpy_text(column, r);
      });
      width = std::max(width, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())));
      cells[static_cast<std::size_t>(c * rows + r)] = std::move(text);
    }
  }
  py::handle np = tabrix::imported("numpy");
  py::array out = np.attr("zeros")(py::make_tuple(rows, cols), py::arg("dtype") = "<U" + std::to_string(width),
                                   py::arg("order") = "F");
  auto* slots = static_cast<char32_t*>(out.mutable_data());
  for (std::size_t k = 0; k < cells.size(); ++k)
    with_text(cells[k].ptr(), [&](auto* data, std::size_t n) { kernels::keep_ascii(data, n, slots + k * width); });
  return out;
}

py::object replace_special_chars_generic(py::module_& m, py::handle X_in) {
  py::object np = m.attr("np");
  const py::int_ batch_size(kBatchSize);
  py::object X = np.attr("apply_along_axis")(m.attr("replace_nan"), 0, X_in);
  X = X.attr("astype")("str");
  py::object vectorized = np.attr("vectorize")(m.attr("replace_unicode"));
  const long cols = py::cast<long>(X.attr("shape")[py::int_(1)]);
  const py::object all_rows = py::slice(py::none(), py::none(), py::none());
  for (long col = 0; col < cols; ++col) {
    py::object column = X[py::make_tuple(all_rows, col)];
    py::object num_batches = m.attr("_compute_num_batches")(column, batch_size);
    const long count = py::cast<long>(num_batches);
    for (long index = 0; index < count; ++index) {
      py::object end = m.attr("_compute_end_index")(column, py::int_(index), num_batches, batch_size);
      py::object cells = py::make_tuple(py::slice(py::int_(index * kBatchSize), end, py::none()), col);
      X[cells] = vectorized(X[cells]);
    }
  }
  return X;
}

}  // namespace

py::array new_object_array(py::ssize_t n) {
  return tabrix::imported("numpy").attr("empty")(n, py::arg("dtype") = "object");
}

py::array object_array(std::vector<py::object>& items) {
  py::array out = new_object_array(static_cast<py::ssize_t>(items.size()));
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  for (std::size_t k = 0; k < items.size(); ++k) Py_XSETREF(slots[k], items[k].release().ptr());
  return out;
}

bool is_plain_text(PyObject* obj) {
  static PyObject* const numpy_str = tabrix::imported("numpy").attr("str_").ptr();
  return PyUnicode_CheckExact(obj) || Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(numpy_str);
}

py::object replace_special_chars(py::module_& m, py::handle X) {
  if (is_object_array(X, 2)) {
    py::array arr = py::reinterpret_borrow<py::array>(X);
    if (arr.shape(0) > 0 && arr.shape(1) > 0) return replace_special_chars_fast(arr);
  }
  return replace_special_chars_generic(m, X);
}

void add_functions(py::module_& m) {
  tabrix::def(m, "custom_unique", {"aux"}, [m](Args& a) -> py::object {
    py::object np = m.attr("np");
    py::object aux = a["aux"];
    aux.attr("sort")(py::arg("kind") = "stable");
    py::object mask = np.attr("empty")(aux.attr("shape"), py::arg("dtype") = np.attr("bool_"));
    mask[py::slice(py::none(), py::int_(1), py::none())] = py::bool_(true);
    py::object rest = py::slice(py::int_(1), py::none(), py::none());
    py::object head = py::slice(py::none(), py::int_(-1), py::none());
    mask[rest] = tabrix::compare(aux[rest], Py_NE, aux[head]);
    py::list size;
    size.append(mask.attr("size"));
    py::object bounds = np.attr("concatenate")(py::tuple(np.attr("nonzero")(mask)) + py::make_tuple(size));
    return np.attr("diff")(bounds);
  });

  tabrix::def(m, "replace_nan", {"column"}, [m](Args& a) -> py::object {
    py::object column = a["column"];
    if (is_object_array(column, 1)) return replace_nan_fast(py::reinterpret_borrow<py::array>(column));
    py::module_ mod = m;
    return replace_nan_generic(mod, column);
  });

  tabrix::def(m, "_compute_num_batches", {"column", "batch_size"}, [m](Args& a) -> py::object {
    py::int_ length(py::len(a["column"]));
    py::object ratio = check(PyNumber_TrueDivide(length.ptr(), a["batch_size"].ptr()));
    return tabrix::imported("builtins").attr("int")(m.attr("np").attr("ceil")(ratio));
  });

  tabrix::def(m, "_compute_end_index", {"column", "index", "num_batches", "batch_size"}, [](Args& a) -> py::object {
    py::object last = check(PyNumber_Subtract(a["num_batches"].ptr(), py::int_(1).ptr()));
    if (tabrix::truthy(tabrix::compare(a["index"], Py_EQ, last))) return py::int_(py::len(a["column"]));
    py::object next = check(PyNumber_Add(a["index"].ptr(), py::int_(1).ptr()));
    return check(PyNumber_Multiply(next.ptr(), a["batch_size"].ptr()));
  });

  tabrix::def(m, "replace_unicode", {"text"}, [](Args& a) { return replace_unicode(a["text"]); });
}

}  // namespace wordmill
