// Peak tracking for the render loops: a value whose magnitude is strictly larger replaces the
// peak (sign kept, so equal magnitudes keep the first one seen). The magnitude is kept beside
// the peak so that each sample costs one abs.
#pragma once
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vblend {

struct PeakTracker {
  int32_t value;
  int32_t magnitude;

  explicit PeakTracker(int32_t peak) : value(peak), magnitude(std::abs(peak)) {}
  void Update(int32_t v) {
    const int32_t m = std::abs(v);
    if (m > magnitude) {
      magnitude = m;
      value = v;
    }
  }
};

#if defined(__SSE2__)
// Four lanes at a time, for finding a block's largest magnitude before any frame is tracked
// (SSE2 has no 32-bit abs or max of its own).
inline __m128i Abs32(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

inline __m128i Max32(__m128i a, __m128i b) {
  const __m128i greater = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}
#endif

}  // namespace vblend
