/*
 * Finds or clears NaN and infinite values by testing exponent bits as integers. The public
 * overloads only choose the integer type and mask that fit their float type.
 */
#include "kernels/nonfinite.hpp"

#include <cstdint>
#include <cstring>

namespace tabrix::kernels {
namespace {

// A value is NaN or infinite exactly when its exponent bits are all set; the
// bit test keeps the loops branch-free so the compiler vectorises them.
template <class Float, class Bits, Bits kExponent>
bool any_nonfinite_impl(const Float* data, std::size_t n) {
  // The scan stops early only between chunks, which leaves the inner loop without an exit. With n
  // = 2500 the chunks end at 1024, 2048 and 2500; n = 0 gives false.
  constexpr std::size_t kChunk = 1024;
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t stop = start + kChunk < n ? start + kChunk : n;
    Bits found = 0;
    for (std::size_t i = start; i < stop; ++i) {
      Bits bits;
      std::memcpy(&bits, data + i, sizeof bits);
      found |= static_cast<Bits>((bits & kExponent) == kExponent);
    }
    if (found) return true;
  }
  return false;
}

template <class Float, class Bits, Bits kExponent>
void zero_nonfinite_impl(Float* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    Bits bits;
    std::memcpy(&bits, data + i, sizeof bits);
    // Writes positive zero whatever the sign was; finite values are not written at all.
    if ((bits & kExponent) == kExponent) data[i] = Float(0);
  }
}

// All exponent bits set: 11 of them in a double, 8 in a float.
constexpr std::uint64_t kExp64 = 0x7ff0000000000000ULL;
constexpr std::uint32_t kExp32 = 0x7f800000U;

}  // namespace

bool any_nonfinite(const double* data, std::size_t n) {
  return any_nonfinite_impl<double, std::uint64_t, kExp64>(data, n);
}
bool any_nonfinite(const float* data, std::size_t n) {
  return any_nonfinite_impl<float, std::uint32_t, kExp32>(data, n);
}
void zero_nonfinite(double* data, std::size_t n) { zero_nonfinite_impl<double, std::uint64_t, kExp64>(data, n); }
void zero_nonfinite(float* data, std::size_t n) { zero_nonfinite_impl<float, std::uint32_t, kExp32>(data, n); }

}  // namespace tabrix::kernels
