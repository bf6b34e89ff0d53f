/*
 * Answers whether values belong to a set the way Python's `in` does, one value at a time or for a
 * whole column into a bool mask. Numbers live in two disjoint sets: a double that is integral and
 * fits int64 is stored and looked up as an integer, so a numeric lookup needs just one of them.
 * The column loops advance by a byte stride and test items against the same sets. Texts are turned
 * into UTF-8 first, the form in which they are stored.
 */
#include "kernels/membership.hpp"

#include <cmath>
#include <cstring>

#include "kernels/numparse.hpp"

namespace tabrix::kernels {
namespace {

// 2^63 is exact as a double while INT64_MAX is not, so the range test below is strict at the top
// and inclusive at -2^63.
constexpr double kTwo63 = 9223372036854775808.0;

// An integral double within int64 range, as that int64.
inline bool as_int64(double v, std::int64_t& out) {
  // Written as a negated conjunction so that NaN, which fails both comparisons, is refused before
  // the cast.
  if (!(v >= -kTwo63 && v < kTwo63)) return false;
  const double t = std::trunc(v);
  if (t != v) return false;
  out = static_cast<std::int64_t>(t);
  return true;
}

// Strided items may lie at addresses not aligned for T, so they are copied out rather than read
// through a cast pointer.
template <class T>
inline T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

}  // namespace

void ValueSet::add_double(double v) {
  if (std::isnan(v)) return;
  std::int64_t i;
  // has_double makes the same split, and the two must agree: 3.0 is kept as the integer 3, -0.0 as
  // 0, and only values such as 2.5, 1e300 or infinity reach doubles_.
  if (as_int64(v, i)) ints_.insert(i);
  else doubles_.insert(v);
}

bool ValueSet::has_text(std::string_view utf8) const {
  // A clear bit proves that no stored text has this byte length. A set bit proves nothing, as
  // lengths from 63 up share one bit.
  if (!(text_lengths_ & length_bit(utf8.size()))) return false;
  // few_texts_ holds each distinct text once, so its size is that of texts_; up to eight are
  // compared in turn, more go through the hash.
  if (few_texts_.size() > kFewTexts) return texts_.find(utf8) != texts_.end();
  for (const std::string& text : few_texts_)
    if (text == utf8) return true;
  return false;
}

bool ValueSet::has_bytes(std::string_view raw) const {
  return !bytes_.empty() && bytes_.find(raw) != bytes_.end();
}

bool ValueSet::has_uint(std::uint64_t v) const {
  if (v <= static_cast<std::uint64_t>(INT64_MAX)) return has_int(static_cast<std::int64_t>(v));
  // Above INT64_MAX the conversion may round. 2^63 + 1 becomes 2^63, and the cast back exposes the
  // difference; the largest values round up to 2^64, which must be refused before that cast
  // because it does not fit uint64.
  const double d = static_cast<double>(v);
  // Only a value a double holds exactly can equal a double member.
  if (d >= 18446744073709551616.0 || static_cast<std::uint64_t>(d) != v) return false;
  return !doubles_.empty() && doubles_.count(d) != 0;
}

bool ValueSet::has_double(double v) const {
  if (std::isnan(v)) return false;
  std::int64_t i;
  if (as_int64(v, i)) return has_int(i);
  return !doubles_.empty() && doubles_.count(v) != 0;
}

void ValueSet::mask_bool(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const {
  // A bool column has two possible answers, so both are looked up once before the loop.
  const bool has0 = has_int(0), has1 = has_int(1);
  for (std::size_t i = 0; i < n; ++i, data += stride) out[i] = *data ? has1 : has0;
}

template <class T>
void ValueSet::mask_signed(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const {
  // Members in doubles_ are fractional or outside int64 range, so no signed item can equal one and
  // ints_ alone decides.
  if (ints_.empty()) {
    std::memset(out, 0, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i, data += stride)
    out[i] = ints_.count(static_cast<std::int64_t>(load<T>(data))) != 0;
}

template <class T>
void ValueSet::mask_unsigned(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const {
  if (!has_numbers()) {
    std::memset(out, 0, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i, data += stride) out[i] = has_uint(static_cast<std::uint64_t>(load<T>(data)));
}

template <class T>
void ValueSet::mask_float(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const {
  if (!has_numbers()) {
    std::memset(out, 0, n);
    return;
  }
  // Widening float to double is exact, so a float32 0.1 does not match a member 0.1 given as a
  // double; 0.5 matches in both.
  for (std::size_t i = 0; i < n; ++i, data += stride) out[i] = has_double(static_cast<double>(load<T>(data)));
}

void ValueSet::mask_half(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const {
  if (!has_numbers()) {
    std::memset(out, 0, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i, data += stride) out[i] = has_double(half_to_double(load<std::uint16_t>(data)));
}

void ValueSet::mask_ucs4(const char* data, std::size_t n, std::ptrdiff_t stride, std::size_t width_chars,
                         bool* out) const {
  if (texts_.empty()) {
    std::memset(out, 0, n);
    return;
  }
  std::string scratch;
  // One aligned buffer serves all items, as does scratch, so the loop does not allocate anew for
  // each row.
  std::u32string item(width_chars, U'\0');
  for (std::size_t i = 0; i < n; ++i, data += stride) {
    std::memcpy(item.data(), data, width_chars * sizeof(char32_t));
    const std::size_t len = ucs4_length(item.data(), width_chars);
    scratch.clear();
    for (std::size_t k = 0; k < len; ++k) append_utf8(item[k], scratch);
    out[i] = has_text(scratch);
  }
}

void ValueSet::mask_bytes(const char* data, std::size_t n, std::ptrdiff_t stride, std::size_t width,
                          bool* out) const {
  if (bytes_.empty()) {
    std::memset(out, 0, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i, data += stride)
    out[i] = bytes_.find(std::string_view(data, bytes_length(data, width))) != bytes_.end();
}

template void ValueSet::mask_signed<std::int8_t>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_signed<std::int16_t>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_signed<std::int32_t>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_signed<std::int64_t>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_unsigned<std::uint8_t>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_unsigned<std::uint16_t>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_unsigned<std::uint32_t>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_unsigned<std::uint64_t>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_float<float>(const char*, std::size_t, std::ptrdiff_t, bool*) const;
template void ValueSet::mask_float<double>(const char*, std::size_t, std::ptrdiff_t, bool*) const;

void append_utf8(char32_t cp, std::string& out) {
  // U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

double half_to_double(std::uint16_t bits) {
  const int sign = bits >> 15, exponent = (bits >> 10) & 0x1F, mantissa = bits & 0x3FF;
  double v;
  // Subnormals have no implicit leading bit and count in steps of 2^-24. Normal values add it as
  // 0x400: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.
  if (exponent == 0) v = std::ldexp(static_cast<double>(mantissa), -24);
  else if (exponent == 31) v = mantissa ? std::nan("") : INFINITY;
  else v = std::ldexp(static_cast<double>(mantissa | 0x400), exponent - 25);
  return sign ? -v : v;
}

}  // namespace tabrix::kernels
