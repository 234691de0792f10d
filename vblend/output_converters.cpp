// One template serves all eight converters: the format fixes the value and its bytes, the
// layout only the stride between data bytes (1 packed, 2 spread over 16-bit DMA words).
#include "vblend/output_converters.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shared/sample_format.h"
#include "vblend/peak.h"

namespace vblend {
namespace {

using shared::SampleFormat;

// Reads frames of two 32-bit sums, left then right, narrows them to the chosen format and stores
// them byte by byte or as whole words. The format and stride are template arguments, so the
// branches inside the loop are settled at compile time. The named functions at the end only bind
// those arguments, which gives the table in the header plain functions of one signature to point
// at.
inline constexpr int32_t kClamp = 32767;  // symmetric: -32768 is never produced

inline int32_t Clamp(int32_t v) { return std::clamp(v, -kClamp, kClamp); }
inline uint8_t To8(int32_t v) { return uint8_t((v >> 8) + 0x80); }

#if defined(__SSE2__)
// Packed 16-bit stereo, four frames per step: the saturating pack clamps to -32768..32767 and
// the 16-bit maximum lifts -32768 to -32767. The peaks are walked frame by frame only when some
// sum's magnitude beats the one held, so the first of equal peaks still wins. Returns the frames
// done (a multiple of four).
uint32_t ConvertStereo16Packed(const uint8_t* accumulator, uint8_t* out, uint32_t frames, PeakTracker& peak_left,
                               PeakTracker& peak_right) {
  const __m128i floor = _mm_set1_epi16(-kClamp);
  // A sum beats a held magnitude m when it lies above m or below -m: two compares per vector
  // against the held magnitudes, which change only in the walk after the loop.
  const __m128i high = _mm_setr_epi32(peak_left.magnitude, peak_right.magnitude, peak_left.magnitude, peak_right.magnitude);
  const __m128i low = _mm_sub_epi32(_mm_setzero_si128(), high);
  __m128i beaten = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulator + i * kAccumulatorFrameBytes));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulator + i * kAccumulatorFrameBytes + 16));
    beaten = _mm_or_si128(beaten, _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(a, high), _mm_cmpgt_epi32(low, a)),
                                               _mm_or_si128(_mm_cmpgt_epi32(b, high), _mm_cmpgt_epi32(low, b))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_max_epi16(_mm_packs_epi32(a, b), floor));
  }
  if (_mm_movemask_epi8(beaten) != 0) {
    for (uint32_t k = 0; k < i; ++k) {
      int32_t sums[2];
      std::memcpy(sums, accumulator + k * kAccumulatorFrameBytes, sizeof sums);
      peak_right.Update(sums[1]);
      peak_left.Update(sums[0]);
    }
  }
  return i;
}
#endif

template <SampleFormat F, bool kSpread>
void Convert(const uint8_t* accumulator, uint8_t* out, uint32_t frames, int32_t& peak_left_field,
             int32_t& peak_right_field) {
  constexpr uint32_t kStride = kSpread ? 2 : 1;
  constexpr uint32_t kFrameBytes = shared::FrameBytes(F) * kStride;
  PeakTracker peak_left(peak_left_field), peak_right(peak_right_field);
  uint32_t i = 0;
#if defined(__SSE2__)
  if constexpr (F == SampleFormat::kStereo16 && !kSpread) i = ConvertStereo16Packed(accumulator, out, frames, peak_left, peak_right);
#endif
  for (; i < frames; ++i) {
    int32_t sums[2];
    std::memcpy(sums, accumulator + i * kAccumulatorFrameBytes, sizeof sums);
    peak_right.Update(sums[1]);
    peak_left.Update(sums[0]);
    uint8_t* o = out + i * kFrameBytes;
    if constexpr (shared::IsStereo(F)) {
      const int32_t left = Clamp(sums[0]);
      const int32_t right = Clamp(sums[1]);
      if constexpr (shared::Is16Bit(F) && !kSpread) {
        const int16_t words[2] = {int16_t(left), int16_t(right)};  // little-endian host
        std::memcpy(o, words, sizeof words);
      } else if constexpr (shared::Is16Bit(F)) {
        o[0] = uint8_t(left);
        o[kStride] = uint8_t(left >> 8);
        o[2 * kStride] = uint8_t(right);
        o[3 * kStride] = uint8_t(right >> 8);
      } else {
        o[0] = To8(left);
        o[kStride] = To8(right);
      }
    } else {
      // The clamp applies to the halved sum, not to each side.
      const int32_t mono = Clamp((sums[0] + sums[1]) >> 1);
      if constexpr (shared::Is16Bit(F) && !kSpread) {
        const int16_t word = int16_t(mono);
        std::memcpy(o, &word, sizeof word);
      } else if constexpr (shared::Is16Bit(F)) {
        o[0] = uint8_t(mono);
        o[kStride] = uint8_t(mono >> 8);
      } else {
        o[0] = To8(mono);
      }
    }
  }
  peak_left_field = peak_left.value;
  peak_right_field = peak_right.value;
}

}  // namespace

void ConvertMono8(const uint8_t* a, uint8_t* o, uint32_t n, int32_t& pl, int32_t& pr) { Convert<SampleFormat::kMono8, false>(a, o, n, pl, pr); }
void ConvertStereo8(const uint8_t* a, uint8_t* o, uint32_t n, int32_t& pl, int32_t& pr) { Convert<SampleFormat::kStereo8, false>(a, o, n, pl, pr); }
void ConvertMono16(const uint8_t* a, uint8_t* o, uint32_t n, int32_t& pl, int32_t& pr) { Convert<SampleFormat::kMono16, false>(a, o, n, pl, pr); }
void ConvertStereo16(const uint8_t* a, uint8_t* o, uint32_t n, int32_t& pl, int32_t& pr) { Convert<SampleFormat::kStereo16, false>(a, o, n, pl, pr); }
void ConvertMono8Dma16(const uint8_t* a, uint8_t* o, uint32_t n, int32_t& pl, int32_t& pr) { Convert<SampleFormat::kMono8, true>(a, o, n, pl, pr); }
void ConvertStereo8Dma16(const uint8_t* a, uint8_t* o, uint32_t n, int32_t& pl, int32_t& pr) { Convert<SampleFormat::kStereo8, true>(a, o, n, pl, pr); }
void ConvertMono16Dma16(const uint8_t* a, uint8_t* o, uint32_t n, int32_t& pl, int32_t& pr) { Convert<SampleFormat::kMono16, true>(a, o, n, pl, pr); }
void ConvertStereo16Dma16(const uint8_t* a, uint8_t* o, uint32_t n, int32_t& pl, int32_t& pr) { Convert<SampleFormat::kStereo16, true>(a, o, n, pl, pr); }

}  // namespace vblend
