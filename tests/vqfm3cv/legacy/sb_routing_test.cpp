// The Sound Blaster's DMA routing and mixer mirroring as the ownership drives them: a DOS program
// acquires and releases the Sound Blaster through the API; observed at control register 6, the
// first-generation register 2 and the codec's auxiliary and line inputs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hw/codec.h"
#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "machine/card_driver.h"
#include "machine/ring3_client.h"
#include "machine/standard_pc.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "tests/support/packed.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/legacy/sb.h"

namespace {

namespace api = shared::qfm3cv;

// Stands in for the chip's Sound Blaster mixer where the machine has none: registers readable
// back through +4/+5. Where the machine has its own, that one answers the reads and both see
// the same writes. Records whether interrupts were enabled at each index/data access.
struct MixerStandIn : platform::PortDevice {
  platform::Cpu* cpu = nullptr;
  std::array<uint8_t, 256> regs{};
  uint8_t index = 0;
  std::vector<bool> interrupts_at_access;
  uint8_t Read(uint16_t offset) override {
    interrupts_at_access.push_back(cpu->interrupts_enabled());
    return offset == 1 ? regs[index] : index;
  }
  void Write(uint16_t offset, uint8_t value) override {
    interrupts_at_access.push_back(cpu->interrupts_enabled());
    if (offset == 0) {
      index = value;
    } else {
      regs[index] = value;
    }
  }
};

constexpr uint8_t kMaster = 0x22, kFm = 0x26, kCd = 0x28, kLine = 0x2E;
// The codec inputs in the order the saved words hold them, and a setting for each that the
// Windows side might have left.
constexpr uint8_t kInputs[] = {2, 3, 4, 5, 18, 19};
constexpr uint8_t kWindowsSetting[] = {0x01, 0x02, 0x03, 0x04, 0x06, 0x07};

// A volume register: left in bits 5-7, right in bits 1-3.
constexpr uint8_t Volume(uint8_t left, uint8_t right) { return uint8_t(left << 5 | right << 1); }

class SbRoutingTest : public testing::Test {
 protected:
  void Boot(uint8_t generation) {
    rig::MachineOptions options;
    options.generation = generation;
    machine_ = std::make_unique<rig::MachineRig>(options);
    mixer_.cpu = &machine_->plat().cpu;
    machine_->plat().bus.Attach(uint16_t(Val(Inst().SbBase) + 4), 2, &mixer_);
    dos_ = machine_->pc().CreateVm();
    program_ = std::make_unique<machine::CardDriver>(machine_->pc(), dos_, machine::Ring3Client::Mode::V86);
  }
  void TearDown() override {
    if (machine_) machine_->plat().bus.Detach(&mixer_);
    program_.reset();
    machine_.reset();
  }

  vqfm3cv::DeviceInstance& Inst() { return machine_->instance(); }
  uint16_t Wss() { return Val(Inst().WssBase); }
  // What the Windows side writes: the chip's own mixer and the codec's inputs.
  void MixerSet(uint8_t reg, uint8_t value) {
    machine_->plat().bus.Out8(uint16_t(Val(Inst().SbBase) + 4), reg);
    machine_->plat().bus.Out8(uint16_t(Val(Inst().SbBase) + 5), value);
  }
  void CodecSet(uint8_t index, uint8_t value) {
    machine_->plat().bus.Out8(uint16_t(Wss() + 4), index);
    machine_->plat().bus.Out8(uint16_t(Wss() + 5), value);
  }
  std::array<uint8_t, 6> CodecInputs() {
    std::array<uint8_t, 6> v{};
    for (size_t i = 0; i < v.size(); ++i) v[i] = machine_->codec().reg(kInputs[i]);
    return v;
  }
  uint16_t Acquire() { return uint16_t(program_->Acquire(Val(Inst().SbBase), api::kResSb) & 0x7FFF); }
  uint16_t Release() { return uint16_t(program_->Release(Val(Inst().SbBase), api::kResSb) & 0x7FFF); }

  std::unique_ptr<rig::MachineRig> machine_;
  MixerStandIn mixer_;
  uint32_t dos_ = 0;
  std::unique_ptr<machine::CardDriver> program_;
};

// Control register 6 carries the Sound Blaster's DMA routing (bits 2 and 6, as the configuration
// gave them) only while a VM owns the Sound Blaster; its other bits are left as they were.
TEST_F(SbRoutingTest, ControlRegisterSixRoutesTheDmaOnlyWhileAVmOwnsTheSoundBlaster) {
  Boot(3);
  const uint8_t routing = uint8_t(Val(Inst().DmaConfig) & 0x44);
  ASSERT_NE(routing, 0);
  const uint8_t others = uint8_t(machine_->control().reg(6) & ~0x44);
  ASSERT_EQ(Acquire(), api::kOk);
  EXPECT_EQ(machine_->control().reg(6), uint8_t(others | routing));
  ASSERT_EQ(Release(), api::kOk);
  EXPECT_EQ(machine_->control().reg(6), others);
  ASSERT_EQ(Acquire(), api::kOk);
  EXPECT_EQ(machine_->control().reg(6), uint8_t(others | routing));
}

// The read-modify-write of control register 6 is one step: an interrupt between the read and
// the write could change the register and have its change undone.
TEST_F(SbRoutingTest, ControlRegisterSixIsChangedWithInterruptsDisabled) {
  Boot(3);
  struct Spy : platform::PortDevice {
    platform::Cpu* cpu = nullptr;
    uint8_t index = 0;
    std::vector<bool> interrupts_at_reg6;  // at each index write of 6 and each data write after it
    uint8_t Read(uint16_t) override { return 0xFF; }
    void Write(uint16_t offset, uint8_t value) override {
      if (offset == 0) index = value;
      if (index == 6) interrupts_at_reg6.push_back(cpu->interrupts_enabled());
    }
    bool ClaimsRead(uint16_t) override { return false; }
  } spy;
  spy.cpu = &machine_->plat().cpu;
  machine_->plat().bus.Attach(Val(Inst().ControlBase), 2, &spy);
  ASSERT_EQ(Acquire(), api::kOk);
  ASSERT_EQ(Release(), api::kOk);
  machine_->plat().bus.Detach(&spy);
  // Acquisition and release: index (the read goes to the chip), index, write each.
  ASSERT_GE(spy.interrupts_at_reg6.size(), 6u);
  for (bool enabled : spy.interrupts_at_reg6) EXPECT_FALSE(enabled);
}

// The mixer's FM, CD and line volumes, each with the master volume, set the codec's inputs once
// at the acquisition through the generation's tables; the release puts the Windows side's values
// back. The acquisition itself turns CD and line fully up first.
struct MirrorCase {
  const char* name;
  uint8_t generation;
  uint8_t master, fm;
  std::array<uint8_t, 6> expected;  // I2, I3 (CD), I4, I5 (FM), I18, I19 (line)
};
const MirrorCase kMirrorCases[] = {
    // Master left 1, right 5; FM left 2, right 6.
    {"first generation", 1, Volume(1, 5), Volume(2, 6), {0x1D, 0x0D, 0x80, 0x0F, 0x1D, 0x0D}},
    {"later generation", 3, Volume(1, 5), Volume(2, 6), {0x08, 0x08, 0x14, 0x05, 0x08, 0x08}},
    // A master volume of 0 mutes everything on the first generation; on later ones it does not
    // mute CD and line at full volume (the table says so), but still mutes FM.
    {"first generation, master 0", 1, Volume(0, 0), Volume(7, 7), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
    {"later generation, master 0", 3, Volume(0, 0), Volume(7, 7), {0x0A, 0x0A, 0x80, 0x80, 0x0A, 0x0A}},
    {"later generation, full", 3, Volume(7, 7), Volume(7, 3), {0x08, 0x08, 0x05, 0x05, 0x08, 0x08}},
    {"first generation, FM 3 at master 7", 1, Volume(7, 4), Volume(3, 3), {0x08, 0x0F, 0x13, 0x1A, 0x08, 0x0F}},
};

TEST_F(SbRoutingTest, TheMixerIsMirroredOntoTheCodecAtAcquisitionAndPutBackAtRelease) {
  for (const MirrorCase& c : kMirrorCases) {
    SCOPED_TRACE(c.name);
    Boot(c.generation);
    ASSERT_EQ(Val(Inst().ChipGeneration), c.generation);
    CodecSet(12, 0x40);  // mode 2, as the Windows side keeps it, so that I18 and I19 are reachable
    for (size_t i = 0; i < std::size(kInputs); ++i) CodecSet(kInputs[i], kWindowsSetting[i]);
    const std::array<uint8_t, 6> windows = CodecInputs();
    MixerSet(kMaster, c.master);
    MixerSet(kFm, c.fm);
    MixerSet(kCd, 0x00);
    MixerSet(kLine, 0x00);
    ASSERT_EQ(Acquire(), api::kOk);
    EXPECT_EQ(mixer_.regs[kCd], 0xFF);
    EXPECT_EQ(mixer_.regs[kLine], 0xFF);
    EXPECT_EQ(CodecInputs(), c.expected);
    EXPECT_EQ(Val(Inst().SavedCodecAuxValid), 1);
    EXPECT_EQ(Val(Inst().SavedCodecAux1), uint16_t(windows[0] | windows[1] << 8));
    EXPECT_EQ(Val(Inst().SavedCodecAux2), uint16_t(windows[2] | windows[3] << 8));
    EXPECT_EQ(Val(Inst().SavedCodecLine), uint16_t(windows[4] | windows[5] << 8));
    // Made once per acquisition: the program's later mixer changes leave the codec alone.
    MixerSet(kMaster, Volume(7, 7));
    EXPECT_EQ(CodecInputs(), c.expected);
    ASSERT_EQ(Release(), api::kOk);
    EXPECT_EQ(CodecInputs(), windows);
    EXPECT_EQ(Val(Inst().SavedCodecAuxValid), 0);
    TearDown();
  }
}

// The mixer's index/data pair is one step: an interrupt between the index and the data access
// could move the index under it.
TEST_F(SbRoutingTest, TheMixerIsReadAndWrittenWithInterruptsDisabled) {
  Boot(3);
  mixer_.interrupts_at_access.clear();
  ASSERT_EQ(Acquire(), api::kOk);
  // CD and line turned up (four writes), then each source and the master, index and read each
  // (the reads reach the stand-in only where the machine has no mixer of its own).
  ASSERT_GE(mixer_.interrupts_at_access.size(), 4u + 3u * 2u);
  for (bool enabled : mixer_.interrupts_at_access) EXPECT_FALSE(enabled);
}

// Without a Sound Blaster base its mixer ports would be the DMA controller's 0x04 and 0x05: the
// acquisition's and the release's mixer steps touch nothing there.
TEST(SbRoutingWithoutABase, NothingIsWrittenOrReadAtTheDmaControllersPorts) {
  rig::MachineOptions options;
  options.system_ini = "[386Enh]\n[QFM3CV.DRV]\nSBEnable=0\n[TAVREN]\n";
  rig::MachineRig m(options);
  ASSERT_EQ(Val(m.instance().SbBase), 0);
  struct LowPorts : platform::PortDevice {
    std::vector<uint16_t> ports;
    uint8_t Read(uint16_t offset) override { return ports.push_back(offset), 0xFF; }
    void Write(uint16_t offset, uint8_t) override { ports.push_back(offset); }
    bool ClaimsRead(uint16_t offset) override { return ports.push_back(offset), false; }
  } spy;
  m.plat().bus.Attach(0, 0x10, &spy);
  // The acquisition's and release's steps as they run them; a VM cannot be given the Sound
  // Blaster through the API without its base, so they are called directly.
  vqfm3cv::Vqfm3cv& d = m.hardware();
  const uint32_t id = d.core.CurrentInstance;
  vqfm3cv::SbMixerWrite(d, id, 0x28, 0xFF);
  vqfm3cv::SbMixerWrite(d, id, 0x2E, 0xFF);
  vqfm3cv::SaveCodecAux(d, id);
  vqfm3cv::MirrorSbMixer(d, id);
  vqfm3cv::RestoreCodecAux(d, id);
  m.plat().bus.Detach(&spy);
  EXPECT_TRUE(spy.ports.empty()) << spy.ports.size() << " accesses, the first at " << spy.ports.front();
}

// A first-generation chip routes the Sound Blaster's DMA through the channel-select bits of its
// register 2: the channel's code while a VM owns the Sound Blaster, cleared otherwise, the other
// bits kept, and the read-modify-write made with interrupts disabled.
struct FirstGenCase {
  int channel;
  uint8_t code;
};
const FirstGenCase kFirstGenCases[] = {{0, 1}, {1, 2}, {3, 3}};

TEST(SbRoutingFirstGeneration, RegisterTwoCarriesTheChannelCodeWhileAVmOwnsTheSoundBlaster) {
  for (const FirstGenCase& c : kFirstGenCases) {
    SCOPED_TRACE(c.channel);
    machine::Pc pc("[386Enh]\n[QFM3CV.DRV]\nSBDMA=" + std::to_string(c.channel) + "\n[TAVREN]\n");
    hw::FirstGenPort* port = machine::AddFirstGenChip(pc);
    machine::AddDrivers(pc);
    ASSERT_TRUE(pc.Boot());
    auto& d = *static_cast<vqfm3cv::Vqfm3cv*>(pc.driver(vqfm3cv::kDeviceId));
    const vqfm3cv::DeviceInstance& inst = d.Instance(d.core.CurrentInstance);
    ASSERT_EQ(Val(inst.SbDma), c.channel);
    ASSERT_LT(Val(inst.ChipGeneration), 2);
    struct Spy : platform::PortDevice {
      platform::Cpu* cpu = nullptr;
      std::vector<bool> interrupts;
      uint8_t Read(uint16_t) override { return interrupts.push_back(cpu->interrupts_enabled()), 0xFF; }
      void Write(uint16_t, uint8_t) override { interrupts.push_back(cpu->interrupts_enabled()); }
      bool ClaimsRead(uint16_t) override { return false; }
    } spy;
    spy.cpu = &pc.plat().cpu;
    const uint8_t others = uint8_t(port->reg(hw::first_gen::kSoundBlaster) & ~hw::first_gen::kSbDmaMask);
    const uint32_t dos = pc.CreateVm();
    machine::CardDriver program(pc, dos, machine::Ring3Client::Mode::V86);
    const uint16_t base = Val(inst.SbBase);
    pc.plat().bus.Attach(hw::first_gen::kDefaultBase, 2, &spy);
    ASSERT_EQ(program.Acquire(base, api::kResSb) & 0x7FFF, api::kOk);
    EXPECT_EQ(port->reg(hw::first_gen::kSoundBlaster), uint8_t(others | c.code));
    ASSERT_EQ(program.Release(base, api::kResSb) & 0x7FFF, api::kOk);
    EXPECT_EQ(port->reg(hw::first_gen::kSoundBlaster), others);
    pc.plat().bus.Detach(&spy);
    ASSERT_FALSE(spy.interrupts.empty());
    for (bool enabled : spy.interrupts) EXPECT_FALSE(enabled);
  }
}

}  // namespace
