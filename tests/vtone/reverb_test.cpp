// Reverb: impulse response against a reference model written with explicit signal histories,
// the dry path's arrival, saturation, reset, and isolation of the caller's floating-point state,
// task-switched flag and interrupt flag.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <vector>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/vmm.h"
#include "vtone/reverb.h"

namespace vtone {
namespace {

// The network as a difference equation over full histories: tap(D) is the value written D
// frames ago. Same single-precision operations in the same order as described for the reverb.
class ReferenceReverb {
 public:
  explicit ReferenceReverb(float gain) : gain_(gain) {}
  std::pair<float, float> Frame(int32_t send) {
    const float x = float(send) * gain_;
    // A one-pole low-pass and then a high-pass shape the send. A steady input leaves the first at
    // unity, 2 x 0.726681173 / 1.453362405, and dies away in the second, which is fed only the
    // change y1 - y1p_. So y1p_ must keep last frame's value until y2 is computed.
    const float y1 = 0.726681173f * (x + xp_) + -0.453362405f * y1p_;
    xp_ = x;
    const float y2 = 0.944573998f * y2p_ + 0.972286999f * (y1 - y1p_);
    y1p_ = y1;
    y2p_ = y2;
    pre_.push_back(y2);
    // This frame's y2 is already in the history, so the delay counts back from it. The dry tap
    // below reads the same history three frames earlier, at 278.
    float u = Tap(pre_, 281);
    u = Allpass(ap1_, u, 0.658203125f, 626, 1.0f);
    const float w = Allpass(ap2_, u, 0.69921875f, 487, 1.0f);
    const float in_gain[4] = {0.357443810f, 0.338622510f, 0.317294300f, 0.301778406f};
    const float damp[4] = {0.508124053f, 0.534661055f, 0.603670120f, 0.579397380f};
    const int fb[4] = {2284, 1959, 1184, 1184};
    for (int k = 0; k < 4; ++k) {
      // f_[k] is still last frame's filtered tap, so one trip round a comb takes fb[k] + 1 frames:
      // 2285 for comb 0, 1185 for combs 2 and 3.
      comb_[k].push_back(w * in_gain[k] + f_[k]);
      const float t = Tap(comb_[k], fb[k]);
      f_[k] = damp[k] * (t + tp_[k]) - 0.453362405f * f_[k];
      tp_[k] = t;
    }
    const float r = Tap(pre_, 278) * 0.333333313f;
    // The combs are first heard at frame 281 + 1645 = 1926 on the left and 281 + 1241 = 1522 on
    // the right. Until then the outputs carry only r and its allpass echoes.
    const float l = (Tap(comb_[3], 1645) + Tap(comb_[2], 1645) + Tap(comb_[1], 1713) + Tap(comb_[0], 1820)) *
                        0.60546875f + r;
    const float rr = (Tap(comb_[3], 1241) + Tap(comb_[2], 1241) + Tap(comb_[1], 1492) + Tap(comb_[0], 1998)) *
                         0.60546875f + r;
    return {Allpass(outl_, l, 0.708984375f, 339, 2.0f), Allpass(outr_, rr, 0.7109375f, 413, 2.0f)};
  }

 private:
  // History holds every value written so far, the newest last (written this frame or not yet).
  static float Tap(const std::vector<float>& h, size_t delay) {
    // The current frame's value must be pushed before this call, as size() - 1 would wrap on an
    // empty history. Delays reaching back before the first frame read 0, like a cleared delay
    // line.
    const size_t newest = h.size() - 1;
    return delay <= newest ? h[newest - delay] : 0.0f;
  }
  static float Allpass(std::vector<float>& h, float in, float g, size_t delay, float scale) {
    const float d = delay <= h.size() ? h[h.size() - delay] : 0.0f;  // h: written before this frame
    h.push_back(scale * (1.0f - g) * in + g * d);
    // An impulse comes out at once as -scale * g and again from `delay` frames later; a steady
    // input settles at scale times itself.
    return (1.0f + g) * d - scale * g * in;
  }
  float gain_, xp_ = 0, y1p_ = 0, y2p_ = 0;
  float f_[4] = {}, tp_[4] = {};
  std::vector<float> pre_, ap1_, ap2_, outl_, outr_, comb_[4];
};

class ReverbTest : public ::testing::Test {
 protected:
  uint32_t Alloc() {
    return plat.vmm.PageAllocate(2, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed).linear;
  }
  // Sets all 1024 frames, so nothing of an earlier block remains: the send is 0 past the end of
  // the vector and both output channels hold `dry`. A frame takes four bytes in either buffer, one
  // 32-bit send value or a left and right 16-bit sample.
  void Put(const std::vector<int32_t>& send, int16_t dry = 0) {
    for (uint32_t n = 0; n < 1024; ++n) {
      plat.memory.Write32(send_ + n * 4, n < send.size() ? uint32_t(send[n]) : 0);
      plat.memory.Write16(out_ + n * 4, uint16_t(dry));
      plat.memory.Write16(out_ + n * 4 + 2, uint16_t(dry));
    }
  }
  int16_t Left(uint32_t n) { return int16_t(plat.memory.Read16(out_ + n * 4)); }
  int16_t Right(uint32_t n) { return int16_t(plat.memory.Read16(out_ + n * 4 + 2)); }
  // The impulse response of a fresh reverb, `blocks` calls of 1024 frames.
  std::vector<int16_t> Impulse(int blocks, int32_t value = 1000) {
    std::vector<int16_t> got;
    reverb.ReverbReset(22050, 0, 2);
    for (int b = 0; b < blocks; ++b) {
      // Only frame 0 of the first block carries the impulse. Put also zeroes the output before
      // each call, because the reverb adds to the samples already there.
      Put(b == 0 ? std::vector<int32_t>{value} : std::vector<int32_t>{});
      reverb.ReverbProcess(out_, 1024, send_);
      for (uint32_t n = 0; n < 1024; ++n) got.push_back(Left(n)), got.push_back(Right(n));
    }
    return got;
  }

  // Members are constructed in this order: plat and fpu must exist before reverb takes references
  // to them, and before Alloc uses plat.vmm.
  platform::Platform plat;
  FpUnit fpu;
  Reverb reverb{plat.memory, plat.cpu, fpu};
  uint32_t out_ = Alloc();
  uint32_t send_ = Alloc();
};

TEST_F(ReverbTest, ImpulseResponseMatchesTheReferenceNetwork) {
  const auto got = Impulse(4);
  // The gain must match the one that the reset in Impulse selects. In 4096 frames the shortest
  // combs are also heard after feedback: it re-enters at 281 + 1184 + 1 = 1466 and reaches the
  // right output at 2707.
  ReferenceReverb ref(2.5f);
  int mismatches = 0;
  for (size_t n = 0; n < got.size() / 2; ++n) {
    const auto [l, r] = ref.Frame(n == 0 ? 1000 : 0);
    // The lower bound is -32767, not -32768, as the reverb limits symmetrically. The comparison is
    // exact, with no tolerance.
    const int16_t want_l = int16_t(std::clamp(std::nearbyint(l), -32767.0f, 32767.0f));
    const int16_t want_r = int16_t(std::clamp(std::nearbyint(r), -32767.0f, 32767.0f));
    if (got[2 * n] != want_l || got[2 * n + 1] != want_r) {
      if (++mismatches < 5) ADD_FAILURE() << "frame " << n << ": " << got[2 * n] << "/" << got[2 * n + 1]
                                          << " want " << want_l << "/" << want_r;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ReverbTest, DryTapArrivesAtFrame278) {
  const auto got = Impulse(2);
  auto left = [&](int n) { return got[2 * n]; };
  auto right = [&](int n) { return got[2 * n + 1]; };
  for (int n = 0; n < 278; ++n) ASSERT_TRUE(left(n) == 0 && right(n) == 0) << n;
  // The impulse enters as 1000 x 2.5 = 2500 and r is about 588.8. The left output allpass passes
  // its first input at -2 x 0.708984375 = -1.41796875, giving -834.9, which rounds to -835.
  const float y2 = 0.972286999f * (0.726681173f * 2500.0f);
  const float r = y2 * 0.333333313f;
  EXPECT_EQ(left(278), int16_t(std::nearbyint(-1.41796875f * r)));
  EXPECT_EQ(right(278), int16_t(std::nearbyint(-1.421875f * r)));
  EXPECT_EQ(left(278), -835);
}

TEST_F(ReverbTest, SilentSendLeavesSamplesButTheNegativeLimit) {
  reverb.ReverbReset(22050, 0, 2);
  for (int16_t dry : {int16_t(0), int16_t(1234), int16_t(-32768), int16_t(32767), int16_t(-32767)}) {
    Put({}, dry);
    reverb.ReverbProcess(out_, 100, send_);
    const int16_t want = dry == -32768 ? -32767 : dry;
    for (uint32_t n = 0; n < 100; ++n) ASSERT_EQ(Left(n), want) << dry;
    EXPECT_EQ(Left(100), dry);  // beyond the frames asked for
  }
  Put({}, 5);
  reverb.ReverbProcess(out_, 0, send_);
  EXPECT_EQ(Left(0), 5);
}

TEST_F(ReverbTest, LoudSendSaturates) {
  const struct {
    int32_t send;
    // The dry tap is inverted, so a negative send drives the sample up. Its size here is about
    // 1.8e9, so a dry value of 32000 cannot pull the third case off the negative limit.
    int16_t dry, want;
  } cases[] = {{-0x7FFFFFFF, 32000, 32767}, {0x7FFFFFFF, -32000, -32767}, {0x7FFFFFFF, 32000, -32767}};
  for (const auto& c : cases) {
    reverb.ReverbReset(22050, 0, 2);
    Put({c.send}, c.dry);
    reverb.ReverbProcess(out_, 1024, send_);
    EXPECT_EQ(Left(277), c.dry);
    EXPECT_EQ(Left(278), c.want) << c.send << " " << c.dry;
  }
}

TEST_F(ReverbTest, ResetClearsTheTailAndSetsTheGain) {
  reverb.ReverbReset(22050, 0, 1);
  EXPECT_EQ(reverb.input_gain(), 1.5f);
  reverb.ReverbReset(44100, 0, 2);
  EXPECT_EQ(reverb.input_gain(), 2.5f);
  // After one block the combs are filled but not yet heard, since their first output is due at
  // frame 1522. Content that survived a reset would therefore sound in the next 1024 frames.
  const auto first = Impulse(1);
  // A reset mid-tail: the response starts afresh (write positions carry on; content is cleared).
  EXPECT_EQ(Impulse(1), first);
  reverb.ReverbReset(22050, 0, 2);
  Put({});
  reverb.ReverbProcess(out_, 1024, send_);
  for (uint32_t n = 0; n < 1024; ++n) ASSERT_EQ(Left(n), 0);
}

TEST_F(ReverbTest, CallersRoundingModeNeitherChangesTheResultNorIsLost) {
  const auto nearest = Impulse(2);
  for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    std::feclearexcept(FE_ALL_EXCEPT);
    const auto got = Impulse(2);
    // Mode and flags are read before any check runs, and rounding goes back to nearest first, so a
    // failing check cannot leave the odd mode set for later tests.
    const int round = std::fegetround();
    const bool inexact = std::fetestexcept(FE_INEXACT);
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(round, mode);
    EXPECT_FALSE(inexact) << "the reverb's own flags leaked to the caller";
    EXPECT_TRUE(got == nearest) << "rounding mode " << mode;
  }
}

TEST_F(ReverbTest, TaskSwitchedAndInterruptFlagsAreRestored) {
  Put({1000});
  for (bool switched : {false, true}) {
    for (bool enabled : {true, false}) {
      fpu.set_task_switched(switched);
      plat.cpu.SetInterruptFlag(enabled);
      reverb.ReverbProcess(out_, 64, send_);
      EXPECT_EQ(fpu.task_switched(), switched);
      EXPECT_EQ(plat.cpu.interrupts_enabled(), enabled);
    }
  }
  EXPECT_EQ(fpu.device_not_available(), 0u);  // the flag was clear for every frame's work
  // The last pass of the loops left interrupts disabled.
  plat.cpu.Sti();
}

TEST_F(ReverbTest, InterruptsAreTakenBetweenFrames) {
  int points = 0;
  plat.cpu.set_enabled_work([&] { ++points; });
  Put({});
  reverb.ReverbProcess(out_, 50, send_);
  // At least one point per frame is required; more are allowed.
  EXPECT_GE(points, 50);
}

}  // namespace
}  // namespace vtone
