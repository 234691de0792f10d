// The codec register layers, the rates and formats with each generation's mode-change
// sequence, and the register save and restore, against the codec model.
#include <gtest/gtest.h>

#include "hw/codec.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "tests/support/codec_rig.h"
#include "tests/support/packed.h"
#include "vqfm3cv/codec/codec_rates.h"
#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/codec/codec_save.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/core/instance.h"

namespace codectest {
namespace {

using namespace vqfm3cv;

// These tests drive the register routines directly on a codec that Boot has already brought up,
// and compare three views: the port writes seen by a tap, the registers of the model, and the
// driver's own shadow and flags. TapCodec is called after the preparation, so that only the
// traffic under test is recorded. Accesses counts reads as well, which is how the poll limits are
// measured.
class Layers : public CodecRig {
 protected:
  void SetUp() override { Boot(); }
};

TEST_F(Layers, InitStuckFailsEveryAccessAtItsPollCountWithoutTouchingData) {
  codec().faults().init_stuck = true;
  TapCodec();
  // Wrapping each routine as a bool lets reads, writes and flag changes share one table. The count
  // is the full cost of a failure: the Wss layer gives up after 545 polls, the Codec layer after
  // 65,537.
  struct Case {
    const char* name;
    std::function<bool()> access;
    uint64_t reads;
  } cases[] = {
      {"WssReadReg", [&] { return WssReadReg(*d, base(), 9).has_value(); }, 545},
      {"WssWriteReg", [&] { return WssWriteReg(*d, base(), 9, 0); }, 545},
      {"WssMceOn", [&] { return WssMceOn(*d, base()); }, 545},
      {"WssTrdOn", [&] { return WssTrdOn(*d, base()); }, 545},
      {"CodecReadReg", [&] { return CodecReadReg(*d, base(), 9).has_value(); }, 65537},
      {"CodecWriteReg", [&] { return CodecWriteReg(*d, base(), 9, 0); }, 65537},
  };
  for (const Case& c : cases) {
    const uint64_t before = Accesses();
    EXPECT_FALSE(c.access()) << c.name;
    EXPECT_EQ(Accesses() - before, c.reads) << c.name;
  }
  EXPECT_TRUE(codec_tap->writes.empty());
  EXPECT_EQ(d->codec.WssIndexFlags, 0) << "a failed ready wait sets no flag";
}

TEST_F(Layers, EachLayerWritesItsOwnFlagsWithEveryIndex) {
  TapCodec();
  ASSERT_TRUE(WssTrdOn(*d, base()));
  WssWriteReg(*d, base(), 9, 0);
  CodecWriteReg(*d, base(), 9, 0);
  WssWriteReg(*d, base(), 10, 2);
  // The Wss layer adds its 0x20 flag to the index, so 9 goes out as 0x29, while the Codec layer
  // sends a bare 0x09. The last write, 0x2A, shows that the flag outlives a write by the other
  // layer.
  EXPECT_EQ(RegWrites(), (std::vector<RegWrite>{{0x29, 0}, {0x09, 0}, {0x2A, 2}}));
  EXPECT_EQ(IndexWrites(0x20), 1u) << "TRD took one try";
}

TEST_F(Layers, ModeChangeFlagReadsBackAtTheFirstTry) {
  TapCodec();
  // Even with the flag already clear the routine writes the index port once, which is the first
  // 0x00 in the list below.
  EXPECT_TRUE(WssMceOff(*d, base()));  // already clear
  EXPECT_TRUE(WssMceOn(*d, base()));
  EXPECT_TRUE(WssMceOff(*d, base()));
  EXPECT_EQ(codec_tap->writes, (std::vector<std::pair<uint16_t, uint8_t>>{
                                   {base() + 4, 0x00}, {base() + 4, 0x40}, {base() + 4, 0x00}}));
}

TEST_F(Layers, CalibrationWaitGivesUpAtItsPollCounts) {
  // No calibration starts: 182 reads of I11, each a ready poll, an index write and a data read.
  uint64_t before = Accesses();
  EXPECT_FALSE(WssWaitCalibration(*d, base()));
  EXPECT_EQ(Accesses() - before, 182u * 3);

  // One that never ends: seen at once, then 3,872 more reads.
  codec().faults().calibration_never_ends = true;
  ASSERT_TRUE(WssMceOn(*d, base()));
  const auto i9 = WssReadReg(*d, base(), 9);
  ASSERT_TRUE(i9);
  // Bit 0x08 of I9 is ACAL. It can be changed only inside a mode-change window, and it makes the
  // codec calibrate when that window closes, so the order on, write, off matters.
  WssWriteReg(*d, base(), 9, uint8_t(*i9 | 0x08));
  WssMceOff(*d, base());
  // The clock is run past the start delay so that the first read already sees the calibration.
  // Otherwise reads spent waiting for it to begin would add to the count.
  pc->RunFor(hw::codec::kCalibrationDelayUs);
  before = Accesses();
  EXPECT_FALSE(WssWaitCalibration(*d, base()));
  EXPECT_EQ(Accesses() - before, (1u + 3872u) * 3);

  codec().faults().calibration_never_ends = false;
  ASSERT_TRUE(WssMceOn(*d, base()));
  WssMceOff(*d, base());  // ACAL still set: a fresh calibration
  EXPECT_TRUE(WssWaitCalibration(*d, base()));
}

TEST_F(Layers, StatusAckClearsThePendingInterrupt) {
  WssWriteReg(*d, base(), 24, 0);
  // The test does not force an interrupt, so bit 0 of the status is compared with whatever the
  // model reports.
  EXPECT_EQ(WssReadStatus(*d, base()) & 0x01, codec().irq_status() ? 1 : 0);
  // Any value written to the status port acknowledges the interrupt, so 0x5A has no meaning of its
  // own.
  WssAckStatus(*d, base(), 0x5A);
  EXPECT_EQ(codec().irq_status(), 0);
  EXPECT_EQ(WssReadStatus(*d, base()) & 0x01, 0);
}

// --- Rates and formats ---

TEST(CodecRates, TableMatchesTheCodecClockAndAnchors) {
  for (const CodecRate& r : CodecRateTable) {
    const double actual = hw::codec::RateOf(r.clock_select);
    // The table holds nominal rates, so 0.2 percent is allowed: 5510 stands for a true 5512.5 Hz,
    // which is off by about 0.05 percent.
    EXPECT_NEAR(actual / r.rate, 1.0, 0.002) << r.rate;
    // The limits are 3.9 and 6.1 ms, which at 44100 Hz allows blocks of 172 to 269 frames.
    EXPECT_NEAR(r.block_frames * 1000.0 / r.rate, 5.0, 1.1) << r.rate;  // about 5 ms a block
  }
  EXPECT_EQ(WssRateIndex(44100), 13);
  EXPECT_EQ(WssRateIndex(5510), 6);
  // The lookup wants the exact table value: 5512 is closer to the true rate than 5510 and still
  // finds nothing.
  EXPECT_EQ(WssRateIndex(5512), std::nullopt);
  EXPECT_EQ(WssRateIndex(22000), std::nullopt);
}

class Formats : public CodecRig, public testing::WithParamInterface<uint8_t> {
 protected:
  void SetUp() override {
    Boot("", GetParam());
    ASSERT_EQ(Inst().ChipGeneration, GetParam());
  }
  // This only stores the request; WssSetFormat reads these fields and does the programming.
  void Ask(uint32_t rate, uint32_t playback, uint32_t capture) {
    d->codec.format.CurrentRate = rate;
    d->codec.format.CurrentPlaybackFormat = playback;
    d->codec.format.CurrentCaptureFormat = capture;
  }
};

TEST_P(Formats, EveryRateAndFormatReachesI8AndI28ThroughTheGenerationsSequence) {
  const bool early = GetParam() < 3;
  for (const CodecRate& r : CodecRateTable) {
    for (uint32_t playback = 0; playback < 4; ++playback) {
      // Capture always gets a different format from playback (0 with 1, 3 with 0), so swapping the
      // two would show up in I8 or I28.
      const uint32_t capture = (playback + 1) % 4;
      const uint8_t i8 = uint8_t(r.clock_select | kFormatBits[playback]);
      const uint8_t i28 = kFormatBits[capture];
      // Read before the change, because the early sequence must put these exact levels back and
      // must keep the other bits of I9.
      const uint8_t i6 = codec().reg(6), i7 = codec().reg(7), i9 = codec().reg(9);
      Ask(r.rate, playback, capture);
      TapCodec();
      ASSERT_TRUE(WssSetFormat(*d, instance()));
      EXPECT_EQ(codec().reg(8), i8) << r.rate << " format " << playback;
      EXPECT_EQ(codec().reg(28) & 0xF0, i28) << r.rate;
      std::vector<RegWrite> want;
      if (early) {
        // Generation 2 mutes both outputs, writes I8, I28 and ACAL with the mode-change flag 0x40
        // in the index, then restores the levels without it. 0x48 is I8 and 0x5C is I28 under that
        // flag.
        want = {{0x06, 0xFF}, {0x07, 0xFF}, {0x48, i8}, {0x5C, i28}, {0x49, uint8_t(i9 | 0x08)},
                {0x06, i6},   {0x07, i7}};
      } else {
        want = {{0x48, i8}, {0x5C, i28}};
      }
      EXPECT_EQ(RegWrites(), want) << r.rate << " format " << playback;
      EXPECT_EQ(codec().reg(6), i6);
      EXPECT_EQ(d->codec.WssMuteCount, 0);
      EXPECT_EQ(d->codec.WssIndexFlags & 0x40, 0);
      pc->plat().bus.Detach(codec_tap.get());
      codec_tap.reset();
    }
  }
}

TEST_P(Formats, UnchangedFormatOnlyReadsAndUnknownRateWritesNothing) {
  Ask(22050, 3, 3);
  ASSERT_TRUE(WssSetFormat(*d, instance()));
  EXPECT_EQ(codec().reg(8), 0x57);
  EXPECT_EQ(codec().reg(28), 0x50);
  TapCodec();
  EXPECT_TRUE(WssSetFormat(*d, instance()));
  EXPECT_TRUE(RegWrites().empty());
  EXPECT_EQ(codec_tap->writes.size(), 2u) << "the indexes of I8 and I28";
  Ask(22000, 3, 3);
  EXPECT_FALSE(WssSetFormat(*d, instance()));
  Ask(44100, 4, 3);
  EXPECT_FALSE(WssSetFormat(*d, instance()));
  // The count has not moved, so a bad rate or format is refused before even an index is written.
  EXPECT_EQ(codec_tap->writes.size(), 2u);
  EXPECT_EQ(codec().reg(8), 0x57);
}

// Generation 2 takes the early sequence, 3 is the first past the limit, and 5 is a later one.
INSTANTIATE_TEST_SUITE_P(Generations, Formats, testing::Values(2, 3, 5));

TEST_F(Layers, MuteNestsAndRestoresWhatTheOutermostFound) {
  WssWriteReg(*d, base(), 6, 0x12);
  WssWriteReg(*d, base(), 7, 0x34);
  WssMuteNested(*d, base());
  // The inner mute finds 0xFF in both registers. If it saved that, the real levels 0x12 and 0x34
  // would be lost.
  WssMuteNested(*d, base());
  EXPECT_EQ(codec().reg(6), 0xFF);
  WssUnmuteNested(*d, base());
  EXPECT_EQ(codec().reg(6), 0xFF) << "still inside the outer mute";
  WssUnmuteNested(*d, base());
  EXPECT_EQ(codec().reg(6), 0x12);
  EXPECT_EQ(codec().reg(7), 0x34);
}

TEST_F(Layers, PlaybackCountAndEnableFollowTheirOrder) {
  TapCodec();
  WssSetPlaybackCount(*d, base(), 0x1234);
  WssPlaybackOn(*d, base());
  EXPECT_EQ(codec_tap->writes.front(), (std::pair<uint16_t, uint8_t>{uint16_t(base() + 6), 0}));
  const auto w = RegWrites();
  ASSERT_EQ(w.size(), 3u);
  // The low byte has to go first, because writing the upper count register I14 is what loads the
  // pair into the codec's counter.
  EXPECT_EQ(w[0], (RegWrite{15, 0x34}));
  EXPECT_EQ(w[1], (RegWrite{14, 0x12}));
  EXPECT_EQ(w[2].index, 9);
  EXPECT_EQ(w[2].value & 1, 1);
  EXPECT_EQ(d->codec.CodecShadow[9], w[2].value);
  WssStopPlayback(*d, base());
  EXPECT_EQ(codec().reg(9) & 1, 0);
  EXPECT_EQ(d->codec.CodecShadow[9] & 1, 0);
}

// --- Save and restore ---

TEST_F(Layers, RestoreWithoutSaveWritesTheInitialShadowInOrder) {
  d->codec.format = {44100, 44100, 3, 3, 2, 2, 0, 0};
  TapCodec();
  ASSERT_TRUE(WssRestoreRegs(*d, base()));
  std::vector<RegWrite> want;
  for (uint8_t reg : WssRestoreOrder) {
    uint8_t value = kCodecShadowInitial[reg];
    // I8 and I28 do not come from the shadow but are worked out from the format state: 44100 Hz
    // with playback format 3 gives 0x5B.
    if (reg == 8) value = 0x5B;
    if (reg == 28) value = 0x00;
    want.push_back({uint8_t(0x40 | reg), value});
  }
  EXPECT_EQ(RegWrites(), want);
  // Closing a window writes 0x00 to the index port, so a single such write means that the whole
  // restore ran inside one.
  EXPECT_EQ(IndexWrites(0x00), 1u) << "one mode-change window";
  EXPECT_EQ(codec().reg(26), 0x00);
  EXPECT_EQ(codec().reg(8), 0x5B);
}

TEST_F(Layers, SaveKeepsI0ToI21AndRestoreBringsThemBack) {
  // Each register gets its own value, from 0x40 for I0 to 0x53 for I19, so a mixed-up pair would
  // be noticed.
  for (uint8_t i : {0, 1, 2, 3, 4, 5, 18, 19}) WssWriteReg(*d, base(), i, uint8_t(0x40 + i));
  WssSaveRegs(*d, base());
  for (uint8_t i : {0, 1, 2, 3, 4, 5, 18, 19}) EXPECT_EQ(d->codec.CodecShadow[i], 0x40 + i) << int(i);
  EXPECT_EQ(d->codec.CodecShadow[25], kCodecShadowInitial[25]) << "nothing saves I22-I31";
  for (uint8_t i : {0, 1, 2, 3, 4, 5, 18, 19}) WssWriteReg(*d, base(), i, 0);
  ASSERT_TRUE(WssRestoreRegs(*d, base()));
  for (uint8_t i : {0, 1, 2, 3, 4, 5, 18, 19}) EXPECT_EQ(codec().reg(i), 0x40 + i) << int(i);
}

TEST_F(Layers, RestoreWithARateOutsideTheTableWritesNothing) {
  d->codec.format.CurrentRate = 22000;
  TapCodec();
  EXPECT_FALSE(WssRestoreRegs(*d, base()));
  // The tap would also have recorded index writes, so the rate is checked before the mode-change
  // window opens.
  EXPECT_TRUE(codec_tap->writes.empty());
}

}  // namespace
}  // namespace codectest
