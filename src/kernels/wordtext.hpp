// Per-cell loops of the text chain: words, ASCII cleanup and distinct
// values over texts of any code-point width (Latin-1, UCS2, UCS4), with
// Python's own rules for strip(), split(" ") and fixed-width str items.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tabrix::kernels {

// Length of the text once its trailing NULs are dropped, as a numpy str item
// of any width reads back.
template <class Char>
std::size_t without_trailing_nuls(const Char* text, std::size_t size);

// Whether the text is exactly "nan".
template <class Char>
bool is_nan_text(const Char* text, std::size_t size);

// len(text.strip().split(" ")): the pieces between single blanks once the
// whitespace at both ends is gone; an empty or all-blank text counts one.
template <class Char>
std::size_t count_words(const Char* text, std::size_t size);

// How many code points of the text are ASCII.
template <class Char>
std::size_t count_ascii(const Char* text, std::size_t size);

// Copies the ASCII code points of the text into `out` (room for `size`),
// dropping every other one; returns the count written. `Out` is char32_t or
// std::uint8_t (an ASCII str's own buffer).
template <class Char, class Out>
std::size_t keep_ascii(const Char* text, std::size_t size, Out* out);

// Whether float() accepts the ASCII text: surrounding ASCII whitespace, one
// sign, "inf", "infinity" or "nan" in any case, or digits (single '_' between
// digits) with an optional fraction and exponent. Only checks; no value.
bool reads_as_float(const char* text, std::size_t size);

// Distinct texts by content. A text is its raw code units and their width in
// bytes: texts of the interpreter's canonical (narrowest) form are equal
// exactly when both agree. Open addressing over views: the texts must outlive
// the set.
class DistinctTexts {
 public:
  // Room for `expected` texts without growing.
  explicit DistinctTexts(std::size_t expected);
  void add(const void* data, std::size_t units, unsigned width);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    const char* bytes = nullptr;
    std::size_t length = 0;
    std::uint64_t hash = 0;
    unsigned width = 0;
  };
  void grow();
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace tabrix::kernels
