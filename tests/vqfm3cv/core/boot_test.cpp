// The hardware driver booting on a simulated PC: each legacy configuration route, the failure
// paths, the control messages over a machine's life, power events and shut-down.
#include <gtest/gtest.h>

#include "platform/control_messages.h"
#include "tests/support/packed.h"

#include "hw/control_block.h"
#include "hw/first_gen_port.h"
#include "hw/isa_pnp_chip.h"
#include "machine/standard_pc.h"
#include "platform/driver_base.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/bringup.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace {

using namespace vqfm3cv;
namespace msg = platform::msg;

Vqfm3cv& Driver(machine::Pc& pc) { return *static_cast<Vqfm3cv*>(pc.driver(kDeviceId)); }

struct ConfigModePc {
  explicit ConfigModePc(const std::string& ini = machine::DefaultSystemIni(), uint8_t generation = 3)
      : pc(ini), chip(machine::AddConfigModeChip(pc, generation)) {
    machine::AddDrivers(pc);
  }
  machine::Pc pc;
  machine::ConfigModeChip chip;
};

TEST(Boot, ConfigurationModeChipWithDefaults) {
  ConfigModePc m;
  ASSERT_TRUE(m.pc.Boot());
  ASSERT_TRUE(m.pc.IsLoaded(kDeviceId));
  Vqfm3cv& d = Driver(m.pc);
  const HardwareConfig& c = d.config();
  EXPECT_EQ(c.ConfigRoute, 1);
  EXPECT_EQ(c.ControlBase, 0x370u);
  EXPECT_EQ(c.WssBase, 0x530u);
  EXPECT_EQ(c.FmBase, 0x388u);
  EXPECT_EQ(c.SbBase, 0x220u);
  EXPECT_EQ(c.MpuBase, 0x330u);
  EXPECT_EQ(uint8_t(c.WssIrq), 10);
  EXPECT_EQ(uint8_t(c.PlaybackDma), 0);
  EXPECT_EQ(uint8_t(c.CaptureDma), 1);
  EXPECT_EQ(d.discovery.ResourcesFromPnp, 0);
  // The chip was programmed and its functions answer where the driver expects them.
  EXPECT_EQ(m.chip.pnp->FunctionBase(hw::IsaPnpChip::Range::Codec), 0x530);
  EXPECT_EQ(m.chip.control->base(), 0x370);
  // The control block got the start-up values, then the bring-up's generation read and ZV.
  EXPECT_EQ(m.chip.control->reg(3), 0x61);  // MPU-401 on line 5, codec on 10
  const uint32_t inst = d.core.CurrentInstance;
  ASSERT_NE(inst, 0u);
  const DeviceInstance& rec = d.Instance(inst);
  EXPECT_EQ(Val(rec.ChipGeneration), 3);
  EXPECT_EQ(Val(rec.WssBase), 0x530);
  EXPECT_EQ(Val(rec.ControlBase), 0x370);
  EXPECT_EQ(Val(rec.DmaConfig), 0x61);
  EXPECT_EQ(Val(rec.GamePortEnabled), 1);
  EXPECT_EQ(Val(rec.MpuConfigured), 1);
  EXPECT_EQ(Val(rec.FromPnp), 0);
  // Register 6 as the codec and Sound Blaster bring-ups leave it: the codec's DMA enables off
  // until wave in is acquired, the Sound Blaster's DMA routing (0x44) off while nobody owns it.
  EXPECT_EQ(Val(rec.SavedCtlRegs[6 - 1]), 0x61 & 0xDD & ~0x44);
  EXPECT_EQ(d.options().ZvAuto, 1);
  EXPECT_EQ(d.options().ZvEnabled, 1);  // generation 3 switches ZV on
  EXPECT_EQ(m.chip.control->reg(2) & 1, 1);
  EXPECT_EQ(m.chip.control->reg(0x17), 0x10);
  // DOS VMs cannot write the control registers.
  EXPECT_TRUE(m.pc.vmm().IsTrapped(m.pc.vmm().sys_vm(), 0x371));
}

TEST(Boot, FirstGenerationChipAtTheDefaultPort) {
  machine::Pc pc(machine::DefaultSystemIni() + "[QFM3CV.DRV]\nWSSAddress=1544\n");
  hw::FirstGenPort* port = machine::AddFirstGenChip(pc);
  machine::AddDrivers(pc);
  ASSERT_TRUE(pc.Boot());
  ASSERT_TRUE(pc.IsLoaded(kDeviceId));
  Vqfm3cv& d = Driver(pc);
  EXPECT_EQ(d.config().ConfigRoute, 0);
  EXPECT_EQ(d.config().FirstGenPort, 0xF86u);
  EXPECT_EQ(d.config().WssBase, 0x604u);  // 0x608 is used as 0x604 on this route
  EXPECT_EQ(d.core.ClaimedFirstGenPort, 0xF86);
  const DeviceInstance& rec = d.Instance(d.core.CurrentInstance);
  EXPECT_EQ(Val(rec.ChipGeneration), 0);
  EXPECT_EQ(Val(rec.ControlBase), 0);
  EXPECT_EQ(d.options().ZvDisabled, 1);
  // Presence test and defaults, then the codec's programming: enabled, base 0x604 (code 0x18).
  ASSERT_GE(port->traffic().size(), 5u);
  EXPECT_EQ(port->reg(1), 0xA4 | 0x18);
  // The first-generation registers are kept at the end of the bring-up.
  EXPECT_EQ(Val(rec.SavedFirstGenRegs[0]), port->reg(1));
  EXPECT_TRUE(pc.vmm().IsTrapped(pc.vmm().sys_vm(), 0xF86));
  EXPECT_TRUE(pc.vmm().IsTrapped(pc.vmm().sys_vm(), 0xF87));
}

TEST(Boot, NoChipAtTheFirstGenerationPortFailsDeviceInit) {
  machine::Pc pc(machine::DefaultSystemIni());
  machine::AddDrivers(pc);
  ASSERT_TRUE(pc.Boot());
  EXPECT_FALSE(pc.IsLoaded(kDeviceId));
  EXPECT_EQ(pc.unloaded(), std::vector<uint16_t>{kDeviceId});
  EXPECT_FALSE(pc.vmm().HasIoHandler(0xF86));
}

TEST(Boot, FailedBringUpTakesItsTrapsAway) {
  ConfigModePc m;
  m.pc.vmm().fail_heap_allocate = [](uint32_t bytes) { return bytes == sizeof(DeviceInstance); };
  ASSERT_TRUE(m.pc.Boot());
  EXPECT_FALSE(m.pc.IsLoaded(kDeviceId));
  // The control-port traps were installed before the record failed; none is left behind.
  EXPECT_FALSE(m.pc.vmm().HasIoHandler(0x370));
  EXPECT_FALSE(m.pc.vmm().HasIoHandler(0x371));
}

TEST(Boot, FailedBringUpReleasesTheFirstGenerationPort) {
  machine::Pc pc(machine::DefaultSystemIni());
  machine::AddFirstGenChip(pc);
  machine::AddDrivers(pc);
  pc.vmm().fail_heap_allocate = [](uint32_t bytes) { return bytes == sizeof(DeviceInstance); };
  ASSERT_TRUE(pc.Boot());
  EXPECT_FALSE(pc.IsLoaded(kDeviceId));
  EXPECT_FALSE(pc.vmm().HasIoHandler(0xF86));
  EXPECT_FALSE(pc.vmm().HasIoHandler(0xF87));
}

struct KeyCase {
  const char* keys;
  uint16_t wss, sb, mpu;
};
class InvalidKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(InvalidKeys, SwitchOneFunctionOff) {
  const KeyCase c = GetParam();
  ConfigModePc m(std::string("[QFM3CV.DRV]\n") + c.keys + "\n[TAVREN]\n");
  ASSERT_TRUE(m.pc.Boot());
  const DeviceInstance& rec = Driver(m.pc).Instance(Driver(m.pc).core.CurrentInstance);
  EXPECT_EQ(Val(rec.WssBase), c.wss);
  EXPECT_EQ(Val(rec.SbBase), c.sb);
  EXPECT_EQ(Val(rec.MpuBase), c.mpu);
}

INSTANTIATE_TEST_SUITE_P(Keys, InvalidKeys,
                         testing::Values(KeyCase{"WSSInterrupt=12", 0, 0x220, 0x330},
                                         KeyCase{"WSSDMADAC=2", 0, 0x220, 0x330},
                                         KeyCase{"SBDMA=2", 0x530, 0, 0x330},
                                         KeyCase{"MPUEnable=0\nMPUAddress=800", 0x530, 0x220, 0},
                                         KeyCase{"SBInterrupt=3", 0x530, 0x220, 0x330},  // no first-gen port
                                         KeyCase{"WSSAddress=1540", 0x608, 0x220, 0x330}));

TEST(Lifecycle, VmsGetListsAndTheirEndReleasesTheirOwnership) {
  ConfigModePc m;
  ASSERT_TRUE(m.pc.Boot());
  Vqfm3cv& d = Driver(m.pc);
  const uint32_t dos = m.pc.CreateVm();
  ASSERT_NE(dos, 0u);
  EXPECT_NE(VmListHandle(d, dos), 0u);
  // A VM that owned something ends: its last-owner fields become "ended".
  DeviceInstance& rec = d.Instance(d.core.CurrentInstance);
  rec.MidiOutOwner = dos;
  rec.MidiOutLastOwner = dos;
  m.pc.EndVm(dos);
  EXPECT_EQ(Val(d.Instance(d.core.CurrentInstance).MidiOutOwner), 0u);
  EXPECT_EQ(Val(d.Instance(d.core.CurrentInstance).MidiOutLastOwner), kOwnerEnded);
  EXPECT_EQ(d.core.VmInitCount, 2u);  // the system VM and the DOS VM, both enables set
}

TEST(Power, CriticalResumeAfterAPowerLossRestoresTheControlRegisters) {
  ConfigModePc m;
  ASSERT_TRUE(m.pc.Boot());
  const uint8_t programmed = m.chip.control->reg(6);
  ASSERT_NE(programmed, 0);
  m.pc.PowerCycle();
  EXPECT_EQ(m.chip.control->reg(6), 0);
  platform::Regs in;
  in.esi = 3;
  m.pc.SendMessage(msg::kPowerEvent, in);
  EXPECT_EQ(m.chip.control->reg(6), programmed);
  EXPECT_EQ(m.chip.control->reg(3), Val(Driver(m.pc).Instance(Driver(m.pc).core.CurrentInstance).SavedCtlRegs[2]));
}

TEST(Power, CriticalResumeRestoresAFirstGenerationChip) {
  machine::Pc pc(machine::DefaultSystemIni());
  hw::FirstGenPort* port = machine::AddFirstGenChip(pc);
  machine::AddDrivers(pc);
  ASSERT_TRUE(pc.Boot());
  const uint8_t programmed = port->reg(1);
  ASSERT_NE(programmed, 0);
  pc.PowerCycle();
  EXPECT_EQ(port->reg(1), 0);
  platform::Regs in;
  in.esi = 3;
  pc.SendMessage(msg::kPowerEvent, in);
  EXPECT_EQ(port->reg(1), programmed);
}

TEST(Shutdown, LaterGenerationResetsTheControlBlockAndRemovesItsTraps) {
  ConfigModePc m;
  ASSERT_TRUE(m.pc.Boot());
  m.pc.Shutdown();
  Vqfm3cv& d = Driver(m.pc);
  EXPECT_EQ(m.chip.control->reg(6), 0x40);
  EXPECT_EQ(m.chip.control->reg(1), 0);
  EXPECT_EQ(m.chip.control->reg(0x0A) & 0x80, 0x80);
  EXPECT_FALSE(m.pc.vmm().IsTrapped(m.pc.vmm().sys_vm(), 0x370));
  EXPECT_EQ(FindInstance(d, 0, kRowInstanceKey), 0u);
}

TEST(Boot, FirstGenerationPortClaimedAgainIsTrappedAgain) {
  machine::Pc pc(machine::DefaultSystemIni());
  machine::AddFirstGenChip(pc);
  machine::AddDrivers(pc);
  ASSERT_TRUE(pc.Boot());
  Vqfm3cv& d = Driver(pc);
  ReleaseControlAddress(d);
  const uint32_t dos = pc.CreateVm();
  EXPECT_FALSE(pc.vmm().IsTrapped(dos, 0xF87));
  EXPECT_EQ(ClaimControlAddress(d, 0, 0xF86), kBringUpOk);
  EXPECT_TRUE(pc.vmm().IsTrapped(dos, 0xF86));
  EXPECT_TRUE(pc.vmm().IsTrapped(dos, 0xF87));
}

TEST(Shutdown, FirstGenerationWithACodecTearsDownAndReleasesThePort) {
  machine::Pc pc(machine::DefaultSystemIni());
  machine::AddFirstGenChip(pc);
  machine::AddDrivers(pc);
  ASSERT_TRUE(pc.Boot());
  pc.Shutdown();
  Vqfm3cv& d = Driver(pc);
  EXPECT_EQ(FindInstance(d, 0, kRowInstanceKey), 0u);
  EXPECT_EQ(d.core.ClaimedFirstGenPort, 0);
  EXPECT_EQ(d.core.ControlAddressClaimed, 1);
  EXPECT_FALSE(pc.vmm().IsTrapped(pc.vmm().sys_vm(), 0xF86));
}

}  // namespace
