// Per-cell loops of the text chain: words, ASCII cleanup and distinct
// values over texts of any code-point width (Latin-1, UCS2, UCS4), with
// Python's own rules for strip(), split(" ") and fixed-width str items.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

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

// Copies the ASCII code points of the text into `out` (room for `size`),
// dropping every other one; returns the count written.
template <class Char>
std::size_t keep_ascii(const Char* text, std::size_t size, char32_t* out);

// Distinct texts by content. A text is its raw code units and their width in
// bytes: texts of the interpreter's canonical (narrowest) form are equal
// exactly when both agree.
class DistinctTexts {
 public:
  void add(const void* data, std::size_t units, unsigned width);
  std::size_t size() const { return seen_.size(); }

 private:
  struct Key {
    std::string_view bytes;
    unsigned width;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string_view>{}(k.bytes) ^ (static_cast<std::size_t>(k.width) << 1);
    }
  };
  std::unordered_set<Key, Hash> seen_;
};

}  // namespace tabrix::kernels
