// The shared interrupt dispatcher as the hardware drives it: the silent countdown and its
// restart request, reflection to a DOS owner of wave out, the storm guard with a stuck source,
// a nested interrupt on the codec's line, and a ring that cannot be used.
#include <gtest/gtest.h>

#include "hw/codec.h"
#include "hw/control_block.h"
#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "shared/vblend_api.h"
#include "tests/support/packed.h"
#include "tests/support/ring_rig.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/stream_state.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/interrupt_state.h"

namespace ringtest {
namespace {

using platform::ClientRegs;

constexpr uint8_t kI16 = 16, kI20 = 20, kI21 = 21;
constexpr uint8_t kTimerEnable = 0x40;

// The codec's registers as a misbehaving piece of hardware (or the test) drives them.
struct CodecPorts {
  RingPc& m;
  uint16_t base() { return Val(m.Inst().WssBase); }
  void Write(uint8_t index, uint8_t value) {
    m.pc().plat().bus.Out8(uint16_t(base() + 4), index);
    m.pc().plat().bus.Out8(uint16_t(base() + 5), value);
  }
  uint8_t Status() { return m.pc().plat().bus.In8(uint16_t(base() + 6)); }
  void Ack() { m.pc().plat().bus.Out8(uint16_t(base() + 6), 0); }
  // One timer interrupt `ticks` x 10 us from now, then the timer off again.
  void TimerOnce(uint16_t ticks) {
    Write(kI21, uint8_t(ticks >> 8));
    Write(kI20, uint8_t(ticks));
    Write(kI16, uint8_t(m.codec().reg(kI16) | kTimerEnable));
    m.RunUs(uint64_t(ticks) * 10 + 5);
    Write(kI16, uint8_t(m.codec().reg(kI16) & ~kTimerEnable));
  }
};

// Frames the DAC plays for one short buffer until the output stops, with an optional kick
// when the silent countdown has come down to `kick_at`.
size_t FramesUntilStop(int kick_at) {
  RingPc m;
  m.OpenAndStart(22050, 3);
  m.QueueBytes(Stereo16(Ramp(300, 100)));
  for (int i = 0; i < 2000 && (m.d().ring.MixStateFlags & vqfm3cv::kMixDmaRunning); ++i) {
    if (kick_at >= 0 && m.d().stream.Current == -1 && m.d().ring.SilentCountdown == uint32_t(kick_at)) {
      ClientRegs in{};
      in.ecx = m.key();
      EXPECT_EQ(m.CallAx(api::kStreamResume, in), 0);  // a resume kicks the ring
      EXPECT_NE(m.d().ring.MixRequestFlags & vqfm3cv::kMixRestartRequest, 0u);
      kick_at = -1;
    }
    m.RunUs(100);
  }
  m.codec().Sync();
  return m.codec().dac_frames();
}

TEST(Interrupts, KickDuringTheCountdownRestartsItAtFour) {
  const size_t plain = FramesUntilStop(-1);
  const size_t kicked = FramesUntilStop(2);
  // Without the kick two more silent interrupts stop the output. The resume also runs the
  // drained input once, so the next render counts as mixed (countdown 4, request kept); the
  // one after only clears the request and sets 4 again; four more follow.
  EXPECT_EQ(kicked - plain, 4u * 112);
}

// A codec interrupt while a DOS program owns wave out goes to that program unacknowledged, and
// does not keep the dispatcher polling: no storm is declared.
TEST(Interrupts, ReflectedCodecInterruptToADosOwner) {
  RingPc m;
  auto& pc = m.pc();
  const uint32_t dos = pc.CreateVm();
  ASSERT_NE(dos, 0u);
  const int line = Val(m.Inst().WssIrq);
  pc.plat().vpicd.SetVirtualMask(dos, line, false);
  machine::Ring3Client dos_client(pc, dos, machine::Ring3Client::Mode::V86);
  ClientRegs in{};
  in.eax = Val(m.Inst().WssBase);
  in.ebx = api::kResWaveOut;
  dos_client.Call(api::kAcquire, in);
  ASSERT_EQ(Val(m.Inst().WaveOutOwner), dos);
  std::vector<int> taken;
  pc.plat().vpicd.SetVmHandler(dos, [&](uint32_t, int irq, uint8_t) { taken.push_back(irq); });
  CodecPorts codec{m};
  const uint16_t ticks = Val(m.Inst().TimerTicks);
  codec.TimerOnce(100);
  EXPECT_EQ(Val(m.d().interrupts.StormStamp), 0u);
  EXPECT_EQ(Val(m.Inst().TimerTicks), uint16_t(ticks + 1)) << "served once";
  EXPECT_TRUE(codec.Status() & 0x01) << "left for the owner to acknowledge";
  pc.ReturnToVms();
  EXPECT_EQ(taken, std::vector<int>{line});
}

// A source that never stops asking: 100 passes, then ten seconds of EOI-only service.
TEST(Interrupts, StormGuardWithAStuckSource) {
  RingPc m;
  ASSERT_EQ(m.Open(), 0);
  auto& cpu = m.pc().plat().cpu;
  // The control-status source raised again at every port access while `stuck`.
  bool stuck = true;
  std::function<void()> raise = [&] {
    if (!stuck) return;
    m.control().RaiseControlStatus();
    cpu.ArmAtPortAccess(1, raise);
  };
  raise();
  CodecPorts codec{m};
  codec.TimerOnce(100);
  stuck = false;
  const uint32_t stamp = m.d().interrupts.StormStamp;
  EXPECT_NE(stamp, 0u);
  EXPECT_NE(Val(m.Inst().EventBits) & 0x80, 0);
  const uint16_t ticks = Val(m.Inst().TimerTicks);
  m.RunMs(1000);
  codec.Ack();
  codec.TimerOnce(100);
  EXPECT_EQ(Val(m.Inst().TimerTicks), ticks) << "inside the ten seconds: EOI only";
  EXPECT_TRUE(codec.Status() & 0x01);
  m.RunMs(9100);
  codec.Ack();
  codec.TimerOnce(100);
  EXPECT_EQ(Val(m.Inst().TimerTicks), uint16_t(ticks + 1)) << "served again";
  EXPECT_EQ(m.d().interrupts.StormStamp, 0u);
  EXPECT_FALSE(codec.Status() & 0x01);
}

// A codec interrupt during the codec line's own refill takes the nested path: the codec is
// acknowledged and the tick counted, nothing else; the outer refill goes on.
TEST(Interrupts, NestedInterruptOnTheCodecLine) {
  RingPc m;
  m.OpenAndStart(22050, 3);
  auto& plat = m.pc().plat();
  CodecPorts codec{m};
  bool fire = false;
  int nested_seen = 0;
  uint32_t chained = 0;
  const uint32_t hook = plat.code.Register("RenderHook", [&](platform::Regs& r) {
    if (fire) {
      fire = false;
      const uint16_t before = Val(m.Inst().TimerTicks);
      codec.Write(kI21, 0);
      codec.Write(kI20, 1);
      codec.Write(kI16, uint8_t(m.codec().reg(kI16) | kTimerEnable));
      // Port accesses let the 10 us pass; the interrupt arrives at one of them.
      for (int i = 0; i < 8 && Val(m.Inst().TimerTicks) == before; ++i) codec.Status();
      codec.Write(kI16, uint8_t(m.codec().reg(kI16) & ~kTimerEnable));
      nested_seen = Val(m.Inst().TimerTicks) - before;
      EXPECT_EQ(Val(m.Inst().PrimaryIrqInService), 1);
    }
    plat.code.Call(chained, r);
  });
  chained = plat.services.Hook(shared::vblend::ServiceNumber(shared::vblend::kRender), hook);
  const Buffer b = m.QueueBytes(Stereo16(Ramp(1000, 100)));
  m.RunMs(10);
  const uint8_t events = Val(m.Inst().EventBits);
  fire = true;
  m.RunMs(100);
  EXPECT_EQ(nested_seen, 1);
  EXPECT_EQ(Val(m.Inst().EventBits) & 0x02, events & 0x02) << "the nested path sets no event";
  EXPECT_FALSE(codec.Status() & 0x01);
  EXPECT_TRUE(m.Done(b));
  EXPECT_EQ(Val(m.Inst().PrimaryIrqInService), 0);
}

// Without a usable ring the output is never started; a halved ring that still holds four of
// the longest blocks plays.
TEST(Interrupts, RingThatCannotBeUsedIsNeverStarted) {
  for (const bool usable : {true, false}) {
    SCOPED_TRACE(usable);
    // The ring's 8 KB fail; halved to 4 KB it is given, or fails too.
    RingPc m("", 3, [usable](const platform::PageRequest& r) {
      return (r.flags & platform::kPageContig) && (r.pages == 2 || (!usable && r.pages == 1));
    });
    EXPECT_EQ(m.d().ring.RingBytes, usable ? 4096u : 0u);
    m.OpenAndStart(22050, 3);
    const Buffer b = m.QueueBytes(Stereo16(Ramp(300, 100)));
    EXPECT_EQ((m.d().ring.MixStateFlags & vqfm3cv::kMixDmaRunning) != 0, usable);
    m.RunMs(100);
    EXPECT_EQ(m.Done(b), usable);
    EXPECT_EQ(m.codec().dac_frames() > 0, usable);
  }
}

}  // namespace
}  // namespace ringtest
