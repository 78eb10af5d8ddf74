// Sixteen bytes looked at together, for the scans that pass over long texts:
// JSON strings as a page is validated and as CSV fields are cut from it, and
// their UTF-8. Measured on 2 cores, the validator's scan gains 15-16 % of a
// CSV job and the CSV field scans 8-10 %. With SSE2 (every x86-64) a block is
// one vector register; elsewhere, and with GATESYNC_NO_SIMD, a plain loop
// gives the same masks, so each scan has one form and the portable one is
// built and tested too. Every vector intrinsic of the program is here.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) && !defined(GATESYNC_NO_SIMD)
#define GATESYNC_SSE2 1
#include <emmintrin.h>
#endif

namespace simd {

constexpr size_t kWidth = 16;

// Bit i stands for byte i of a block.
using Mask = unsigned;
constexpr Mask kAll = 0xFFFF;

// The index of the lowest bit set in `m`, which is not 0.
inline unsigned First(Mask m) { return static_cast<unsigned>(__builtin_ctz(m)); }
// The bits below bit `n` (n from 0 to 16).
inline Mask Before(unsigned n) { return (1u << n) - 1; }

class Block {
 public:
  // The kWidth bytes from `p`, all of which must be readable.
  static Block Load(const void* p) {
    Block b;
#if GATESYNC_SSE2
    b.v_ = _mm_loadu_si128(static_cast<const __m128i*>(p));
#else
    std::memcpy(b.b_, p, kWidth);
#endif
    return b;
  }

  // Bytes equal to any of `c…`.
  template <typename... C>
  Mask EqualAny(C... c) const {
#if GATESYNC_SSE2
    return Bits(Or(_mm_cmpeq_epi8(v_, _mm_set1_epi8(static_cast<char>(c)))...));
#else
    Mask m = 0;
    for (unsigned i = 0; i < kWidth; ++i) {
      if (((b_[i] == static_cast<unsigned char>(c)) || ...)) m |= 1u << i;
    }
    return m;
#endif
  }

  // Bytes at or above `c`, unsigned.
  Mask AtLeast(unsigned char c) const {
#if GATESYNC_SSE2
    return Bits(_mm_cmpeq_epi8(_mm_max_epu8(v_, _mm_set1_epi8(static_cast<char>(c))), v_));
#else
    Mask m = 0;
    for (unsigned i = 0; i < kWidth; ++i) m |= (b_[i] >= c ? 1u : 0u) << i;
    return m;
#endif
  }

  // Bytes below `c`, unsigned: Below(0x20) are the control bytes.
  Mask Below(unsigned char c) const { return ~AtLeast(c) & kAll; }

  // Bytes from 0x80 up: those of multi-byte UTF-8 sequences.
  Mask High() const {
#if GATESYNC_SSE2
    return Bits(v_);
#else
    return AtLeast(0x80);
#endif
  }

 private:
#if GATESYNC_SSE2
  static Mask Bits(__m128i m) { return static_cast<Mask>(_mm_movemask_epi8(m)); }
  static __m128i Or(__m128i m) { return m; }
  template <typename... M>
  static __m128i Or(__m128i m, M... rest) {
    return _mm_or_si128(m, Or(rest...));
  }
  __m128i v_;
#else
  unsigned char b_[kWidth];
#endif
};

}  // namespace simd
