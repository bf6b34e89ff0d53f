// Replacing NaN and infinities by 0 in place, over contiguous float buffers.
#pragma once
#include <cstddef>

namespace tabrix::kernels {

// Whether any of the n values is NaN or infinite (reads only).
bool any_nonfinite(const double* data, std::size_t n);
bool any_nonfinite(const float* data, std::size_t n);

// Sets every NaN and infinite value to 0.
void zero_nonfinite(double* data, std::size_t n);
void zero_nonfinite(float* data, std::size_t n);

}  // namespace tabrix::kernels
