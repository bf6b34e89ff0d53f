// String compression and hashing. Squeezing and MD5 run in the kernels; the
// interpreter is asked only for what they cannot state exactly (isalnum of
// non-ASCII texts, encoding errors, objects that are not texts).
#include <cstring>
#include <string>
#include <vector>

#include "kernels/md5.hpp"
#include "kernels/numparse.hpp"
#include "kernels/textops.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"
#include "tabrix/utils/arrkit/values.hpp"

namespace tabrix::arrkit {

namespace k = tabrix::kernels;

namespace {

py::handle original_compress_string;

bool is_string_mode(py::handle compress_type) {
  return tabrix::truthy(tabrix::compare(compress_type, Py_EQ, py::str("string")));
}

py::object digest_number(const k::Md5Digest& digest) {
  PyObject* n = _PyLong_FromByteArray(digest.data(), digest.size(), /*little_endian=*/0, /*is_signed=*/0);
  if (!n) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(n);
}

// "".join(text.split()) of a str object.
py::object squeeze(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  std::vector<char> out(static_cast<std::size_t>(n) * static_cast<std::size_t>(kind) + 4);
  std::size_t used = 0;
  switch (kind) {
    case PyUnicode_1BYTE_KIND:
      used = k::squeeze_spaces(static_cast<const std::uint8_t*>(data), n, reinterpret_cast<std::uint8_t*>(out.data()));
      break;
    case PyUnicode_2BYTE_KIND:
      used = k::squeeze_spaces(static_cast<const std::uint16_t*>(data), n, reinterpret_cast<std::uint16_t*>(out.data()));
      break;
    default:
      used = k::squeeze_spaces(static_cast<const std::uint32_t*>(data), n, reinterpret_cast<std::uint32_t*>(out.data()));
  }
  PyObject* s = PyUnicode_FromKindAndData(kind, out.data(), static_cast<Py_ssize_t>(used));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

// MD5 of str.encode() of a str object; false for a text encode() rejects.
bool utf8_digest(PyObject* text, std::string& scratch, k::Md5Digest& digest) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (PyUnicode_IS_ASCII(text)) {
    digest = k::md5(PyUnicode_DATA(text), static_cast<std::size_t>(n));
    return true;
  }
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  bool ok;
  switch (kind) {
    case PyUnicode_1BYTE_KIND: ok = k::encode_utf8(static_cast<const std::uint8_t*>(data), n, scratch); break;
    case PyUnicode_2BYTE_KIND: ok = k::encode_utf8(static_cast<const std::uint16_t*>(data), n, scratch); break;
    default: ok = k::encode_utf8(static_cast<const std::uint32_t*>(data), n, scratch);
  }
  if (ok) digest = k::md5(scratch.data(), scratch.size());
  return ok;
}

// compress_string as written, for values the kernels do not take.
py::object compress_generic(py::handle m, py::handle s, bool string_mode) {
  if (string_mode) return py::str("").attr("join")(s.attr("split")());
  py::object encoded = s.attr("encode")();
  py::object hashed = m.attr("hashlib").attr("md5")(encoded, py::arg("usedforsecurity") = false);
  return py::module_::import("builtins").attr("int")(hashed.attr("hexdigest")(), 16);
}

py::object compress_one(py::handle m, py::handle s, bool string_mode, std::string& scratch) {
  if (!is_plain_text(s.ptr())) return compress_generic(m, s, string_mode);
  if (string_mode) return squeeze(s.ptr());
  k::Md5Digest digest;
  if (!utf8_digest(s.ptr(), scratch, digest)) return compress_generic(m, s, string_mode);  // raises
  return digest_number(digest);
}

// str.isalnum() of a str object.
bool isalnum(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  k::Answer answer;
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: answer = k::ascii_isalnum(static_cast<const std::uint8_t*>(data), n); break;
    case PyUnicode_2BYTE_KIND: answer = k::ascii_isalnum(static_cast<const std::uint16_t*>(data), n); break;
    default: answer = k::ascii_isalnum(static_cast<const std::uint32_t*>(data), n);
  }
  if (answer != k::Answer::defer) return answer == k::Answer::yes;
  return tabrix::truthy(py::reinterpret_borrow<py::object>(text).attr("isalnum")());
}

// A str without its trailing NULs, as numpy's str arrays hold it.
py::object numpy_text(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  Py_ssize_t end = n;
  while (end > 0 && PyUnicode_READ(kind, data, end - 1) == 0) --end;
  if (end == n && PyUnicode_CheckExact(text)) return py::reinterpret_borrow<py::object>(text);
  PyObject* s = PyUnicode_Substring(text, 0, end);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

// The text form of every row, as X.astype(str) gives it, one str per row.
std::vector<py::object> row_texts(py::handle np, py::object X) {
  Column c;
  const bool readable = as_column(X, c);
  std::vector<py::object> texts;
  if (readable && c.kind == 'O') {
    texts.resize(c.size);
    std::vector<Py_ssize_t> others;
    for (std::size_t i = 0; i < c.size; ++i) {
      PyObject* item = *reinterpret_cast<PyObject**>(c.at(i));
      if (is_plain_text(item)) texts[i] = numpy_text(item);
      else others.push_back(static_cast<Py_ssize_t>(i));
    }
    if (!others.empty()) {  // numpy's own conversion for the non-text rows
      py::list positions;
      for (Py_ssize_t i : others) positions.append(i);
      py::object converted = X[positions].attr("astype")(py::module_::import("builtins").attr("str"));
      for (std::size_t j = 0; j < others.size(); ++j)
        texts[static_cast<std::size_t>(others[j])] = numpy_text(py::object(converted[py::int_(j)]).ptr());
    }
    return texts;
  }
  py::object Xcol = (readable && c.kind == 'U') ? X : X.attr("astype")(py::module_::import("builtins").attr("str"));
  if (!as_column(Xcol, c)) {
    const Py_ssize_t rows = Xcol.attr("shape")[py::int_(0)].cast<Py_ssize_t>();
    for (Py_ssize_t i = 0; i < rows; ++i) texts.push_back(Xcol[py::int_(i)]);
    return texts;
  }
  texts.reserve(c.size);
  for (std::size_t i = 0; i < c.size; ++i) {
    const std::size_t width = c.itemsize / 4;
    std::u32string item(width, U'\0');
    std::memcpy(item.data(), c.at(i), c.itemsize);
    const std::size_t length = k::ucs4_length(item.data(), width);
    PyObject* s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, item.data(), static_cast<Py_ssize_t>(length));
    if (!s) throw py::error_already_set();
    texts.push_back(py::reinterpret_steal<py::object>(s));
  }
  return texts;
}

py::object squeeze_column(py::handle m, py::object X, py::handle misslist, py::handle compress_type, bool native) {
  std::vector<py::object> texts = row_texts(m.attr("np"), X);
  py::object Y = X.attr("copy")();
  Column out;
  const bool object_out = as_column(Y, out) && out.kind == 'O';
  Reference ref = read_reference(misslist);
  std::string scratch;
  py::object compress_string = m.attr("compress_string");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyObject* t = texts[i].ptr();
    if (contains(ref, misslist, t, scratch) || isalnum(t)) continue;
    py::object value = native ? squeeze(t) : compress_string(texts[i], py::arg("compress_type") = compress_type);
    if (object_out) {
      PyObject** slot = reinterpret_cast<PyObject**>(out.at(i));
      PyObject* old = *slot;
      *slot = value.release().ptr();
      Py_XDECREF(old);
    } else {
      Y[py::int_(i)] = value;
    }
  }
  return Y;
}

py::object hash_column(py::handle m, py::object X, py::handle misslist, py::handle compress_type, bool native) {
  std::vector<py::object> texts = row_texts(m.attr("np"), X);
  py::object np = m.attr("np");
  py::object nan = np.attr("nan");
  Reference ref = read_reference(misslist);
  std::string scratch;
  std::vector<py::object> values(texts.size());
  bool wide = false;    // some hash needs more than 64 bits
  bool narrow = false;  // some hash fits 64 bits, or some row is not a hash
  py::object compress_string = m.attr("compress_string");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PyObject* t = texts[i].ptr();
    if (contains(ref, misslist, t, scratch)) {
      values[i] = nan;
      continue;
    }
    k::Md5Digest digest;
    if (native && utf8_digest(t, scratch, digest)) {
      values[i] = digest_number(digest);
      (k::md5_high(digest) != 0 ? wide : narrow) = true;
    } else {
      values[i] = native ? compress_one(m, texts[i], false, scratch)
                         : compress_string(texts[i], py::arg("compress_type") = compress_type);
      narrow = true;  // let numpy settle the dtype
    }
  }
  if (wide && !narrow) {
    // Integers beyond 64 bits: numpy would hold them as objects, NaN rows too.
    py::object result = np.attr("empty")(values.size(), py::arg("dtype") = py::module_::import("builtins").attr("object"));
    Column out;
    as_column(result, out);
    auto** slots = reinterpret_cast<PyObject**>(out.data);
    for (std::size_t i = 0; i < values.size(); ++i) {
      Py_XDECREF(slots[i]);
      slots[i] = values[i].release().ptr();
    }
    return result;
  }
  py::list items(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) items[i] = values[i];
  return np.attr("array")(items);
}

}  // namespace

void add_compress(py::module_& m) {
  original_compress_string =
      keep(tabrix::def(m, "compress_string", {"s", {"compress_type", py::str("string")}}, [m](tabrix::Args& a) {
        std::string scratch;
        return compress_one(m, a["s"], is_string_mode(a["compress_type"]), scratch);
      }));

  tabrix::def(m, "compress_str_column", {"X", "misslist", {"compress_type", py::str("string")}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                if (PyList_Check(X.ptr())) X = m.attr("np").attr("asarray")(X);
                py::object kind = X.attr("dtype").attr("kind");
                const int text_kind = PySequence_Contains(py::str("OSUV").ptr(), kind.ptr());
                if (text_kind < 0) throw py::error_already_set();
                if (!text_kind) return X;
                py::object compress_type = a["compress_type"];
                const bool native = still_bound(m, "compress_string", original_compress_string);
                if (is_string_mode(compress_type)) return squeeze_column(m, X, a["misslist"], compress_type, native);
                return hash_column(m, X, a["misslist"], compress_type, native);
              });
}

}  // namespace tabrix::arrkit
