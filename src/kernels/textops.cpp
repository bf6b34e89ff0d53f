/*
 * Applies Python's whitespace, alphanumeric and UTF-8 rules to arrays of code points. The loops
 * are templates over the unit width and widen each unit to char32_t before testing it, so one set
 * of rules serves all widths. Surrogates in 16-bit input are not paired up.
 */
#include "kernels/textops.hpp"

#include "kernels/membership.hpp"

namespace tabrix::kernels {

bool is_py_space(char32_t cp) {
  // 0x1C to 0x1F, the ASCII separators, are whitespace for Python's str although C's isspace()
  // does not count them.
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

template <class Char>
std::size_t squeeze_spaces(const Char* text, std::size_t size, Char* out) {
  // used never runs ahead of i, so out may be the same buffer as text.
  std::size_t used = 0;
  for (std::size_t i = 0; i < size; ++i)
    if (!is_py_space(static_cast<char32_t>(text[i]))) out[used++] = text[i];
  return used;
}

template <class Char>
Answer ascii_isalnum(const Char* text, std::size_t size) {
  // An empty text is not alphanumeric in Python either.
  if (size == 0) return Answer::no;
  bool all = true;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<char32_t>(text[i]);
    if (c >= 0x80) return Answer::defer;
    // The loop goes on after a failure because a later non-ASCII character still turns the answer
    // into defer.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) all = false;
  }
  return all ? Answer::yes : Answer::no;
}

template <class Char>
bool encode_utf8(const Char* text, std::size_t size, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < size; ++i) {
    const auto cp = static_cast<char32_t>(text[i]);
    // Has to come before append_utf8, which would encode a surrogate as three bytes.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    append_utf8(cp, out);
  }
  return true;
}

// The template bodies are in this source file, so the widths callers use must be instantiated
// here; char32_t and uint32_t are distinct types and need separate entries.
template std::size_t squeeze_spaces<std::uint8_t>(const std::uint8_t*, std::size_t, std::uint8_t*);
template std::size_t squeeze_spaces<std::uint16_t>(const std::uint16_t*, std::size_t, std::uint16_t*);
template std::size_t squeeze_spaces<char32_t>(const char32_t*, std::size_t, char32_t*);
template std::size_t squeeze_spaces<std::uint32_t>(const std::uint32_t*, std::size_t, std::uint32_t*);
template Answer ascii_isalnum<std::uint8_t>(const std::uint8_t*, std::size_t);
template Answer ascii_isalnum<std::uint16_t>(const std::uint16_t*, std::size_t);
template Answer ascii_isalnum<char32_t>(const char32_t*, std::size_t);
template Answer ascii_isalnum<std::uint32_t>(const std::uint32_t*, std::size_t);
template bool encode_utf8<std::uint8_t>(const std::uint8_t*, std::size_t, std::string&);
template bool encode_utf8<std::uint16_t>(const std::uint16_t*, std::size_t, std::string&);
template bool encode_utf8<char32_t>(const char32_t*, std::size_t, std::string&);
template bool encode_utf8<std::uint32_t>(const std::uint32_t*, std::size_t, std::string&);

}  // namespace tabrix::kernels
