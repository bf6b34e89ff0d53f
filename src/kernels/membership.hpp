// Python value membership (`value in some_set`) over raw column buffers.
//
// Equality follows Python's rules for the value kinds kept here: texts equal
// texts, bytes equal bytes, and numbers compare by exact value across int,
// float and bool (1 == 1.0 == True, -0.0 == 0), never equal to a text. NaN
// equals nothing by value; callers handle identity themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tabrix::kernels {

class ValueSet {
 public:
  void add_text(std::string_view utf8) {
    if (texts_.emplace(utf8).second) few_texts_.emplace_back(utf8);
    text_lengths_ |= length_bit(utf8.size());
  }
  void add_bytes(std::string_view raw) { bytes_.emplace(raw); }
  void add_int(std::int64_t v) { ints_.insert(v); }
  void add_double(double v);

  bool has_text(std::string_view utf8) const;
  bool has_bytes(std::string_view raw) const;
  bool has_int(std::int64_t v) const { return !ints_.empty() && ints_.count(v) != 0; }
  bool has_uint(std::uint64_t v) const;
  bool has_double(double v) const;

  bool has_texts() const { return !texts_.empty(); }
  bool has_numbers() const { return !ints_.empty() || !doubles_.empty(); }
  bool empty() const { return texts_.empty() && bytes_.empty() && !has_numbers(); }

  // out[i] = whether item i of a strided numeric column is a member.
  void mask_bool(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const;
  template <class T>
  void mask_signed(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const;
  template <class T>
  void mask_unsigned(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const;
  template <class T>
  void mask_float(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const;
  void mask_half(const char* data, std::size_t n, std::ptrdiff_t stride, bool* out) const;
  // Fixed-width UCS4 texts (numpy 'U') and byte strings (numpy 'S').
  void mask_ucs4(const char* data, std::size_t n, std::ptrdiff_t stride, std::size_t width_chars,
                 bool* out) const;
  void mask_bytes(const char* data, std::size_t n, std::ptrdiff_t stride, std::size_t width,
                  bool* out) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Lengths of the texts held (bit 63: 63 or more), a cheap first filter.
  static std::uint64_t length_bit(std::size_t n) { return std::uint64_t{1} << (n < 63 ? n : 63); }
  std::uint64_t text_lengths_ = 0;
  std::unordered_set<std::string, Hash, std::equal_to<>> texts_;
  // The same texts in a list: a few are found faster by comparing than by hashing.
  std::vector<std::string> few_texts_;
  static constexpr std::size_t kFewTexts = 8;
  std::unordered_set<std::string, Hash, std::equal_to<>> bytes_;
  std::unordered_set<std::int64_t> ints_;      // every integral value in int64 range
  std::unordered_set<double> doubles_;         // the other non-NaN numbers
};

// Appends the UTF-8 form of code point `cp`; lone surrogates get the same
// three-byte form as any other BMP code point, so texts read from numpy
// buffers and from str objects meet in one encoding.
void append_utf8(char32_t cp, std::string& out);

// Half precision to double (numpy float16 items).
double half_to_double(std::uint16_t bits);

}  // namespace tabrix::kernels
