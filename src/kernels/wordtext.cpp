#include "kernels/wordtext.hpp"

#include "kernels/textops.hpp"

namespace tabrix::kernels {

template <class Char>
std::size_t without_trailing_nuls(const Char* text, std::size_t size) {
  while (size > 0 && text[size - 1] == 0) --size;
  return size;
}

template <class Char>
bool is_nan_text(const Char* text, std::size_t size) {
  return size == 3 && text[0] == 'n' && text[1] == 'a' && text[2] == 'n';
}

template <class Char>
std::size_t count_words(const Char* text, std::size_t size) {
  std::size_t begin = 0, end = size;
  while (begin < end && is_py_space(static_cast<char32_t>(text[begin]))) ++begin;
  while (end > begin && is_py_space(static_cast<char32_t>(text[end - 1]))) --end;
  std::size_t pieces = 1;
  for (std::size_t i = begin; i < end; ++i) pieces += (text[i] == ' ');
  return pieces;
}

template <class Char>
std::size_t keep_ascii(const Char* text, std::size_t size, char32_t* out) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<char32_t>(text[i]) < 0x80) out[used++] = static_cast<char32_t>(text[i]);
  return used;
}

void DistinctTexts::add(const void* data, std::size_t units, unsigned width) {
  seen_.insert(Key{std::string_view(static_cast<const char*>(data), units * width), width});
}

#define TABRIX_WORDTEXT(Char)                                                         \
  template std::size_t without_trailing_nuls<Char>(const Char*, std::size_t);          \
  template bool is_nan_text<Char>(const Char*, std::size_t);                           \
  template std::size_t count_words<Char>(const Char*, std::size_t);                    \
  template std::size_t keep_ascii<Char>(const Char*, std::size_t, char32_t*);
TABRIX_WORDTEXT(std::uint8_t)
TABRIX_WORDTEXT(std::uint16_t)
TABRIX_WORDTEXT(std::uint32_t)
TABRIX_WORDTEXT(char32_t)
#undef TABRIX_WORDTEXT

}  // namespace tabrix::kernels
