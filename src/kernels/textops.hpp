// Text loops over code points of any width (Latin-1, UCS2, UCS4), with the
// interpreter's own character rules where they are cheap to state exactly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tabrix::kernels {

// str.isspace() of one code point: the characters str.split() splits at.
bool is_py_space(char32_t cp);

// "".join(text.split()): copies every code point but the whitespace into
// `out` (room for `size` code points); returns the count written.
template <class Char>
std::size_t squeeze_spaces(const Char* text, std::size_t size, Char* out);

enum class Answer : unsigned char { no, yes, defer };

// str.isalnum(): `defer` for texts with a non-ASCII character, whose
// letter/digit classes only the interpreter's tables know.
template <class Char>
Answer ascii_isalnum(const Char* text, std::size_t size);

// UTF-8 bytes of the text, as str.encode() gives them; false (and `out`
// unspecified) when the text holds a lone surrogate, which encode() rejects.
template <class Char>
bool encode_utf8(const Char* text, std::size_t size, std::string& out);

}  // namespace tabrix::kernels
