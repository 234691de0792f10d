// The Sound Blaster function on a whole machine, driven as its callers drive it: DOS programs
// as port steps through the traps (their 8237 programming through the virtualized channel,
// their interrupt handlers), the system VM's API and power events; observed at the DSP and
// mixer models, the DAC output and the DSP shadow that API 1 copies out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/sb_dsp.h"
#include "hw/sb_mixer.h"
#include "machine/dos_program.h"
#include "machine/standard_pc.h"
#include "platform/clock.h"
#include "platform/control_messages.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "tests/support/packed.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/legacy/dsp_commands.h"

namespace {

namespace api = shared::qfm3cv;
using machine::PortStep;
using platform::Regs;

constexpr uint8_t kTimeConstant = 0x9C;  // 100 us a byte: 10000 bytes a second

// Writes into the ports 0x00-0x0F (the first DMA controller's registers).
struct LowPortWrites : platform::PortDevice {
  std::vector<uint16_t> ports;
  uint8_t Read(uint16_t) override { return 0xFF; }
  void Write(uint16_t offset, uint8_t) override { ports.push_back(offset); }
  bool ClaimsRead(uint16_t) override { return false; }
};

// The times of the writes that reach the DSP's reset port, beside the DSP itself.
struct ResetPortWrites : platform::PortDevice {
  explicit ResetPortWrites(platform::Clock& c) : clock(c) {}
  platform::Clock& clock;
  std::vector<std::pair<uint8_t, uint64_t>> writes;  // value, time in us
  uint8_t Read(uint16_t) override { return 0xFF; }
  void Write(uint16_t, uint8_t value) override { writes.emplace_back(value, clock.now_us()); }
  bool ClaimsRead(uint16_t) override { return false; }
};

class SbTest : public testing::Test {
 protected:
  void SetUp() override { Boot(); }

  void Boot(const std::string& driver_keys = "") {
    rig::MachineOptions options;
    options.system_ini = "[QFM3CV.DRV]\n" + driver_keys + "[TAVREN]\n";
    machine_ = std::make_unique<rig::MachineRig>(options);
  }

  hw::SbDsp& Dsp() { return *machine_->chip().dsp; }
  hw::SbMixer& Mixer() { return *machine_->chip().mixer; }
  vqfm3cv::DeviceInstance& Inst() { return machine_->instance(); }
  uint16_t Base() { return Val(Inst().SbBase); }
  uint16_t Port(uint16_t offset) { return uint16_t(Base() + offset); }
  machine::CardDriver& Card() { return machine_->card(); }
  platform::Vmm& Vmm() { return machine_->plat().vmm; }

  // The instance as API 1 copies it to ring 3.
  vqfm3cv::DeviceInstance Shadow() {
    vqfm3cv::DeviceInstance copy;
    std::memset(&copy, 0, sizeof copy);
    const auto got = Card().CopyInstance();
    EXPECT_TRUE(got.has_value());
    if (got) std::memcpy(&copy, got->bytes.data(), std::min(sizeof copy, got->bytes.size()));
    return copy;
  }

  std::vector<uint8_t> Run(uint32_t vm, const std::vector<PortStep>& steps) {
    return machine::RunDosProgram(machine_->pc(), vm, steps);
  }
  uint8_t In(uint32_t vm, uint16_t offset) { return machine_->pc().DosIn(vm, Port(offset)); }
  void Out(uint32_t vm, uint16_t offset, uint8_t v) { machine_->pc().DosOut(vm, Port(offset), v); }

  // The program's reset handshake: assert, release, poll +0xE until data, read +0xA.
  uint8_t ResetDsp(uint32_t vm) {
    Out(vm, 0x6, 1);
    Out(vm, 0x6, 0);
    for (int i = 0; i < 1000 && !(In(vm, 0xE) & 0x80); ++i) machine_->RunUs(10);
    return In(vm, 0xA);
  }
  // A DSP write as a program makes it: poll +0xC until not busy.
  void Write(uint32_t vm, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      for (int i = 0; i < 1000 && (In(vm, 0xC) & 0x80); ++i) machine_->RunUs(1);
      Out(vm, 0xC, b);
    }
  }
  uint8_t ReadDsp(uint32_t vm) {
    for (int i = 0; i < 1000 && !(In(vm, 0xE) & 0x80); ++i) machine_->RunUs(1);
    return In(vm, 0xA);
  }
  void PowerEvent(uint32_t event) {
    Regs in;
    in.esi = event;
    machine_->pc().SendMessageTo(vqfm3cv::kDeviceId, platform::msg::kPowerEvent, in);
  }
  void MixerWrite(uint32_t vm, uint8_t index, uint8_t value) {
    Out(vm, 0x4, index);
    Out(vm, 0x5, value);
  }
  uint8_t MixerRead(uint32_t vm, uint8_t index) {
    Out(vm, 0x4, index);
    return In(vm, 0x5);
  }

  // A program that plays `bytes` bytes from its buffer at 0x20000 by DMA: the buffer filled with
  // a ramp, the channel programmed (single-cycle or auto-init read), and its handler acknowledging
  // the DSP at +0xE and counting interrupts.
  struct Player {
    uint32_t vm;
    int interrupts = 0;
  };
  static constexpr uint32_t kBuffer = 0x20000;
  std::vector<uint8_t> Ramp(uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(0x10 + i * 7);
    return v;
  }
  std::unique_ptr<Player> StartPlayer(const std::vector<uint8_t>& data, bool auto_init,
                                      uint8_t time_constant = kTimeConstant) {
    auto p = std::make_unique<Player>();
    p->vm = machine_->pc().CreateVm();
    machine_->plat().memory.WriteBytes(Vmm().V86Base(p->vm) + kBuffer, data.data(), uint32_t(data.size()));
    Player* raw = p.get();
    machine::InstallDosIrqHandler(machine_->pc(), p->vm, Val(Inst().SbIrq), [this, raw] {
      In(raw->vm, 0xE);
      ++raw->interrupts;
    });
    EXPECT_EQ(ResetDsp(p->vm), 0xAA);
    Run(p->vm, machine::DmaProgramSteps(Val(Inst().SbDma), kBuffer, uint32_t(data.size()), auto_init ? 0x58 : 0x48));
    Write(p->vm, {0xD1, 0x40, time_constant});
    return p;
  }

  std::unique_ptr<rig::MachineRig> machine_;
};

// The owner's handshake reaches the chip with the release at least 2 ms after the assertion
// and gets the chip's 0xAA; the shadow is idle with no reset outstanding.
TEST_F(SbTest, OwnersResetHandshakeHoldsTheResetTwoMilliseconds) {
  ResetPortWrites spy(machine_->plat().clock);
  machine_->plat().bus.Attach(Port(0x6), 1, &spy);
  const uint32_t dos = machine_->pc().CreateVm();
  EXPECT_EQ(ResetDsp(dos), 0xAA);
  machine_->plat().bus.Detach(&spy);
  ASSERT_EQ(spy.writes.size(), 2u);
  EXPECT_EQ(spy.writes[0].first, 1);
  EXPECT_EQ(spy.writes[1].first, 0);
  EXPECT_GE(spy.writes[1].second - spy.writes[0].second, 2000u);
  const auto s = Shadow();
  EXPECT_EQ(Val(s.SbOwner), dos);
  EXPECT_EQ(Val(s.DspState), 2);
  EXPECT_EQ(Val(s.DspResetState), 0);
}

// While one VM owns the Sound Blaster every port reads 0xFF for another, whose writes are dropped.
TEST_F(SbTest, AnotherVmReadsFfEverywhereAndItsWritesAreDropped) {
  const uint32_t owner = machine_->pc().CreateVm();
  const uint32_t other = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(owner), 0xAA);
  for (uint16_t offset : {0x4, 0x5, 0x6, 0xA, 0xC, 0xE}) EXPECT_EQ(In(other, offset), 0xFF) << "+" << offset;
  const size_t commands = Dsp().commands().size();
  Write(other, {0xD1});
  Out(other, 0x6, 1);
  EXPECT_EQ(Dsp().commands().size(), commands);
  EXPECT_FALSE(Dsp().in_reset());
  EXPECT_EQ(Val(Inst().SbOwner), owner);
}

// A DSP that stays busy, or none at all: a command byte is written after the 100 ms wait and
// stops the tracking; the program's next reset starts it again.
TEST_F(SbTest, DeadDspTimesOutAndStopsTrackingUntilTheNextReset) {
  for (const bool absent : {false, true}) {
    SCOPED_TRACE(absent ? "absent" : "busy for ever");
    Boot();
    const uint32_t dos = machine_->pc().CreateVm();
    ASSERT_EQ(ResetDsp(dos), 0xAA);
    (absent ? Dsp().faults().absent : Dsp().faults().busy_forever) = true;
    const uint64_t before = machine_->plat().clock.now_us();
    Out(dos, 0xC, 0xD1);
    // The wait counts whole milliseconds of system time: 100 of them, less the part of the first.
    EXPECT_GE(machine_->plat().clock.now_us() - before, 99000u);
    EXPECT_LT(machine_->plat().clock.now_us() - before, 102000u);
    EXPECT_EQ(Val(Shadow().DspState), 0);
    Out(dos, 0x6, 1);
    Out(dos, 0x6, 0);
    EXPECT_EQ(Val(Shadow().DspState), 2);
  }
}

// Without a DSP the suspend's reset and the resume's two time out (200 ms each); the failed
// second reset skips the replay, and the owner is let go all the same.
TEST_F(SbTest, DeadDspSkipsTheReplayAndStillReleasesTheOwner) {
  const uint32_t dos = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(dos), 0xAA);
  Write(dos, {0xD1});
  Dsp().faults().absent = true;
  const uint64_t before = machine_->plat().clock.now_us();
  PowerEvent(1);
  PowerEvent(2);
  // Two 250 ms delays of the power events, three 200 ms resets and about 9 ms of bus time; a
  // replay would add the 100 ms time-out of its first write.
  const uint64_t took = machine_->plat().clock.now_us() - before;
  EXPECT_GE(took, 1100000u);
  EXPECT_LT(took, 1150000u);
  EXPECT_EQ(Vmm().SuspendCount(dos), 0u);
}

// The command shadow after each sequence, read back through API 1.
struct ShadowCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t state, collected, length, replies, pending;
  uint16_t flags;  // without 0x0040
  uint32_t active;
  uint8_t active_length;
};

class SbShadowTest : public SbTest, public testing::WithParamInterface<ShadowCase> {};

TEST_P(SbShadowTest, CommandsLeaveTheShadow) {
  const ShadowCase& c = GetParam();
  const uint32_t dos = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(dos), 0xAA);
  for (uint8_t b : c.bytes) Write(dos, {b});
  const auto s = Shadow();
  EXPECT_EQ(Val(s.DspState), c.state);
  EXPECT_EQ(Val(s.DspCollected), c.collected);
  EXPECT_EQ(Val(s.DspCommandLength), c.length);
  EXPECT_EQ(Val(s.DspReplyBytes), c.replies);
  EXPECT_EQ(Val(s.DspRepliesPending), c.pending);
  EXPECT_EQ(Val(s.DspFlags) & ~0x0040, c.flags);
  EXPECT_EQ(Val(s.DspActiveLength), c.active_length);
  if (c.active_length) {
    EXPECT_EQ(Val(s.DspActiveCommand), c.active);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SbShadowTest,
    testing::Values(ShadowCase{"TimeConstant", {0x40, 0xA5}, 2, 0, 2, 0, 0, 0x0001, 0, 0},
                    ShadowCase{"BlockSizePending", {0x48, 0xFF, 0x07}, 2, 0, 3, 0, 0, 0x0004, 0, 0},
                    ShadowCase{"AutoInitTakesTheBlockSize", {0x48, 0xFF, 0x07, 0x1C}, 4, 0, 1, 0, 0, 0x0002, 0x1C, 1},
                    ShadowCase{"SingleCycle", {0x14, 0xFF, 0x07}, 3, 0, 3, 0, 0, 0, 0x07FF14, 3},
                    // 0x1C, 0x90 and 0x91 change only the command byte of the active command.
                    ShadowCase{"AutoInitAfterSingleCycle", {0x14, 0xFF, 0x07, 0x1C}, 4, 0, 1, 0, 0, 0, 0x07FF1C, 1},
                    ShadowCase{"HighSpeedAfterSilence", {0x80, 0x10, 0x00, 0x91}, 5, 0, 1, 0, 0, 0, 0x001091, 1},
                    ShadowCase{"Silence", {0x80, 0x10, 0x00}, 2, 0, 3, 0, 0, 0, 0x001080, 3},
                    ShadowCase{"MaskedRowCollectsFour", {0xC6, 0x00, 0xFF, 0x07}, 2, 0, 4, 0, 0, 0, 0, 0},
                    ShadowCase{"VersionOwesTwo", {0xE1}, 2, 1, 1, 2, 2, 0, 0, 0},
                    ShadowCase{"UnknownByteUntracked", {0x03}, 2, 0, 0, 0, 0, 0, 0, 0},
                    ShadowCase{"HighSpeedAuto", {0x48, 0x00, 0x01, 0x90}, 6, 0, 1, 0, 0, 0x0002, 0x90, 1},
                    // During a high-speed transfer bytes pass untracked: the time constant is not kept.
                    ShadowCase{"HighSpeedPassesUntracked", {0x90, 0x40, 0x10}, 6, 0, 1, 0, 0, 0, 0x90, 1},
                    // A byte after the complete 0xE1 begins a new command: nothing past the four
                    // collected bytes is written, whatever comes while the replies are owed.
                    ShadowCase{"NoOverrunWhileRepliesAreOwed", {0xE1, 0x10, 0x80, 0x10, 0x80, 0x10}, 2, 1, 2, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<ShadowCase>& info) { return std::string(info.param.name); });

// 0x0040 marks the byte that begins a command, set before the table is asked: a byte in no
// row still begins one, a command's later bytes do not.
TEST_F(SbTest, CommandStartMarksEveryFirstByte) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool begins;
  };
  const Case cases[] = {{{0x40, 0xA5}, false}, {{0x40, 0xA5, 0x03}, true}, {{0x10, 0x00, 0xC6}, true}, {{0x48}, true}};
  for (const Case& c : cases) {
    Boot();
    const uint32_t dos = machine_->pc().CreateVm();
    ASSERT_EQ(ResetDsp(dos), 0xAA);
    std::vector<PortStep> steps;
    for (uint8_t b : c.bytes) steps.push_back(PortStep::Out(Port(0xC), b));
    Run(dos, steps);
    EXPECT_EQ((Val(Shadow().DspFlags) & 0x0040) != 0, c.begins) << "after " << c.bytes.size() << " bytes";
  }
}

// 0x38 begun before a suspend is Sound Blaster MIDI's: the resume does not hand it to the chip,
// whose DSP would take the program's next command as its argument; the MIDI byte completes it
// in the shadow and the time constant that follows reaches the chip as a command.
TEST_F(SbTest, ResumeKeepsABegunMidiCommandFromTheChip) {
  const uint32_t dos = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(dos), 0xAA);
  Run(dos, {PortStep::Out(Port(0xC), 0x38)});
  PowerEvent(1);
  machine_->pc().PowerCycle();
  PowerEvent(2);
  const size_t replayed = Dsp().commands().size();
  Run(dos, {PortStep::Out(Port(0xC), 0x90), PortStep::Out(Port(0xC), 0x40), PortStep::Out(Port(0xC), 0xA5)});
  const auto& log = Dsp().commands();
  ASSERT_GE(log.size(), replayed);
  EXPECT_EQ(std::vector<std::vector<uint8_t>>(log.begin() + long(replayed), log.end()),
            (std::vector<std::vector<uint8_t>>{{0x40, 0xA5}}));
  for (const auto& command : log) EXPECT_NE(command.front(), 0x38) << "the chip's DSP took a MIDI command";
  EXPECT_EQ(Dsp().time_constant(), 0xA5);
  EXPECT_EQ(Val(Shadow().DspTimeConstant), 0xA5);
  EXPECT_EQ(Val(Shadow().SbMidiState), 0);
}

// The shadow's command table knows every command the chip's DSP takes, with the chip's length,
// and no other byte: a row lost from the table, or one that matched too much, shows here.
TEST(DspCommandTable, TracksExactlyTheChipsCommands) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const vqfm3cv::DspCommandRow* row = vqfm3cv::FindDspCommand(uint8_t(b));
    const uint8_t chip_length = hw::sb_dsp::CommandLength(uint8_t(b));
    ASSERT_EQ(row != nullptr, chip_length != 0);
    if (row) {
      EXPECT_EQ(row->length, chip_length);
      EXPECT_EQ(uint8_t(b) & row->mask, row->command);
    }
  }
}

// A reset asserted during a high-speed transfer forgets the transfer; the chip is reset.
TEST_F(SbTest, ResetEndsAHighSpeedTransfer) {
  const uint32_t dos = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(dos), 0xAA);
  Write(dos, {0x48, 0xFF, 0x07, 0x91});
  ASSERT_EQ(Val(Shadow().DspState), 5);
  Out(dos, 0x6, 1);
  const auto s = Shadow();
  EXPECT_EQ(Val(s.DspState), 1);
  EXPECT_EQ(Val(s.DspActiveLength), 0);
  EXPECT_EQ(Val(s.DspQueuedLength), 0);
  EXPECT_TRUE(Dsp().in_reset());
}

// When the Sound Blaster changes hands the new owner finds the DSP shadow idle and the voice and
// FM levels at 0x99, whatever the last owner left.
TEST_F(SbTest, ANewOwnerFindsTheShadowReset) {
  const uint32_t first = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(first), 0xAA);
  Write(first, {0xD1, 0xD0, 0x40, 0x80});
  MixerWrite(first, 0x04, 0x11);
  machine_->pc().EndVm(first);
  ASSERT_EQ(Val(Inst().SbOwner), 0u);
  const uint32_t second = machine_->pc().CreateVm();
  EXPECT_EQ(MixerRead(second, 0x04), 0x99);
  const auto s = Shadow();
  EXPECT_EQ(Val(s.SbOwner), second);
  EXPECT_EQ(Val(s.DspState), 2);
  EXPECT_EQ(Val(s.DspSpeakerCommand), 0);
  EXPECT_EQ(Val(s.DspPauseCommand), 0);
  EXPECT_EQ(Val(s.DspTimeConstant), 0x80) << "kept for the replay";
  EXPECT_FALSE(Dsp().speaker_on()) << "the chip was reset";
}

// 0xE1's two replies come from the chip; the second read ends the command.
TEST_F(SbTest, VersionRepliesComeFromTheChipAndEndTheCommand) {
  const uint32_t dos = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(dos), 0xAA);
  Write(dos, {0xE1});
  EXPECT_EQ(ReadDsp(dos), hw::sb_dsp::kVersionMajor);
  EXPECT_EQ(Val(Shadow().DspRepliesPending), 1);
  EXPECT_EQ(ReadDsp(dos), hw::sb_dsp::kVersionMinor);
  const auto s = Shadow();
  EXPECT_EQ(Val(s.DspRepliesPending), 0);
  EXPECT_EQ(Val(s.DspCollected), 0);
  EXPECT_EQ(Val(s.DspReplyBytes), 0);
}

// Single-cycle output: the block plays at the time-constant rate, the program's handler gets
// one interrupt, and the shadow goes back to idle.
TEST_F(SbTest, SingleCycleOutputInterruptsTheProgramOnce) {
  const auto data = Ramp(200);
  auto p = StartPlayer(data, false);
  Write(p->vm, {0x14, uint8_t(data.size() - 1), 0x00});
  EXPECT_EQ(Val(Shadow().DspState), 3);
  machine_->RunMs(30);  // 200 bytes at 100 us
  EXPECT_EQ(p->interrupts, 1);
  EXPECT_EQ(Val(Shadow().DspState), 2);
  EXPECT_EQ(Val(Shadow().DspActiveLength), 0);
  EXPECT_EQ(Dsp().dac_samples(), data);
}

// Auto-init output interrupts at every block and goes on; a 0x14 given meanwhile is queued,
// becomes active at the next interrupt and ends at the one after. Pause and continue are shadowed.
TEST_F(SbTest, AutoInitInterruptsEveryBlockAndQueuesASingleCycle) {
  const auto data = Ramp(200);
  auto p = StartPlayer(data, true);
  Write(p->vm, {0x48, 99, 0x00, 0x1C});  // blocks of 100 bytes
  machine_->RunMs(31);                    // three blocks at 10 ms
  EXPECT_EQ(p->interrupts, 3);
  EXPECT_EQ(Val(Shadow().DspState), 4);
  Write(p->vm, {0xD0});
  EXPECT_EQ(Val(Shadow().DspPauseCommand), 0xD0);
  EXPECT_TRUE(Dsp().paused());
  Write(p->vm, {0xD4});
  EXPECT_EQ(Val(Shadow().DspPauseCommand), 0);
  Write(p->vm, {0x14, 99, 0x00});
  auto s = Shadow();
  EXPECT_EQ(Val(s.DspState), 4);
  EXPECT_EQ(Val(s.DspQueuedLength), 3);
  const int at = p->interrupts;
  machine_->RunMs(10);
  EXPECT_EQ(p->interrupts, at + 1);
  s = Shadow();
  EXPECT_EQ(Val(s.DspState), 3);
  EXPECT_EQ(Val(s.DspActiveCommand), 0x006314u);
  EXPECT_EQ(Val(s.DspQueuedLength), 0);
  machine_->RunMs(10);
  EXPECT_EQ(p->interrupts, at + 2);
  EXPECT_EQ(Val(Shadow().DspState), 2);
}

// Mixer registers 0x04 and 0x26 live in the shadow: the program reads back what it wrote while
// the chip keeps its own; a mixer reset sets both to 0x99 and leaves the chip alone.
TEST_F(SbTest, VoiceAndFmLevelsLiveInTheMixerShadow) {
  const uint32_t dos = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(dos), 0xAA);
  const uint8_t chip_voice = Mixer().reg(0x04);
  MixerWrite(dos, 0x04, 0x35);
  MixerWrite(dos, 0x26, 0x53);
  EXPECT_EQ(MixerRead(dos, 0x04), 0x35);
  EXPECT_EQ(MixerRead(dos, 0x26), 0x53);
  EXPECT_EQ(Mixer().reg(0x04), chip_voice);
  MixerWrite(dos, 0x22, 0xEE);
  EXPECT_EQ(Mixer().reg(0x22), 0xEE);
  Mixer().ClearTraffic();
  MixerWrite(dos, 0x00, 0x00);
  EXPECT_EQ(MixerRead(dos, 0x04), 0x99);
  EXPECT_EQ(MixerRead(dos, 0x26), 0x99);
  EXPECT_EQ(Mixer().reg(0x22), 0xEE) << "the chip's mixer was not reset";
}

// Suspend and resume in the middle of an auto-init transfer in stereo: the DSP is reset and
// power-cycled, the resume writes the mixer back, runs the one-byte transfer whose interrupt
// the program never sees, restores the channel and replays the shadow; playback goes on.
// Blocks of 2048 bytes at 250 us a byte (512 ms) keep every block's end away from the power
// events' 250 ms delays, so that no interrupt of the program is pending across them.
TEST_F(SbTest, SuspendAndResumeMidAutoInitCarryOnPlaying) {
  constexpr uint8_t kSlow = 0x06;  // 250 us a byte
  const auto data = Ramp(4096);
  auto p = StartPlayer(data, true, kSlow);
  MixerWrite(p->vm, 0x0E, 0x02);  // stereo output
  MixerWrite(p->vm, 0x22, 0xCC);
  MixerWrite(p->vm, 0x04, 0x77);
  Write(p->vm, {0xE4, 0x5A, 0x48, 0xFF, 0x07, 0x1C});
  machine_->RunMs(600);
  ASSERT_EQ(p->interrupts, 1);
  PowerEvent(1);
  EXPECT_EQ(Vmm().SuspendCount(p->vm), 1u);
  const auto saved = Shadow();
  EXPECT_EQ(Val(saved.SbMixerShadow[3]), 0x02);  // 0x0E, read back from the chip
  EXPECT_EQ(Val(saved.SbMixerShadow[4]), 0xCC);  // 0x22
  EXPECT_EQ(Val(saved.SbMixerShadow[0]), 0x77);  // 0x04, the program's own
  EXPECT_EQ(Val(saved.SbDmaSavedAddress), kBuffer);
  EXPECT_EQ(Val(saved.SbDmaSavedMode) & 0x1C, 0x18);  // auto-init, memory to device
  machine_->pc().PowerCycle();
  const uint64_t before = machine_->plat().clock.now_us();
  PowerEvent(2);
  // Two resets, the transfer's one byte and its interrupt, and the power event's own 250 ms: the
  // one-byte wait ended at the interrupt, not at its 200 ms time-out.
  EXPECT_LT(machine_->plat().clock.now_us() - before, 300000u);
  EXPECT_EQ(Vmm().SuspendCount(p->vm), 0u);
  EXPECT_EQ(Mixer().reg(0x22), 0xCC);
  EXPECT_TRUE(Mixer().stereo());
  const std::vector<std::vector<uint8_t>> want = {{0x14, 0x00, 0x00}, {0xE4, 0x5A}, {0xD1},
                                                  {0x40, kSlow},      {0x48, 0xFF, 0x07}, {0x1C}};
  const auto& got = Dsp().commands();
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::vector<uint8_t>>(got.end() - long(want.size()), got.end()), want);
  EXPECT_EQ(Val(Shadow().DspFlags) & 0x0008, 0);
  const platform::DmaChannelState now = machine_->plat().vdmad.GetVirtState(Val(Inst().SbDmaHandle), p->vm);
  EXPECT_EQ(now.address, Val(saved.SbDmaSavedAddress));
  EXPECT_EQ(now.count, Val(saved.SbDmaSavedCount));
  machine_->RunMs(1);
  EXPECT_EQ(p->interrupts, 1) << "the one-byte transfer's interrupt was swallowed";
  machine_->RunMs(600);
  EXPECT_EQ(p->interrupts, 2) << "playback carries on";
  EXPECT_EQ(Val(Shadow().DspState), 4);
}

// A program caught between its reset's assertion and release finds its 0xAA after the resume:
// the resume's own resets consumed the chip's, so the driver owes it.
TEST_F(SbTest, ResetHandshakeCaughtBySuspendEndsWithTheDriversAa) {
  const uint32_t dos = machine_->pc().CreateVm();
  ASSERT_EQ(ResetDsp(dos), 0xAA);
  Out(dos, 0x6, 1);
  PowerEvent(1);
  machine_->pc().PowerCycle();
  PowerEvent(2);
  Out(dos, 0x6, 0);
  EXPECT_EQ(In(dos, 0xE), 0x80);
  EXPECT_EQ(In(dos, 0xA), 0xAA);
  EXPECT_EQ(Val(Shadow().DspResetState), 0);
}

// The one-byte transfer's flag is cleared when its wait times out, so the program's next
// genuine interrupt still reaches it.
TEST_F(SbTest, OwnTransferFlagNeverOutlivesItsWait) {
  const auto data = Ramp(200);
  auto p = StartPlayer(data, true);
  MixerWrite(p->vm, 0x0E, 0x02);
  Write(p->vm, {0x48, 99, 0x00, 0x1C});
  machine_->RunMs(5);
  PowerEvent(1);
  // After the power cycle nothing is routed until the resume's first transfer would interrupt:
  // a DSP that takes commands but never plays leaves the wait to its time-out.
  machine_->pc().PowerCycle();
  Dsp().faults().busy_forever = true;
  PowerEvent(2);
  EXPECT_EQ(Val(Shadow().DspFlags) & 0x0008, 0);
}

// The suspend and resume never hold the system VM, and resume no VM that they did not suspend.
TEST_F(SbTest, SystemVmIsNeverSuspendedAndNoResumeWithoutSuspend) {
  const uint32_t sys = Vmm().sys_vm();
  Inst().SbOwner = sys;  // as API 2 leaves it
  PowerEvent(1);
  EXPECT_EQ(Vmm().SuspendCount(sys), 0u);
  PowerEvent(2);
  EXPECT_EQ(Vmm().SuspendCount(sys), 0u);
  Inst().SbOwner = 0;
  // A VM that took the Sound Blaster while the machine was suspended, and that someone else
  // holds: the resume did not suspend it and leaves it held.
  PowerEvent(1);
  const uint32_t dos = machine_->pc().CreateVm();
  In(dos, 0xE);
  ASSERT_EQ(Val(Inst().SbOwner), dos);
  ASSERT_TRUE(Vmm().SuspendVm(dos));
  PowerEvent(2);
  EXPECT_EQ(Vmm().SuspendCount(dos), 1u);
}

// With the Sound Blaster off its base is 0: no Sound Blaster step writes to ports 0x00-0x0F.
TEST_F(SbTest, NoSoundBlasterMeansNothingAtTheLowPorts) {
  Boot("SBAddress=0\n");
  ASSERT_EQ(Base(), 0);
  LowPortWrites spy;
  machine_->plat().bus.Attach(0x00, 16, &spy);
  Inst().SbOwner = machine_->pc().CreateVm();  // as if taken by API 2
  PowerEvent(1);
  PowerEvent(2);
  machine_->plat().bus.Detach(&spy);
  EXPECT_TRUE(spy.ports.empty()) << spy.ports.size() << " writes";
}

}  // namespace
