/*
 * Decides whether Python's float() or int() would accept a text, and for floats also produces the
 * value. Public entry points first make sure the text is ASCII, narrowing UCS4 to chars where
 * needed, then pass a begin/end range to one of two parsers. The float parser checks the grammar
 * itself while building a copy without underscores, and leaves only the conversion to the standard
 * library. The integer check never computes a value, so its size does not matter until the digit
 * limit.
 */
#include "kernels/numparse.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tabrix::kernels {
namespace {

// The interpreter lets the digit limit go down to 640; beyond that only it
// knows whether int() accepts the text.
constexpr std::size_t kSafeIntDigits = 640;

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

void trim(const char*& begin, const char*& end) {
  while (begin < end && is_space(*begin)) ++begin;
  while (end > begin && is_space(end[-1])) --end;
}

// Both ends must be reached together: "infin" fails against "inf" because the word ends first, and
// against "infinity" because the text does.
bool equals_lower(const char* begin, const char* end, const char* word) {
  for (; begin < end; ++begin, ++word)
    if (*word == '\0' || lower(*begin) != *word) return false;
  return *word == '\0';
}

// Copies a run of digits with single underscores between digits into `out`;
// returns the number of digits, or -1 for a misplaced underscore.
long digit_run(const char*& p, const char* end, char* out, std::size_t& used) {
  // Advances p past the run and stops at the first other character. "1_000" appends 1000 and
  // returns 4; "1__0", "_1" and "1_" return -1.
  long digits = 0;
  while (p < end) {
    if (is_digit(*p)) {
      out[used++] = *p++;
      ++digits;
    } else if (*p == '_') {
      if (digits == 0 || p + 1 >= end || !is_digit(p[1])) return -1;
      ++p;
    } else {
      break;
    }
  }
  return digits;
}

Parse parse_float_range(const char* begin, const char* end, double& value) {
  trim(begin, end);
  if (begin == end) return Parse::invalid;
  const char* p = begin;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (p == end) return Parse::invalid;
  // The words are settled here, so what follows starts with a digit or a point.
  if (!is_digit(*p) && *p != '.') {
    if (equals_lower(p, end, "inf") || equals_lower(p, end, "infinity")) {
      value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return Parse::ok;
    }
    if (equals_lower(p, end, "nan")) {
      value = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
      return Parse::ok;
    }
    return Parse::invalid;
  }
  // Cleaned copy: sign, digits, '.', exponent; never longer than the text.
  const std::size_t room = static_cast<std::size_t>(end - begin) + 2;
  // Texts of up to 126 characters need no heap. The copy is no longer than the text, so the two
  // extra chars in room leave space for the terminator written before strtod.
  char small[128];
  std::string large;
  char* out = small;
  if (room > sizeof(small)) {
    large.resize(room);
    out = large.data();
  }
  std::size_t used = 0;
  // Only a minus is copied, since from_chars does not accept a leading plus.
  if (negative) out[used++] = '-';
  const long int_digits = digit_run(p, end, out, used);
  if (int_digits < 0) return Parse::invalid;
  long frac_digits = 0;
  if (p < end && *p == '.') {
    out[used++] = *p++;
    frac_digits = digit_run(p, end, out, used);
    if (frac_digits < 0) return Parse::invalid;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." alone does not.
  if (int_digits + frac_digits == 0) return Parse::invalid;
  if (p < end && (*p == 'e' || *p == 'E')) {
    out[used++] = 'e';
    ++p;
    if (p < end && (*p == '+' || *p == '-')) out[used++] = *p++;
    const long exp_digits = digit_run(p, end, out, used);
    // Covers both a missing exponent, as in "1e", and a misplaced underscore.
    if (exp_digits <= 0) return Parse::invalid;
  }
  if (p != end) return Parse::invalid;
  const auto result = std::from_chars(out, out + used, value, std::chars_format::general);
  // "1e999" ends up as infinity and "1e-999" as zero; both count as parsed, as in Python.
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; strtod gives the rounded inf / 0.
    out[used] = '\0';
    value = std::strtod(out, nullptr);
    return Parse::ok;
  }
  if (result.ec != std::errc() || result.ptr != out + used) return Parse::invalid;
  return Parse::ok;
}

Parse check_int_range(const char* begin, const char* end) {
  trim(begin, end);
  const char* p = begin;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p == end) return Parse::invalid;
  std::size_t digits = 0;
  bool last_digit = false;
  // Leading zeros count as digits but underscores do not: "+12_3" has three. 640 digits still
  // answer ok, 641 answer defer.
  for (; p < end; ++p) {
    if (is_digit(*p)) {
      ++digits;
      last_digit = true;
    } else if (*p == '_' && last_digit && p + 1 < end && is_digit(p[1])) {
      last_digit = false;
    } else {
      return Parse::invalid;
    }
  }
  if (digits == 0) return Parse::invalid;
  return digits > kSafeIntDigits ? Parse::defer : Parse::ok;
}

// Narrows an all-ASCII UCS4 text; false when a code point is not ASCII.
template <class Body>
Parse with_ascii(const char32_t* text, std::size_t size, Body body) {
  // The narrowed copy lives only until body returns, so body must not keep its pointers. No
  // terminator is written; the parsers work from the end pointer.
  char small[128];
  std::string large;
  char* out = small;
  if (size > sizeof(small)) {
    large.resize(size);
    out = large.data();
  }
  for (std::size_t i = 0; i < size; ++i) {
    // Python also accepts non-ASCII digits and spaces, so such a text cannot be called invalid
    // here.
    if (text[i] >= 128) return Parse::defer;
    out[i] = static_cast<char>(text[i]);
  }
  return body(out, out + size);
}

}  // namespace

Parse parse_float(const char* text, std::size_t size, double& value) {
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(text[i]) >= 128) return Parse::defer;
  return parse_float_range(text, text + size, value);
}

Parse parse_float(const char32_t* text, std::size_t size, double& value) {
  return with_ascii(text, size, [&](const char* b, const char* e) { return parse_float_range(b, e, value); });
}

Parse check_int(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(text[i]) >= 128) return Parse::defer;
  return check_int_range(text, text + size);
}

Parse check_int(const char32_t* text, std::size_t size) {
  return with_ascii(text, size, [](const char* b, const char* e) { return check_int_range(b, e); });
}

// Skips the ASCII scan, so the caller must have done it: a byte of 128 or more would come out as
// invalid instead of defer.
Parse parse_float_ascii(const char* text, std::size_t size, double& value) {
  return parse_float_range(text, text + size, value);
}

Parse check_int_ascii(const char* text, std::size_t size) { return check_int_range(text, text + size); }

// Only NULs at the end go: 'a', 0, 'b', 0 has length 3, and an item of nothing but NULs has length
// 0.
std::size_t ucs4_length(const char32_t* item, std::size_t width) {
  while (width > 0 && item[width - 1] == 0) --width;
  return width;
}

std::size_t bytes_length(const char* item, std::size_t width) {
  while (width > 0 && item[width - 1] == '\0') --width;
  return width;
}

}  // namespace tabrix::kernels
