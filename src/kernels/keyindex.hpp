// Exact lookup of floating-point keys in a small table, by hashing: a sorted
// search costs a mispredicted branch per halving, this one probe or two.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace tabrix::kernels {

template <class T>
class FloatKeyIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Keys equal by == find the first of them given (-0.0 and 0.0 alike); a NaN
  // key is never found.
  explicit FloatKeyIndex(const std::vector<T>& keys) {
    std::size_t size = 8;
    while (size < 2 * keys.size()) size *= 2;
    mask_ = size - 1;
    slots_.assign(size, Slot{0, npos});
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (std::isnan(keys[k])) continue;
      const Bits bits = bits_of(keys[k]);
      std::size_t i = spread(bits) & mask_;
      while (slots_[i].position != npos && slots_[i].bits != bits) i = (i + 1) & mask_;
      if (slots_[i].position == npos) slots_[i] = Slot{bits, k};
    }
  }

  // Position of `key` among the keys given, or npos.
  std::size_t find(T key) const {
    if (std::isnan(key)) return npos;
    const Bits bits = bits_of(key);
    for (std::size_t i = spread(bits) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == npos || slot.bits == bits) return slot.position;
    }
  }

 private:
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  struct Slot {
    Bits bits;
    std::size_t position;
  };

  // Equal numbers have equal bits once -0.0 is made 0.0.
  static Bits bits_of(T key) {
    const T canonical = key + T(0);
    Bits bits;
    std::memcpy(&bits, &canonical, sizeof bits);
    return bits;
  }
  static std::size_t spread(Bits bits) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(bits) * 0x9E3779B97F4A7C15ull) >> 32);
  }

  std::size_t mask_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace tabrix::kernels
