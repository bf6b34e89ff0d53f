/*
 * Tests each value of a strided column against two fences and either marks the outliers in a byte
 * array or writes a copy with them blanked, through one template for each job.
 */
#include "kernels/fences.hpp"

#include <limits>

namespace tabrix::kernels {
namespace {

// Written so that a NaN value or fence compares false on both sides.
inline bool outside(double v, double low, double high) { return v < low || v > high; }

// Only the input is strided; `flags` is dense, with one byte per row.
template <typename T>
std::size_t flag(Column<T> c, double low, double high, std::uint8_t* flags) {
  std::size_t count = 0;
  const T* p = c.data;
  for (std::size_t i = 0; i < c.n; ++i, p += c.stride) {
    // Large 64-bit integers round here: 2^53 + 1 becomes 2^53 and so passes a high fence of 2^53.
    const bool out = outside(static_cast<double>(*p), low, high);
    flags[i] |= static_cast<std::uint8_t>(out);
    // Counts this column's outliers even in rows flagged earlier, so counts summed over columns
    // can exceed the number of flagged rows.
    count += out;
  }
  return count;
}

template <typename T, typename O>
std::size_t blank(Column<T> c, double low, double high, O* dst) {
  constexpr O nan = std::numeric_limits<O>::quiet_NaN();
  std::size_t count = 0;
  const T* p = c.data;
  for (std::size_t i = 0; i < c.n; ++i, p += c.stride) {
    const bool out = outside(static_cast<double>(*p), low, high);
    // A NaN input is copied through uncounted: 1, 50, NaN with fences 0 and 10 gives 1, NaN, NaN
    // and returns 1.
    dst[i] = out ? nan : static_cast<O>(*p);
    count += out;
  }
  return count;
}

}  // namespace

// The templates are local to this file, so another element type needs its own overload here.
std::size_t flag_outside(Column<double> c, double lo, double hi, std::uint8_t* f) { return flag(c, lo, hi, f); }
std::size_t flag_outside(Column<float> c, double lo, double hi, std::uint8_t* f) { return flag(c, lo, hi, f); }
std::size_t flag_outside(Column<std::int64_t> c, double lo, double hi, std::uint8_t* f) { return flag(c, lo, hi, f); }
std::size_t flag_outside(Column<std::int32_t> c, double lo, double hi, std::uint8_t* f) { return flag(c, lo, hi, f); }
std::size_t flag_outside(Column<std::int16_t> c, double lo, double hi, std::uint8_t* f) { return flag(c, lo, hi, f); }

std::size_t blank_outside(Column<double> c, double lo, double hi, double* o) { return blank(c, lo, hi, o); }
std::size_t blank_outside(Column<float> c, double lo, double hi, float* o) { return blank(c, lo, hi, o); }
std::size_t blank_outside(Column<std::int64_t> c, double lo, double hi, double* o) { return blank(c, lo, hi, o); }
std::size_t blank_outside(Column<std::int32_t> c, double lo, double hi, double* o) { return blank(c, lo, hi, o); }
std::size_t blank_outside(Column<std::int16_t> c, double lo, double hi, double* o) { return blank(c, lo, hi, o); }

}  // namespace tabrix::kernels
