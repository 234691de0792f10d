// DOS programs' DMA through VDMAD on a whole machine: a transfer moves to and from the VM's own
// memory wherever the VM's megabyte lies (below 16 MB the controller reaches it directly, above
// it the transfer runs through VDMAD's buffer), and a range outside the VM's memory never
// reaches the controller. The device side is the 8237's FromMemory/ToMemory, as a card pulls.
#include <gtest/gtest.h>

#include <vector>

#include "hw/dma8237.h"
#include "machine/dos_program.h"
#include "machine/standard_pc.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"

namespace {

using machine::DmaProgramSteps;
using machine::RunDosProgram;

constexpr uint8_t kRead = 0x48, kWrite = 0x44, kAutoInit = 0x10, kDecrement = 0x20;  // single mode

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
  return v;
}

// A booted PC without drivers; `memory_mb` decides whether the VMs' megabytes lie below 16 MB.
class DosDma : public testing::TestWithParam<uint32_t> {
 protected:
  DosDma() : pc("", GetParam() << 20) {
    controllers = machine::AddPcControllers(pc);
    EXPECT_TRUE(pc.Boot());
    vm = pc.CreateVm();
  }
  uint32_t V86Linear(uint32_t address) { return pc.vmm().V86Base(vm) + address; }
  uint32_t V86Physical(uint32_t address) { return pc.memory().ToPhysical(V86Linear(address)); }
  void Program(int channel, uint32_t address, uint32_t units, uint8_t mode) {
    RunDosProgram(pc, vm, DmaProgramSteps(channel, address, units, mode));
  }
  std::vector<uint8_t> DeviceReads(int channel, uint32_t bytes) {
    const uint32_t unit = hw::Dma8237Pair::UnitBytes(channel);
    std::vector<uint8_t> out(bytes);
    out.resize(controllers.dma->FromMemory(channel, out.data(), bytes / unit).units * unit);
    return out;
  }
  uint32_t DeviceWrites(int channel, const std::vector<uint8_t>& bytes) {
    return controllers.dma->ToMemory(channel, bytes.data(), uint32_t(bytes.size()) / hw::Dma8237Pair::UnitBytes(channel)).units;
  }

  machine::Pc pc;
  machine::PcControllers controllers{};
  uint32_t vm = 0;
};

TEST_P(DosDma, PlaybackReadsTheVmsOwnBytes) {
  EXPECT_EQ(V86Physical(0) >= (16u << 20), GetParam() > 16) << "where the megabyte lies";
  for (int channel : {1, 5}) {
    SCOPED_TRACE(channel);
    const uint32_t address = channel < 4 ? 0x23400 : 0x44000;
    const auto data = Pattern(4096, uint8_t(channel));
    pc.memory().WriteBytes(V86Linear(address), data.data(), uint32_t(data.size()));
    Program(channel, address, channel < 4 ? 4096 : 2048, kRead);
    EXPECT_EQ(DeviceReads(channel, 4096), data);
  }
}

TEST_P(DosDma, CaptureLandsInTheVmAndNowhereElse) {
  const auto before = pc.memory().ReadPhys8(0x20010);
  const auto data = Pattern(3000, 9);
  Program(1, 0x20000, 3000, kWrite);
  ASSERT_EQ(DeviceWrites(1, data), 3000u);
  std::vector<uint8_t> got(3000);
  pc.memory().ReadBytes(V86Linear(0x20000), got.data(), 3000);
  EXPECT_EQ(got, data);
  if (V86Physical(0) > 0x20010 || V86Physical(0) + 0x110000 <= 0x20010) {
    EXPECT_EQ(pc.memory().ReadPhys8(0x20010), before) << "physical 0x20010 is not the VM's";
  }
}

// An auto-initializing playback that the program refills between passes, as a DOS program
// refills the half of its buffer the card has just played.
TEST_P(DosDma, AutoInitPlaybackSeesEachRefill) {
  const auto a = Pattern(512, 1), b = Pattern(512, 100);
  pc.memory().WriteBytes(V86Linear(0x30000), a.data(), 512);
  Program(3, 0x30000, 512, kRead | kAutoInit);
  EXPECT_EQ(DeviceReads(3, 256), std::vector<uint8_t>(a.begin(), a.begin() + 256));
  pc.memory().WriteBytes(V86Linear(0x30100), b.data() + 256, 256);
  EXPECT_EQ(DeviceReads(3, 256), std::vector<uint8_t>(b.begin() + 256, b.end()));
  pc.memory().WriteBytes(V86Linear(0x30000), b.data(), 256);
  EXPECT_EQ(DeviceReads(3, 512), b);
}

// The 8237 never carries into the page register: a run past the end of its 64 KB page goes on
// at the page's start, in the VM's memory as on the bus.
TEST_P(DosDma, ARunPastThePageEndWrapsInsideThePage) {
  const auto tail = Pattern(0x800, 3), head = Pattern(0x800, 77);
  pc.memory().WriteBytes(V86Linear(0x2F800), tail.data(), 0x800);
  pc.memory().WriteBytes(V86Linear(0x20000), head.data(), 0x800);
  Program(1, 0x2F800, 0x1000, kRead);
  std::vector<uint8_t> want = tail;
  want.insert(want.end(), head.begin(), head.end());
  EXPECT_EQ(DeviceReads(1, 0x1000), want);
  // Descending from the page's first byte wraps to its last.
  pc.memory().Write8(V86Linear(0x20000), 0x11);
  pc.memory().Write8(V86Linear(0x2FFFF), 0x22);
  Program(1, 0x20000, 2, kRead | kDecrement);
  EXPECT_EQ(DeviceReads(1, 2), (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_P(DosDma, RangesOutsideTheVmsMemoryNeverReachTheController) {
  struct Case {
    int channel;
    uint32_t address, units;
    uint8_t mode;
  };
  const Case cases[] = {
      {1, 0x200000, 4096, kWrite},  // far above the VM's memory
      {1, 0x110000, 0x100, kRead},   // the page above the high memory area
      {5, 0x1E0000, 0x100, kWrite},  // a word channel's page beyond the VM
      {6, 0x10FF00, 0x100, kRead},   // runs off the end of the high memory area
      {6, 0x11FF00, 0x100, kRead},   // wraps back into the VM, but starts outside it
  };
  const auto untouched = pc.memory().ReadPhys8(0x200000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " at " << std::hex << c.address);
    const uint32_t errors = pc.plat().vdmad.guest_errors();
    Program(c.channel, c.address, c.units, c.mode);
    EXPECT_TRUE(controllers.dma->masked(c.channel));
    EXPECT_GT(pc.plat().vdmad.guest_errors(), errors);
    if (c.mode == kWrite) {
      EXPECT_EQ(DeviceWrites(c.channel, Pattern(64, 5)), 0u);
    } else {
      EXPECT_TRUE(DeviceReads(c.channel, 64).empty());
    }
  }
  EXPECT_EQ(pc.memory().ReadPhys8(0x200000), untouched);
}

TEST_P(DosDma, AVmsEndStopsTheTransferItProgrammed) {
  Program(1, 0x20000, 0x1000, kWrite | kAutoInit);
  ASSERT_EQ(DeviceWrites(1, Pattern(16, 1)), 16u);
  pc.EndVm(vm);
  EXPECT_TRUE(controllers.dma->masked(1));
  EXPECT_EQ(DeviceWrites(1, Pattern(16, 1)), 0u);
}

INSTANTIATE_TEST_SUITE_P(MemorySizes, DosDma, testing::Values(48u, 16u),
                         [](const testing::TestParamInfo<uint32_t>& i) { return std::to_string(i.param) + "MB"; });

}  // namespace
