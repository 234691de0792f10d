// The configuration-manager path: the chip's devices found by index in the manager's table, their
// resources through the common parser, the route from the bus type; and the fall-through to the
// PnP BIOS and the legacy probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/config_manager.h"
#include "platform/services.h"
#include "tests/support/discovery_rig.h"
#include "vqfm3cv/discovery/config_manager.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace {

using discovery_test::ExpectDefaultChip;
using discovery_test::Low;
using discovery_test::Rig;
using platform::CmDevice;

// The id the finished searches look for last. A table entry carrying it is the one whose ranges,
// lines and channels go through the parser, unless a first-generation audio device is present.
constexpr uint32_t kAudio = vqfm3cv::kIdAudio;
// What the line and channel fields hold once the parser has cleared them. Base fields are cleared
// to 0 instead, since 0 is a real DMA channel but not a usable base.
constexpr uint32_t kNone = 0xFFFFFFFF;
// A device with an id the path does not look for, so a search has to step over it.
const CmDevice kBoard{platform::kCmBusNone, platform::EisaId("PNP0C02"), {0x80}, {}, {}};

// Builds a table entry with the audio device's id. The defaults parse as a complete device with a
// fifth range; a test replaces just the resource it is about, and may overwrite device_id
// afterwards to turn the entry into another device.
CmDevice Audio(std::vector<uint16_t> io = {0x220, 0x530, 0x388, 0x330, 0x370}, std::vector<uint8_t> irqs = {10, 5},
               std::vector<uint8_t> dmas = {0, 1}, uint32_t bus = platform::kCmBusNone) {
  return {bus, kAudio, std::move(io), std::move(irqs), std::move(dmas)};
}

TEST(ConfigManagerPath, FindsTheAudioDeviceAfterOthersAndTakesItsResources) {
  Rig rig;
  platform::ConfigManager& cm = rig.AddConfigManager({kBoard, Audio()});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const vqfm3cv::HardwareConfig& c = rig.config();
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 1);
  EXPECT_EQ(c.ConfigRoute, vqfm3cv::kRouteFromPnp);
  EXPECT_EQ(c.WssEnabled, 1);
  EXPECT_EQ(c.SbEnabled + c.FmEnabled + c.MpuEnabled, 0) << "only the legacy path enables these";
  ExpectDefaultChip(c);
  EXPECT_EQ(c.FirstGenPort, 0u);
  EXPECT_EQ(c.GamePortEnabled, 0);
  // TVQ0001, TVQ0006, TVQ0007 and TVQ0022 each walk the table to its end; TVQ0021 stops at 1.
  const std::vector<uint32_t> walk = {0, 1, 2};
  // Index 2 is the first one past the two devices, so a search that finds nothing asks for 0, 1
  // and 2. Four such walks and the final 0, 1 make 14 calls. The whole sequence is compared, so an
  // extra, missing or reordered search fails here.
  std::vector<uint32_t> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), walk.begin(), walk.end());
  expected.insert(expected.end(), {0, 1});
  EXPECT_EQ(cm.get_config_calls(), expected);
  EXPECT_EQ(rig.d->discovery.StartupData, 0u) << "the start-up block is freed";
}

TEST(ConfigManagerPath, BusTypeDecidesTheRoute) {
  // The low byte of the bus type picks the route: 0x110 gives 1 just as 0x10 does, and 0x100 gives
  // 2 just as 0x00 does. The other types in the table, 0x04 and 0x02, give 0.
  const struct {
    uint32_t bus;
    uint8_t route;
  } cases[] = {{0x00, 2}, {0x10, 1}, {0x04, 0}, {0x110, 1}, {0x100, 2}, {0x02, 0}};
  for (const auto& k : cases) {
    Rig rig;
    // Four ranges without a fifth: the path succeeds with no control base.
    rig.AddConfigManager({Audio({0x220, 0x530, 0x388, 0x330}, {10, 5}, {0, 1}, k.bus)});
    ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
    EXPECT_EQ(rig.config().ConfigRoute, k.route) << "bus type " << k.bus;
    EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 1);
  }
}

// ---- The parser, through the manager's record

struct ParseCase {
  const char* name;
  std::vector<uint16_t> io;
  std::vector<uint8_t> irqs, dmas;
  // When false, the row ends here and the fields below keep their zeros, which the test does not
  // look at.
  bool accepted;
  // Expected when accepted: bases, control, lines, channels.
  uint32_t sb = 0, wss = 0, fm = 0, mpu = 0, control = 0;
  // Two of these stand for more than one field: sb_irq is also expected in MpuIrq, and capture
  // also in SbDma.
  uint32_t wss_irq = 0, sb_irq = 0, playback = 0, capture = 0;
};
// Googletest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// One base for each of the four classes, so a row built on it can fail only through its lines or
// channels.
const std::vector<uint16_t> kFour = {0x220, 0x530, 0x388, 0x330};
const std::vector<uint8_t> kIrqs = {10, 5};
const std::vector<uint8_t> kDmas = {0, 1};

// The edge rows fix how a base is classed by value, not position: 0x220-0x2FF is SbBase,
// 0x300-0x37F MpuBase, 0x380-0x52F FmBase and 0x530-0xF7F WssBase. One of the first four outside
// 0x220-0xF7F refuses the device, while the fifth goes to ControlBase unclassed. A class may be
// absent, as MpuBase is when 0x604 takes over from 0x530. Channel pairs depend on order: 3, 0
// passes and 0, 3 does not.
const ParseCase kParseCases[] = {
    {"FourRanges", kFour, kIrqs, kDmas, true, 0x220, 0x530, 0x388, 0x330, 0, 10, 5, 0, 1},
    {"FifthRangeIsTheControlBlock", {0x220, 0x530, 0x388, 0x330, 0x370}, kIrqs, kDmas, true, 0x220, 0x530, 0x388,
     0x330, 0x370, 10, 5, 0, 1},
    {"RangesInAnyOrder", {0x330, 0x388, 0x530, 0x240}, kIrqs, kDmas, true, 0x240, 0x530, 0x388, 0x330, 0, 10, 5, 0, 1},
    {"RangeEdgesLow", {0x2FF, 0x37F, 0x52F, 0xF7F}, kIrqs, kDmas, true, 0x2FF, 0xF7F, 0x52F, 0x37F, 0, 10, 5, 0, 1},
    {"RangeEdgesHigh", {0x220, 0x300, 0x380, 0x530}, kIrqs, kDmas, true, 0x220, 0x530, 0x380, 0x300, 0, 10, 5, 0, 1},
    {"TwoCodecRangesTheLaterWins", {0x220, 0x530, 0x388, 0x604}, kIrqs, kDmas, true, 0x220, 0x604, 0x388, 0, 0, 10,
     5, 0, 1},
    {"ThreeRanges", {0x220, 0x530, 0x388}, kIrqs, kDmas, false},
    {"SixRanges", {0x220, 0x530, 0x388, 0x330, 0x370, 0x201}, kIrqs, kDmas, false},
    {"RangeBelow0x220", {0x200, 0x530, 0x388, 0x330}, kIrqs, kDmas, false},
    {"RangeAbove0xF7F", {0x220, 0xF80, 0x388, 0x330}, kIrqs, kDmas, false},
    {"FifthRangeUnclassified", {0x220, 0x530, 0x388, 0x330, 0x100}, kIrqs, kDmas, true, 0x220, 0x530, 0x388, 0x330,
     0x100, 10, 5, 0, 1},
    {"LinesDiffer", kFour, {10, 11}, kDmas, true, 0x220, 0x530, 0x388, 0x330, 0, 10, 11, 0, 1},
    {"LinesTheSame", kFour, {5, 5}, kDmas, false},
    {"SecondLineRefused", kFour, {11, 12}, kDmas, false},
    {"FirstLineRefused", kFour, {2, 5}, kDmas, false},
    {"OneLineForAll", kFour, {9}, kDmas, true, 0x220, 0x530, 0x388, 0x330, 0, 9, 9, 0, 1},
    {"LineThreeWithoutFirstGenPort", kFour, {3}, kDmas, true, 0x220, 0x530, 0x388, 0x330, 0, 3, 3, 0, 1},
    {"ThirdLineIgnored", kFour, {7, 5, 12}, kDmas, true, 0x220, 0x530, 0x388, 0x330, 0, 7, 5, 0, 1},
    {"NoLine", kFour, {}, kDmas, false},
    {"OneChannelForAll", kFour, kIrqs, {3}, true, 0x220, 0x530, 0x388, 0x330, 0, 10, 5, 3, 3},
    {"PairOneZero", kFour, kIrqs, {1, 0}, true, 0x220, 0x530, 0x388, 0x330, 0, 10, 5, 1, 0},
    {"PairThreeZero", kFour, kIrqs, {3, 0}, true, 0x220, 0x530, 0x388, 0x330, 0, 10, 5, 3, 0},
    {"ThirdChannelIgnored", kFour, kIrqs, {0, 1, 5}, true, 0x220, 0x530, 0x388, 0x330, 0, 10, 5, 0, 1},
    {"PairZeroThree", kFour, kIrqs, {0, 3}, false},
    {"PairTheSame", kFour, kIrqs, {1, 1}, false},
    {"NoChannel", kFour, kIrqs, {}, false},
    // A lone channel the chip cannot reach never goes on to the DMA services.
    {"OneChannelOfTheSecondController", kFour, kIrqs, {5}, false},
    {"OneChannelFour", kFour, kIrqs, {4}, false},
    {"OneChannelPastTheControllers", kFour, kIrqs, {8}, false},
};

class CmParse : public testing::TestWithParam<ParseCase> {};

// Runs one row through full discovery. Discovery succeeds either way, so the result is told by
// ResourcesFromPnp and not by the return value.
TEST_P(CmParse, AcceptsOrRefusesTheDevice) {
  const ParseCase& k = GetParam();
  Rig rig;
  rig.AddFirstGenPort();  // where the legacy probe lands when the path fails
  rig.AddConfigManager({Audio(k.io, k.irqs, k.dmas)});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const vqfm3cv::HardwareConfig& c = rig.config();
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, k.accepted ? 1 : 0);
  // After a refusal the fields hold what the legacy probe stored, so comparing them with the row
  // would say nothing about the parser; the route shows who decided.
  if (!k.accepted) {
    EXPECT_EQ(c.ConfigRoute, vqfm3cv::kRouteFirstGen) << "the legacy probe decided";
    return;
  }
  EXPECT_EQ(c.SbBase, k.sb);
  EXPECT_EQ(c.WssBase, k.wss);
  EXPECT_EQ(c.FmBase, k.fm);
  EXPECT_EQ(c.MpuBase, k.mpu);
  EXPECT_EQ(c.ControlBase, k.control);
  EXPECT_EQ(c.WssIrq, k.wss_irq);
  EXPECT_EQ(c.SbIrq, k.sb_irq);
  EXPECT_EQ(c.MpuIrq, k.sb_irq);
  EXPECT_EQ(c.PlaybackDma, k.playback);
  EXPECT_EQ(c.CaptureDma, k.capture);
  // SbDma follows the second channel, so the pair 3, 0 gives PlaybackDma 3 and both CaptureDma and
  // SbDma 0.
  EXPECT_EQ(c.SbDma, k.capture);
}

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, CmParse, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a refusal undoes: its own group of fields, nothing an earlier step stored.
TEST(ConfigManagerPath, ARefusalUndoesOnlyItsOwnFields) {
  const struct {
    const char* name;
    CmDevice audio;
    // Checked in both directions: true means the whole group was cleared, false that at least one
    // field of it still holds a value.
    bool bases_cleared, lines_cleared, channels_cleared;
  } cases[] = {
      {"ports", Audio({0x220, 0x530, 0x388}), true, false, false},
      {"unclassified port", Audio({0x220, 0x530, 0x100, 0x330}), true, false, false},
      {"lines", Audio(kFour, {5, 5}), false, true, false},
      {"channels", Audio(kFour, kIrqs, {0, 3}), false, false, true},
      {"lone channel", Audio(kFour, kIrqs, {6}), false, false, true},
  };
  for (const auto& k : cases) {
    Rig rig;
    rig.AddFirstGenPort();
    rig.AddConfigManager({k.audio});
    ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
    // A reference to the live configuration, so the checks below see what the second, direct run
    // leaves behind.
    vqfm3cv::HardwareConfig& c = rig.config();
    // The legacy probe filled every field; the path alone shows what the parser undoes.
    ASSERT_TRUE(vqfm3cv::StartupData(*rig.d));
    // Called directly, without the legacy probe that would fill the cleared fields again. The
    // start-up block has to be obtained before the call and released after it, which
    // DiscoverHardware otherwise takes care of.
    EXPECT_FALSE(vqfm3cv::DiscoverByConfigManager(*rig.d)) << k.name;
    vqfm3cv::ReleaseStartupData(*rig.d);
    EXPECT_EQ(c.SbBase == 0 && c.WssBase == 0 && c.FmBase == 0 && c.MpuBase == 0, k.bases_cleared) << k.name;
    EXPECT_EQ(c.WssIrq == kNone && c.SbIrq == kNone && c.MpuIrq == kNone, k.lines_cleared) << k.name;
    EXPECT_EQ(c.PlaybackDma == kNone && c.CaptureDma == kNone && c.SbDma == kNone, k.channels_cleared) << k.name;
    EXPECT_EQ(c.ControlBase, 0u) << k.name;
  }
}

// ---- The device-id sequence

TEST(ConfigManagerPath, FirstGenerationAudioDeviceWinsOverTheLaterOnes) {
  Rig rig;
  // Every resource differs from the other audio device's, so the values checked below show which
  // of the two was parsed.
  CmDevice first_gen_audio = Audio({0x240, 0x534, 0x388, 0x300}, {7, 9}, {1, 0});
  first_gen_audio.device_id = vqfm3cv::kIdFirstGenAudio;
  CmDevice game2{platform::kCmBusNone, vqfm3cv::kIdGamePort2, {0x201}, {}, {}};
  // Line 3 would be refused once a first-generation port is known; TVQ0021 is not parsed at all.
  rig.AddConfigManager({Audio(kFour, {3}), game2, first_gen_audio});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const vqfm3cv::HardwareConfig& c = rig.config();
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 1);
  // No device here reports such a port; this is the default that comes with the first-generation
  // audio device.
  EXPECT_EQ(c.FirstGenPort, 0xF86u);
  EXPECT_EQ(c.GamePortEnabled, 0) << "TVQ0022 is not looked for";
  EXPECT_EQ(c.SbBase, 0x240u);
  EXPECT_EQ(c.WssBase, 0x534u);
  EXPECT_EQ(c.MpuBase, 0x300u);
  EXPECT_EQ(Low(c.WssIrq), 7);
  EXPECT_EQ(Low(c.SbIrq), 9);
  EXPECT_EQ(Low(c.PlaybackDma), 1);
}

// A first-generation port on the PC's own ports is refused and reported; the first-generation
// audio device's default port then stands in for it, as for a device that gave none.
TEST(ConfigManagerPath, ARefusedFirstGenPortLeavesTheAudioDevicesDefault) {
  Rig rig;
  CmDevice first_gen_audio = Audio({0x240, 0x534, 0x388, 0x300}, {7, 9}, {1, 0});
  first_gen_audio.device_id = vqfm3cv::kIdFirstGenAudio;
  // The port device is present but its base is refused, so the default can be told from a port
  // that was read: 0xF86 against 0x0004.
  rig.AddConfigManager({{0, vqfm3cv::kIdFirstGenPort, {0x0004}, {}, {}}, first_gen_audio});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.config().FirstGenPort, 0xF86u);
  const auto& refused = rig.d->discovery.RefusedBases;
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].key, nullptr);
  EXPECT_EQ(refused[0].function, vqfm3cv::RefusedFunction::kFirstGenPort);
  EXPECT_EQ(refused[0].base, 0x0004u);
  EXPECT_EQ(refused[0].why, vqfm3cv::BaseRefusal::kPcPorts);
}

TEST(ConfigManagerPath, FirstGenPortAndGameportDevices) {
  const struct {
    const char* name;
    std::vector<CmDevice> extra;
    uint32_t first_gen;
    uint8_t gameport;
    bool line3_accepted;
  } cases[] = {
      {"none", {}, 0, 0, true},
      {"first-generation port", {{0, vqfm3cv::kIdFirstGenPort, {0x0E86}, {}, {}}}, 0xE86, 0, false},
      {"gameport", {{0, vqfm3cv::kIdGamePort, {0x201}, {}, {}}}, 0, 1, true},
      {"second gameport", {{0, vqfm3cv::kIdGamePort2, {0x209}, {}, {}}}, 0, 1, true},
      {"gameport without a range", {{0, vqfm3cv::kIdGamePort, {}, {}, {}}}, 0, 0, true},
      {"gameport at 0", {{0, vqfm3cv::kIdGamePort2, {0}, {}, {}}}, 0, 0, true},
  };
  for (const auto& k : cases) {
    for (uint8_t line : {uint8_t(3), uint8_t(10)}) {
      Rig rig;
      rig.AddFirstGenPort();
      std::vector<CmDevice> devices = k.extra;
      devices.push_back(Audio(kFour, {line}));
      rig.AddConfigManager(devices);
      ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
      const vqfm3cv::HardwareConfig& c = rig.config();
      const bool accepted = line != 3 || k.line3_accepted;
      EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, accepted ? 1 : 0) << k.name << " line " << int(line);
      if (!accepted) continue;
      EXPECT_EQ(c.FirstGenPort, k.first_gen) << k.name;
      EXPECT_EQ(c.GamePortEnabled, k.gameport) << k.name;
      EXPECT_EQ(Low(c.WssIrq), line);
    }
  }
}

// A failed path does not roll back the port: the legacy probe decides the route, yet 0xE86 from
// the manager's table is still there.
TEST(ConfigManagerPath, FailedPathKeepsTheFirstGenPortItFound) {
  Rig rig;
  rig.AddConfigModeChip();
  rig.AddConfigManager({{0, vqfm3cv::kIdFirstGenPort, {0x0E86}, {}, {}}});  // and no audio device
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
  EXPECT_EQ(rig.config().ConfigRoute, vqfm3cv::kRouteConfigMode);
  EXPECT_EQ(rig.config().FirstGenPort, 0xE86u);
}

// ---- A manager that is not there, says nothing or never stops

TEST(ConfigManagerPath, VersionZeroSkipsThePathWithoutAnyConfigCall) {
  Rig rig;
  rig.AddFirstGenPort();
  platform::ConfigManager& cm = rig.AddConfigManager({Audio()});
  // The table does hold a usable audio device, so the empty call list shows that the version check
  // comes before any search.
  cm.reports_version_zero = true;
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_TRUE(cm.get_config_calls().empty());
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
}

TEST(ConfigManagerPath, KnowingNoneOfTheChipsDevicesLeavesItToTheLegacyProbeAndTheKeys) {
  // The keys are decimal: 1536 is 0x600 and 576 is 0x240, the two bases expected below.
  Rig rig("[QFM3CV.DRV]\nWSSAddress=1536\nSBAddress=576\n");
  rig.AddConfigModeChip();
  rig.AddConfigManager({kBoard});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
  EXPECT_EQ(rig.config().ConfigRoute, vqfm3cv::kRouteConfigMode);
  EXPECT_EQ(rig.config().WssBase, 0x600u);
  EXPECT_EQ(rig.config().SbBase, 0x240u);
  EXPECT_EQ(rig.d->discovery.StartupData, 0u);
}

TEST(ConfigManagerPath, IndexesThatNeverEndAreWalkedOnlySoFar) {
  Rig rig;
  rig.AddConfigModeChip();
  platform::ConfigManager& cm = rig.AddConfigManager({kBoard});
  // The manager goes on answering past its last device, so the search needs a limit of its own or
  // discovery would hang.
  cm.indexes_never_end = true;
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
  // Each of the five searches (TVQ0001, 0006, 0007, 0022, 0021) stops at the same index.
  const auto& calls = cm.get_config_calls();
  // Must stop the test when empty, because back() on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  EXPECT_LE(calls.back(), 4096u);
  // Indexes start at 0, so a search ending at index n makes n + 1 calls. At the highest end
  // allowed, 4096, that would be 5 * 4097 = 20485 calls.
  EXPECT_EQ(calls.size(), 5 * (calls.back() + 1));
}

TEST(ConfigManagerPath, StartupBlockThatCannotBeHadFailsThePath) {
  Rig rig;
  rig.AddConfigModeChip();
  platform::ConfigManager& cm = rig.AddConfigManager({Audio()});
  // Refuses only requests above 64 KB, which catches the start-up block and lets smaller
  // allocations through.
  rig.plat.vmm.fail_heap_allocate = [](uint32_t bytes) { return bytes > 0x10000; };
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  // The block is needed before the first table entry is read, so its failure leaves no calls at
  // all, and the legacy probe still completes discovery.
  EXPECT_TRUE(cm.get_config_calls().empty());
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
}

}  // namespace
