#include "kernels/md5.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TABRIX_MD5_X86 1
#endif

namespace tabrix::kernels {
namespace {

constexpr std::uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

inline std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

inline std::uint32_t load_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The 64 steps, one line each: round function, message word, shift, constant.
#define MD5_STEPS(STEP)                                                                                 \
  STEP(F, a, b, c, d, 0, 7, 0xd76aa478) STEP(F, d, a, b, c, 1, 12, 0xe8c7b756)                       \
  STEP(F, c, d, a, b, 2, 17, 0x242070db) STEP(F, b, c, d, a, 3, 22, 0xc1bdceee)                      \
  STEP(F, a, b, c, d, 4, 7, 0xf57c0faf) STEP(F, d, a, b, c, 5, 12, 0x4787c62a)                       \
  STEP(F, c, d, a, b, 6, 17, 0xa8304613) STEP(F, b, c, d, a, 7, 22, 0xfd469501)                      \
  STEP(F, a, b, c, d, 8, 7, 0x698098d8) STEP(F, d, a, b, c, 9, 12, 0x8b44f7af)                       \
  STEP(F, c, d, a, b, 10, 17, 0xffff5bb1) STEP(F, b, c, d, a, 11, 22, 0x895cd7be)                    \
  STEP(F, a, b, c, d, 12, 7, 0x6b901122) STEP(F, d, a, b, c, 13, 12, 0xfd987193)                     \
  STEP(F, c, d, a, b, 14, 17, 0xa679438e) STEP(F, b, c, d, a, 15, 22, 0x49b40821)                    \
  STEP(G, a, b, c, d, 1, 5, 0xf61e2562) STEP(G, d, a, b, c, 6, 9, 0xc040b340)                        \
  STEP(G, c, d, a, b, 11, 14, 0x265e5a51) STEP(G, b, c, d, a, 0, 20, 0xe9b6c7aa)                     \
  STEP(G, a, b, c, d, 5, 5, 0xd62f105d) STEP(G, d, a, b, c, 10, 9, 0x02441453)                       \
  STEP(G, c, d, a, b, 15, 14, 0xd8a1e681) STEP(G, b, c, d, a, 4, 20, 0xe7d3fbc8)                     \
  STEP(G, a, b, c, d, 9, 5, 0x21e1cde6) STEP(G, d, a, b, c, 14, 9, 0xc33707d6)                       \
  STEP(G, c, d, a, b, 3, 14, 0xf4d50d87) STEP(G, b, c, d, a, 8, 20, 0x455a14ed)                      \
  STEP(G, a, b, c, d, 13, 5, 0xa9e3e905) STEP(G, d, a, b, c, 2, 9, 0xfcefa3f8)                       \
  STEP(G, c, d, a, b, 7, 14, 0x676f02d9) STEP(G, b, c, d, a, 12, 20, 0x8d2a4c8a)                     \
  STEP(H, a, b, c, d, 5, 4, 0xfffa3942) STEP(H, d, a, b, c, 8, 11, 0x8771f681)                       \
  STEP(H, c, d, a, b, 11, 16, 0x6d9d6122) STEP(H, b, c, d, a, 14, 23, 0xfde5380c)                    \
  STEP(H, a, b, c, d, 1, 4, 0xa4beea44) STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9)                       \
  STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60) STEP(H, b, c, d, a, 10, 23, 0xbebfbc70)                     \
  STEP(H, a, b, c, d, 13, 4, 0x289b7ec6) STEP(H, d, a, b, c, 0, 11, 0xeaa127fa)                      \
  STEP(H, c, d, a, b, 3, 16, 0xd4ef3085) STEP(H, b, c, d, a, 6, 23, 0x04881d05)                      \
  STEP(H, a, b, c, d, 9, 4, 0xd9d4d039) STEP(H, d, a, b, c, 12, 11, 0xe6db99e5)                      \
  STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8) STEP(H, b, c, d, a, 2, 23, 0xc4ac5665)                     \
  STEP(I, a, b, c, d, 0, 6, 0xf4292244) STEP(I, d, a, b, c, 7, 10, 0x432aff97)                       \
  STEP(I, c, d, a, b, 14, 15, 0xab9423a7) STEP(I, b, c, d, a, 5, 21, 0xfc93a039)                     \
  STEP(I, a, b, c, d, 12, 6, 0x655b59c3) STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92)                      \
  STEP(I, c, d, a, b, 10, 15, 0xffeff47d) STEP(I, b, c, d, a, 1, 21, 0x85845dd1)                     \
  STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f) STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0)                      \
  STEP(I, c, d, a, b, 6, 15, 0xa3014314) STEP(I, b, c, d, a, 13, 21, 0x4e0811a1)                     \
  STEP(I, a, b, c, d, 4, 6, 0xf7537e82) STEP(I, d, a, b, c, 11, 10, 0xbd3af235)                      \
  STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb) STEP(I, b, c, d, a, 9, 21, 0xeb86d391)

#define S_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define S_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define S_H(x, y, z) ((x) ^ (y) ^ (z))
#define S_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define S_STEP(f, a, b, c, d, k, s, t) a = b + rotl(a + S_##f(b, c, d) + m[k] + t##u, s);

void compress(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  MD5_STEPS(S_STEP)
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// The padded tail of a message: its last partial block, 0x80, zeros and the
// bit length; one or two blocks.
std::size_t pad_tail(const std::uint8_t* bytes, std::size_t size, std::uint8_t tail[128]) {
  const std::size_t full = size / 64;
  const std::size_t rest = size - 64 * full;
  std::memset(tail, 0, 128);
  std::memcpy(tail, bytes + 64 * full, rest);
  tail[rest] = 0x80;
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return tail_size / 64;
}

Md5Digest digest_of(const std::uint32_t state[4]) {
  Md5Digest digest;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(state[i] >> (8 * k));
  return digest;
}

#ifdef TABRIX_MD5_X86
// Eight messages of one block each (after padding), one per 32-bit lane.
#define V_F(x, y, z) _mm256_xor_si256(z, _mm256_and_si256(x, _mm256_xor_si256(y, z)))
#define V_G(x, y, z) _mm256_xor_si256(y, _mm256_and_si256(z, _mm256_xor_si256(x, y)))
#define V_H(x, y, z) _mm256_xor_si256(x, _mm256_xor_si256(y, z))
#define V_I(x, y, z) _mm256_xor_si256(y, _mm256_or_si256(x, _mm256_xor_si256(z, ones)))
// One step for each of B independent groups of eight lanes: the groups'
// chains interleave, so one fills the latency of the other.
#define V_STEP(f, a, b, c, d, k, s, t)                                                                   \
  _Pragma("GCC unroll 4") for (int j = 0; j < B; ++j) {                                                \
    const __m256i sum =                                                                                 \
        _mm256_add_epi32(_mm256_add_epi32(a[j], V_##f(b[j], c[j], d[j])),                               \
                         _mm256_add_epi32(w[j][k], _mm256_set1_epi32(static_cast<int>(t##u))));         \
    a[j] = _mm256_add_epi32(b[j], _mm256_or_si256(_mm256_slli_epi32(sum, s), _mm256_srli_epi32(sum, 32 - s))); \
  }

// One padded block per lane: the message, 0x80, zeros, the bit length.
inline void pad_single(const std::uint8_t* bytes, std::size_t size, std::uint8_t block[64]) {
  std::memset(block, 0, 64);
  std::memcpy(block, bytes, size);
  block[size] = 0x80;
  const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
  std::memcpy(block + 56, &bits, 8);  // x86: little-endian, as MD5 wants
}

// The block at byte `offset` of a longer padded message: its bytes there,
// 0x80 right after the last one, zeros, the bit length at the end of the
// final block.
inline void pad_block(const std::uint8_t* bytes, std::size_t size, std::size_t offset, bool final,
                      std::uint8_t block[64]) {
  std::memset(block, 0, 64);
  if (size > offset) std::memcpy(block, bytes + offset, std::min<std::size_t>(size - offset, 64));
  if (size >= offset && size - offset < 64) block[size - offset] = 0x80;
  if (final) {
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    std::memcpy(block + 56, &bits, 8);  // x86: little-endian, as MD5 wants
  }
}

// Rows of eight 32-bit values in, columns out.
__attribute__((target("avx2"), always_inline)) inline void transpose8(__m256i r[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[4 + i], 0x20);
    r[4 + i] = _mm256_permute2x128_si256(u[i], u[4 + i], 0x31);
  }
}

// B groups of eight messages of `count` padded blocks each (kSingle: one),
// blocks[k][lane] the k-th; lanes past `lanes` are not stored.
template <int B, bool kSingle>
__attribute__((target("avx2"))) void md5_lanes8(const std::uint8_t (*blocks)[16][64], std::size_t count,
                                                const std::size_t* which, std::size_t lanes, Md5Digest* digests) {
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i a[B], b[B], c[B], d[B];
  for (int j = 0; j < B; ++j) {
    a[j] = _mm256_set1_epi32(static_cast<int>(kInit[0]));
    b[j] = _mm256_set1_epi32(static_cast<int>(kInit[1]));
    c[j] = _mm256_set1_epi32(static_cast<int>(kInit[2]));
    d[j] = _mm256_set1_epi32(static_cast<int>(kInit[3]));
  }
  if (kSingle) count = 1;
  for (std::size_t k = 0; k < count; ++k) {
    __m256i w[B][16];
    for (int j = 0; j < B; ++j) {
      for (int lane = 0; lane < 8; ++lane) {
        w[j][lane] = _mm256_load_si256(reinterpret_cast<const __m256i*>(blocks[k][8 * j + lane]));
        w[j][8 + lane] = _mm256_load_si256(reinterpret_cast<const __m256i*>(blocks[k][8 * j + lane] + 32));
      }
      transpose8(w[j]);
      transpose8(w[j] + 8);
    }
    __m256i a0[B], b0[B], c0[B], d0[B];
    for (int j = 0; j < B; ++j) a0[j] = a[j], b0[j] = b[j], c0[j] = c[j], d0[j] = d[j];
    MD5_STEPS(V_STEP)
    for (int j = 0; j < B; ++j) {
      a[j] = _mm256_add_epi32(a[j], a0[j]);
      b[j] = _mm256_add_epi32(b[j], b0[j]);
      c[j] = _mm256_add_epi32(c[j], c0[j]);
      d[j] = _mm256_add_epi32(d[j], d0[j]);
    }
  }
  for (int j = 0; j < B; ++j) {
    // Each lane's (a, b, c, d) into one 128-bit half: q[r] holds lanes r and 4 + r.
    const __m256i ab_lo = _mm256_unpacklo_epi32(a[j], b[j]), ab_hi = _mm256_unpackhi_epi32(a[j], b[j]);
    const __m256i cd_lo = _mm256_unpacklo_epi32(c[j], d[j]), cd_hi = _mm256_unpackhi_epi32(c[j], d[j]);
    const __m256i q[4] = {_mm256_unpacklo_epi64(ab_lo, cd_lo), _mm256_unpackhi_epi64(ab_lo, cd_lo),
                          _mm256_unpacklo_epi64(ab_hi, cd_hi), _mm256_unpackhi_epi64(ab_hi, cd_hi)};
    alignas(32) std::uint8_t out[8][16];
    for (int r = 0; r < 4; ++r) {
      _mm_store_si128(reinterpret_cast<__m128i*>(out[r]), _mm256_castsi256_si128(q[r]));
      _mm_store_si128(reinterpret_cast<__m128i*>(out[4 + r]), _mm256_extracti128_si256(q[r], 1));
    }
    for (std::size_t lane = 0; lane < 8 && 8 * j + lane < lanes; ++lane)
      std::memcpy(digests[which[8 * j + lane]].data(), out[lane], 16);
  }
}

constexpr std::size_t kMostBlocks = 4;  // the longest messages the lanes take, in blocks

// Messages of `blocks` blocks each (kSingle: one), sixteen at a time. A
// batch's blocks are written one batch ahead of their use: a wide load over
// stores still in flight would wait for them.
template <bool kSingle>
__attribute__((target("avx2"))) void md5_blocks8(const std::uint8_t* const* messages, const std::size_t* sizes,
                                                 const std::size_t* which, std::size_t count, std::size_t blocks,
                                                 Md5Digest* digests) {
  alignas(32) std::uint8_t padded[2][kSingle ? 1 : kMostBlocks][16][64];
  const auto pad = [&](std::size_t start, std::uint8_t (*into)[16][64]) {
    const std::size_t lanes = std::min<std::size_t>(16, count - start);
    for (std::size_t lane = 0; lane < 16; ++lane) {
      const std::size_t idx = which[start + std::min(lane, lanes - 1)];
      if (kSingle) pad_single(messages[idx], sizes[idx], into[0][lane]);
      else
        for (std::size_t k = 0; k < blocks; ++k)
          pad_block(messages[idx], sizes[idx], 64 * k, k + 1 == blocks, into[k][lane]);
    }
  };
  if (count) pad(0, padded[0]);
  for (std::size_t start = 0, k = 0; start < count; start += 16, k ^= 1) {
    if (start + 16 < count) pad(start + 16, padded[k ^ 1]);
    const std::size_t lanes = std::min<std::size_t>(16, count - start);
    if (lanes > 8) md5_lanes8<2, kSingle>(padded[k], blocks, which + start, lanes, digests);
    else md5_lanes8<1, kSingle>(padded[k], blocks, which + start, lanes, digests);
  }
}

// Sixteen lanes: ternary logic gives each round function in one step and
// the rotate is one instruction, which shortens the dependent chain.
#define W_F(x, y, z) _mm512_ternarylogic_epi32(x, y, z, 0xCA)
#define W_G(x, y, z) _mm512_ternarylogic_epi32(x, y, z, 0xE4)
#define W_H(x, y, z) _mm512_ternarylogic_epi32(x, y, z, 0x96)
#define W_I(x, y, z) _mm512_ternarylogic_epi32(x, y, z, 0x39)
// One step for each of B independent groups of sixteen lanes: the groups'
// chains interleave, so one fills the latency of the other.
#define W_STEP(f, a, b, c, d, k, s, t)                                                              \
  _Pragma("GCC unroll 4") for (int j = 0; j < B; ++j) {                                           \
    const __m512i sum = _mm512_add_epi32(                                                          \
        _mm512_add_epi32(a[j], _mm512_add_epi32(w[j][k], _mm512_set1_epi32(static_cast<int>(t##u)))), \
        W_##f(b[j], c[j], d[j]));                                                                  \
    a[j] = _mm512_add_epi32(b[j], _mm512_rol_epi32(sum, s));                                       \
  }

// Message `size` < 56 as its one padded block: the bytes (a masked load
// reads none past the end), 0x80, zeros and the bit length in word 14.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i single_block(const std::uint8_t* bytes,
                                                                                      std::size_t size) {
  const __m512i v = _mm512_maskz_loadu_epi8((std::uint64_t{1} << size) - 1, bytes);
  return _mm512_mask_set1_epi32(_mm512_mask_set1_epi8(v, std::uint64_t{1} << size, static_cast<char>(0x80)),
                                1 << 14, static_cast<int>(size * 8));
}

// The block at byte `offset` of a longer padded message: the bytes there,
// 0x80 right after the last one, the bit length at the end of the final
// block.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i padded_block(const std::uint8_t* bytes,
                                                                                      std::size_t size,
                                                                                      std::size_t offset,
                                                                                      bool final) {
  const std::size_t left = size > offset ? size - offset : 0;
  const __mmask64 keep = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
  __m512i v = _mm512_maskz_loadu_epi8(keep, bytes + std::min(offset, size));
  if (size >= offset && left < 64) v = _mm512_mask_set1_epi8(v, __mmask64{1} << left, static_cast<char>(0x80));
  if (final) v = _mm512_mask_set1_epi64(v, 0x80, static_cast<long long>(size * 8));
  return v;
}

// Rows of sixteen blocks in, message words out: w[i] holds word i of every
// lane. Four rounds of pairwise interleaving, all in registers.
__attribute__((target("avx512f"), always_inline)) inline void transpose16(__m512i w[16]) {
  __m512i t[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(w[i], w[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(w[i], w[i + 1]);
  }
  for (int i = 0; i < 16; i += 4) {
    w[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    w[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    w[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    w[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  // w[4q + r] now holds, in its quarter x, word 4x + r of rows 4q..4q+3.
  for (int r = 0; r < 4; ++r) {
    t[r] = _mm512_shuffle_i32x4(w[r], w[4 + r], 0x88);
    t[4 + r] = _mm512_shuffle_i32x4(w[r], w[4 + r], 0xDD);
    t[8 + r] = _mm512_shuffle_i32x4(w[8 + r], w[12 + r], 0x88);
    t[12 + r] = _mm512_shuffle_i32x4(w[8 + r], w[12 + r], 0xDD);
  }
  for (int r = 0; r < 4; ++r) {
    w[r] = _mm512_shuffle_i32x4(t[r], t[8 + r], 0x88);
    w[8 + r] = _mm512_shuffle_i32x4(t[r], t[8 + r], 0xDD);
    w[4 + r] = _mm512_shuffle_i32x4(t[4 + r], t[12 + r], 0x88);
    w[12 + r] = _mm512_shuffle_i32x4(t[4 + r], t[12 + r], 0xDD);
  }
}

// B groups of sixteen messages of `blocks` blocks each (after padding;
// kSingle: one): which[0 .. 16B) index the messages, lanes past `lanes`
// repeat the last message and are not stored.
template <int B, bool kSingle>
__attribute__((target("avx512f,avx512bw"))) void md5_lanes16(const std::uint8_t* const* messages,
                                                             const std::size_t* sizes, const std::size_t* which,
                                                             std::size_t lanes, std::size_t blocks,
                                                             Md5Digest* digests) {
  __m512i a[B], b[B], c[B], d[B];
  for (int j = 0; j < B; ++j) {
    a[j] = _mm512_set1_epi32(static_cast<int>(kInit[0]));
    b[j] = _mm512_set1_epi32(static_cast<int>(kInit[1]));
    c[j] = _mm512_set1_epi32(static_cast<int>(kInit[2]));
    d[j] = _mm512_set1_epi32(static_cast<int>(kInit[3]));
  }
  if (kSingle) blocks = 1;
  for (std::size_t block = 0; block < blocks; ++block) {
    __m512i w[B][16];
    for (int j = 0; j < B; ++j) {
      for (std::size_t lane = 0; lane < 16; ++lane) {
        const std::size_t idx = which[std::min<std::size_t>(16 * j + lane, lanes - 1)];
        w[j][lane] = kSingle ? single_block(messages[idx], sizes[idx])
                             : padded_block(messages[idx], sizes[idx], 64 * block, block + 1 == blocks);
      }
      transpose16(w[j]);
    }
    __m512i a0[B], b0[B], c0[B], d0[B];
    for (int j = 0; j < B; ++j) a0[j] = a[j], b0[j] = b[j], c0[j] = c[j], d0[j] = d[j];
    MD5_STEPS(W_STEP)
    for (int j = 0; j < B; ++j) {
      a[j] = _mm512_add_epi32(a[j], a0[j]);
      b[j] = _mm512_add_epi32(b[j], b0[j]);
      c[j] = _mm512_add_epi32(c[j], c0[j]);
      d[j] = _mm512_add_epi32(d[j], d0[j]);
    }
  }
  for (int j = 0; j < B; ++j) {
    // A digest is its four state words in little-endian order: gather each
    // lane's (a, b, c, d) into one 128-bit quarter and store it whole.
    const __m512i ab_lo = _mm512_unpacklo_epi32(a[j], b[j]), ab_hi = _mm512_unpackhi_epi32(a[j], b[j]);
    const __m512i cd_lo = _mm512_unpacklo_epi32(c[j], d[j]), cd_hi = _mm512_unpackhi_epi32(c[j], d[j]);
    // q[r] holds the digests of lanes r, 4 + r, 8 + r, 12 + r.
    const __m512i q[4] = {_mm512_unpacklo_epi64(ab_lo, cd_lo), _mm512_unpackhi_epi64(ab_lo, cd_lo),
                          _mm512_unpacklo_epi64(ab_hi, cd_hi), _mm512_unpackhi_epi64(ab_hi, cd_hi)};
    alignas(64) std::uint8_t out[16][16];
    for (int r = 0; r < 4; ++r) {
      _mm_store_si128(reinterpret_cast<__m128i*>(out[r]), _mm512_castsi512_si128(q[r]));
      _mm_store_si128(reinterpret_cast<__m128i*>(out[4 + r]), _mm512_extracti32x4_epi32(q[r], 1));
      _mm_store_si128(reinterpret_cast<__m128i*>(out[8 + r]), _mm512_extracti32x4_epi32(q[r], 2));
      _mm_store_si128(reinterpret_cast<__m128i*>(out[12 + r]), _mm512_extracti32x4_epi32(q[r], 3));
    }
    for (std::size_t lane = 0; lane < 16 && 16 * j + lane < lanes; ++lane)
      std::memcpy(digests[which[16 * j + lane]].data(), out[lane], 16);
  }
}

template <bool kSingle>
__attribute__((target("avx512f,avx512bw"))) void md5_blocks16(const std::uint8_t* const* messages,
                                                              const std::size_t* sizes, const std::size_t* which,
                                                              std::size_t count, std::size_t blocks,
                                                              Md5Digest* digests) {
  for (std::size_t start = 0; start < count; start += 48) {
    const std::size_t lanes = std::min<std::size_t>(48, count - start);
    if (lanes > 32) md5_lanes16<3, kSingle>(messages, sizes, which + start, lanes, blocks, digests);
    else if (lanes > 16) md5_lanes16<2, kSingle>(messages, sizes, which + start, lanes, blocks, digests);
    else md5_lanes16<1, kSingle>(messages, sizes, which + start, lanes, blocks, digests);
  }
}

bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return yes;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

Md5Digest md5(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t state[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};
  const std::size_t full = size / 64;
  for (std::size_t k = 0; k < full; ++k) compress(state, bytes + 64 * k);
  std::uint8_t tail[128];
  const std::size_t tail_blocks = pad_tail(bytes, size, tail);
  compress(state, tail);
  if (tail_blocks == 2) compress(state, tail + 64);
  return digest_of(state);
}

void md5_many(const std::uint8_t* const* messages, const std::size_t* sizes, std::size_t count,
              Md5Digest* digests) {
#ifdef TABRIX_MD5_X86
  if (has_avx2() && count >= 8) {
    // The lanes of one pass hash messages of the same number of blocks:
    // order[start[b] .. start[b + 1]) lists those of b blocks. One
    // branch-free pass gathers the one-block messages, the usual case; the
    // longer ones are then sorted by their block count, and those longer
    // than the lanes take go the scalar road.
    std::vector<std::size_t> order(count);
    std::size_t singles = 0;
    for (std::size_t i = 0; i < count; ++i) {
      order[singles] = i;
      singles += sizes[i] < 56;
    }
    std::size_t start[kMostBlocks + 2] = {0, 0};
    for (std::size_t blocks = 2; blocks <= kMostBlocks + 1; ++blocks) start[blocks] = singles;
    if (singles < count) {
      const auto blocks_of = [](std::size_t size) { return (size + 8) / 64 + 1; };
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t blocks = blocks_of(sizes[i]);
        if (blocks > kMostBlocks) digests[i] = md5(messages[i], sizes[i]);
        else if (blocks > 1)
          for (std::size_t later = blocks + 1; later <= kMostBlocks + 1; ++later) ++start[later];
      }
      std::size_t at[kMostBlocks + 1];
      std::copy(start, start + kMostBlocks + 1, at);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t blocks = blocks_of(sizes[i]);
        if (blocks > 1 && blocks <= kMostBlocks) order[at[blocks]++] = i;
      }
    }
    for (std::size_t blocks = 1; blocks <= kMostBlocks; ++blocks) {
      const std::size_t* which = order.data() + start[blocks];
      const std::size_t n = start[blocks + 1] - start[blocks];
      if (n == 0) continue;
      if (has_avx512()) {
        if (blocks == 1) md5_blocks16<true>(messages, sizes, which, n, 1, digests);
        else md5_blocks16<false>(messages, sizes, which, n, blocks, digests);
      } else {
        if (blocks == 1) md5_blocks8<true>(messages, sizes, which, n, 1, digests);
        else md5_blocks8<false>(messages, sizes, which, n, blocks, digests);
      }
    }
    return;
  }
#endif
  for (std::size_t i = 0; i < count; ++i) digests[i] = md5(messages[i], sizes[i]);
}

}  // namespace tabrix::kernels
