// End-to-end playback through the mixer ring: what the ring-3 driver queues comes out of the
// codec's DAC after the ring's silence lead-in, in the rate and format the stream was snapped
// to, and the output stops after the silent countdown.
#include <gtest/gtest.h>

#include "hw/codec.h"
#include "hw/control_block.h"
#include "hw/fm_chip.h"
#include "hw/mpu401.h"
#include "hw/sb_dsp.h"
#include "hw/sb_mixer.h"
#include "machine/dos_program.h"
#include "machine/standard_pc.h"
#include "tests/support/packed.h"
#include "tests/support/ring_rig.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/stream_state.h"
#include "vqfm3cv/core/instance.h"

namespace ringtest {
namespace {

using vqfm3cv::kMixDmaRunning;

// Gain 0xFFFF is 65535/65536: each sample is scaled and rounded down.
int Scaled(int sample) { return int((int64_t(sample) * 65535) >> 16); }

int MaxError(const std::vector<int16_t>& got, const std::vector<int>& want) {
  int max_error = 0;
  for (size_t i = 0; i < want.size(); ++i) max_error = std::max(max_error, std::abs(got[i] - want[i]));
  return max_error;
}

TEST(Playback, OneBufferSampleForSampleThenSilentStop) {
  RingPc m;
  m.OpenAndStart(44100, 3);
  const uint32_t block = m.d().ring.BlockFrames;
  ASSERT_EQ(block, 216u);  // 44100 Hz: 216 frames a block
  const std::vector<int16_t> ramp = Ramp(2000);
  const Buffer b = m.QueueBytes(Stereo16(ramp));
  // 2000 frames are 45.4 ms; the four-block ring adds 19.6 ms of lead-in, the drain and the
  // countdown about 40 ms more: 200 ms is ample.
  m.RunMs(200);
  EXPECT_TRUE(m.Done(b));
  EXPECT_EQ(m.Flags(b) & 0x10, 0u) << "in-queue cleared";
  size_t lead = 0;
  const std::vector<int16_t> out = AfterSilence(m.codec().dac_samples(), &lead);
  EXPECT_EQ(lead, 4 * block) << "the ring starts as four blocks of silence";
  ASSERT_GE(out.size(), ramp.size());
  std::vector<int> want;
  for (int16_t s : ramp) want.push_back(Scaled(s));
  EXPECT_EQ(MaxError(out, want), 0);
  EXPECT_EQ(m.codec().dac_rate(), 44100u);
  // Stopped: the flag, the codec's playback enable and the DAC all stand still.
  EXPECT_EQ(m.d().ring.MixStateFlags & kMixDmaRunning, 0u);
  EXPECT_EQ(m.codec().reg(9) & 0x01, 0);
  EXPECT_EQ(m.codec().dac_frames() % block, 0u);
  const size_t frames = m.codec().dac_frames();
  m.RunMs(100);
  EXPECT_EQ(m.codec().dac_frames(), frames);
  // Everything after the buffer is silence, at least the four blocks of the countdown.
  const size_t tail = frames - lead - ramp.size() / 2;
  EXPECT_GE(tail, 4 * block);
  for (size_t i = ramp.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(m.callbacks.size(), 1u);
}

// The player's machine keeps no record of its models' traffic, which would grow with every
// interrupt of a long song; without it the machine plays exactly the same.
TEST(Playback, AMachineThatRecordsNothingPlaysTheSame) {
  RingPc recorded, unrecorded;
  const machine::ConfigModeChip& chip = unrecorded.chip();
  machine::StopRecording(chip);
  auto records = [](const machine::ConfigModeChip& c) {
    return std::vector<size_t>{c.control->traffic().size(), c.fm->writes().size(), c.mpu->sent().size(),
                               c.mpu->commands().size(), c.dsp->commands().size(), c.mixer->traffic().size()};
  };
  const std::vector<size_t> before = records(chip);
  const size_t recorded_before = recorded.control().traffic().size();
  const std::vector<int16_t> ramp = Ramp(4000);
  for (RingPc* m : {&recorded, &unrecorded}) {
    m->OpenAndStart(44100, 3);
    m->QueueBytes(Stereo16(ramp));
    m->RunMs(300);
  }
  EXPECT_GT(recorded.control().traffic().size(), recorded_before);
  EXPECT_EQ(records(chip), before);
  EXPECT_GT(unrecorded.codec().dac_frames(), ramp.size() / 2);
  EXPECT_EQ(unrecorded.codec().dac_samples(), recorded.codec().dac_samples());
}

// A DOS program that owns neither wave out nor wave in programs the ring's channel through
// its virtual 8237: the ring plays on from its own buffer, sample for sample.
TEST(Playback, ANonOwnersDmaProgrammingNeverReachesTheRingsChannel) {
  RingPc m;
  m.OpenAndStart(44100, 3);
  const std::vector<int16_t> ramp = Ramp(2000);
  const Buffer b = m.QueueBytes(Stereo16(ramp));
  m.RunMs(30);
  const uint32_t dos = m.pc().CreateVm();
  const int channel = int(m.Inst().PlaybackDma);
  const auto program = machine::DmaProgramSteps(channel, 0x20000, 0x800, 0x58);  // single, auto-init, read
  machine::RunDosProgram(m.pc(), dos, program);
  m.RunMs(170);
  EXPECT_TRUE(m.Done(b));
  const std::vector<int16_t> out = AfterSilence(m.codec().dac_samples());
  ASSERT_GE(out.size(), ramp.size());
  std::vector<int> want;
  for (int16_t s : ramp) want.push_back(Scaled(s));
  EXPECT_EQ(MaxError(out, want), 0);
  m.pc().EndVm(dos);
}

TEST(Playback, NextBufferRestartsAStoppedOutput) {
  RingPc m;
  m.OpenAndStart(22050, 3);
  m.QueueBytes(Stereo16(Ramp(300)));
  m.RunMs(200);
  ASSERT_EQ(m.d().ring.MixStateFlags & kMixDmaRunning, 0u);
  m.codec().Sync();
  m.codec().ClearDac();
  const Buffer b = m.QueueBytes(Stereo16(Ramp(300, 100)));
  EXPECT_NE(m.d().ring.MixStateFlags & kMixDmaRunning, 0u);
  m.RunMs(200);
  EXPECT_TRUE(m.Done(b));
  size_t lead = 0;
  const std::vector<int16_t> out = AfterSilence(m.codec().dac_samples(), &lead);
  // The mixer's input resumes interpolating from the two silent frames it carried.
  EXPECT_EQ(lead, 4 * m.d().ring.BlockFrames + 2);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], Scaled(100));
}

struct SnapCase {
  uint32_t rate;
  uint8_t format;
  uint8_t expand;
  uint32_t want_rate;
  uint32_t want_format;
};

TEST(Playback, RateAndFormatSnapping) {
  const SnapCase cases[] = {
      {44000, 3, 0, 22050, 3}, {11025, 3, 0, 11025, 3}, {8000, 7, 0, 8000, 3},
      {5510, 0, 0, 5510, 0},   {11025, 1, 1, 48000, 1}, {33075, 2, 0, 33075, 2},
  };
  for (const SnapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz format " << int(c.format));
    RingPc m;
    m.OpenAndStart(c.rate, c.format, c.expand);
    EXPECT_EQ(m.d().codec.format.CurrentRate, c.want_rate);
    EXPECT_EQ(m.d().stream.StreamRate, c.want_rate);
    EXPECT_EQ(m.d().stream.SampleFormat, c.want_format);
    EXPECT_EQ(m.d().stream.ExpandFlag, c.expand);
    m.QueueBytes(std::vector<uint8_t>(256, 0x90));
    m.RunMs(30);
    EXPECT_NEAR(m.codec().dac_rate(), c.want_rate, 5) << "the crystal's rate";
  }
}

// Every format reaches the DAC as 16-bit stereo: 8-bit data is offset binary shifted up, mono
// is copied to both sides.
TEST(Playback, EachFormatReachesTheDac) {
  struct FormatCase {
    uint8_t format;
    std::vector<uint8_t> data;  // one frame
    int left, right;
  };
  const FormatCase cases[] = {
      {0, {0xC0}, 0x40 << 8, 0x40 << 8},
      {1, {0xA0, 0x60}, 0x20 << 8, -(0x20 << 8)},
      {2, {0x34, 0x12}, 0x1234, 0x1234},
      {3, {0x00, 0x10, 0x00, 0xF0}, 0x1000, -0x1000},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(int(c.format));
    RingPc m;
    m.OpenAndStart(22050, c.format);
    std::vector<uint8_t> data;
    for (int i = 0; i < 100; ++i) data.insert(data.end(), c.data.begin(), c.data.end());
    m.QueueBytes(data);
    m.RunMs(100);
    const std::vector<int16_t> out = AfterSilence(m.codec().dac_samples());
    ASSERT_GE(out.size(), 200u);
    EXPECT_EQ(out[0], Scaled(c.left));
    EXPECT_EQ(out[1], Scaled(c.right));
    EXPECT_EQ(out[198], Scaled(c.left));
    EXPECT_EQ(out[200], 0) << "silence after the buffer";
  }
}

// Expand mode plays every frame followed by a silent one, at 48000 Hz.
TEST(Playback, ExpandModeInsertsSilentFrames) {
  RingPc m;
  m.OpenAndStart(22050, 3, 1);
  const std::vector<int16_t> ramp = Ramp(250);  // 1000 bytes
  const Buffer b = m.QueueBytes(Stereo16(ramp));
  m.RunMs(100);
  EXPECT_TRUE(m.Done(b));
  EXPECT_EQ(m.codec().dac_rate(), 48000u);
  const std::vector<int16_t> out = AfterSilence(m.codec().dac_samples());
  ASSERT_GE(out.size(), 1000u);
  for (size_t f = 0; f < 250; ++f) {
    ASSERT_EQ(out[4 * f], Scaled(ramp[2 * f])) << f;
    ASSERT_EQ(out[4 * f + 1], Scaled(ramp[2 * f + 1])) << f;
    ASSERT_EQ(out[4 * f + 2], 0) << f;
    ASSERT_EQ(out[4 * f + 3], 0) << f;
  }
}

// The ring-3 driver acquired wave out while its codec line was still masked: the line stays
// physically masked, no refill runs and the ring plays its silence; the unmask brings playback.
TEST(Playback, MaskedLineGetsNoRefillsUntilUnmasked) {
  RingPc m;
  ASSERT_EQ(m.Open(true, false), 0);
  m.SetVolume(kFullVolume);
  ASSERT_EQ(m.Start(22050, 3), 0);
  const Buffer b = m.QueueBytes(Stereo16(Ramp(200, 300)));
  m.RunMs(50);
  EXPECT_FALSE(m.Done(b));
  EXPECT_GT(m.codec().dac_frames(), 1000u) << "the ring keeps playing";
  for (int16_t s : m.codec().dac_samples()) ASSERT_EQ(s, 0);
  EXPECT_EQ(Val(m.Inst().EventBits) & 0x01, 0);
  m.SetLineMasked(false);
  m.RunMs(100);
  EXPECT_TRUE(m.Done(b));
  const std::vector<int16_t> out = AfterSilence(m.codec().dac_samples());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], Scaled(300));
}

}  // namespace
}  // namespace ringtest
