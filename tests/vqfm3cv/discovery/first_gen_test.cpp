// The first-generation control port as the bring-up, teardown, suspend and virtual machines
// meet it: presence test and defaults at the claim, per-function programming codes, the traps
// that keep every VM away, and the save and restore around a suspend.
#include <gtest/gtest.h>

#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/port_bus.h"
#include "platform/vmm.h"
#include "tests/support/discovery_rig.h"
#include "hw/first_gen_port.h"
#include "vqfm3cv/core/bringup.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace {

using discovery_test::Rig;
using Access = hw::FirstGenPort::Access;
constexpr uint16_t kPort = hw::first_gen::kDefaultBase;

Access R(uint8_t index, uint8_t value) { return {index, value, false}; }
Access W(uint8_t index, uint8_t value) { return {index, value, true}; }

struct Placement {
  uint16_t wss_base = 0x530, sb_base = 0x220, mpu_base = 0x330;
  uint8_t sb_irq = 5, sb_dma = 1, mpu_irq = 9;
};

class FirstGen : public testing::Test {
 protected:
  void SetUp() override {
    rig.CriticalInit();
    port = &rig.AddFirstGenPort();
  }
  // An instance with key 0 placed as given, the route set, and the port claimed.
  void BringUp(const Placement& p, uint8_t route) {
    rig.config().ConfigRoute = route;
    ASSERT_TRUE(vqfm3cv::CreateInstance(*rig.d, {0, 0x388, p.wss_base, p.sb_base, p.mpu_base, 0, 10, p.sb_irq,
                                                 p.mpu_irq, 0, 1, p.sb_dma}));
    instance = vqfm3cv::FindInstance(*rig.d, 0, vqfm3cv::kRowInstanceKey);
    ASSERT_NE(instance, 0u);
    ASSERT_EQ(vqfm3cv::ClaimControlAddress(*rig.d, 0, kPort), vqfm3cv::kBringUpOk);
    port->ClearTraffic();
  }
  Rig rig;
  hw::FirstGenPort* port = nullptr;
  uint32_t instance = 0;
};

// ---- Presence test and defaults

TEST_F(FirstGen, ClaimProbesKeepsRegister1AndWritesTheDefaults) {
  port->set_reg(1, 0x9C);
  rig.config().ConfigRoute = 0;
  ASSERT_EQ(vqfm3cv::ClaimControlAddress(*rig.d, 0, kPort), vqfm3cv::kBringUpOk);
  const std::vector<Access> want = {R(1, 0x9C), W(1, 0x00), R(1, 0x00), W(1, 0x9C),  // probe
                                    W(1, 0x84), W(2, 0x00), W(3, 0x00), W(4, 0x00)};  // defaults
  EXPECT_EQ(port->traffic(), want);
  EXPECT_EQ(port->guest_errors(), 0u);
}

TEST_F(FirstGen, AbsentPortFailsTheClaimWithNothingInstalled) {
  port->set_absent(true);
  rig.config().ConfigRoute = 0;
  EXPECT_EQ(vqfm3cv::ClaimControlAddress(*rig.d, 0, kPort), vqfm3cv::kBringUpMissing);
  EXPECT_FALSE(rig.plat.vmm.HasIoHandler(kPort));
  EXPECT_EQ(rig.d->core.ClaimedFirstGenPort, 0);
}

// A port whose register 1 keeps answering the same byte: not the chip.
struct StuckPort : platform::PortDevice {
  uint8_t Read(uint16_t offset) override { return offset == 1 ? 0x55 : 0xFF; }
  void Write(uint16_t offset, uint8_t value) override { writes.push_back({offset, value}); }
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST(FirstGenProbe, RegisterThatDoesNotReadBackZeroIsAbsentAndNotRestored) {
  Rig rig;
  StuckPort stuck;
  rig.plat.bus.Attach(0x300, 2, &stuck);
  EXPECT_FALSE(vqfm3cv::Ctl1Probe(*rig.d, 0x300));
  const uint8_t a = hw::first_gen::kAccessByte;
  const std::vector<std::pair<uint16_t, uint8_t>> want = {{0, a}, {0, 1}, {0, a}, {0, 1}, {1, 0}, {0, a}, {0, 1}};
  EXPECT_EQ(stuck.writes, want);
  rig.plat.bus.Detach(&stuck);
}

// ---- Per-function programming and release

struct ProgramCase {
  const char* name;
  bool release;
  uint32_t kind;
  uint8_t route;
  Placement placement;
  uint8_t index, before, after;
  bool reads_first;
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

const ProgramCase kProgramCases[] = {
    {"FmSetsBit1", false, 1, 0, {}, 3, 0x80, 0x82, true},
    {"Sb240Line7Channel1", false, 2, 0, {.sb_base = 0x240, .sb_irq = 7, .sb_dma = 1}, 2, 0x00, 0x6A, false},
    {"Sb220Line10Channel3", false, 2, 0, {.sb_base = 0x220, .sb_irq = 10, .sb_dma = 3}, 2, 0x00, 0x53, false},
    {"Sb240OnConfigModeKeepsFixedBase", false, 2, 1, {.sb_base = 0x240, .sb_irq = 10, .sb_dma = 3}, 2, 0x00, 0x53, false},
    {"SbOddValuesCodedAsDefaults", false, 2, 0, {.sb_base = 0x280, .sb_irq = 3, .sb_dma = 2}, 2, 0xFF, 0x05, false},
    {"Codec530", false, 3, 0, {.wss_base = 0x530}, 1, 0x84, 0xA4, false},
    {"CodecE80", false, 3, 0, {.wss_base = 0xE80}, 1, 0x84, 0xAC, false},
    {"CodecF40", false, 3, 0, {.wss_base = 0xF40}, 1, 0x84, 0xB4, false},
    {"Codec604", false, 3, 0, {.wss_base = 0x604}, 1, 0x84, 0xBC, false},
    {"Codec608OutsideTheTable", false, 3, 0, {.wss_base = 0x608}, 1, 0xFF, 0x84, false},
    {"Codec608OnConfigMode", false, 3, 1, {.wss_base = 0x608}, 1, 0x00, 0xA4, false},
    {"Mpu300Line9", false, 4, 0, {.mpu_base = 0x300, .mpu_irq = 9}, 3, 0x02, 0xEE, true},
    {"Mpu330Line5KeepsBits0And1", false, 4, 0, {.mpu_base = 0x330, .mpu_irq = 5}, 3, 0x7F, 0x87, true},
    {"Mpu332Line7", false, 4, 0, {.mpu_base = 0x332, .mpu_irq = 7}, 3, 0xFC, 0xA8, true},
    {"Mpu334Line3CodedAs5", false, 4, 0, {.mpu_base = 0x334, .mpu_irq = 3}, 3, 0x00, 0xC4, true},
    {"MpuOddBaseClearsEnable", false, 4, 0, {.mpu_base = 0x310, .mpu_irq = 10}, 3, 0x00, 0x10, true},
    {"MpuOddBaseOnConfigMode", false, 4, 1, {.mpu_base = 0x310, .mpu_irq = 10}, 3, 0x00, 0x90, true},
    {"ReleaseFmClearsBit1", true, 1, 0, {}, 3, 0xEE, 0xEC, true},
    {"ReleaseSbSetsBit6", true, 2, 0, {}, 2, 0x05, 0x47, true},
    {"ReleaseCodec", true, 3, 0, {}, 1, 0xBC, 0x3C, true},
    {"ReleaseCodecFromA4", true, 3, 0, {}, 1, 0xA4, 0x24, true},
    {"ReleaseMpuSetsBit1", true, 4, 0, {}, 3, 0xEC, 0xEE, true},
};

class FirstGenProgramming : public FirstGen, public testing::WithParamInterface<ProgramCase> {};

TEST_P(FirstGenProgramming, WritesTheCodedRegister) {
  const ProgramCase& c = GetParam();
  BringUp(c.placement, c.route);
  port->set_reg(c.index, c.before);
  const hw::FirstGenPort::Registers others = {port->reg(1), port->reg(2), port->reg(3), port->reg(4)};
  if (c.release) {
    vqfm3cv::Ctl1ReleaseFunction(*rig.d, c.kind, 0);
  } else {
    vqfm3cv::Ctl1ProgramFunction(*rig.d, c.kind, 0);
  }
  std::vector<Access> want;
  uint8_t now = c.before;
  if (c.release && c.kind == vqfm3cv::kFunctionSb) {
    // The release first routes the Sound Blaster's DMA again: the placement's channel 1, code 2.
    want = {R(c.index, now), W(c.index, uint8_t(now | 2))};
    now = uint8_t(now | 2);
  }
  if (c.reads_first) want.push_back(R(c.index, now));
  want.push_back(W(c.index, c.after));
  EXPECT_EQ(port->traffic(), want);
  for (uint8_t i = 1; i <= 4; ++i) {
    if (i == c.index) continue;
    EXPECT_EQ(port->reg(i), others[i - 1]) << "register " << int(i);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FirstGenProgramming, testing::ValuesIn(kProgramCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirstGen, UnknownKindOrKeyTouchesNoRegister) {
  BringUp({}, 0);
  for (uint32_t kind : {0u, 5u, 0xFFFFFFFFu}) {
    vqfm3cv::Ctl1ProgramFunction(*rig.d, kind, 0);
    vqfm3cv::Ctl1ReleaseFunction(*rig.d, kind, 0);
  }
  for (uint32_t kind = 1; kind <= 4; ++kind) {
    vqfm3cv::Ctl1ProgramFunction(*rig.d, kind, 7);
    vqfm3cv::Ctl1ReleaseFunction(*rig.d, kind, 7);
  }
  EXPECT_TRUE(port->traffic().empty());
}

TEST_F(FirstGen, TeardownOrderLeavesBit1SetAfterFmThenMpu) {
  BringUp({}, 0);
  for (uint32_t kind : {1u, 4u}) vqfm3cv::Ctl1ProgramFunction(*rig.d, kind, 0);
  EXPECT_EQ(port->reg(3), 0x8E);
  vqfm3cv::Ctl1ReleaseFunction(*rig.d, 1, 0);
  EXPECT_EQ(port->reg(3), 0x8C);
  vqfm3cv::Ctl1ReleaseFunction(*rig.d, 4, 0);
  EXPECT_EQ(port->reg(3), 0x8E);
}

// ---- Traps

TEST_F(FirstGen, NoVirtualMachineReachesThePortWhileItIsClaimed) {
  BringUp({}, 0);
  const uint32_t dos = rig.plat.vmm.CreateVmRecord(false);
  const uint32_t table = rig.d->traps.first_gen.address;
  EXPECT_EQ(rig.plat.memory.Read16(table + 2), kPort);  // the table keeps the absolute ports
  EXPECT_EQ(rig.plat.memory.Read16(table + 8), kPort + 1);
  port->set_reg(1, 0xA4);
  for (uint32_t vm : {rig.sys, dos}) {
    platform::Vmm& vmm = rig.plat.vmm;
    vmm.VmIo(vm, kPort, platform::kByteOutput, hw::first_gen::kAccessByte);
    vmm.VmIo(vm, kPort, platform::kByteOutput, 1);
    vmm.VmIo(vm, kPort + 1, platform::kByteOutput, 0x00);
    EXPECT_EQ(vmm.VmIo(vm, kPort + 1, platform::kByteInput, 0x5A), 0x5Au);  // as passed in
    EXPECT_EQ(vmm.VmIo(vm, kPort, platform::kWordInput, 0x1234), 0x1234u);
  }
  EXPECT_EQ(port->reg(1), 0xA4);
  EXPECT_TRUE(port->traffic().empty());
  EXPECT_EQ(port->guest_errors(), 0u);  // not even the lock saw them
}

TEST_F(FirstGen, ReleasedPortIsNoLongerTrapped) {
  BringUp({}, 0);
  const uint32_t dos = rig.plat.vmm.CreateVmRecord(false);
  vqfm3cv::ReleaseControlAddress(*rig.d);
  EXPECT_FALSE(rig.plat.vmm.IsTrapped(dos, kPort));
  EXPECT_FALSE(rig.plat.vmm.IsTrapped(dos, kPort + 1));
  rig.plat.vmm.VmIo(dos, kPort, platform::kByteOutput, hw::first_gen::kAccessByte);
  rig.plat.vmm.VmIo(dos, kPort, platform::kByteOutput, 2);
  rig.plat.vmm.VmIo(dos, kPort + 1, platform::kByteOutput, 0x42);
  EXPECT_EQ(port->reg(2), 0x42);
}

TEST_F(FirstGen, SecondClaimOnlyInstallsTraps) {
  BringUp({}, 0);
  vqfm3cv::ReleaseControlAddress(*rig.d);
  EXPECT_EQ(vqfm3cv::ClaimControlAddress(*rig.d, 0, kPort), vqfm3cv::kBringUpOk);
  EXPECT_TRUE(port->traffic().empty());
  const uint32_t table = rig.d->traps.first_gen.address;
  EXPECT_EQ(rig.plat.memory.Read16(table + 2), kPort);
  EXPECT_EQ(rig.plat.memory.Read16(table + 8), kPort + 1);
}

// ---- Save and restore

TEST_F(FirstGen, SaveAndRestoreRunFromRegister4Down) {
  BringUp({}, 0);
  const uint8_t values[4] = {0xBC, 0x6A, 0xEE, 0x09};
  for (uint8_t i = 1; i <= 4; ++i) port->set_reg(i, values[i - 1]);
  vqfm3cv::Ctl1Save(*rig.d, instance);
  EXPECT_EQ(port->traffic(), (std::vector<Access>{R(4, 0x09), R(3, 0xEE), R(2, 0x6A), R(1, 0xBC)}));
  const vqfm3cv::DeviceInstance& inst = rig.d->Instance(instance);
  EXPECT_EQ(std::vector<uint8_t>(inst.SavedFirstGenRegs, inst.SavedFirstGenRegs + 4),
            std::vector<uint8_t>(values, values + 4));

  port->PowerOnReset();  // power lost while suspended
  port->ClearTraffic();
  vqfm3cv::Ctl1Restore(*rig.d, instance);
  EXPECT_EQ(port->traffic(), (std::vector<Access>{W(4, 0x09), W(3, 0xEE), W(2, 0x6A), W(1, 0xBC)}));
  for (uint8_t i = 1; i <= 4; ++i) EXPECT_EQ(port->reg(i), values[i - 1]);
}

}  // namespace
