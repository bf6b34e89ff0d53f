// MD5 digests of short texts, and the digest as the number
// int(hexdigest, 16) reads it (big-endian, 128 bits).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tabrix::kernels {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5(const void* data, std::size_t size);

// Several independent messages at once (the lanes of one SIMD pass where
// the CPU offers it); digests[i] belongs to messages[i].
void md5_many(const std::uint8_t* const* messages, const std::size_t* sizes, std::size_t count,
              Md5Digest* digests);

// The digest read as a big-endian 128-bit number: high and low 64 bits.
inline std::uint64_t md5_big_endian64(const std::uint8_t* bytes) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint64_t v;
  std::memcpy(&v, bytes, 8);
  return __builtin_bswap64(v);
#else
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return v;
#endif
}
inline std::uint64_t md5_high(const Md5Digest& d) { return md5_big_endian64(d.data()); }
inline std::uint64_t md5_low(const Md5Digest& d) { return md5_big_endian64(d.data() + 8); }

}  // namespace tabrix::kernels
