// One template serves all eight routines: the format fixes how a frame is read, the
// store/add choice how the accumulator is written. Both are compile-time, so the per-frame
// loop holds no tests beyond the peak comparisons.
#include "vblend/mix_routines.h"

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

inline int32_t Sample8(uint8_t b) { return (int32_t(b) - 0x80) * 256; }
inline int32_t Sample16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);  // little-endian host
  return v;
}

struct StereoValue {
  int32_t left, right;
};

// Mono formats hand the same value to both sides; reading it once lets the interpolation run once.
template <SampleFormat F>
inline StereoValue ReadFrame(const uint8_t* staging, uint32_t index) {
  const uint8_t* p = staging + (index << shared::FrameShift(F));
  if constexpr (F == SampleFormat::kMono8) {
    const int32_t v = Sample8(p[0]);
    return {v, v};
  } else if constexpr (F == SampleFormat::kStereo8) {
    return {Sample8(p[0]), Sample8(p[1])};
  } else if constexpr (F == SampleFormat::kMono16) {
    const int32_t v = Sample16(p);
    return {v, v};
  } else {
    return {Sample16(p), Sample16(p + 2)};
  }
}

// Neighbours may differ by up to 65535 and the fraction reaches 0xFFFF: the product needs
// more than 32 bits, or full-scale square waves would wrap.
inline int32_t Interpolate(int32_t s0, int32_t s1, uint32_t fraction) {
  return s0 + int32_t((int64_t(s1 - s0) * int64_t(fraction)) >> 16);
}

inline int32_t LoadSum(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreSum(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

#if defined(__SSE2__)
// The low 32 bits of each lane's product, as a 32-bit multiply leaves them.
inline __m128i MulLow32(__m128i x, __m128i y) {
  const __m128i even = _mm_mul_epu32(x, y);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(y, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Unity-rate 16-bit stereo, two frames per step: [left, right, left, right] lanes, each scaled by
// its gain as the plain loop does. The peaks only change when some magnitude beats the one held:
// the lanes' largest magnitudes say whether it does, and only then does the plain tracker walk
// the frames, so the first of equal peaks still wins. Returns the frames done (even).
// The same for gains up to 0x10000 (unity and every volume a client sets), four frames per step
// in 16-bit lanes: (gain * value) >> 16 is the product's upper half, which the signed multiply
// of the gain's low 16 bits gives for a gain below 0x8000 and, for a larger one (taken as
// gain - 0x10000), gives short by the value itself. The true upper half fits 16 bits, so the
// 16-bit sum is exact.
template <bool kStore>
uint32_t MixStereo16Unity16(const MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames,
                            PeakTracker& peak_left, PeakTracker& peak_right) {
  const int16_t gl = int16_t(uint16_t(channel.GainLeft)), gr = int16_t(uint16_t(channel.GainRight));
  const int16_t cl = channel.GainLeft >= 0x8000 ? -1 : 0, cr = channel.GainRight >= 0x8000 ? -1 : 0;
  const __m128i gains = _mm_setr_epi16(gl, gr, gl, gr, gl, gr, gl, gr);
  const __m128i carry = _mm_setr_epi16(cl, cr, cl, cr, cl, cr, cl, cr);
  __m128i highest = _mm_set1_epi16(-32768), lowest = _mm_set1_epi16(32767);
  uint32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(staging + i * 4));
    const __m128i scaled = _mm_add_epi16(_mm_mulhi_epi16(words, gains), _mm_and_si128(words, carry));
    highest = _mm_max_epi16(highest, scaled);
    lowest = _mm_min_epi16(lowest, scaled);
    const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi16(scaled, scaled), 16);
    const __m128i second = _mm_srai_epi32(_mm_unpackhi_epi16(scaled, scaled), 16);
    __m128i* sums = reinterpret_cast<__m128i*>(accumulator + i * kAccumulatorFrameBytes);
    _mm_storeu_si128(sums, kStore ? first : _mm_add_epi32(_mm_loadu_si128(sums), first));
    _mm_storeu_si128(sums + 1, kStore ? second : _mm_add_epi32(_mm_loadu_si128(sums + 1), second));
  }
  int16_t high[8], low[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(high), highest);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(low), lowest);
  int32_t largest[2] = {0, 0};
  for (int lane = 0; lane < 8; ++lane)
    largest[lane & 1] = std::max({largest[lane & 1], int32_t(high[lane]), -int32_t(low[lane])});
  if (i && (largest[0] > peak_left.magnitude || largest[1] > peak_right.magnitude)) {
    for (uint32_t k = 0; k < i; ++k) {
      const StereoValue v = ReadFrame<SampleFormat::kStereo16>(staging, k);
      peak_right.Update((channel.GainRight * v.right) >> 16);
      peak_left.Update((channel.GainLeft * v.left) >> 16);
    }
  }
  return i;
}

template <bool kStore>
uint32_t MixStereo16Unity(const MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames,
                          PeakTracker& peak_left, PeakTracker& peak_right) {
  if (uint32_t(channel.GainLeft) <= 0x10000 && uint32_t(channel.GainRight) <= 0x10000)
    return MixStereo16Unity16<kStore>(channel, staging, accumulator, frames, peak_left, peak_right);
  const __m128i gains = _mm_setr_epi32(channel.GainLeft, channel.GainRight, channel.GainLeft, channel.GainRight);
  __m128i largest = _mm_set1_epi32(-1);
  uint32_t i = 0;
  for (; i + 2 <= frames; i += 2) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(staging + i * 4));
    const __m128i values = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    const __m128i scaled = _mm_srai_epi32(MulLow32(gains, values), 16);
    largest = Max32(largest, Abs32(scaled));
    __m128i* sums = reinterpret_cast<__m128i*>(accumulator + i * kAccumulatorFrameBytes);
    _mm_storeu_si128(sums, kStore ? scaled : _mm_add_epi32(_mm_loadu_si128(sums), scaled));
  }
  int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), largest);
  const bool left = std::max(lanes[0], lanes[2]) > peak_left.magnitude;
  const bool right = std::max(lanes[1], lanes[3]) > peak_right.magnitude;
  if (left || right) {
    for (uint32_t k = 0; k < i; ++k) {
      const StereoValue v = ReadFrame<SampleFormat::kStereo16>(staging, k);
      peak_right.Update((channel.GainRight * v.right) >> 16);
      peak_left.Update((channel.GainLeft * v.left) >> 16);
    }
  }
  return i;
}
#endif

template <SampleFormat F, bool kStore>
void Mix(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames) {
  const int32_t gain_right = channel.GainRight;
  const int32_t gain_left = channel.GainLeft;
  const uint32_t step = channel.Step;
  PeakTracker peak_right(channel.PeakRight);
  PeakTracker peak_left(channel.PeakLeft);

  // Gains are at most 0x10000 and values within 16 bits, so the products fit 32 bits.
  auto put = [&](uint32_t i, StereoValue v) {
    const int32_t right = (gain_right * v.right) >> 16;
    const int32_t left = (gain_left * v.left) >> 16;
    peak_right.Update(right);
    peak_left.Update(left);
    uint8_t* frame = accumulator + i * kAccumulatorFrameBytes;
    if constexpr (kStore) {
      StoreSum(frame, left);
      StoreSum(frame + 4, right);
    } else {
      StoreSum(frame, LoadSum(frame) + left);
      StoreSum(frame + 4, LoadSum(frame + 4) + right);
    }
  };

  if (step == kStepUnity) {
    uint32_t i = 0;
#if defined(__SSE2__)
    if constexpr (F == SampleFormat::kStereo16) i = MixStereo16Unity<kStore>(channel, staging, accumulator, frames, peak_left, peak_right);
#endif
    for (; i < frames; ++i) put(i, ReadFrame<F>(staging, i));
  } else {
    uint32_t index = 0;
    uint32_t fraction = channel.Fraction;
    for (uint32_t i = 0; i < frames; ++i) {
      const StereoValue s0 = ReadFrame<F>(staging, index);
      const StereoValue s1 = ReadFrame<F>(staging, (index + 1) & kIndexMask);
      StereoValue v;
      v.left = Interpolate(s0.left, s1.left, fraction);
      v.right = shared::IsStereo(F) ? Interpolate(s0.right, s1.right, fraction) : v.left;
      put(i, v);
      fraction += step;
      index = (index + (fraction >> 16)) & kIndexMask;
      fraction &= 0xFFFF;
    }
    channel.Fraction = fraction;
  }
  channel.PeakRight = peak_right.value;
  channel.PeakLeft = peak_left.value;
}

}  // namespace

void MixFirstMono8(MixChannel& c, const uint8_t* s, uint8_t* a, uint32_t n) { Mix<SampleFormat::kMono8, true>(c, s, a, n); }
void MixAddMono8(MixChannel& c, const uint8_t* s, uint8_t* a, uint32_t n) { Mix<SampleFormat::kMono8, false>(c, s, a, n); }
void MixFirstStereo8(MixChannel& c, const uint8_t* s, uint8_t* a, uint32_t n) { Mix<SampleFormat::kStereo8, true>(c, s, a, n); }
void MixAddStereo8(MixChannel& c, const uint8_t* s, uint8_t* a, uint32_t n) { Mix<SampleFormat::kStereo8, false>(c, s, a, n); }
void MixFirstMono16(MixChannel& c, const uint8_t* s, uint8_t* a, uint32_t n) { Mix<SampleFormat::kMono16, true>(c, s, a, n); }
void MixAddMono16(MixChannel& c, const uint8_t* s, uint8_t* a, uint32_t n) { Mix<SampleFormat::kMono16, false>(c, s, a, n); }
void MixFirstStereo16(MixChannel& c, const uint8_t* s, uint8_t* a, uint32_t n) { Mix<SampleFormat::kStereo16, true>(c, s, a, n); }
void MixAddStereo16(MixChannel& c, const uint8_t* s, uint8_t* a, uint32_t n) { Mix<SampleFormat::kStereo16, false>(c, s, a, n); }

}  // namespace vblend
