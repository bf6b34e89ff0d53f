// Values outside inter-quartile fences, over strided numeric columns.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tabrix::kernels {

// A column: `n` values, `stride` elements apart.
template <typename T>
struct Column {
  const T* data;
  std::ptrdiff_t stride;
  std::size_t n;
};

// Sets flags[i] for every value strictly below `low` or strictly above `high`
// (compared as doubles; NaN values and NaN fences flag nothing) and returns how
// many values were outside. Flags already set stay set, so calls over several
// columns accumulate the rows that have an outlier anywhere.
std::size_t flag_outside(Column<double> column, double low, double high, std::uint8_t* flags);
std::size_t flag_outside(Column<float> column, double low, double high, std::uint8_t* flags);
std::size_t flag_outside(Column<std::int64_t> column, double low, double high, std::uint8_t* flags);
std::size_t flag_outside(Column<std::int32_t> column, double low, double high, std::uint8_t* flags);
std::size_t flag_outside(Column<std::int16_t> column, double low, double high, std::uint8_t* flags);

// Copies the column into `out`, with NaN in place of every value outside the
// fences (integers become doubles); returns how many were replaced.
std::size_t blank_outside(Column<double> column, double low, double high, double* out);
std::size_t blank_outside(Column<float> column, double low, double high, float* out);
std::size_t blank_outside(Column<std::int64_t> column, double low, double high, double* out);
std::size_t blank_outside(Column<std::int32_t> column, double low, double high, double* out);
std::size_t blank_outside(Column<std::int16_t> column, double low, double high, double* out);

}  // namespace tabrix::kernels
