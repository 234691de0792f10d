// Block renderer: every sounding voice adds 8-bit samples, read at a 20.12 position with or
// without linear interpolation, into 32-bit stereo sums. Envelope, tremolo and vibrato advance
// once per 64-frame block; within a block the amplitude moves along a straight line. Each voice's
// sample range for the block is checked once, and its position never leaves its wave.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vtone/engine.h"

namespace vtone {

namespace {

// Upper half of the unsigned 64-bit product: the level scaled by a fraction of 2^32.
inline int64_t ScaleLevel(int32_t level, uint32_t mul) {
  return int64_t((uint64_t(uint32_t(level)) * mul) >> 32);
}

struct BlockPlan {
  const int8_t* pcm;  // host view with index 0 at the voice's PcmAnchor
  int64_t position;
  int64_t step;
  int64_t loop_span;  // 0: one-shot
  int32_t amplitude;  // ramp: A0; constant: K
  int32_t decrement;  // ramp: D
  int frames;
  int left_shift, right_shift, send_shift;
};

// One frame of a voice: its value into the sums, then the advance (with the wrap of a loop).
template <bool kInterpolate, bool kRamp, bool kLoop, bool kSend, class Position>
inline void MixFrame(const BlockPlan& p, Position& pos, int32_t& a, int32_t* mix, int32_t* send) {
  int32_t amp;
  if constexpr (kRamp) {
    a -= p.decrement;
    amp = kInterpolate ? a >> 8 : a;
  } else {
    amp = a;
  }
  const Position index = pos >> 12;
  int32_t sample = p.pcm[index];
  if constexpr (kInterpolate) {
    const int32_t next = p.pcm[index + 1];
    sample = sample * 256 + ((int32_t(pos & 0xFFF) * (next - sample)) >> 4);
  }
  const int32_t v = (sample * amp) >> 15;
  mix[0] += v >> p.left_shift;
  mix[1] += v >> p.right_shift;
  if constexpr (kSend) *send += v >> p.send_shift;
  pos += Position(p.step);
  if constexpr (kLoop) {
    const Position loop_span = Position(p.loop_span);
    if (pos > loop_span) {
      pos -= loop_span;
      if (pos > loop_span) pos = (pos - 1) % loop_span + 1;  // a step beyond the loop
    }
  }
}

#if defined(__SSE2__)
// The low 32 bits of each lane's product, as a 32-bit multiply leaves them.
inline __m128i MulLow32(__m128i x, __m128i y) {
  const __m128i even = _mm_mul_epu32(x, y);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(y, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline uint32_t PairAt(const int8_t* pcm, int64_t pos) {
  uint16_t pair;
  std::memcpy(&pair, pcm + (pos >> 12), sizeof pair);
  return pair;
}

// Interpolated frames of a run that no loop end interrupts, four at a time: the same integer
// steps as MixFrame, lane by lane. The interpolation sample * 256 + (f * (next - sample) >> 4)
// is (sample * (4096 - f) + next * f) >> 4, one multiply-add of the byte pair. Returns the
// frames done, a multiple of four. With kLoop the frames may pass a looped wave's end: a group
// of four in which an advance passes it wraps lane by lane (or, for a loop shorter than four
// steps, goes frame by frame with the wrap test), and the lanes start again from there.
template <bool kRamp, bool kSend, bool kShortAmp, bool kLoop>
int MixRun4Lanes(const BlockPlan& p, int32_t& pos_io, int32_t& a_io, int32_t (*mix)[2], int32_t* send, int frames) {
  const int8_t* pcm = p.pcm;
  const uint32_t step = uint32_t(p.step), d = uint32_t(p.decrement);
  uint32_t pos = uint32_t(pos_io);
  uint32_t a = uint32_t(a_io);
  const auto lanes_at = [step](uint32_t x) {
    return _mm_setr_epi32(int32_t(x), int32_t(x + step), int32_t(x + 2 * step), int32_t(x + 3 * step));
  };
  const auto amps_at = [d](uint32_t x) {
    return kRamp ? _mm_setr_epi32(int32_t(x - d), int32_t(x - 2 * d), int32_t(x - 3 * d), int32_t(x - 4 * d))
                 : _mm_set1_epi32(int32_t(x));
  };
  __m128i lanes = lanes_at(pos);
  const __m128i lanes_step = _mm_set1_epi32(int32_t(4 * step));
  __m128i amps = amps_at(a);
  const __m128i amps_step = _mm_set1_epi32(int32_t(4 * d));
  const __m128i left = _mm_cvtsi32_si128(p.left_shift), right = _mm_cvtsi32_si128(p.right_shift);
  const __m128i send_shift = _mm_cvtsi32_si128(p.send_shift);
  const __m128i fraction_mask = _mm_set1_epi32(0xFFF), one = _mm_set1_epi32(4096);
  // The same positions in 64 bits, indexing without a sign extension: within a run they never
  // pass the loop end (or a one-shot's end), where the 32-bit position plus a step still fits.
  int64_t at = int32_t(pos);
  const int64_t wide_step = int64_t(step);
  const int64_t wrap_from = int64_t(p.loop_span) - 4 * wide_step;  // a group from beyond it wraps
  // Four frames read at the given positions (whose fractions the lanes hold) into the sums.
  const auto mix_group = [&](int k, int64_t at0, int64_t at1, int64_t at2, int64_t at3, __m128i positions) {
    __m128i bytes = _mm_cvtsi32_si128(int32_t(PairAt(pcm, at0) | PairAt(pcm, at1) << 16));
    bytes = _mm_insert_epi16(bytes, int(PairAt(pcm, at2)), 2);
    bytes = _mm_insert_epi16(bytes, int(PairAt(pcm, at3)), 3);
    const __m128i values = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);  // sample, next per lane
    const __m128i f = _mm_and_si128(positions, fraction_mask);
    const __m128i weights = _mm_or_si128(_mm_sub_epi32(one, f), _mm_slli_epi32(f, 16));
    const __m128i sample = _mm_srai_epi32(_mm_madd_epi16(values, weights), 4);
    const __m128i amp = kRamp ? _mm_srai_epi32(amps, 8) : amps;
    // A sample fits 16 bits signed; an amplitude in [0, 32767] has a zero upper half, so the
    // multiply-add of the halves is the whole product.
    const __m128i product = kShortAmp ? _mm_madd_epi16(sample, amp) : MulLow32(sample, amp);
    const __m128i v = _mm_srai_epi32(product, 15);
    const __m128i l = _mm_sra_epi32(v, left), r = _mm_sra_epi32(v, right);
    int32_t* m = mix[k];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m),
                     _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)), _mm_unpacklo_epi32(l, r)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + 4),
                     _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 4)), _mm_unpackhi_epi32(l, r)));
    if constexpr (kSend) {
      __m128i* s = reinterpret_cast<__m128i*>(send + k);
      _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_sra_epi32(v, send_shift)));
    }
    if constexpr (kRamp) amps = _mm_sub_epi32(amps, amps_step);
  };
  // When four steps fit in the loop, a group from a position inside it wraps at most once, and
  // never by more than the loop: each lane takes the wrap by itself, as the frame test would.
  const int64_t span = p.loop_span;
  const bool one_wrap = 4 * wide_step <= span && span + 4 * wide_step <= std::numeric_limits<int32_t>::max();
  int k = 0;
  for (; k + 4 <= frames; k += 4) {
    if constexpr (kLoop) {
      if (at > wrap_from) [[unlikely]] {
        if (one_wrap && at <= span) {
          const auto wrapped = [span](int64_t x) { return x > span ? x - span : x; };
          const int64_t at1 = wrapped(at + wide_step), at2 = wrapped(at + 2 * wide_step);
          const int64_t at3 = wrapped(at + 3 * wide_step);
          mix_group(k, at, at1, at2, at3, _mm_setr_epi32(int32_t(at), int32_t(at1), int32_t(at2), int32_t(at3)));
          at = wrapped(at + 4 * wide_step);
          lanes = lanes_at(uint32_t(at));
          continue;
        }
        int32_t x = int32_t(at), y = int32_t(a - uint32_t(k) * d);
        for (int j = k; j < k + 4; ++j) MixFrame<true, kRamp, true, kSend, int32_t>(p, x, y, mix[j], send + j);
        at = x;
        a = uint32_t(y) + uint32_t(k + 4) * d;  // so that a - (k + 4) * d is y
        lanes = lanes_at(uint32_t(x));
        amps = amps_at(uint32_t(y));
        continue;
      }
    }
    mix_group(k, at, at + wide_step, at + 2 * wide_step, at + 3 * wide_step, lanes);
    at += 4 * wide_step;
    lanes = _mm_add_epi32(lanes, lanes_step);
  }
  pos_io = kLoop ? int32_t(at) : int32_t(pos + uint32_t(k) * step);
  if constexpr (kRamp) a_io = int32_t(a - uint32_t(k) * d);
  return k;
}

// Most voices' amplitudes stay within 16 bits over the run: their products take one
// multiply-add of 16-bit halves instead of two 32-bit multiplies.
template <bool kRamp, bool kSend, bool kLoop = false>
int MixRun4(const BlockPlan& p, int32_t& pos_io, int32_t& a_io, int32_t (*mix)[2], int32_t* send, int frames) {
  bool short_amp;
  if constexpr (kRamp) {
    // The amplitude moves monotonically from a - d to a - n * d over the n frames the lanes do.
    const int64_t a = a_io, d = p.decrement, n = frames & ~3;
    const int64_t first = a - d, last = a - n * d;
    short_amp = std::min(first, last) >= 0 && std::max(first, last) < (int64_t(1) << 23);
  } else {
    short_amp = a_io >= 0 && a_io <= 32767;
  }
  return short_amp ? MixRun4Lanes<kRamp, kSend, true, kLoop>(p, pos_io, a_io, mix, send, frames)
                   : MixRun4Lanes<kRamp, kSend, false, kLoop>(p, pos_io, a_io, mix, send, frames);
}
#endif

// Frames [k, end) of a run in which no advance passes the loop end: no wrap test per frame.
template <bool kInterpolate, bool kRamp, bool kSend, class Position>
inline void MixRun(const BlockPlan& p, Position& pos, int32_t& a, int32_t (*mix)[2], int32_t* send, int k, int end) {
#if defined(__SSE2__)
  if constexpr (kInterpolate && std::is_same_v<Position, int32_t>) {
    k += MixRun4<kRamp, kSend>(p, pos, a, mix + k, send + k, end - k);
  }
#endif
  for (; k < end; ++k) MixFrame<kInterpolate, kRamp, false, kSend, Position>(p, pos, a, mix[k], send + k);
}

// One voice's frames of a block, added into the sums. Returns the position after the last frame.
// Interpolated in lanes, a looped wave's block runs whole, its groups about a wrap frame by
// frame; otherwise it is cut into runs that end where an advance passes the loop end, and that
// frame alone takes the wrap.
template <bool kInterpolate, bool kRamp, bool kLoop, bool kSend, class Position>
int64_t MixFrames(const BlockPlan& p, int32_t (*mix)[2], int32_t* send) {
  Position pos = Position(p.position);
  int32_t a = p.amplitude;
  if constexpr (!kLoop) {
    MixRun<kInterpolate, kRamp, kSend, Position>(p, pos, a, mix, send, 0, p.frames);
#if defined(__SSE2__)
  } else if constexpr (kInterpolate && std::is_same_v<Position, int32_t>) {
    int k = MixRun4<kRamp, kSend, true>(p, pos, a, mix, send, p.frames);
    for (; k < p.frames; ++k) MixFrame<kInterpolate, kRamp, true, kSend, Position>(p, pos, a, mix[k], send + k);
#endif
  } else {
    for (int k = 0; k < p.frames;) {
      // Advances that stay at or below the loop end: pos + n * step <= loop_span.
      int64_t n = p.frames - k;
      if (p.step > 0 && int64_t(pos) + n * p.step > p.loop_span)  // most blocks stay inside the loop
        n = std::min<int64_t>(n, pos <= p.loop_span ? (p.loop_span - int64_t(pos)) / p.step : 0);
      const int end = k + int(n);
      MixRun<kInterpolate, kRamp, kSend, Position>(p, pos, a, mix, send, k, end);
      k = end;
      if (k < p.frames) {
        MixFrame<kInterpolate, kRamp, true, kSend, Position>(p, pos, a, mix[k], send + k);
        ++k;
      }
    }
  }
  return pos;
}

using MixFn = int64_t (*)(const BlockPlan&, int32_t (*)[2], int32_t*);

// 32-bit positions when a position plus a step cannot overflow them (every ordinary voice).
template <bool kInterpolate, bool kSend, class P>
constexpr MixFn kMixers[2][2] = {
    {MixFrames<kInterpolate, false, false, kSend, P>, MixFrames<kInterpolate, false, true, kSend, P>},
    {MixFrames<kInterpolate, true, false, kSend, P>, MixFrames<kInterpolate, true, true, kSend, P>},
};

template <class P>
MixFn SelectMixerFor(bool interpolate, bool send, bool ramp, bool loop) {
  if (interpolate) return send ? kMixers<true, true, P>[ramp][loop] : kMixers<true, false, P>[ramp][loop];
  return send ? kMixers<false, true, P>[ramp][loop] : kMixers<false, false, P>[ramp][loop];
}

MixFn SelectMixer(const BlockPlan& p, bool interpolate, bool send, bool ramp) {
  const bool loop = p.loop_span != 0;
  const bool narrow = p.loop_span + p.step <= std::numeric_limits<int32_t>::max();
  return narrow ? SelectMixerFor<int32_t>(interpolate, send, ramp, loop)
                : SelectMixerFor<int64_t>(interpolate, send, ramp, loop);
}

// The amplitude of one block before tremolo: a ramp from a0 falling by d a frame, or the
// constant level the block holds.
struct BlockEnvelope {
  bool ramp = true;
  int64_t a0 = 0, d = 0;
  int64_t constant = 0;
};

// Advances the envelope by one block.
BlockEnvelope EnvelopeStep(VoiceState& v, uint32_t fast_release_mul) {
  const int32_t level = v.Level;
  const int64_t gain = v.Gain;
  BlockEnvelope e;
  e.constant = level;
  auto decay_ramp = [&](int64_t next) {
    e.a0 = (level * gain) >> 8;
    e.d = ((level - next) * gain) >> 14;
    if (e.d == 0) e.d = 1;
    v.Level = int32_t(next);
  };
  auto decay_by = [&](uint32_t mul) {
    if (mul == 0)
      e.ramp = false;
    else
      decay_ramp(ScaleLevel(level, mul));
  };
  // Most blocks of a sounding voice decay at one rate or another: one path for them all.
  if (v.EnvState < ENV_START || v.EnvState > ENV_DECAY1) {
    const uint32_t mul = v.EnvState == ENV_DECAY2   ? v.Decay2Mul
                         : v.EnvState == ENV_RELEASE ? v.ReleaseMul
                                                     : fast_release_mul;  // ENV_FAST_RELEASE
    decay_by(mul);
    return e;
  }
  switch (v.EnvState) {
    case ENV_START: {
      v.EnvState = ENV_ATTACK;
      const int64_t next = ScaleLevel(level, v.AttackMul);
      const int64_t r = (next * gain) >> 14;
      e.a0 = r;
      e.d = -r;
      v.Level = int32_t(next);
      break;
    }
    case ENV_ATTACK: {
      int64_t next = level + ScaleLevel(level, v.AttackMul);
      if (next >= v.PeakLevel) {
        next = v.PeakLevel;
        v.EnvState = uint32_t(v.PeakLevel) <= v.SustainLevel ? ENV_DECAY2 : ENV_DECAY1;
      }
      e.a0 = (level * gain) >> 8;
      e.d = -(((next - level) * gain) >> 14);
      v.Level = int32_t(next);
      break;
    }
    default:  // ENV_DECAY1
      if (v.Decay1Mul == 0) {
        e.ramp = false;
        if (uint32_t(level) <= v.SustainLevel) v.EnvState = ENV_DECAY2;
      } else {
        int64_t next = ScaleLevel(level, v.Decay1Mul);
        if (uint32_t(next) <= v.SustainLevel) {
          next = v.SustainLevel;
          v.EnvState = ENV_DECAY2;
        }
        decay_ramp(next);
      }
      break;
  }
  return e;
}

// One block's move of an oscillator's triangle between low and high: it turns at either bound.
void SweepPhase(int32_t& phase, int32_t& inc, int32_t low, int32_t high) {
  const int32_t p = phase + inc;
  if (p >= high) {
    phase = high;
    inc = -inc;
  } else if (p <= low) {
    phase = low;
    inc = -inc;
  } else {
    phase = p;
  }
}

// Tremolo scales the block's amplitude and vibrato its step, each at its phase before the sweep.
// Returns the step the block reads at.
int64_t ModulateBlock(VoiceState& v, const FormulaTables& tables, BlockEnvelope& e) {
  int64_t step = v.Step;
  if (v.TremoloDepth != 0) {
    const int64_t t = tables.TremoloGain[v.TremoloPhase >> 4];
    if (e.ramp)
      e.a0 = (e.a0 * t) >> 8;
    else
      e.constant = (e.constant * t) >> 8;
    SweepPhase(v.TremoloPhase, v.TremoloInc, 0, v.TremoloDepth);
  }
  if (v.VibratoDepth != 0) {
    step = (tables.VibratoRatio[100 + (v.VibratoPhase >> 15)] * step) >> 15;
    SweepPhase(v.VibratoPhase, v.VibratoInc, -v.VibratoDepth, v.VibratoDepth);
  }
  return std::clamp<int64_t>(step, 0, std::numeric_limits<int32_t>::max());
}

struct SoundingSpan {
  int count;
  bool ends;  // a one-shot wave ends in the block
};

// Frames the voice sounds in this block: a ramp stops at the first amplitude at or below 0,
// a one-shot wave at the frame whose advance reaches its end.
SoundingSpan SoundingFrames(const VoiceState& v, const BlockEnvelope& e, int64_t step, int frames) {
  int count = frames;
  if (e.ramp) {
    if (e.d > 0)
      count = e.a0 <= 0 ? 0 : e.a0 - 1 >= frames * e.d ? frames : int((e.a0 - 1) / e.d);
    else if (e.a0 - e.d <= 0)
      count = 0;
  }
  if (v.LoopSpan == 0) {
    const int64_t position = v.Position;
    // The end is reached within count frames exactly when position + count * step >= 0.
    if (position + count * step < 0) return {count, false};
    const int64_t to_end = position >= 0 ? 1 : step == 0 ? INT64_MAX : (-position + step - 1) / step;
    if (to_end <= count) return {int(to_end), true};
  }
  return {count, false};
}

// The block's plan, with the bytes it reads checked once.
BlockPlan PlanBlock(platform::Memory& memory, const VoiceState& v, const BlockEnvelope& e, int64_t step,
                    int count, bool interpolate) {
  const bool loop = v.LoopSpan != 0;
  const int64_t position = v.Position;
  const int extra = interpolate ? 1 : 0;
  const int64_t last = position + (count - 1) * step;
  int64_t lo = position >> 12, hi = (last >> 12) + extra;
  if (loop && last > v.LoopSpan) {
    lo = std::min<int64_t>(lo, 0);
    hi = (int64_t(v.LoopSpan) >> 12) + extra;
  }
  const auto bytes = memory.Span(uint32_t(v.PcmAnchor + lo), uint32_t(hi - lo + 1));

  BlockPlan plan;
  plan.pcm = reinterpret_cast<const int8_t*>(bytes.data()) - lo;
  plan.position = position;
  plan.step = step;
  plan.loop_span = v.LoopSpan;
  if (e.ramp) {
    plan.amplitude = int32_t(e.a0);
    plan.decrement = int32_t(e.d);
  } else {
    const int64_t gain = v.Gain;
    plan.amplitude = int32_t((e.constant * gain) >> (interpolate ? 16 : 8));
    plan.decrement = 0;
  }
  plan.frames = count;
  plan.left_shift = std::clamp<int>(v.Pan, 0, 31);
  plan.right_shift = std::clamp<int>(-v.Pan, 0, 31);
  plan.send_shift = std::clamp<int>(v.SendShift, 0, 31);
  return plan;
}

// A voice whose level has run out is off from then on; true when the voice is off.
bool SettleOff(VoiceState& v) {
  if (v.Level > 0 && v.EnvState != ENV_OFF) return false;
  v.EnvState = ENV_OFF;
  return true;
}

}  // namespace

void Engine::RenderVoices(uint32_t output, int32_t frames, uint32_t send) {
  if (frames <= 0 || state_.RenderMode == 0 || state_.VoiceCount == 0) return;
  const bool interpolate = state_.RenderMode >= 2;
  const bool with_send = state_.SendEnable != 0;
  auto out = mem_.Span(output, uint32_t(frames) * 4);
  std::span<uint8_t> send_out;
  if (with_send) send_out = mem_.Span(send, uint32_t(frames) * 4);

  // Most voices of a song are off, and a voice that is off stays off through the render: they
  // are counted once, and only the others are visited in each block.
  int off = 0, sounding = 0;
  uint8_t voices[kMaxVoices];
  for (int i = state_.VoiceCount - 1; i >= 0; --i) {
    if (SettleOff(state_.Voices[i]))
      ++off;
    else
      voices[sounding++] = uint8_t(i);
  }
  int ended = 0;
  for (int32_t done = 0; done < frames; done += kBlockFrames) {
    const int block = std::min<int32_t>(kBlockFrames, frames - done);
    std::memset(mix_scratch_, 0, sizeof(mix_scratch_[0]) * block);
    if (with_send) std::memset(send_scratch_, 0, sizeof(int32_t) * block);
    ended = off;
    for (int n = 0; n < sounding; ++n) ended += RenderVoiceBlock(state_.Voices[voices[n]], block, interpolate, with_send);
    uint8_t* o = out.data() + done * 4;
    int k = 0;
#if defined(__SSE2__)
    // Doubling then the saturating pack is the clamp to 16 bits (the sums are far below 2^30).
    for (; k + 4 <= block; k += 4, o += 16) {
      const __m128i a = _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mix_scratch_[k])), 1);
      const __m128i b = _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mix_scratch_[k + 2])), 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packs_epi32(a, b));
    }
#endif
    for (; k < block; ++k, o += 4) {
      const int16_t pair[2] = {int16_t(std::clamp(mix_scratch_[k][0] * 2, -32768, 32767)),
                               int16_t(std::clamp(mix_scratch_[k][1] * 2, -32768, 32767))};
      std::memcpy(o, pair, 4);
    }
    if (with_send) std::memcpy(send_out.data() + done * 4, send_scratch_, sizeof(int32_t) * block);
  }
  state_.ActiveVoices = uint8_t(state_.VoiceCount - ended);
}

// Renders one voice for one block; true when the voice is off or ended in it.
bool Engine::RenderVoiceBlock(VoiceState& v, int frames, bool interpolate, bool send) {
  if (SettleOff(v)) return true;
  BlockEnvelope envelope = EnvelopeStep(v, state_.FastReleaseMul);
  const int64_t step = ModulateBlock(v, tables_, envelope);
  const SoundingSpan span = SoundingFrames(v, envelope, step, frames);
  if (span.count == 0) return false;

  const BlockPlan plan = PlanBlock(mem_, v, envelope, step, span.count, interpolate);
  const int64_t after = SelectMixer(plan, interpolate, send, envelope.ramp)(plan, mix_scratch_, send_scratch_);
  if (span.ends) {
    v.EnvState = ENV_OFF;
    v.Position = int32_t(after - step);
    return true;
  }
  v.Position = int32_t(after);
  return false;
}

}  // namespace vtone
