// Type-F DMA routing on PCI machines of each kind: the codec's channels in the ISA bridge's
// routing registers 0x76 and 0x77 after the boot, the capture channel's routing dropped while a
// DOS program holds the Sound Blaster and put back after, both freed at shut-down; the [FDMA]
// switches; and the BIOS32 directory and PCI BIOS the driver will and will not follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hw/pci_bridge.h"
#include "machine/dos_program.h"
#include "machine/firmware.h"
#include "machine/pc.h"
#include "machine/pci.h"
#include "machine/standard_pc.h"
#include "platform/memory.h"
#include "platform/pci_bios.h"
#include "tests/support/packed.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"

namespace {

using machine::PciSetup;
using machine::PciVariant;
using machine::PortStep;
using Write = hw::PciConfigSpace::ConfigWrite;

constexpr uint8_t kBridge = machine::kIsaBridgeDevFn;
constexpr uint8_t k76 = hw::pci::kDmaRoute0, k77 = hw::pci::kDmaRoute1;
constexpr uint8_t kFree = 0x04;
constexpr uint8_t kInUse = 0x8A;  // what the variants with a register in use hold: channel 2
constexpr uint8_t kFloat = 0xFF;  // a byte of no function

// A configuration-mode PC with the PCI side as `setup` says, booted.
class PciPc {
 public:
  PciPc(const PciSetup& setup, const std::string& driver_keys, const std::string& fdma_keys) {
    pc_ = std::make_unique<machine::Pc>("[QFM3CV.DRV]\n" + driver_keys + "[TAVREN]\n[FDMA]\n" + fdma_keys);
    auto controllers = machine::AddPcControllers(*pc_);
    machine::AddConfigModeChip(*pc_, 3, &controllers);
    pci_ = machine::AddPci(*pc_, setup);
    machine::AddDrivers(*pc_);
    before_boot(*pc_);
    if (!pc_->Boot()) throw std::runtime_error("the machine did not boot");
    hardware_ = static_cast<vqfm3cv::Vqfm3cv*>(pc_->driver(vqfm3cv::kDeviceId));
    if (!hardware_) throw std::runtime_error("the hardware driver did not start");
  }
  // Set-up of the BIOS area that a test needs besides the machine's own.
  static inline std::function<void(machine::Pc&)> before_boot = [](machine::Pc&) {};

  machine::Pc& pc() { return *pc_; }
  hw::PciConfigSpace& config() { return *pci_.config; }
  platform::PciBios* bios() { return pci_.bios; }
  vqfm3cv::DeviceInstance& instance() { return hardware_->Instance(hardware_->core.CurrentInstance); }
  uint8_t Route(uint8_t reg) { return config().Config8(kBridge, reg); }
  size_t PciCalls() { return bios() ? bios()->calls().size() + bios()->directory_calls().size() : 0; }

  // A DOS program's first touch of the Sound Blaster: its reset handshake at +6, +0xE, +0xA.
  uint32_t DosTakesSoundBlaster() {
    const uint32_t vm = pc_->CreateVm();
    const uint16_t base = Val(instance().SbBase);
    const PortStep steps[] = {PortStep::Out(uint16_t(base + 6), 1), PortStep::Wait(10),
                              PortStep::Out(uint16_t(base + 6), 0), PortStep::Wait(200),
                              PortStep::In(uint16_t(base + 0xE)), PortStep::In(uint16_t(base + 0xA))};
    const auto read = machine::RunDosProgram(*pc_, vm, steps);
    EXPECT_EQ(read.back(), 0xAA) << "the program's reset answered";
    EXPECT_EQ(Val(instance().SbOwner), vm);
    return vm;
  }

 private:
  std::unique_ptr<machine::Pc> pc_;
  machine::PciMachine pci_;
  vqfm3cv::Vqfm3cv* hardware_ = nullptr;
};

// What the codec is given: default playback 0 and capture 1.
const std::string kDefaultChannels;
const std::string kOneChannel = "WSSDMADAC=1\nWSSDMAADC=1\n";
const std::string kThreeAndZero = "WSSDMADAC=3\nWSSDMAADC=0\n";
const std::string kPlaybackOff = "PlaybackDisabled=1\n";
const std::string kCaptureOff = "CaptureDisabled=1\n";
const std::string kBothOff = "PlaybackDisabled=1\nCaptureDisabled=1\n";

struct RouteCase {
  const char* name;
  PciVariant variant;
  std::string channels, switches;
  uint8_t r76, r77;  // after the boot
  uint8_t playback_routed, capture_routed;
};

const RouteCase kRouteCases[] = {
    {"Plain", PciVariant::kPlain, kDefaultChannels, "", 0x88, 0x89, 1, 1},
    {"PlainThreeAndZero", PciVariant::kPlain, kThreeAndZero, "", 0x8B, 0x88, 1, 1},
    {"PlainOneChannel", PciVariant::kPlain, kOneChannel, "", 0x89, kFree, 1, 0},
    {"PlainPlaybackOff", PciVariant::kPlain, kDefaultChannels, kPlaybackOff, 0x89, kFree, 0, 1},
    {"PlainCaptureOff", PciVariant::kPlain, kDefaultChannels, kCaptureOff, 0x88, kFree, 1, 0},
    {"PlainBothOff", PciVariant::kPlain, kDefaultChannels, kBothOff, kFree, kFree, 0, 0},
    {"PlainOneChannelPlaybackOff", PciVariant::kPlain, kOneChannel, kPlaybackOff, kFree, kFree, 0, 0},
    {"Route76InUse", PciVariant::kRoute0InUse, kDefaultChannels, "", kInUse, 0x88, 1, 0},
    {"Route76InUsePlaybackOff", PciVariant::kRoute0InUse, kDefaultChannels, kPlaybackOff, kInUse, 0x89, 0, 1},
    {"Route76InUseCaptureOff", PciVariant::kRoute0InUse, kDefaultChannels, kCaptureOff, kInUse, 0x88, 1, 0},
    {"Route77InUse", PciVariant::kRoute1InUse, kDefaultChannels, "", 0x88, kInUse, 1, 0},
    {"Route77InUsePlaybackOff", PciVariant::kRoute1InUse, kDefaultChannels, kPlaybackOff, 0x89, kInUse, 0, 1},
    {"BothInUse", PciVariant::kBothInUse, kDefaultChannels, "", kInUse, kInUse, 0, 0},
    {"Restricted", PciVariant::kRestricted, kDefaultChannels, "", 0x88, kFree, 1, 0},
    {"RestrictedPlaybackOff", PciVariant::kRestricted, kDefaultChannels, kPlaybackOff, kFree, kFree, 0, 0},
    {"RestrictedCaptureOff", PciVariant::kRestricted, kDefaultChannels, kCaptureOff, 0x88, kFree, 1, 0},
    {"ExcludedDevice", PciVariant::kExcludedDevice, kDefaultChannels, "", kFree, kFree, 0, 0},
    {"OtherVendor", PciVariant::kOtherVendor, kDefaultChannels, "", kFree, kFree, 0, 0},
    {"NoIsaBridge", PciVariant::kNoIsaBridge, kDefaultChannels, "", kFloat, kFloat, 0, 0},
    {"Absent", PciVariant::kAbsent, kDefaultChannels, "", kFree, kFree, 0, 0},
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

// The routing registers before the driver: their power-on values, or no bridge to answer.
uint8_t PowerOn(const PciSetup& s, uint8_t reg) { return !s.bridge ? kFloat : reg == k76 ? s.route0 : s.route1; }

class FdmaRouting : public testing::TestWithParam<RouteCase> {};

// The bring-up writes exactly the routing that the bridge and the switches allow, 0x76 before
// 0x77, and nothing else into the configuration space; the shut-down frees what it routed and
// leaves a register that was in use before it as it was.
TEST_P(FdmaRouting, BringUpRoutesAndShutDownFrees) {
  const RouteCase& c = GetParam();
  const PciSetup setup = machine::PciVariantSetup(c.variant);
  PciPc m(setup, c.channels, c.switches);
  EXPECT_EQ(m.Route(k76), c.r76);
  EXPECT_EQ(m.Route(k77), c.r77);
  EXPECT_EQ(Val(m.instance().FdmaPlaybackRouted), c.playback_routed);
  EXPECT_EQ(Val(m.instance().FdmaCaptureRouted), c.capture_routed);
  std::vector<Write> expected;
  if (c.r76 != PowerOn(setup, k76)) expected.push_back({kBridge, k76, c.r76});
  if (c.r77 != PowerOn(setup, k77)) expected.push_back({kBridge, k77, c.r77});
  EXPECT_EQ(m.config().writes(), expected);

  m.pc().Shutdown();
  EXPECT_EQ(m.Route(k76), PowerOn(setup, k76));
  EXPECT_EQ(m.Route(k77), PowerOn(setup, k77));
  EXPECT_EQ(m.config().guest_errors(), 0u);
}

// A DOS program that takes the Sound Blaster frees the capture channel's register while it has
// it; when it ends, the register routes the capture channel again, and the playback channel's
// register is left alone throughout. Where capture was not routed, taking and freeing the Sound
// Blaster makes no PCI call.
TEST_P(FdmaRouting, SoundBlasterOwnerDropsAndRestoresTheCaptureRoute) {
  const RouteCase& c = GetParam();
  PciPc m(machine::PciVariantSetup(c.variant), c.channels, c.switches);
  const uint8_t capture = Val(m.instance().CaptureDma);
  const size_t calls_before = m.PciCalls();

  const uint32_t vm = m.DosTakesSoundBlaster();
  if (c.capture_routed) {
    const bool in76 = c.r76 == (0x88 | capture);
    EXPECT_EQ(m.Route(k76), in76 ? kFree : c.r76);
    EXPECT_EQ(m.Route(k77), in76 ? c.r77 : kFree);
  } else {
    EXPECT_EQ(m.Route(k76), c.r76);
    EXPECT_EQ(m.Route(k77), c.r77);
    EXPECT_EQ(m.PciCalls(), calls_before);
  }
  EXPECT_EQ(Val(m.instance().FdmaCaptureRouted), c.capture_routed) << "the mark stays while dropped";

  m.pc().EndVm(vm);
  EXPECT_EQ(Val(m.instance().SbOwner), 0u);
  EXPECT_EQ(m.Route(k76), c.r76);
  EXPECT_EQ(m.Route(k77), c.r77);
  if (!c.capture_routed) {
    EXPECT_EQ(m.PciCalls(), calls_before);
  }

  // The next owner finds the routing as the first one left it.
  const uint32_t again = m.DosTakesSoundBlaster();
  m.pc().EndVm(again);
  EXPECT_EQ(m.Route(k76), c.r76);
  EXPECT_EQ(m.Route(k77), c.r77);
}

INSTANTIATE_TEST_SUITE_P(Variants, FdmaRouting, testing::ValuesIn(kRouteCases),
                         [](const testing::TestParamInfo<RouteCase>& i) { return std::string(i.param.name); });

// Shut down while a DOS program holds the Sound Blaster: the capture channel is in neither
// register, the playback channel is freed, and both registers are free afterwards.
TEST(FdmaOwner, ShutDownWhileTheSoundBlasterIsHeldLeavesBothRegistersFree) {
  for (const std::string& switches : {std::string(), kPlaybackOff}) {
    SCOPED_TRACE(switches);
    PciPc m(machine::PciVariantSetup(PciVariant::kPlain), kDefaultChannels, switches);
    m.DosTakesSoundBlaster();
    m.pc().Shutdown();
    EXPECT_EQ(m.Route(k76), kFree);
    EXPECT_EQ(m.Route(k77), kFree);
  }
}

// Both switches set: not a single call of the directory or the PCI BIOS, from the boot through a
// DOS program's use of the Sound Blaster to the shut-down, and no configuration write.
TEST(FdmaSwitches, BothDisabledMakesNoPciCallAtAll) {
  for (PciVariant v : {PciVariant::kPlain, PciVariant::kRestricted, PciVariant::kRoute0InUse}) {
    PciPc m(machine::PciVariantSetup(v), kDefaultChannels, kBothOff);
    m.pc().EndVm(m.DosTakesSoundBlaster());
    m.pc().Shutdown();
    EXPECT_EQ(m.PciCalls(), 0u);
    EXPECT_TRUE(m.config().writes().empty());
  }
}

// The switches take their low 16 bits: 65536 is 0 and so routes, any other non-zero value is off.
TEST(FdmaSwitches, LowSixteenBitsDecide) {
  PciPc wraps(machine::PciVariantSetup(PciVariant::kPlain), kDefaultChannels, "PlaybackDisabled=65536\n");
  EXPECT_EQ(wraps.Route(k76), 0x88);
  PciPc off(machine::PciVariantSetup(PciVariant::kPlain), kDefaultChannels, "PlaybackDisabled=7\n");
  EXPECT_EQ(off.Route(k76), 0x89);
}

// What makes a bridge restricted: the 0x122E function present and the bridge at revision 1 or 2.
// A restricted bridge never gets register 0x77, not even when 0x76 is taken.
TEST(FdmaRestriction, CompanionAndRevisionTogether) {
  struct Case {
    bool companion;
    uint16_t bridge_device;
    uint8_t revision;
    uint8_t route0;  // at power-on
    uint8_t r76, r77;
  };
  constexpr uint16_t kPlainDevice = machine::kPlainBridgeDevice;
  const Case cases[] = {
      {true, kPlainDevice, 1, kFree, 0x88, kFree},  {true, kPlainDevice, 2, kFree, 0x88, kFree},
      {true, kPlainDevice, 3, kFree, 0x88, 0x89},   {true, kPlainDevice, 0, kFree, 0x88, 0x89},
      {false, kPlainDevice, 1, kFree, 0x88, 0x89},
      {false, machine::kCompanionDevice, 2, kFree, 0x88, kFree},  // the bridge is itself 0x122E
      {true, kPlainDevice, 1, kInUse, kInUse, kFree},
      {true, kPlainDevice, 3, kInUse, kInUse, 0x88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.companion << " " << c.bridge_device << " " << int(c.revision) << " "
                                    << int(c.route0));
    PciSetup s;
    s.companion = c.companion;
    s.bridge_device = c.bridge_device;
    s.bridge_revision = c.revision;
    s.route0 = c.route0;
    PciPc m(s, kDefaultChannels, "");
    EXPECT_EQ(m.Route(k76), c.r76);
    EXPECT_EQ(m.Route(k77), c.r77);
  }
}

// The PCI BIOS's calls in order on the plain bridge: present, the bridge by class, its vendor
// and device, then the routing registers read and written through the bridge's address.
TEST(FdmaPciBios, CallsAsTheBridgeIsReached) {
  PciPc m(machine::PciVariantSetup(PciVariant::kPlain), kDefaultChannels, "");
  ASSERT_EQ(m.bios()->directory_calls().size(), 1u);
  EXPECT_EQ(m.bios()->directory_calls()[0].in.eax, platform::bios32::kPciService);
  EXPECT_EQ(m.bios()->directory_calls()[0].in.ebx, 0u);
  std::vector<uint16_t> functions;
  for (const auto& call : m.bios()->calls()) {
    functions.push_back(call.in.ax());
    if (call.in.ax() >= platform::pcibios::kReadConfigByte) {
      EXPECT_EQ(call.in.bx(), kBridge);
    }
  }
  const std::vector<uint16_t> expected = {0xB101, 0xB103, 0xB109, 0xB109, 0xB108, 0xB10B, 0xB102, 0xB108, 0xB10B};
  EXPECT_EQ(functions, expected);
  EXPECT_EQ(m.bios()->calls()[1].in.ecx, 0x060100u);
  EXPECT_EQ(m.bios()->calls()[6].in.cx(), 0x122E);
  EXPECT_EQ(m.bios()->calls()[6].in.dx(), 0x8086);
}

// A codec switched off (an invalid channel key) leaves the instance without channels (0xFF): no
// such value reaches a routing register, where it would route channel 7.
TEST(FdmaChannels, AnInstanceWithoutChannelsRoutesNothing) {
  PciPc m(machine::PciVariantSetup(PciVariant::kPlain), "WSSDMADAC=2\n", "");
  ASSERT_EQ(Val(m.instance().PlaybackDma), 0xFF);
  ASSERT_EQ(Val(m.instance().CaptureDma), 0xFF);
  EXPECT_EQ(m.Route(k76), kFree);
  EXPECT_EQ(m.Route(k77), kFree);
  EXPECT_TRUE(m.config().writes().empty());
  EXPECT_EQ(Val(m.instance().FdmaPlaybackRouted), 0);
  EXPECT_EQ(Val(m.instance().FdmaCaptureRouted), 0);
  m.pc().Shutdown();
  EXPECT_TRUE(m.config().writes().empty());
}

// Directories and services the driver must not follow: it boots, routes nothing and calls
// nothing it has not found in the BIOS area.
TEST(FdmaDirectory, BadOrForeignDirectoriesAreNotFollowed) {
  struct Case {
    const char* name;
    platform::PciBiosFaults faults;
    size_t directory_calls, pci_calls;
  };
  auto faults = [](auto change) {
    platform::PciBiosFaults f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"BadChecksum", faults([](auto& f) { f.bad_checksum = true; }), 0, 0},
      {"EntryInLowMemory", faults([](auto& f) { f.directory_entry = 0x9F000; }), 0, 0},
      {"EntryAboveTheBios", faults([](auto& f) { f.directory_entry = 0x100000; }), 0, 0},
      {"EntryAtTheTop", faults([](auto& f) { f.directory_entry = 0xFFFFFFF0u; }), 0, 0},
      // Inside the BIOS area but with no code behind it: no call is made into it.
      {"EntryOnNoCode", faults([](auto& f) { f.directory_entry = 0xE8000; }), 0, 0},
      {"EntryOneByteIntoTheCode", faults([](auto& f) { f.directory_entry = machine::kBios32Code + 1; }), 0, 0},
      {"NoPciService", faults([](auto& f) { f.no_pci_service = true; }), 1, 0},
      {"ServiceInLowMemory", faults([](auto& f) { f.service_base = 0; f.service_offset = 0x500; }), 1, 0},
      {"ServiceWraps", faults([](auto& f) { f.service_base = 0xFFFFF000u; f.service_offset = 0xE7000; }), 1, 0},
      {"ServiceOnNoCode", faults([](auto& f) { f.service_base = 0xE0000; f.service_offset = 0x8000; }), 1, 0},
      {"NotPresent", faults([](auto& f) { f.not_present = true; }), 1, 1},
      {"FindClassFails", faults([](auto& f) { f.failing_function = 0xB103; }), 1, 2},
      {"ReadWordFails", faults([](auto& f) { f.failing_function = 0xB109; }), 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PciSetup s;
    s.faults = c.faults;
    std::unique_ptr<PciPc> booted;
    EXPECT_NO_THROW(booted = std::make_unique<PciPc>(s, kDefaultChannels, "")) << "a call into nowhere";
    if (!booted) continue;
    PciPc& m = *booted;
    EXPECT_EQ(m.bios()->directory_calls().size(), c.directory_calls);
    EXPECT_EQ(m.bios()->calls().size(), c.pci_calls);
    EXPECT_EQ(m.Route(k76), kFree);
    EXPECT_EQ(m.Route(k77), kFree);
    EXPECT_EQ(Val(m.instance().FdmaPlaybackRouted), 0);
    m.pc().Shutdown();
    EXPECT_TRUE(m.config().writes().empty());
  }
}

// The scan takes the first directory whose bytes sum to 0, passing signatures that do not, and
// reaches the last paragraph of the BIOS area.
TEST(FdmaDirectory, ScanPassesBadSignaturesAndReachesTheLastParagraph) {
  PciPc::before_boot = [](machine::Pc& pc) {
    // "_32_" with an entry into nowhere, its bytes not summing to 0, below the real one.
    auto bytes = pc.memory().PhysSpan(0xE0010, 16);
    const uint8_t stray[16] = {'_', '3', '2', '_', 0x00, 0x10, 0x00, 0x00, 0, 1, 0x11};
    std::copy(std::begin(stray), std::end(stray), bytes.begin());
  };
  for (uint32_t directory : {machine::kBios32Directory, 0xFFFF0u}) {
    SCOPED_TRACE(directory);
    PciSetup s;
    s.directory = directory;
    PciPc m(s, kDefaultChannels, "");
    EXPECT_EQ(m.Route(k76), 0x88);
    EXPECT_EQ(m.Route(k77), 0x89);
  }
  PciPc::before_boot = [](machine::Pc&) {};
}

// Whatever route found the chip, its channels reach the bridge; the PnP BIOS's structures in the
// F segment and the BIOS32 directory in the E segment are each found by their own scan.
TEST(FdmaRoutes, ChannelsFromEveryDiscoveryRouteAreRouted) {
  machine::ChipResources r;
  r.playback_dma = 3;
  r.capture_dma = 0;
  struct Case {
    machine::BootRoute route;
    uint8_t r76, r77;
  };
  const Case cases[] = {
      {machine::BootRoute::kConfigManager, 0x8B, 0x88},
      {machine::BootRoute::kPnpBios, 0x8B, 0x88},
      {machine::BootRoute::kIsaPnp, 0x88, 0x89},  // the [QFM3CV.DRV] defaults
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(machine::BootRouteName(c.route));
    auto pc = machine::MakePcByRoute(machine::DefaultSystemIni(), c.route, r);
    const machine::PciMachine pci = machine::AddPci(*pc, machine::PciVariantSetup(PciVariant::kPlain));
    ASSERT_TRUE(pc->Boot());
    ASSERT_NE(pc->driver(vqfm3cv::kDeviceId), nullptr);
    EXPECT_EQ(pci.config->Config8(kBridge, k76), c.r76);
    EXPECT_EQ(pci.config->Config8(kBridge, k77), c.r77);
    pc->Shutdown();
    EXPECT_EQ(pci.config->Config8(kBridge, k76), kFree);
    EXPECT_EQ(pci.config->Config8(kBridge, k77), kFree);
  }
}

}  // namespace
