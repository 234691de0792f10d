// The ring-3 API's codec functions as the card's ring-3 driver calls them: the codec timer's
// tick counter, direct use of the codec (idle, and while the wave stream plays through the
// ring), and the microphone boost, observed in the codec's registers and its DAC output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hw/codec.h"
#include "hw/dma8237.h"
#include "machine/ring3_client.h"
#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/service_number.h"
#include "platform/services.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "tests/support/packed.h"
#include "tests/support/ring_rig.h"
#include "vqfm3cv/codec/codec_rates.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"

namespace ringtest {
namespace {

using platform::ClientRegs;
using vqfm3cv::kMixDirectCodec;
using vqfm3cv::kMixWaveRunning;

constexpr uint32_t kNoSuchKey = 0x0BAD0BAD;
constexpr uint8_t kI8 = 8, kI14 = 14, kI15 = 15, kI16 = 16, kI20 = 20, kI21 = 21, kI28 = 28;
constexpr uint8_t kTimerEnable = 0x40;
constexpr uint8_t kStereo16 = 0x50;  // I8 format bits of 16-bit stereo
constexpr uint8_t k44100 = 0x0B;     // its clock select

uint8_t ClockOf(uint32_t rate) {
  for (const auto& r : vqfm3cv::CodecRateTable)
    if (r.rate == rate) return r.clock_select;
  ADD_FAILURE() << rate;
  return 0;
}

// The codec's registers written from outside the driver, as hardware set-up.
struct CodecPorts {
  RingPc& m;
  uint16_t base() { return Val(m.Inst().WssBase); }
  void Write(uint8_t index, uint8_t value) {
    m.pc().plat().bus.Out8(uint16_t(base() + 4), index);
    m.pc().plat().bus.Out8(uint16_t(base() + 5), value);
  }
  // One timer interrupt `ticks` x 10 us from now, then the timer off again.
  void TimerOnce(uint16_t ticks) {
    Write(kI21, uint8_t(ticks >> 8));
    Write(kI20, uint8_t(ticks));
    Write(kI16, uint8_t(m.codec().reg(kI16) | kTimerEnable));
    m.RunUs(uint64_t(ticks) * 10 + 5);
    Write(kI16, uint8_t(m.codec().reg(kI16) & ~kTimerEnable));
  }
};

// Every notification, as a hooking driver sees it.
struct NotifyLog {
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  uint32_t chained = 0;
  explicit NotifyLog(RingPc& m) {
    auto& plat = m.pc().plat();
    const uint32_t hook = plat.code.Register("NotifyHook", [this, &plat](platform::Regs& r) {
      seen.push_back({r.eax, r.ebx});
      plat.code.Call(chained, r);
    });
    chained = plat.services.Hook(platform::ServiceNumber(vqfm3cv::kDeviceId, vqfm3cv::kServiceNotify), hook);
  }
};

TEST(ApiCodec, TicksCountTheCodecTimerAndStopAtZero) {
  RingPc m;
  ASSERT_EQ(m.Open(), 0);
  CodecPorts codec{m};
  const uint16_t before = m.card().GetTicks();
  for (int i = 0; i < 3; ++i) codec.TimerOnce(20);
  EXPECT_EQ(m.card().GetTicks(), uint16_t(before + 3));
  for (int i = 0; i < before + 3; ++i) m.card().DecTicks();
  EXPECT_EQ(m.card().GetTicks(), 0);
  m.card().DecTicks();  // at 0 it stays 0
  EXPECT_FALSE(m.card().carry());
  EXPECT_EQ(m.card().GetTicks(), 0);
  EXPECT_EQ(Val(m.Inst().TimerTicks), 0);
  codec.TimerOnce(20);
  EXPECT_EQ(m.card().GetTicks(), 1);
}

TEST(ApiCodec, DirectCodecBeginSetsAnIdleCodecAndEndGivesTheMixerFormatBack) {
  struct Case {
    uint32_t rate;
    uint16_t capture;
  };
  for (const Case c : {Case{8000, 0}, Case{48000, 1}, Case{11025, 2}, Case{5510, 3}, Case{44100, 1}}) {
    RingPc m("[TAVREN]\nHookService=1\n");
    NotifyLog notes(m);
    ASSERT_TRUE(m.card().DirectCodecBegin(m.key(), c.rate, c.capture)) << c.rate;
    EXPECT_EQ(m.codec().reg(kI8), ClockOf(c.rate) | kStereo16) << c.rate;
    EXPECT_EQ(m.codec().reg(kI28) & 0xF0, vqfm3cv::kFormatBits[c.capture]) << c.rate;
    EXPECT_EQ(m.d().codec.format.CurrentRate, c.rate);
    EXPECT_NE(m.d().ring.MixStateFlags & kMixDirectCodec, 0u);

    ASSERT_TRUE(m.card().DirectCodecEnd(m.key()));
    EXPECT_EQ(m.codec().reg(kI8), k44100 | kStereo16) << c.rate;
    EXPECT_EQ(m.d().ring.MixStateFlags & kMixDirectCodec, 0u);
    EXPECT_EQ(m.d().ring.BlockFrames, 216u) << "the block length of 44100 Hz";
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 1}, {2, 2}};
    EXPECT_EQ(notes.seen, expected);
  }
}

// One channel for both directions on a chip below generation 2: the playback format follows
// the capture format of direct use, and the end gives 16-bit stereo back.
TEST(ApiCodec, DirectCodecOnASingleChannelEarlyChipPlaysInTheCaptureFormat) {
  RingPc m("[QFM3CV.DRV]\nWSSDMAADC=0\n", 1);
  ASSERT_EQ(Val(m.Inst().SingleDmaEarly), 1);
  // A DOS program's call does the same as the system VM's.
  const uint32_t dos_vm = m.pc().CreateVm();
  machine::Ring3Client dos(m.pc(), dos_vm, machine::Ring3Client::Mode::V86);
  dos.Call(api::kDirectCodecBegin, rig::KeyedRegs(m.key(), 11025, 1));
  ASSERT_FALSE(dos.carry());
  EXPECT_EQ(m.d().codec.format.CurrentPlaybackFormat, 1u);
  EXPECT_EQ(m.codec().reg(kI8), ClockOf(11025) | vqfm3cv::kFormatBits[1]);
  ASSERT_TRUE(m.card().DirectCodecEnd(m.key()));
  EXPECT_EQ(m.d().codec.format.CurrentPlaybackFormat, 3u);
  EXPECT_EQ(m.codec().reg(kI8), k44100 | kStereo16);
}

// A rate outside the codec's table has no clock select and no block length, and a capture
// format above 3 no format bits: either is refused before anything changes, so the codec can
// still be given back to the mixer path.
TEST(ApiCodec, DirectCodecBeginRefusesWhatTheCodecCannotPlay) {
  struct Case {
    uint32_t key;
    uint32_t rate;
    uint32_t bx;
  };
  const Case cases[] = {
      {0, 12345, 3}, {0, 0, 3}, {0, 44101, 1}, {0, 8000, 4}, {0, 22050, 0xFF}, {kNoSuchKey, 8000, 1},
  };
  for (const Case& c : cases) {
    RingPc m("[TAVREN]\nHookService=1\n");
    NotifyLog notes(m);
    const uint8_t i8 = m.codec().reg(kI8), i28 = m.codec().reg(kI28);
    const vqfm3cv::CodecStreamFormat format = m.d().codec.format;
    const ClientRegs out = m.Call(api::kDirectCodecBegin, rig::KeyedRegs(c.key ? c.key : m.key(), c.rate, c.bx));
    EXPECT_TRUE(m.card().carry()) << c.rate << "/" << c.bx;
    EXPECT_EQ(out.eax, c.rate);
    EXPECT_EQ(m.codec().reg(kI8), i8) << c.rate << "/" << c.bx;
    EXPECT_EQ(m.codec().reg(kI28), i28) << c.rate << "/" << c.bx;
    EXPECT_EQ(m.d().codec.format.CurrentRate, format.CurrentRate);
    EXPECT_EQ(m.d().codec.format.RequestedRate, format.RequestedRate);
    EXPECT_EQ(m.d().codec.format.CurrentCaptureFormat, format.CurrentCaptureFormat);
    EXPECT_EQ(m.d().codec.format.RequestedCaptureFormat, format.RequestedCaptureFormat);
    EXPECT_EQ(m.d().ring.MixStateFlags & kMixDirectCodec, 0u);
    EXPECT_TRUE(notes.seen.empty());

    ASSERT_TRUE(m.card().DirectCodecEnd(m.key()));
    EXPECT_EQ(m.codec().reg(kI8), k44100 | kStereo16) << c.rate << "/" << c.bx;
  }
}

// API 44 while the wave stream plays restarts the ring at the caller's rate, the mixer
// resampling the stream into it; the mixer path gets 44.1 kHz 16-bit stereo back from API 45
// only once no stream runs, whichever of the stream's stop and API 45 comes first.
TEST(ApiCodec, DirectCodecWhileTheWaveStreamPlays) {
  for (bool end_first : {false, true}) {
    RingPc m;
    m.OpenAndStart(22050, 3);
    const auto ramp = Ramp(10000);  // 0.45 s
    m.QueueBytes(Stereo16(ramp));
    m.RunMs(30);
    ASSERT_EQ(m.codec().dac_rate(), 22050u);
    const size_t before = m.codec().dac_frames();

    ASSERT_TRUE(m.card().DirectCodecBegin(m.key(), 8000, 1));
    EXPECT_NE(m.d().ring.MixStateFlags & kMixDirectCodec, 0u);
    EXPECT_NE(m.d().ring.MixStateFlags & kMixWaveRunning, 0u);
    EXPECT_EQ(m.d().ring.BlockFrames, 48u);
    EXPECT_EQ(m.d().ring.RingDmaCount, 4u * 48 * 4);
    EXPECT_EQ(m.codec().reg(kI8), ClockOf(8000) | kStereo16) << "playback stays 16-bit stereo";
    EXPECT_EQ(m.codec().reg(kI28) & 0xF0, vqfm3cv::kFormatBits[1]);
    EXPECT_EQ(m.codec().reg(kI15) | m.codec().reg(kI14) << 8, 47) << "one interrupt per 48 frames";
    m.RunMs(100);
    m.codec().Sync();
    EXPECT_EQ(m.codec().dac_rate(), 8000u);
    // What played at the new rate is the stream, resampled: not silence.
    const auto& dac = m.codec().dac_samples();
    ASSERT_GT(m.codec().dac_frames(), before + 400);
    const auto loud = std::count_if(dac.end() - 400 * 2, dac.end(), [](int16_t s) { return s != 0; });
    EXPECT_GT(loud, 700) << "end first: " << end_first;

    // The stream's buffers returned first: a stop is refused while one is current.
    auto stop = [&] {
      EXPECT_EQ(m.CallAx(api::kStreamReset, rig::KeyedRegs(m.key())), 0);
      return m.card().StreamStop(m.key());
    };
    if (end_first) {
      ASSERT_TRUE(m.card().DirectCodecEnd(m.key()));
      EXPECT_EQ(m.codec().reg(kI8), ClockOf(8000) | kStereo16) << "the stream keeps the output";
      EXPECT_EQ(m.d().ring.BlockFrames, 48u);
      ASSERT_EQ(stop(), 0);
    } else {
      ASSERT_EQ(stop(), 0);
      EXPECT_EQ(m.codec().reg(kI8), ClockOf(8000) | kStereo16) << "direct use keeps its rate";
      EXPECT_EQ(m.d().codec.format.CurrentRate, 8000u);
      ASSERT_TRUE(m.card().DirectCodecEnd(m.key()));
    }
    EXPECT_EQ(m.codec().reg(kI8), k44100 | kStereo16) << "end first: " << end_first;
    EXPECT_EQ(m.d().codec.format.CurrentRate, 44100u);
    EXPECT_EQ(m.d().ring.BlockFrames, 216u);
    EXPECT_EQ(m.d().ring.MixStateFlags & kMixDirectCodec, 0u);
  }
}

// Without a codec (its base refused) the codec functions are refused: the codec's offsets
// from base 0 are the DMA controller's channel registers.
TEST(ApiCodec, CodecFunctionsRefuseAnInstanceWithoutCodec) {
  rig::MachineOptions options;
  options.system_ini = machine::DefaultSystemIni() + "[QFM3CV.DRV]\nWSSAddress=0\n";
  rig::MachineRig m(std::move(options));
  ASSERT_EQ(Val(m.instance().WssBase), 0);
  const uint16_t address = m.dma().current_address(2);
  const uint64_t accesses = m.plat().bus.accesses();
  EXPECT_FALSE(m.card().DirectCodecBegin(m.key(), 8000, 1));
  EXPECT_FALSE(m.card().DirectCodecEnd(m.key()));
  EXPECT_FALSE(m.card().MicBoost(m.key(), true));
  EXPECT_EQ(m.plat().bus.accesses(), accesses) << "no port touched";
  EXPECT_EQ(m.dma().current_address(2), address);
}

TEST(ApiCodec, MicBoostSetsOrClearsBit5OfBothInputControls) {
  struct Case {
    uint8_t al;
    uint8_t before;
    uint8_t after;
  };
  RingPc m;
  CodecPorts codec{m};
  for (const Case c : {Case{1, 0x00, 0x20}, Case{1, 0x9F, 0xBF}, Case{0, 0xBF, 0x9F}, Case{2, 0x2A, 0x0A},
                       Case{0xFF, 0x20, 0x00}, Case{1, 0x20, 0x20}}) {
    codec.Write(0, c.before);
    codec.Write(1, uint8_t(c.before ^ 0x0F));
    m.Call(api::kMicBoost, rig::KeyedRegs(m.key(), 0xABCD0000u | uint32_t(0x1200 | c.al)));
    EXPECT_FALSE(m.card().carry());
    EXPECT_EQ(m.codec().reg(0), c.after) << int(c.al) << "/" << int(c.before);
    EXPECT_EQ(m.codec().reg(1), uint8_t(c.after ^ 0x0F)) << int(c.al) << "/" << int(c.before);
  }
  // A codec that never leaves its initialization: the function ends with the carry.
  m.codec().faults().init_stuck = true;
  m.codec().PowerOnReset();
  EXPECT_FALSE(m.card().MicBoost(m.key(), true));
  m.codec().faults().init_stuck = false;
  EXPECT_FALSE(m.card().MicBoost(kNoSuchKey, true));
}

}  // namespace
}  // namespace ringtest
