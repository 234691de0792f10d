// The reverb network, one frame at a time. Built without floating-point contraction or fast-math
// (see CMakeLists.txt), and computed in the default floating-point state whatever the
// interrupted code had set, so its output is the same in every build and every context.
#include "vtone/reverb.h"

#include <cmath>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vtone {

namespace {

// With these values 2A / (1 - B) is 1, so the low-pass passes a constant input at unit gain; M is
// (1 + Q) / 2, which gives the high-pass unit gain at the highest frequency. Change each pair
// together.
constexpr float kLowPassA = 0.726681173f;
constexpr float kLowPassB = -0.453362405f;
constexpr float kHighPassM = 0.972286999f;
constexpr float kHighPassQ = 0.944573998f;
constexpr uint32_t kDiffuserTap = 281;
constexpr uint32_t kDryTap = 278;
constexpr float kDryGain = 0.333333313f;
constexpr float kDiffuser1G = 0.658203125f;  // 337/512
constexpr uint32_t kDiffuser1Delay = 626;
constexpr float kDiffuser2G = 0.69921875f;  // 179/256
constexpr uint32_t kDiffuser2Delay = 487;
constexpr float kDampingPole = 0.453362405f;
constexpr float kWetGain = 0.60546875f;      // 155/256
constexpr float kOutLeftG = 0.708984375f;    // 363/512
constexpr uint32_t kOutLeftDelay = 339;
constexpr float kOutRightG = 0.7109375f;  // 91/128
constexpr uint32_t kOutRightDelay = 413;
constexpr float kLimit = 32767.0f;

// Delays are in frames and must stay below the size of the comb's line, because Tap masks the
// index: 2284 in a 2048-entry line would read the entry for 236.
struct CombConstants {
  uint32_t feedback, left, right;
  float input_gain, damping;
};
// The loop gain for a constant signal is 2 * damping / (1 + kDampingPole), about 0.70 for the
// first row and 0.83 for the third; it must stay below 1 for the tail to die away.
constexpr CombConstants kCombs[4] = {
    {2284, 1820, 1998, 0.357443810f, 0.508124053f},
    {1959, 1713, 1492, 0.338622510f, 0.534661055f},
    {1184, 1645, 1241, 0.317294300f, 0.603670120f},
    {1184, 1645, 1241, 0.301778406f, 0.579397380f},
};

// Round to nearest, halves to even (the default state the frame runs in); v is within the limits.
inline int16_t RoundToSample(float v) {
#if defined(__x86_64__) || defined(__i386__)
  // Uses the current rounding mode, so it must run inside the frame's section: 2.5 gives 2 and 3.5
  // gives 4.
  return int16_t(_mm_cvtss_si32(_mm_set_ss(v)));
#else
  return int16_t(std::nearbyint(v));
#endif
}

// The range is symmetric: a sample of -32768 with no reverb comes out as -32767.
inline int16_t AddSaturating(int16_t sample, float reverb) {
  const float v = float(sample) + reverb;
  if (v < -kLimit) return -32767;
  if (v > kLimit) return 32767;
  return RoundToSample(v);
}

}  // namespace

Reverb::Reverb(platform::Memory& memory, platform::Cpu& cpu, FpUnit& fpu)
    : mem_(memory), cpu_(cpu), fpu_(fpu) {}

// The rate is ignored: delays are fixed in frames, so the same network sounds shorter at a higher
// rate. Write positions can stay, since every entry becomes zero.
uint32_t Reverb::ReverbReset(uint32_t /*rate*/, uint32_t /*second*/, uint32_t type) {
  input_gain_ = type == 2 ? 2.5f : 1.5f;
  previous_input_ = low_pass_ = high_pass_ = 0;
  combs_ = {};
  pre_delay_.data.fill(0);
  for (auto* line : {&diffuser1_, &diffuser2_, &out_left_, &out_right_}) line->data.fill(0);
  comb1_.data.fill(0);
  for (auto* line : {&comb2_, &comb3_, &comb4_}) line->data.fill(0);
  return 0;
}

void Reverb::ReverbProcess(uint32_t output, uint32_t frames, uint32_t send) {
  if (frames == 0 || send == 0) return;
  auto out = mem_.Span(output, frames * 4);
  const auto in = mem_.Span(send, frames * 4);
  for (uint32_t n = 0; n < frames; ++n) {
    int32_t s;
    int16_t pair[2];
    std::memcpy(&s, in.data() + n * 4, 4);
    std::memcpy(pair, out.data() + n * 4, 4);
    {
      // The section also covers the saturating adds, whose rounding depends on its state.
      FpSection section(cpu_, fpu_);
      float left, right;
      ProcessFrame(s, &left, &right);
      pair[0] = AddSaturating(pair[0], left);
      pair[1] = AddSaturating(pair[1], right);
    }
    std::memcpy(out.data() + n * 4, pair, 4);
  }
}

void Reverb::ProcessFrame(int32_t send, float* left, float* right) {
  fpu_.Touch();
  const float x = float(send) * input_gain_;
  const float y1 = kLowPassA * (x + previous_input_) + kLowPassB * low_pass_;
  previous_input_ = x;
  // Needs low_pass_ from the previous frame, so it is stored only afterwards.
  const float y2 = kHighPassQ * high_pass_ + kHighPassM * (y1 - low_pass_);
  low_pass_ = y1;
  high_pass_ = y2;

  pre_delay_.Put(y2);
  float u = pre_delay_.Tap(kDiffuserTap);
  float d = diffuser1_.Tap(kDiffuser1Delay);
  // The stored value and the output below form an allpass, (z^-N - g) / (1 - g z^-N): echoes
  // spread while the level at each frequency stays the same.
  diffuser1_.Put((1.0f - kDiffuser1G) * u + kDiffuser1G * d);
  u = (1.0f + kDiffuser1G) * d - kDiffuser1G * u;
  d = diffuser2_.Tap(kDiffuser2Delay);
  diffuser2_.Put((1.0f - kDiffuser2G) * u + kDiffuser2G * d);
  const float w = (1.0f + kDiffuser2G) * d - kDiffuser2G * u;

  auto run_comb = [&](auto& line, Comb& c, const CombConstants& k) {
    // Feeds back the value damped in the previous frame, so a loop lasts one frame more than its
    // tap: 2285 for the first comb.
    line.Put(w * k.input_gain + c.damped);
    const float t = line.Tap(k.feedback);
    c.damped = k.damping * (t + c.previous_tap) - kDampingPole * c.damped;
    c.previous_tap = t;
  };
  run_comb(comb1_, combs_[0], kCombs[0]);
  run_comb(comb2_, combs_[1], kCombs[1]);
  run_comb(comb3_, combs_[2], kCombs[2]);
  run_comb(comb4_, combs_[3], kCombs[3]);

  const float r = pre_delay_.Tap(kDryTap) * kDryGain;
  // Reordering these float sums can change the last bits of the output.
  const float sum_left = comb4_.Tap(kCombs[3].left) + comb3_.Tap(kCombs[2].left) +
                         comb2_.Tap(kCombs[1].left) + comb1_.Tap(kCombs[0].left);
  const float sum_right = comb4_.Tap(kCombs[3].right) + comb3_.Tap(kCombs[2].right) +
                          comb2_.Tap(kCombs[1].right) + comb1_.Tap(kCombs[0].right);
  const float in_left = sum_left * kWetGain + r;
  const float in_right = sum_right * kWetGain + r;

  d = out_left_.Tap(kOutLeftDelay);
  // Same allpass form with the input doubled, so this stage has a gain of 2.
  out_left_.Put(2.0f * (1.0f - kOutLeftG) * in_left + kOutLeftG * d);
  *left = (1.0f + kOutLeftG) * d - 2.0f * kOutLeftG * in_left;
  d = out_right_.Tap(kOutRightDelay);
  out_right_.Put(2.0f * (1.0f - kOutRightG) * in_right + kOutRightG * d);
  *right = (1.0f + kOutRightG) * d - 2.0f * kOutRightG * in_right;

  // Lines move only after every Put and Tap, so all delays count from the same frame.
  pre_delay_.Advance();
  diffuser1_.Advance();
  diffuser2_.Advance();
  out_left_.Advance();
  out_right_.Advance();
  comb1_.Advance();
  comb2_.Advance();
  comb3_.Advance();
  comb4_.Advance();
}

}  // namespace vtone
