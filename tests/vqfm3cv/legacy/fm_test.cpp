// The FM function as DOS programs and the system VM meet it: ownership at the first touch, the
// silence when FM changes hands, the probe, the shadow across a suspend, key-off at the owner's
// end, and no access to the DMA controller's ports for a function that is not there.
#include <gtest/gtest.h>

#include "platform/control_messages.h"
#include "tests/support/packed.h"

#include <array>
#include <span>
#include <vector>

#include "hw/dma8237.h"
#include "hw/first_gen_port.h"
#include "hw/fm_chip.h"
#include "machine/dos_program.h"
#include "machine/standard_pc.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"

namespace {

using machine::PortStep;
using RegisterWrite = hw::FmChip::RegisterWrite;

constexpr uint16_t kFm = 0x388;
constexpr uint16_t kSb = 0x220;
constexpr uint32_t kResFm = shared::qfm3cv::kResFm;

// The ports of the FM function: the FM group and the Sound Blaster's aliases.
struct FmPort {
  uint16_t port;
  bool owner_trapped;  // still trapped for the owner
};
constexpr FmPort kFmPorts[] = {
    {kFm + 0, false}, {kFm + 1, false}, {kFm + 2, true},  {kFm + 3, false}, {kSb + 0, false},
    {kSb + 1, false}, {kSb + 2, false}, {kSb + 3, false}, {kSb + 8, false}, {kSb + 9, false},
};

// The usual FM detection: reset the timer flags, read the status, run timer 1 for one tick of
// 80 us, read the status again.
const PortStep kDetect[] = {
    PortStep::Out(kFm, 0x04), PortStep::Out(kFm + 1, 0x60), PortStep::Out(kFm, 0x04), PortStep::Out(kFm + 1, 0x80),
    PortStep::In(kFm),        PortStep::Out(kFm, 0x02),     PortStep::Out(kFm + 1, 0xFF), PortStep::Out(kFm, 0x04),
    PortStep::Out(kFm + 1, 0x21), PortStep::Wait(100),      PortStep::In(kFm),        PortStep::Out(kFm, 0x04),
    PortStep::Out(kFm + 1, 0x60), PortStep::Out(kFm, 0x04), PortStep::Out(kFm + 1, 0x80),
};

// A register set as a program sets it, through the pair of its bank.
void Set(std::vector<PortStep>& steps, uint16_t r, uint8_t value, uint16_t base = kFm) {
  const uint16_t index = uint16_t(base + 2 * (r >> 8));
  steps.push_back(PortStep::Out(index, uint8_t(r)));
  steps.push_back(PortStep::Out(uint16_t(index + 1), value));
}

// Notes on channel 0 of bank 0 and channel 4 of bank 1.
std::vector<PortStep> PlayTwoNotes() {
  std::vector<PortStep> steps;
  Set(steps, 0x105, 0x01);
  Set(steps, 0x0A0, 0x41);
  Set(steps, 0x0B0, 0x31);
  Set(steps, 0x1A4, 0x81);
  Set(steps, 0x1B4, 0x2A);
  return steps;
}

// The silence, written out as the chip must see it.
std::vector<RegisterWrite> SilenceWrites() {
  constexpr uint8_t kOperators[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                    0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  std::vector<RegisterWrite> w = {{0x004, 0x60}, {0x008, 0x00}, {0x0BD, 0xC0}, {0x105, 0x01}};
  for (uint8_t o : kOperators) {
    w.push_back({uint16_t(0x080 + o), 0x0C});
    w.push_back({uint16_t(0x180 + o), 0x0C});
  }
  w.push_back({0x104, 0x00});
  for (uint16_t n = 0; n < 9; ++n) {
    w.push_back({uint16_t(0x0B0 + n), 0x00});
    w.push_back({uint16_t(0x1B0 + n), 0x00});
  }
  w.push_back({0x105, 0x00});
  return w;
}

class FmFunctionTest : public testing::Test {
 protected:
  hw::FmChip& fm() { return *rig.chip().fm; }
  std::vector<uint8_t> Run(uint32_t vm, std::span<const PortStep> steps) {
    return machine::RunDosProgram(rig.pc(), vm, steps);
  }
  platform::Vmm& vmm() { return rig.pc().vmm(); }
  rig::MachineRig rig;
};

TEST_F(FmFunctionTest, BringUpProbesLeavesTheTimersMaskedAndTrapsEveryPort) {
  std::vector<RegisterWrite> want = {
      {0x004, 0x60}, {0x004, 0x80}, {0x002, 0x80}, {0x004, 0x01},  // the probe's timer run
      {0x004, 0x60}, {0x004, 0x80},                                // and its end
      {0x004, 0x60},                                               // the timers stopped at release
  };
  // The release with the ZV port managed (automatic on this generation) keys every channel off.
  for (uint16_t bank : {0x000, 0x100})
    for (uint16_t n = 0; n < 9; ++n) want.push_back({uint16_t(bank + 0xB0 + n), 0x00});
  EXPECT_EQ(fm().writes(), want);
  EXPECT_EQ(fm().reg(0x004), 0x60);
  EXPECT_EQ(rig.instance().FmShadow[0x004], 0x60);
  EXPECT_EQ(Val(rig.instance().FmOwner), 0u);
  const uint32_t vm = rig.pc().CreateVm();
  for (const FmPort& p : kFmPorts) EXPECT_TRUE(vmm().IsTrapped(vm, p.port)) << std::hex << p.port;
}

TEST_F(FmFunctionTest, TheFirstVmToTouchOwnsItAndEveryOtherVmSeesNoSynthesizer) {
  const uint32_t owner = rig.pc().CreateVm(), other = rig.pc().CreateVm();
  EXPECT_EQ(Run(owner, kDetect), (std::vector<uint8_t>{0x00, 0xC0}));
  EXPECT_EQ(Val(rig.instance().FmOwner), owner);
  for (const FmPort& p : kFmPorts) {
    EXPECT_EQ(vmm().IsTrapped(owner, p.port), p.owner_trapped) << std::hex << p.port;
    EXPECT_TRUE(vmm().IsTrapped(other, p.port)) << std::hex << p.port;
  }

  // The other VM's detection finds nothing and none of its writes reach the chip, through the
  // FM ports or the aliases.
  fm().ClearWrites();
  EXPECT_EQ(Run(other, kDetect), (std::vector<uint8_t>{0xFF, 0xFF}));
  std::vector<PortStep> alias_writes;
  Set(alias_writes, 0x0B0, 0x31, kSb);
  Set(alias_writes, 0x1B0, 0x31, kSb);
  alias_writes.push_back(PortStep::In(kSb + 8));
  EXPECT_EQ(Run(other, alias_writes), (std::vector<uint8_t>{0xFF}));
  EXPECT_TRUE(fm().writes().empty());
  EXPECT_EQ(fm().SoundingChannels(), 0);

  // The owner's FM+2 writes pass the trap and its reads answer 0xFF; the aliases reach the chip.
  const PortStep owner_steps[] = {PortStep::Out(kFm + 2, 0x05), PortStep::Out(kFm + 3, 0x01),
                                  PortStep::In(kFm + 2),        PortStep::In(kFm + 3),
                                  PortStep::Out(kSb + 8, 0xB2), PortStep::Out(kSb + 9, 0x2C)};
  EXPECT_EQ(Run(owner, owner_steps), (std::vector<uint8_t>{0xFF, 0x01}));
  EXPECT_EQ(fm().reg(0x105), 0x01);
  EXPECT_TRUE(fm().KeyOn(0, 2));
}

TEST_F(FmFunctionTest, ANewOwnerAfterAnotherGetsTheSilenceBeforeItsFirstWrite) {
  const uint32_t first = rig.pc().CreateVm();
  const auto notes = PlayTwoNotes();
  fm().ClearWrites();
  Run(first, notes);
  // The system VM held FM last (the bring-up), so the first DOS owner is given silence too.
  std::vector<RegisterWrite> want = SilenceWrites();
  want.push_back({0x105, 0x01});
  EXPECT_EQ(std::vector<RegisterWrite>(fm().writes().begin(), fm().writes().begin() + long(want.size())), want);

  rig.pc().EndVm(first);
  const uint32_t second = rig.pc().CreateVm();
  fm().ClearWrites();
  const PortStep one_write[] = {PortStep::Out(kFm, 0x20), PortStep::Out(kFm + 1, 0x01)};
  Run(second, one_write);
  want = SilenceWrites();
  want.push_back({0x020, 0x01});
  EXPECT_EQ(fm().writes(), want);
  // The shadow follows the silence.
  EXPECT_EQ(rig.instance().FmShadow[0x080], 0x0C);
  EXPECT_EQ(rig.instance().FmShadow[0x1B0], 0x00);
}

TEST_F(FmFunctionTest, TheSameOwnerAgainGetsNoSilence) {
  machine::CardDriver& card = rig.card();
  EXPECT_EQ(card.Acquire(kFm, kResFm), 0);  // last held by the system VM at the bring-up
  EXPECT_EQ(card.Release(kFm, kResFm), 0);
  fm().ClearWrites();
  EXPECT_EQ(card.Acquire(kFm, kResFm), 0);
  EXPECT_TRUE(fm().writes().empty());
}

TEST_F(FmFunctionTest, KeyOffWhenTheOwnerEndsWithTheZvPortManaged) {
  struct Case {
    const char* options;
    bool keyed_off;
  };
  const Case cases[] = {
      {"", true},             // ZV switched on automatically on this generation
      {"ZVPort=1\n", false},  // ZV off: the release stops the timers only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    rig::MachineOptions options;
    options.system_ini = std::string("[386Enh]\n[QFM3CV.DRV]\n[TAVREN]\n") + c.options;
    rig::MachineRig m(options);
    hw::FmChip& fm = *m.chip().fm;
    const uint32_t vm = m.pc().CreateVm();
    const auto notes = PlayTwoNotes();
    std::vector<PortStep> steps(notes.begin(), notes.end());
    Set(steps, 0x004, 0x01);  // timer 1 running
    machine::RunDosProgram(m.pc(), vm, steps);
    ASSERT_EQ(fm.SoundingChannels(), 2);
    m.pc().EndVm(vm);
    EXPECT_EQ(fm.SoundingChannels(), c.keyed_off ? 0 : 2);
    EXPECT_EQ(fm.reg(0x004), 0x60);
    EXPECT_EQ(Val(m.instance().FmOwner), 0u);
    EXPECT_EQ(Val(m.instance().FmLastOwner), vqfm3cv::kOwnerEnded);
  }
}

// The registers the resume writes back, with a value of its own each.
std::vector<uint16_t> RestoredRegisters(uint16_t bank) {
  std::vector<uint16_t> regs;
  constexpr uint8_t kOperators[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                    0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  for (uint8_t o : kOperators)
    for (uint16_t r : {0x20, 0x40, 0x60, 0x80, 0xE0}) regs.push_back(uint16_t(bank + r + o));
  for (uint16_t n = 0; n < 9; ++n)
    for (uint16_t r : {0xA0, 0xB0, 0xC0}) regs.push_back(uint16_t(bank + r + n));
  return regs;
}
bool IsKeyBlock(uint16_t r) { return (r & 0xFF) >= 0xB0 && (r & 0xFF) <= 0xB8; }
// Every channel keyed on.
uint8_t ProgramValue(uint16_t r) { return uint8_t(uint8_t(r * 37 + 11) | (IsKeyBlock(r) ? 0x20 : 0)); }

void Power(machine::Pc& pc, uint32_t event) {
  platform::Regs in;
  in.esi = event;
  pc.SendMessage(platform::msg::kPowerEvent, in);
}

class FmSuspendTest : public FmFunctionTest, public testing::WithParamInterface<bool> {};

TEST_P(FmSuspendTest, ADosOwnersRegistersSurviveTheSuspendWithNoNoteRestarted) {
  const bool two_banks = GetParam();
  const uint32_t vm = rig.pc().CreateVm();
  std::vector<PortStep> steps;
  Set(steps, 0x105, 0x01);
  for (uint16_t bank : {0x000, 0x100})
    for (uint16_t r : RestoredRegisters(bank)) Set(steps, r, ProgramValue(r));
  Set(steps, 0x104, 0x3F);
  Set(steps, 0x002, 0x40);
  Set(steps, 0x003, 0x80);
  Set(steps, 0x008, 0x40);
  Set(steps, 0x0BD, 0x20);
  Set(steps, 0x105, two_banks ? 0x01 : 0x00);
  Set(steps, 0x004, 0x01);
  Run(vm, steps);
  ASSERT_EQ(fm().SoundingChannels(), 18);

  Power(rig.pc(), 1);
  const vqfm3cv::DeviceInstance& inst = rig.instance();
  EXPECT_EQ(vmm().SuspendCount(vm), 1u);
  EXPECT_EQ(inst.FmShadowMark, 0xA9);
  for (uint16_t bank : {0x000, 0x100})
    for (uint16_t r : RestoredRegisters(bank)) ASSERT_EQ(inst.FmShadow[r], ProgramValue(r)) << std::hex << r;
  EXPECT_EQ(inst.FmShadow[0x004], 0x01);  // the silence reached the chip only
  EXPECT_EQ(fm().SoundingChannels(), 0);
  EXPECT_EQ(fm().reg(0x004), 0x60);

  fm().ClearWrites();
  Power(rig.pc(), 2);
  EXPECT_EQ(vmm().SuspendCount(vm), 0u);
  const auto& log = fm().writes();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), (RegisterWrite{0x105, uint8_t(two_banks ? 0x01 : 0x00)}));
  EXPECT_EQ(log.back(), (RegisterWrite{0x004, 0x01}));  // the timers start last
  for (const RegisterWrite& w : log) {
    if (IsKeyBlock(w.reg)) {
      EXPECT_EQ(w.value & 0x20, 0) << std::hex << w.reg;
    }
    if (!two_banks && w.reg >= 0x100) {
      EXPECT_EQ(w.reg, 0x105) << "a bank-1 register in bank-0 mode";
    }
  }
  for (uint16_t r : RestoredRegisters(0)) {
    const uint8_t want = IsKeyBlock(r) ? uint8_t(ProgramValue(r) & ~0x20) : ProgramValue(r);
    ASSERT_EQ(fm().reg(r), want) << std::hex << r;
  }
  for (uint16_t r : {0x002, 0x003, 0x008, 0x0BD}) EXPECT_EQ(fm().reg(r), inst.FmShadow[r]) << std::hex << r;
  EXPECT_EQ(fm().reg(0x104), two_banks ? 0x3F : 0x00);
  EXPECT_EQ(fm().reg(0x180), two_banks ? ProgramValue(0x180) : 0x0C) << "silenced, not restored";
}

INSTANTIATE_TEST_SUITE_P(TwoBankMode, FmSuspendTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

TEST_F(FmFunctionTest, SuspendWithTheSystemVmAsOwnerTouchesNeitherChipNorShadowAndFreeFmIsSilenced) {
  machine::CardDriver& card = rig.card();
  ASSERT_EQ(card.Acquire(kFm, kResFm), 0);
  fm().ClearWrites();
  rig.instance().FmShadow[0x0B0] = 0x31;
  Power(rig.pc(), 1);
  Power(rig.pc(), 2);
  EXPECT_TRUE(fm().writes().empty());
  EXPECT_EQ(rig.instance().FmShadow[0x0B0], 0x31);

  ASSERT_EQ(card.Release(kFm, kResFm), 0);
  fm().ClearWrites();
  Power(rig.pc(), 1);
  EXPECT_EQ(fm().writes(), SilenceWrites());
  EXPECT_EQ(rig.instance().FmShadow[0x0B0], 0x31) << "written to the chip only while suspended";
  fm().ClearWrites();
  Power(rig.pc(), 2);
  EXPECT_TRUE(fm().writes().empty());
}

TEST_F(FmFunctionTest, AVmThatTookFmDuringTheSuspendKeepsWhatItWroteAtTheResume) {
  Power(rig.pc(), 1);  // FM free: silenced, nobody held
  const uint32_t vm = rig.pc().CreateVm();
  const PortStep steps[] = {PortStep::Out(kFm, 0x20), PortStep::Out(kFm + 1, 0x5A)};
  Run(vm, steps);
  ASSERT_EQ(Val(rig.instance().FmOwner), vm);
  fm().ClearWrites();
  Power(rig.pc(), 2);
  EXPECT_TRUE(fm().writes().empty());
  EXPECT_EQ(fm().reg(0x020), 0x5A);
  EXPECT_EQ(vmm().SuspendCount(vm), 0u);
}

// The probe, on the chip as the machine builds it.
TEST(FmProbe, AcceptsAWorkingTimerAndRefusesAnAbsentChipOrADeadTimer) {
  struct Case {
    const char* name;
    hw::FmChip::Faults faults;
    bool present;
  };
  const Case cases[] = {
      {"working", {}, true},
      {"absent", {.absent = true}, false},
      {"dead timer", {.dead_timer = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Pc pc(machine::DefaultSystemIni());
    const machine::ConfigModeChip chip = machine::AddConfigModeChip(pc);
    chip.fm->faults() = c.faults;
    machine::AddDrivers(pc);
    ASSERT_TRUE(pc.Boot());
    auto& d = *static_cast<vqfm3cv::Vqfm3cv*>(pc.driver(vqfm3cv::kDeviceId));
    const vqfm3cv::DeviceInstance& inst = d.Instance(d.core.CurrentInstance);
    EXPECT_EQ(inst.FmTrapMark != 0, c.present);
    EXPECT_EQ(inst.SbFmAliasTrapMark != 0, c.present);
    const uint32_t vm = pc.CreateVm();
    for (const FmPort& p : kFmPorts) EXPECT_EQ(pc.vmm().IsTrapped(vm, p.port), c.present) << std::hex << p.port;
    // A chip that failed the probe is left to whoever finds it: nobody owns it.
    machine::RunDosProgram(pc, vm, kDetect);
    EXPECT_EQ(Val(inst.FmOwner), c.present ? vm : 0u);
  }
}

// A first-generation chip has its FM enabled through the configuration port before the probe.
TEST(FmFirstGeneration, TheFmFunctionIsProgrammedThroughTheConfigurationPortAndProbed) {
  machine::Pc pc(machine::DefaultSystemIni());
  hw::FmChip* fm = nullptr;
  hw::FirstGenPort* port = machine::AddFirstGenChip(pc, &fm);
  machine::AddDrivers(pc);
  ASSERT_TRUE(pc.Boot());
  auto& d = *static_cast<vqfm3cv::Vqfm3cv*>(pc.driver(vqfm3cv::kDeviceId));
  const vqfm3cv::DeviceInstance& inst = d.Instance(d.core.CurrentInstance);
  EXPECT_EQ(port->reg(hw::first_gen::kFmMpu) & hw::first_gen::kFm, hw::first_gen::kFm);
  EXPECT_NE(Val(inst.FmTrapMark), 0u);
  const uint32_t vm = pc.CreateVm();
  EXPECT_EQ(machine::RunDosProgram(pc, vm, kDetect), (std::vector<uint8_t>{0x00, 0xC0}));
  EXPECT_EQ(Val(inst.FmOwner), vm);
  EXPECT_EQ(fm->reg(0x004), 0x60);  // the detection's own last write
}

// Ports 0x00-0x0F belong to the DMA controller: with no Sound Blaster or no FM base, the FM
// function's trap switching, suspend and resume leave them alone.
struct DmaPorts {
  std::array<bool, 0x10> trapped;
  std::array<uint16_t, 4> base_address, base_count;
  std::array<uint8_t, 4> mode;
  uint32_t guest_errors;
  bool operator==(const DmaPorts&) const = default;
};
DmaPorts Observe(rig::MachineRig& m, uint32_t vm) {
  DmaPorts s{};
  for (uint16_t p = 0; p < 0x10; ++p) s.trapped[p] = m.pc().vmm().IsTrapped(vm, p);
  for (int ch = 0; ch < 4; ++ch) {
    s.base_address[ch] = m.dma().base_address(ch);
    s.base_count[ch] = m.dma().base_count(ch);
    s.mode[ch] = m.dma().mode(ch);
  }
  s.guest_errors = m.dma().guest_errors();
  return s;
}

TEST(FmWithoutAFunctionBase, NothingIsSwitchedWrittenOrReadAtTheDmaControllersPorts) {
  {
    SCOPED_TRACE("no Sound Blaster base");
    rig::MachineOptions options;
    options.system_ini = "[386Enh]\n[QFM3CV.DRV]\nSBEnable=0\n[TAVREN]\n";
    rig::MachineRig m(options);
    ASSERT_EQ(Val(m.instance().SbBase), 0);
    ASSERT_NE(Val(m.instance().FmTrapMark), 0u);
    const uint32_t vm = m.pc().CreateVm();
    const DmaPorts before = Observe(m, vm);
    const PortStep touch[] = {PortStep::Out(kFm, 0x20), PortStep::Out(kFm + 1, 0x01)};
    machine::RunDosProgram(m.pc(), vm, touch);
    ASSERT_EQ(Val(m.instance().FmOwner), vm);
    EXPECT_EQ(Observe(m, vm), before);
    Power(m.pc(), 1);
    Power(m.pc(), 2);
    EXPECT_EQ(Observe(m, vm), before);
  }
  {
    SCOPED_TRACE("no FM base");
    rig::MachineOptions options;
    options.system_ini = "[386Enh]\n[QFM3CV.DRV]\nQFMEnable=0\n[TAVREN]\n";
    rig::MachineRig m(options);
    ASSERT_EQ(Val(m.instance().FmBase), 0);
    const uint32_t sys = m.pc().vmm().sys_vm();
    const DmaPorts before = Observe(m, sys);
    // The system VM's API reaches the FM steps with no FM there: acquire, suspend, resume,
    // release, and a suspend with FM free.
    machine::CardDriver& card = m.card();
    card.Acquire(0, kResFm);
    EXPECT_EQ(Observe(m, sys), before);
    Power(m.pc(), 1);
    Power(m.pc(), 2);
    card.Release(0, kResFm);
    Power(m.pc(), 1);
    Power(m.pc(), 2);
    EXPECT_EQ(Observe(m, sys), before);
  }
}

}  // namespace
