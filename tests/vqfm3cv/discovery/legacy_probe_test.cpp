// The legacy discovery path: the configuration manager and the PnP BIOS are asked and absent,
// then the configuration-mode chip is probed and, failing that, the first-generation port.
#include <gtest/gtest.h>

#include "platform/memory.h"
#include "platform/service_number.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "tests/support/discovery_rig.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace {

using discovery_test::Low;
using discovery_test::Rig;
using FgAccess = hw::FirstGenPort::Access;
using PnpAccess = hw::IsaPnpChip::Access;

// The rig has a first-generation port but no configuration manager, so the query goes unanswered
// and discovery must go on to the port instead of failing.
TEST(LegacyProbe, AsksTheConfigurationManagerOnceAndFindsNone) {
  Rig rig;
  rig.AddFirstGenPort();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  // The whole list is compared, so a second query, or a query to another service that nobody
  // answers, fails the test as well.
  EXPECT_EQ(rig.plat.services.unanswered(), (std::vector<uint32_t>{platform::ServiceNumber(0x34, 0)}));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
}

TEST(LegacyProbe, FirstGenerationChipAt0xF86) {
  Rig rig;
  hw::FirstGenPort& port = rig.AddFirstGenPort();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const vqfm3cv::HardwareConfig& c = rig.config();
  EXPECT_EQ(c.ConfigRoute, 0);
  EXPECT_EQ(c.FirstGenPort, 0xF86u);
  EXPECT_EQ(c.ControlBase, 0u);
  EXPECT_EQ(c.InstanceKey, 0u);
  EXPECT_EQ(c.Ctl6Value, 0x61u);
  // The presence test is one read of register 4, through the access byte.
  EXPECT_EQ(port.traffic(), (std::vector<FgAccess>{{4, 0x00, false}}));
  EXPECT_EQ(port.guest_errors(), 0u);
}

// Two ways of having no chip: the first rig has no port at all, the second has one that is set
// absent. Both must end in failure, since no later probe is left to try.
TEST(LegacyProbe, NoChipAnsweringAt0xF86FailsDiscovery) {
  Rig rig;
  ASSERT_FALSE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.config().ConfigRoute, 0);

  Rig absent;
  absent.AddFirstGenPort().set_absent(true);
  EXPECT_FALSE(vqfm3cv::DiscoverHardware(*absent.d));
}

// Both chips are present, so the result shows the order of the probes: the configuration-mode chip
// is tried first, and once it answers the other port is not touched.
TEST(LegacyProbe, ConfigModeChipIsProbedThenProgrammedAndTheFirstGenPortLeftAlone) {
  Rig rig;
  hw::IsaPnpChip& pnp = rig.AddConfigModeChip();
  hw::FirstGenPort& port = rig.AddFirstGenPort();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const vqfm3cv::HardwareConfig& c = rig.config();
  EXPECT_EQ(c.ConfigRoute, 1);
  EXPECT_EQ(c.FirstGenPort, 0u);
  EXPECT_EQ(c.ControlBase, 0x370u);
  // Empty traffic is stricter than FirstGenPort being 0: even the single presence read of register
  // 4 must not happen.
  EXPECT_TRUE(port.traffic().empty());
  EXPECT_EQ(pnp.state(), hw::IsaPnpChip::State::WaitForKey);  // every card back waiting for the key
  // The probe, in order, before any programming.
  const std::vector<PnpAccess> probe = {{PnpAccess::Write, 0x02, 0x02}, {PnpAccess::Key, 0, 0},
                                        {PnpAccess::Write, 0x00, 0x80}, {PnpAccess::Write, 0x03, 0x81},
                                        {PnpAccess::Read, 0x06, 0x81},  {PnpAccess::Write, 0x02, 0x02}};
  // This has to be an ASSERT, because the next check forms begin() + probe.size(), which would run
  // past the end of a shorter record.
  ASSERT_GE(pnp.traffic().size(), probe.size());
  EXPECT_EQ(std::vector<PnpAccess>(pnp.traffic().begin(), pnp.traffic().begin() + probe.size()), probe);
  // What the chip now decodes.
  using Range = hw::IsaPnpChip::Range;
  EXPECT_EQ(pnp.FunctionBase(Range::Sb), 0x220);
  EXPECT_EQ(pnp.FunctionBase(Range::Codec), 0x530);
  EXPECT_EQ(pnp.FunctionBase(Range::Fm), 0x388);
  EXPECT_EQ(pnp.FunctionBase(Range::Mpu), 0x330);
  EXPECT_EQ(pnp.FunctionBase(Range::Control), 0x370);
  EXPECT_EQ(pnp.GamePortBase(), 0x201);
}

// 1540 is 0x604. The chip's register keeps 0x604 while the chip decodes the codec at 0x608, so the
// driver must store the decoded base or it would talk to the wrong ports.
TEST(LegacyProbe, Codec604ProgrammedIsWhereTheChipAndDriverMeetAt608) {
  Rig rig("[QFM3CV.DRV]\nWSSAddress=1540\n");
  hw::IsaPnpChip& pnp = rig.AddConfigModeChip();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(pnp.device(0).io_base[1], 0x604);
  EXPECT_EQ(pnp.FunctionBase(hw::IsaPnpChip::Range::Codec), rig.config().WssBase);
  EXPECT_EQ(rig.config().WssBase, 0x608u);
}

// Stale values are planted first, and the Sound Blaster and MPU are disabled so that their keys
// cannot overwrite the presets. SbDma = 3 must therefore come back as the preset for none,
// 0xFFFFFFFF. The reference c stays valid across discovery and shows the new values.
TEST(LegacyProbe, PresetsOverwriteWhatWasThereBefore) {
  Rig rig("[QFM3CV.DRV]\nSBEnable=0\nMPUEnable=0\n");
  rig.AddFirstGenPort();
  vqfm3cv::HardwareConfig& c = rig.config();
  c.ControlBase = 0x1234;
  c.InstanceKey = 9;
  c.Ctl6Value = 0;
  c.SbDma = 3;
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(c.ControlBase, 0u);
  EXPECT_EQ(c.InstanceKey, 0u);
  EXPECT_EQ(c.Ctl6Value, 0x61u);
  EXPECT_EQ(c.SbDma, 0xFFFFFFFFu);
  EXPECT_EQ(Low(c.MpuIrq), 0xFF);
}

// ---- The PnP BIOS installation structure scan

struct BiosCase {
  const char* name;
  uint32_t at;      // physical address of the signature
  uint8_t length;   // byte 5
  bool fix_sum;     // make the bytes over the length add up to 0
  bool accepted;
};
void PrintTo(const BiosCase& c, std::ostream* os) { *os << c.name; }

// With length 0 the sum runs over no bytes and is trivially 0, so the length itself has to be
// refused. 0xFA238 is 8 past a 16-byte boundary. A structure at 0xFFFF0 with length 0x21 would end
// at 0x100010, beyond the last byte of the area, 0xFFFFF.
const BiosCase kBiosCases[] = {
    {"ValidStructure", 0xFA230, 0x21, true, true},
    {"BadChecksumSkipped", 0xFA230, 0x21, false, false},
    {"ZeroLengthIsNoStructure", 0xFA230, 0x00, false, false},
    {"OffBoundaryIgnored", 0xFA238, 0x21, true, false},
    {"RunningPastTheAreaIgnored", 0xFFFF0, 0x21, true, false},
};

class PnpBiosScan : public testing::TestWithParam<BiosCase> {};

TEST_P(PnpBiosScan, FindsOnlyAValidStructureOnA16ByteBoundary) {
  const BiosCase& b = GetParam();
  Rig rig;
  rig.AddFirstGenPort();
  platform::Memory& mem = rig.plat.memory;
  const char sig[4] = {'$', 'P', 'n', 'P'};
  for (int i = 0; i < 4; ++i) mem.WritePhys8(b.at + i, uint8_t(sig[i]));
  mem.WritePhys8(b.at + 5, b.length);
  // Bytes 0x11 and 0x12 hold the entry offset, low byte first, which is why 0x34 then 0x12 is
  // expected back as 0x1234.
  mem.WritePhys8(b.at + 0x11, 0x34);
  mem.WritePhys8(b.at + 0x12, 0x12);
  if (b.fix_sum) {
    uint8_t sum = 0;
    // The sum is kept modulo 256, and byte 8 is then lowered by it. With the other bytes zero, the
    // signature gives 0x132, the length 0x21 and the entry bytes 0x46, together 0x199. That leaves
    // 0x99, so byte 8 becomes 0x67 and the total wraps to 0. Byte 8 must lie within the length, as
    // it does for 0x21.
    for (uint32_t i = 0; i < b.length; ++i) sum = uint8_t(sum + mem.ReadPhys8(b.at + i));
    mem.WritePhys8(b.at + 8, uint8_t(mem.ReadPhys8(b.at + 8) - sum));
  }
  // No BIOS answers the node count yet, so even a valid structure leaves the legacy path.
  EXPECT_FALSE(vqfm3cv::PnpBiosFind(*rig.d));
  EXPECT_EQ(rig.d->discovery.PnpBiosHeader != 0, b.accepted);
  if (b.accepted) {
    // The header is kept as a linear address, so the physical one is mapped before comparing.
    EXPECT_EQ(rig.d->discovery.PnpBiosHeader, rig.plat.vmm.MapPhysToLinear(b.at, 1, 0));
    EXPECT_EQ(rig.d->discovery.PnpBiosEntry.offset, 0x1234u);
  }
  // Accepted or not, the structure must not stop discovery, which ends at the first-generation
  // port.
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PnpBiosScan, testing::ValuesIn(kBiosCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
