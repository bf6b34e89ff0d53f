/*
 * Measures and filters texts of different unit widths, tests whether a text reads as a float, and
 * collects distinct texts. DistinctTexts is an open-addressing hash table with linear probing that
 * refers to the callers' bytes instead of copying them. Its slot count stays a power of two and at
 * least twice the number of entries; the index mask and the end of the probe loop depend on this.
 */
#include "kernels/wordtext.hpp"

#include <cstring>

#include "kernels/textops.hpp"

namespace tabrix::kernels {

template <class Char>
std::size_t without_trailing_nuls(const Char* text, std::size_t size) {
  while (size > 0 && text[size - 1] == 0) --size;
  return size;
}

// An exact, case-sensitive match: "NaN" and " nan" are not accepted.
template <class Char>
bool is_nan_text(const Char* text, std::size_t size) {
  return size == 3 && text[0] == 'n' && text[1] == 'a' && text[2] == 'n';
}

template <class Char>
std::size_t count_words(const Char* text, std::size_t size) {
  std::size_t begin = 0, end = size;
  while (begin < end && is_py_space(static_cast<char32_t>(text[begin]))) ++begin;
  while (end > begin && is_py_space(static_cast<char32_t>(text[end - 1]))) --end;
  // Counts the pieces of text.strip().split(' '): each inner space separates, so "a  b" gives 3, a
  // tab inside does not, and an empty text gives 1.
  std::size_t pieces = 1;
  for (std::size_t i = begin; i < end; ++i) pieces += (text[i] == ' ');
  return pieces;
}

// Gives the number of units keep_ascii writes for the same text, and so the room its output needs.
template <class Char>
std::size_t count_ascii(const Char* text, std::size_t size) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < size; ++i) count += static_cast<char32_t>(text[i]) < 0x80;
  return count;
}

// Only values below 0x80 are stored, so narrowing to a one-byte Out loses nothing.
template <class Char, class Out>
std::size_t keep_ascii(const Char* text, std::size_t size, Out* out) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<char32_t>(text[i]) < 0x80) out[used++] = static_cast<Out>(text[i]);
  return used;
}

namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, from p; returns the digit count
// (0 for none) or -1 for a misplaced underscore.
long digits(const char*& p, const char* end) {
  long count = 0;
  while (p < end) {
    if (is_digit(*p)) {
      ++count;
      ++p;
    } else if (*p == '_' && count > 0 && p + 1 < end && is_digit(p[1])) {
      ++p;
    } else {
      // An underscore without a digit on both sides also ends the run here. p stays on it, and
      // reads_as_float then rejects the text because p has not reached the end.
      break;
    }
  }
  return count;
}

bool equals_folded(const char* p, const char* end, const char* word) {
  // Setting bit 0x20 lowers ASCII capitals; as the words hold only lowercase letters, no other
  // character can be folded into a match.
  for (; p < end; ++p, ++word)
    if (*word == '\0' || (*p | 0x20) != *word) return false;
  return *word == '\0';
}

}  // namespace

// Walks the grammar without computing a value, so "1e999" is accepted. Non-ASCII bytes match no
// rule and give false.
bool reads_as_float(const char* text, std::size_t size) {
  const char* p = text;
  const char* end = text + size;
  while (p < end && is_ascii_space(*p)) ++p;
  while (end > p && is_ascii_space(end[-1])) --end;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p == end) return false;
  if (!is_digit(*p) && *p != '.')
    return equals_folded(p, end, "inf") || equals_folded(p, end, "infinity") || equals_folded(p, end, "nan");
  long whole = digits(p, end);
  long fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    // "5." keeps fraction at 0 and passes through whole; in "1._5" p stays on the underscore and
    // the final test fails.
    fraction = (p < end && is_digit(*p)) ? digits(p, end) : 0;
  }
  if (whole + fraction == 0) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!(p < end && is_digit(*p)) || digits(p, end) <= 0) return false;
  }
  return p == end;
}

namespace {

// Eight bytes per step, multiplied and folded.
std::uint64_t hash_bytes(const char* p, std::size_t n, unsigned width) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  // Length and width enter the seed because the last word is padded with zeros: "a" and "a"
  // followed by a NUL would otherwise load the same word.
  std::uint64_t h = (n * kMul) ^ width;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * kMul;
    // A product carries differences only towards the high bits; the shift brings them back down to
    // the low bits that pick the slot.
    h ^= h >> 32;
  }
  if (i < n) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, n - i);
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  }
  return h * kMul ^ (h >> 29);
}

// For 100 expected texts the capacity doubles from 16 to 256, the first power of two not below
// 200, so adding that many never triggers grow().
std::size_t capacity_for(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity < 2 * expected) capacity *= 2;
  return capacity;
}

}  // namespace

DistinctTexts::DistinctTexts(std::size_t expected) : slots_(capacity_for(expected)) {}

// Keeps the pointer, so the caller's buffer must stay alive and unchanged while the table is in
// use. width must not be 0, which marks a free slot. Width is part of the identity: the same
// characters stored at two widths are two entries.
void DistinctTexts::add(const void* data, std::size_t units, unsigned width) {
  const auto* bytes = static_cast<const char*>(data);
  const std::size_t length = units * width;
  const std::uint64_t hash = hash_bytes(bytes, length, width);
  const std::size_t mask = slots_.size() - 1;
  // At least half the slots are free on entry, so the probe meets a match or a free slot.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (!slot.width) {
      slot = Slot{bytes, length, hash, width};
      // With 16 slots the ninth text makes 18 > 16 and doubles the table. grow() replaces the
      // storage, so slot must not be used after it.
      if (2 * ++size_ > slots_.size()) grow();
      return;
    }
    // The cheap fields go first; memcmp runs only on equal lengths and settles hash collisions.
    if (slot.hash == hash && slot.width == width && slot.length == length &&
        std::memcmp(slot.bytes, bytes, length) == 0)
      return;
  }
}

void DistinctTexts::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  // Slots move by their stored hash under the wider mask. The entries are known to be distinct, so
  // no texts are compared and size_ stays as it is.
  for (const Slot& slot : old) {
    if (!slot.width) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].width) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// Instantiates the templates for one unit type, with keep_ascii for both output widths; a new unit
// type needs just one more line below.
#define TABRIX_WORDTEXT(Char)                                                         \
  template std::size_t without_trailing_nuls<Char>(const Char*, std::size_t);          \
  template bool is_nan_text<Char>(const Char*, std::size_t);                           \
  template std::size_t count_words<Char>(const Char*, std::size_t);                    \
  template std::size_t count_ascii<Char>(const Char*, std::size_t);                    \
  template std::size_t keep_ascii<Char, char32_t>(const Char*, std::size_t, char32_t*);  \
  template std::size_t keep_ascii<Char, std::uint8_t>(const Char*, std::size_t, std::uint8_t*);
TABRIX_WORDTEXT(std::uint8_t)
TABRIX_WORDTEXT(std::uint16_t)
TABRIX_WORDTEXT(std::uint32_t)
TABRIX_WORDTEXT(char32_t)
#undef TABRIX_WORDTEXT

}  // namespace tabrix::kernels
