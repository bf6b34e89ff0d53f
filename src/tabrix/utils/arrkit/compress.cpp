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

// int(hexdigest, 16): the digest as a big-endian unsigned number. On the
// interpreters whose integer layout is known the digits are written
// directly (a hashed column makes a million of these).
py::object digest_number(const k::Md5Digest& digest) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
  const std::uint64_t high = k::md5_high(digest), low = k::md5_low(digest);
  const unsigned __int128 v = (static_cast<unsigned __int128>(high) << 64) | low;
  if (v == 0) return py::int_(0);
  const int bits = high ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll(low);
  const Py_ssize_t count = (bits + PyLong_SHIFT - 1) / PyLong_SHIFT;
  PyLongObject* n = _PyLong_New(count);
  if (!n) throw py::error_already_set();
#if PY_VERSION_HEX >= 0x030C0000
  digit* to = n->long_value.ob_digit;
#else
  digit* to = n->ob_digit;
#endif
  // Nearly every digest fills all the digits: that case takes fixed shifts.
  constexpr int kMost = (128 + PyLong_SHIFT - 1) / PyLong_SHIFT;
  if (count == kMost) {
    for (int i = 0; i < kMost; ++i) to[i] = static_cast<digit>((v >> (PyLong_SHIFT * i)) & PyLong_MASK);
  } else {
    for (Py_ssize_t i = 0; i < count; ++i) to[i] = static_cast<digit>((v >> (PyLong_SHIFT * i)) & PyLong_MASK);
  }
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(n));
#else
  PyObject* n = _PyLong_FromByteArray(digest.data(), digest.size(), /*little_endian=*/0, /*is_signed=*/0);
  if (!n) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(n);
#endif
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
// Rows that already are str objects are read in place.
struct RowTexts {
  std::vector<PyObject*> items;  // borrowed from X or from `owned`
  std::vector<py::object> owned;
  py::object source;  // keeps X's rows alive
};

PyObject* own(RowTexts& rows, py::object text) {
  rows.owned.push_back(std::move(text));
  return rows.owned.back().ptr();
}

RowTexts row_texts(py::object X) {
  RowTexts rows;
  rows.source = X;
  Column c;
  const bool readable = as_column(X, c);
  if (readable && c.kind == 'O') {
    rows.items.resize(c.size);
    rows.owned.reserve(16);
    std::vector<Py_ssize_t> others;
    for (std::size_t i = 0; i < c.size; ++i) {
      PyObject* item = *reinterpret_cast<PyObject**>(c.at(i));
      if (!is_plain_text(item)) {
        others.push_back(static_cast<Py_ssize_t>(i));
        continue;
      }
      const Py_ssize_t n = PyUnicode_GET_LENGTH(item);
      const bool trailing_nul = n > 0 && PyUnicode_READ_CHAR(item, n - 1) == 0;
      rows.items[i] = (PyUnicode_CheckExact(item) && !trailing_nul) ? item : nullptr;
    }
    rows.owned.reserve(others.size() + 16);
    for (std::size_t i = 0; i < c.size; ++i)
      if (!rows.items[i] && is_plain_text(*reinterpret_cast<PyObject**>(c.at(i))))
        rows.items[i] = own(rows, numpy_text(*reinterpret_cast<PyObject**>(c.at(i))));
    if (!others.empty()) {  // numpy's own conversion for the rows that are not texts
      py::list positions;
      for (Py_ssize_t i : others) positions.append(i);
      py::object converted = X[positions].attr("astype")(py::module_::import("builtins").attr("str"));
      for (std::size_t j = 0; j < others.size(); ++j)
        rows.items[static_cast<std::size_t>(others[j])] =
            own(rows, numpy_text(py::object(converted[py::int_(j)]).ptr()));
    }
    return rows;
  }
  py::object Xcol = (readable && c.kind == 'U') ? X : X.attr("astype")(py::module_::import("builtins").attr("str"));
  if (!as_column(Xcol, c)) {
    const Py_ssize_t n = Xcol.attr("shape")[py::int_(0)].cast<Py_ssize_t>();
    for (Py_ssize_t i = 0; i < n; ++i) rows.owned.push_back(Xcol[py::int_(i)]);
  } else {
    rows.owned.reserve(c.size);
    const std::size_t width = c.itemsize / 4;
    std::u32string item(width, U'\0');
    for (std::size_t i = 0; i < c.size; ++i) {
      std::memcpy(item.data(), c.at(i), c.itemsize);
      const std::size_t length = k::ucs4_length(item.data(), width);
      PyObject* s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, item.data(), static_cast<Py_ssize_t>(length));
      if (!s) throw py::error_already_set();
      rows.owned.push_back(py::reinterpret_steal<py::object>(s));
    }
  }
  for (py::object& t : rows.owned) rows.items.push_back(t.ptr());
  return rows;
}

void replace_slot(PyObject** slot, py::object value) {
  PyObject* old = *slot;
  *slot = value.release().ptr();
  Py_XDECREF(old);
}

py::object squeeze_column(py::handle m, py::object X, py::handle misslist, py::handle compress_type, bool native) {
  RowTexts rows = row_texts(X);
  py::object Y = X.attr("copy")();
  Column out;
  const bool object_out = as_column(Y, out) && out.kind == 'O';
  Reference ref = read_reference(misslist);
  std::string scratch;
  py::object compress_string = m.attr("compress_string");
  for (std::size_t i = 0; i < rows.items.size(); ++i) {
    PyObject* t = rows.items[i];
    py::handle text(t);
    if (contains(ref, misslist, t, scratch)) continue;
    // The rows of a subclass's text form need not be str objects.
    if (PyUnicode_Check(t) ? isalnum(t) : tabrix::truthy(text.attr("isalnum")())) continue;
    py::object value = native ? compress_one(m, text, true, scratch)
                              : compress_string(text, py::arg("compress_type") = compress_type);
    if (object_out) replace_slot(reinterpret_cast<PyObject**>(out.at(i)), std::move(value));
    else Y[py::int_(i)] = value;
  }
  return Y;
}

// The texts of the given rows of X, as X.astype(str) gives them: str rows
// in place, other rows through numpy's conversion (kept in `owned`).
void chunk_texts(const Column& c, py::handle X, const std::vector<std::size_t>& rows, std::vector<PyObject*>& texts,
                 std::vector<py::object>& owned) {
  texts.assign(rows.size(), nullptr);
  owned.clear();
  if (c.kind == 'U') {
    const std::size_t width = c.itemsize / 4;
    std::u32string item(width, U'\0');
    for (std::size_t j = 0; j < rows.size(); ++j) {
      std::memcpy(item.data(), c.at(rows[j]), c.itemsize);
      const std::size_t length = k::ucs4_length(item.data(), width);
      PyObject* s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, item.data(), static_cast<Py_ssize_t>(length));
      if (!s) throw py::error_already_set();
      owned.push_back(py::reinterpret_steal<py::object>(s));
      texts[j] = s;
    }
    return;
  }
  py::list others;
  std::vector<std::size_t> others_at;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    PyObject* item = *reinterpret_cast<PyObject**>(c.at(rows[j]));
    if (PyUnicode_CheckExact(item)) {
      const Py_ssize_t n = PyUnicode_GET_LENGTH(item);
      if (n == 0 || PyUnicode_READ_CHAR(item, n - 1) != 0) {
        texts[j] = item;
        continue;
      }
    }
    if (is_plain_text(item)) {
      owned.push_back(numpy_text(item));
      texts[j] = owned.back().ptr();
    } else {
      others.append(py::int_(rows[j]));
      others_at.push_back(j);
    }
  }
  if (others_at.empty()) return;
  py::object converted = X[others].attr("astype")(py::module_::import("builtins").attr("str"));
  for (std::size_t o = 0; o < others_at.size(); ++o) {
    owned.push_back(numpy_text(py::object(converted[py::int_(o)]).ptr()));
    texts[others_at[o]] = owned.back().ptr();
  }
}

// The UTF-8 lengths of the texts among the missing markers. When the
// reference is exact a str row can only match a text of its own length, so
// most rows skip the lookup.
class MarkerLengths {
 public:
  MarkerLengths(const Reference& ref, py::handle container, std::string& scratch) {
    if (!ref.exact) {
      short_ = ~std::uint64_t{0};
      long_ = true;
      return;
    }
    for (py::handle member : container) {
      if (!is_plain_text(member.ptr())) continue;
      const std::size_t n = utf8_of(member.ptr(), scratch).size();
      if (n < 64) short_ |= std::uint64_t{1} << n;
      else long_ = true;
    }
  }
  bool may_hold(std::size_t n) const { return n < 64 ? (short_ >> n) & 1 : long_; }

 private:
  std::uint64_t short_ = 0;
  bool long_ = false;
};

py::object hash_column(py::handle m, py::object X, py::handle misslist, py::handle compress_type, bool native) {
  py::object np = m.attr("np");
  py::object nan = np.attr("nan");
  Reference ref = read_reference(misslist);
  std::string scratch;
  Column c;
  const bool in_place = as_column(X, c) && (c.kind == 'O' || c.kind == 'U');
  if (!native || !in_place) {
    RowTexts rows = row_texts(X);
    const std::size_t n = rows.items.size();
    py::object compress_string = m.attr("compress_string");
    py::list items(n);
    for (std::size_t i = 0; i < n; ++i) {
      py::handle t(rows.items[i]);
      if (contains(ref, misslist, t.ptr(), scratch)) items[i] = nan;
      else if (native) items[i] = compress_one(m, t, false, scratch);
      else items[i] = compress_string(t, py::arg("compress_type") = compress_type);
    }
    return np.attr("array")(items);
  }

  // Chunks of rows go through three steps while their texts are still in
  // cache: missing test, one MD5 kernel pass, integers into the result.
  const std::size_t n = c.size;
  py::object result = np.attr("empty")(n, py::arg("dtype") = py::module_::import("builtins").attr("object"));
  Column out;
  as_column(result, out);
  bool narrow = true;  // no hash yet; one within 64 bits leaves the dtype to numpy
  bool any_hash = false;
  constexpr std::size_t kChunk = 2048;
  constexpr std::size_t kAhead = 32;
  std::vector<PyObject*> texts;
  std::vector<py::object> owned;
  std::vector<const std::uint8_t*> messages(kChunk);
  std::vector<std::size_t> sizes(kChunk), arena_at;
  std::vector<unsigned char> missing(kChunk);
  std::vector<k::Md5Digest> digests(kChunk);
  std::string arena;
  std::vector<std::size_t> pending;
  const MarkerLengths marker_lengths(ref, misslist, scratch);
  for (std::size_t begin = 0; begin < n; begin += kChunk) {
    const std::size_t end = std::min(n, begin + kChunk), count = end - begin;
    // ASCII str rows, the usual case, are read in place in one pass; the
    // others wait for their text form.
    pending.clear();
    for (std::size_t r = 0; r < count; ++r) {
      if (c.kind != 'O') {
        pending.push_back(begin + r);
        continue;
      }
      // The rows lie anywhere in memory and this is their first touch:
      // fetch the objects a few rows ahead (header and a short text).
      if (begin + r + kAhead < n) {
        const char* ahead = *reinterpret_cast<char**>(c.at(begin + r + kAhead));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      PyObject* t = *reinterpret_cast<PyObject**>(c.at(begin + r));
      if (PyUnicode_CheckExact(t) && PyUnicode_IS_ASCII(t)) {
        const auto* data = static_cast<const std::uint8_t*>(PyUnicode_DATA(t));
        const auto len = static_cast<std::size_t>(PyUnicode_GET_LENGTH(t));
        if (len == 0 || data[len - 1] != 0) {  // a trailing NUL is not part of numpy's text
          missing[r] = marker_lengths.may_hold(len) && contains(ref, misslist, t, scratch);
          messages[r] = data;  // a missing row's hash is never read
          sizes[r] = len;
          continue;
        }
      }
      pending.push_back(begin + r);
    }
    arena.clear();
    arena_at.clear();
    if (!pending.empty()) chunk_texts(c, X, pending, texts, owned);
    for (std::size_t j = 0; j < pending.size(); ++j) {
      const std::size_t r = pending[j] - begin;
      PyObject* t = texts[j];
      missing[r] = contains(ref, misslist, t, scratch);
      if (missing[r]) {
        messages[r] = nullptr;
        sizes[r] = 0;
        arena_at.push_back(r);  // hashed as "" and never read
        continue;
      }
      if (PyUnicode_IS_ASCII(t)) {
        messages[r] = static_cast<const std::uint8_t*>(PyUnicode_DATA(t));
        sizes[r] = static_cast<std::size_t>(PyUnicode_GET_LENGTH(t));
        continue;
      }
      const Py_ssize_t len = PyUnicode_GET_LENGTH(t);
      const void* data = PyUnicode_DATA(t);
      bool ok;
      switch (PyUnicode_KIND(t)) {
        case PyUnicode_1BYTE_KIND: ok = k::encode_utf8(static_cast<const std::uint8_t*>(data), len, scratch); break;
        case PyUnicode_2BYTE_KIND: ok = k::encode_utf8(static_cast<const std::uint16_t*>(data), len, scratch); break;
        default: ok = k::encode_utf8(static_cast<const std::uint32_t*>(data), len, scratch);
      }
      if (!ok) compress_generic(m, py::handle(t), false);  // encode() raises for the lone surrogate
      messages[r] = reinterpret_cast<const std::uint8_t*>(arena.size());  // an offset until the arena settles
      sizes[r] = scratch.size();
      arena_at.push_back(r);
      arena += scratch;
    }
    for (std::size_t r : arena_at)
      messages[r] = reinterpret_cast<const std::uint8_t*>(arena.data()) + reinterpret_cast<std::size_t>(messages[r]);
    k::md5_many(messages.data(), sizes.data(), count, digests.data());
    for (std::size_t r = 0; r < count; ++r) {
      PyObject** slot = reinterpret_cast<PyObject**>(out.at(begin + r));
      if (missing[r]) {
        replace_slot(slot, nan);
        continue;
      }
      if (!any_hash) narrow = false;
      any_hash = true;
      if (k::md5_high(digests[r]) == 0) narrow = true;
      replace_slot(slot, digest_number(digests[r]));
    }
  }
  // Integers beyond 64 bits make numpy hold every row as an object; in the
  // other cases numpy's own choice of dtype is the answer.
  if (narrow) return np.attr("array")(result.attr("tolist")());
  return result;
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
                if (!tabrix::contains(py::str("OSUV"), kind)) return X;
                py::object compress_type = a["compress_type"];
                const bool native = still_bound(m, "compress_string", original_compress_string);
                if (is_string_mode(compress_type)) return squeeze_column(m, X, a["misslist"], compress_type, native);
                return hash_column(m, X, a["misslist"], compress_type, native);
              });
}

}  // namespace tabrix::arrkit
