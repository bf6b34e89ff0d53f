// Python's int()/float() grammar for texts, without the interpreter.
//
// The fast paths cover ASCII texts; anything else (a non-ASCII character,
// a very long integer) answers `defer`, and the caller asks the interpreter
// for that one element, so results match int()/float() exactly.
#pragma once
#include <cstddef>

namespace tabrix::kernels {

enum class Parse : unsigned char { ok, invalid, defer };

// float(text): surrounding ASCII whitespace, one sign, digits with single '_'
// between digits, optional fraction and exponent, "inf", "infinity" and "nan"
// in any case. Out-of-range values give +-inf or (sub)normals like Python.
Parse parse_float(const char* text, std::size_t size, double& value);
// The same over UCS4 code points (numpy's str arrays).
Parse parse_float(const char32_t* text, std::size_t size, double& value);
// For a text already known to be ASCII (never answers `defer`).
Parse parse_float_ascii(const char* text, std::size_t size, double& value);

// Whether int(text) (base 10) succeeds: surrounding ASCII whitespace, one
// sign, digits with single '_' between digits. Texts of more digits than the
// smallest digit limit the interpreter may be set to answer `defer`.
Parse check_int(const char* text, std::size_t size);
Parse check_int(const char32_t* text, std::size_t size);
// For a text already known to be ASCII (`defer` only for very long numbers).
Parse check_int_ascii(const char* text, std::size_t size);

// Length of a numpy fixed-width UCS4 item once its trailing NULs are dropped
// (numpy's str scalars end at the last non-NUL code point).
std::size_t ucs4_length(const char32_t* item, std::size_t width);
std::size_t bytes_length(const char* item, std::size_t width);

}  // namespace tabrix::kernels
