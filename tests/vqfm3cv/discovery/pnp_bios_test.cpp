// The PnP BIOS path: the installation structure, the node count and get-node calls through the
// 16-bit protected-mode entry, the walk of a node's resource data, and the common parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/card_driver.h"
#include "machine/firmware.h"
#include "machine/pc.h"
#include "machine/standard_pc.h"
#include "platform/memory.h"
#include "platform/pnp_bios.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/discovery_rig.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/config_manager.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/discovery/pnp_bios.h"

namespace {

using discovery_test::ExpectDefaultChip;
using discovery_test::Low;
using discovery_test::Rig;
using platform::PnpBios;
using platform::PnpNode;
namespace item = platform::pnp_item;
namespace api = shared::qfm3cv::instance;
constexpr uint16_t kFromPnpAt = 0x44B;  // DeviceInstance.FromPnp

PnpNode Node(uint32_t id, std::vector<uint8_t> resources) { return {id, {}, 0, std::move(resources), std::nullopt}; }

// A node whose id the driver does not search for. It carries a port, a line and a memory range, so
// a walk that mixed nodes up would bring wrong values into the result.
PnpNode Board() {
  return Node(platform::EisaId("PNP0C01"),
              item::Join({item::FixedIo(0x0020, 2), item::Irq(1u << 2), item::Memory24(0, 0), item::End()}));
}

// The chip's audio device as a node: four ranges and the control block, two lines, two channels.
std::vector<uint8_t> AudioResources(uint16_t irq0 = 1u << 10, uint16_t irq1 = 1u << 5, uint8_t dma0 = 1u << 0,
                                    uint8_t dma1 = 1u << 1) {
  return item::Join({item::IoPort(0x220, 0x220, 0x20, 16), item::IoPort(0x530, 0x530, 8, 8),
                     item::IoPort(0x388, 0x388, 8, 4), item::IoPort(0x330, 0x330, 2, 2), item::FixedIo(0x370, 2),
                     item::Irq(irq0), item::Irq(irq1), item::Dma(dma0, 0x08), item::Dma(dma1, 0x08), item::End()});
}
PnpNode Audio(std::vector<uint8_t> resources = AudioResources()) {
  return Node(vqfm3cv::kIdAudio, std::move(resources));
}

TEST(PnpBiosPath, FindsTheChipAmongSeveralNodesThroughTheEntry) {
  Rig rig;
  PnpBios& bios = rig.AddPnpBios({Board(), Board(), Audio()});
  // Taken after the BIOS was added and before discovery, so the later comparison sees what
  // discovery itself allocated and did not free.
  const size_t selectors = rig.plat.vmm.gdt_selectors_in_use();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const vqfm3cv::HardwareConfig& c = rig.config();
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 1);
  EXPECT_EQ(c.ConfigRoute, vqfm3cv::kRouteFromPnp);
  EXPECT_EQ(c.WssEnabled, 1);
  // None of the flags can be negative, so a sum of 0 means all three are off. On this path the
  // codec flag alone is set, although the bases of the other functions are filled in.
  EXPECT_EQ(c.SbEnabled + c.FmEnabled + c.MpuEnabled, 0);
  ExpectDefaultChip(c);
  EXPECT_EQ(c.GamePortEnabled, 0);
  EXPECT_EQ(c.FirstGenPort, 0u);
  // The count, then a walk of the chain from node 0 for each id until TVQ0021 is met at node 2.
  std::vector<PnpBios::Call> expected = {{0, 0, 0}};
  // Four searches find nothing and read all three nodes each. The fifth matches at the last node,
  // so it makes the same three calls, and the record holds 1 + 12 + 3 = 16 entries.
  for (int search = 0; search < 4; ++search)
    for (uint8_t n = 0; n < 3; ++n) expected.push_back({1, n, 0});
  for (uint8_t n = 0; n < 3; ++n) expected.push_back({1, n, 0});
  EXPECT_EQ(bios.calls(), expected);
  EXPECT_EQ(rig.plat.vmm.gdt_selectors_in_use(), selectors) << "every call frees its four selectors";
  // DiscoverHardware releases the startup data itself, so the handle must be back to 0 on return.
  EXPECT_EQ(rig.d->discovery.StartupData, 0u);
}

// The good structure is at 0xF0000 + 0x4000, above both bad ones, so an upward scan meets those
// first and has to carry on past each. The one at 0x0100 fails on its sum, the one at 0x2000 on
// its length although its sum is right.
TEST(PnpBiosPath, BadChecksumBeforeAGoodStructureIsSkipped) {
  Rig rig;
  PnpBios& bios = rig.AddPnpBios({Audio()}, 0x4000);
  bios.WriteStructure(0x0100, PnpBios::kStructureLength, true);
  bios.WriteStructure(0x2000, 0x10);  // adds up, but too short to hold the entry
  ASSERT_TRUE(vqfm3cv::PnpBiosFind(*rig.d));
  EXPECT_EQ(rig.d->discovery.PnpBiosHeader, rig.plat.vmm.MapPhysToLinear(0xF4000, 1, 0));
  EXPECT_EQ(rig.d->discovery.PnpBiosEntry.offset, PnpBios::kEntryOffset);
  // The test called PnpBiosFind directly, so it has to do the release that DiscoverHardware
  // otherwise does at its end.
  vqfm3cv::ReleaseStartupData(*rig.d);
}

// Length 0x12 covers bytes 0 to 0x11 and so cuts the entry offset, at 0x11 and 0x12, in half.
// Length 0x20 is one byte short of the 0x21 that the scan accepts. Each length gets a fresh rig,
// so no result carries over.
TEST(PnpBiosPath, StructureTooShortForItsFieldsIsRefusedWithoutACall) {
  for (uint8_t length : {uint8_t(0x08), uint8_t(0x12), uint8_t(0x20)}) {
    Rig rig;
    rig.AddConfigModeChip();
    PnpBios& bios = rig.AddPnpBios({Audio()});
    bios.WriteStructure(bios.structure_offset(), length);
    ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
    // An empty call record shows that the refusal comes before the entry is used, not after a
    // failed call. The length is cast to int because a uint8_t would print as a character.
    EXPECT_TRUE(bios.calls().empty()) << int(length);
    EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
  }
}

// The count call must be the sole call: with no nodes there is nothing to fetch, and the
// configuration-mode chip decides instead.
TEST(PnpBiosPath, NodeCountOfZeroLeavesThePath) {
  Rig rig;
  rig.AddConfigModeChip();
  PnpBios& bios = rig.AddPnpBios({});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(bios.calls(), (std::vector<PnpBios::Call>{{0, 0, 0}}));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
  EXPECT_EQ(rig.config().ConfigRoute, vqfm3cv::kRouteConfigMode);
}

// Results are assigned by position, so an item skipped with the wrong length, or wrongly counted
// as a range, line or channel, would shift the values that follow it. The expected values below
// check each position.
TEST(PnpBiosPath, EveryResourceItemKindIsWalked) {
  Rig rig;
  const uint8_t vendor[] = {1, 2, 3, 4, 5};
  // Dependent functions, vendor items, names and memory ranges stand between the items read;
  // ranges come as I/O and fixed descriptors, lines with and without their information byte.
  const std::vector<uint8_t> resources = item::Join(
      {item::AnsiName("Audio"), item::Vendor(vendor), item::FixedIo(0x220, 16), item::StartDependent(),
       item::IoPort(0x530, 0x5F0, 8, 8), item::Memory24(0xC800, 0xC800), item::EndDependent(),
       item::IoPort(0x388, 0x388, 8, 4), item::IrqWithInfo(0x0420, 0x01), item::FixedIo(0x330, 2),
       item::Vendor({}), item::Irq(1u << 7), item::Dma(0x0A, 0x06), item::Dma(1u << 0, 0x16), item::End()});
  rig.AddPnpBios({Board(), Audio(resources)});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const vqfm3cv::HardwareConfig& c = rig.config();
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 1);
  EXPECT_EQ(c.SbBase, 0x220u);
  EXPECT_EQ(c.WssBase, 0x530u) << "an I/O descriptor gives its minimum base";
  EXPECT_EQ(c.FmBase, 0x388u);
  EXPECT_EQ(c.MpuBase, 0x330u);
  // The control block comes from the fifth range, and this node has four. The base must stay 0
  // rather than take a leftover or a default.
  EXPECT_EQ(c.ControlBase, 0u) << "four ranges";
  EXPECT_EQ(c.WssIrq, 5u) << "mask 0x0420: the lowest set bit";
  EXPECT_EQ(c.SbIrq, 7u);
  EXPECT_EQ(c.PlaybackDma, 1u) << "mask 0x0A: the lowest set bit";
  EXPECT_EQ(c.CaptureDma, 0u);
}

// The node's lines and channels as the BIOS reports them, and what the parser makes of them.
struct MaskCase {
  const char* name;
  // Bit n stands for line n, and the first mask is the codec's, the second the Sound Blaster's.
  uint16_t irq0, irq1;
  uint8_t dma0, dma1;
  bool one_channel;  // the node reports only its first channel
  // False means that the node is refused as a whole and the configuration-mode chip in the rig
  // supplies the result.
  bool accepted;
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

const MaskCase kMaskCases[] = {
    {"Defaults", 1u << 10, 1u << 5, 1u << 0, 1u << 1, false, true},
    {"IrqMaskZeroIsLine16", 0, 1u << 5, 1u << 0, 1u << 1, false, false},
    {"IrqMaskOfSeveralLines", 0x0C00, 0x00A0, 1u << 0, 1u << 1, false, true},
    {"IrqLine12", 1u << 12, 1u << 5, 1u << 0, 1u << 1, false, false},
    {"DmaMaskZeroInThePair", 1u << 10, 1u << 5, 1u << 3, 0, false, false},
    {"DmaPairThreeZero", 1u << 10, 1u << 5, 1u << 3, 1u << 0, false, true},
    {"LoneChannelThree", 1u << 10, 1u << 5, 1u << 3, 0, true, true},
    // A lone channel that no function of the chip can use is refused, not handed on.
    {"LoneChannelMaskZero", 1u << 10, 1u << 5, 0, 0, true, false},
    {"LoneChannelFive", 1u << 10, 1u << 5, 1u << 5, 0, true, false},
    {"LoneChannelSeven", 1u << 10, 1u << 5, 1u << 7, 0, true, false},
};

class PnpMasks : public testing::TestWithParam<MaskCase> {};

TEST_P(PnpMasks, LowestBitOfEachMaskThroughTheParser) {
  const MaskCase& k = GetParam();
  Rig rig;
  // The chip is needed for the refused cases: it keeps discovery succeeding, so the route tells
  // which path decided.
  rig.AddConfigModeChip();
  std::vector<uint8_t> resources = item::Join(
      {item::IoPort(0x220, 0x220, 0x20, 16), item::IoPort(0x530, 0x530, 8, 8), item::IoPort(0x388, 0x388, 8, 4),
       item::IoPort(0x330, 0x330, 2, 2), item::Irq(k.irq0), item::Irq(k.irq1), item::Dma(k.dma0, 0)});
  // The list is built without its end tag so that the second channel can still be appended. The
  // tag has to be joined last, as a walk stops there.
  if (!k.one_channel) resources = item::Join({resources, item::Dma(k.dma1, 0)});
  resources = item::Join({resources, item::End()});
  rig.AddPnpBios({Audio(resources)});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const vqfm3cv::HardwareConfig& c = rig.config();
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, k.accepted ? 1 : 0);
  if (!k.accepted) {
    EXPECT_EQ(c.ConfigRoute, vqfm3cv::kRouteConfigMode) << "the legacy probe decided";
    return;
  }
  // __builtin_ctz is undefined for 0. No zero mask gets here: those cases are refused and have
  // returned above, and for LoneChannelThree, whose dma1 is 0, the lone-channel branch reads dma0
  // instead.
  auto lowest = [](uint32_t mask) { return uint32_t(__builtin_ctz(mask)); };
  EXPECT_EQ(c.WssIrq, lowest(k.irq0));
  EXPECT_EQ(c.SbIrq, lowest(k.irq1));
  EXPECT_EQ(c.PlaybackDma, lowest(k.dma0));
  // A lone channel serves both directions, so capture is expected on the playback channel: for
  // LoneChannelThree both are 3.
  EXPECT_EQ(c.CaptureDma, k.one_channel ? lowest(k.dma0) : lowest(k.dma1));
}

INSTANTIATE_TEST_SUITE_P(Table, PnpMasks, testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PnpBiosPath, DisabledGameportIsNotReportedOnAfterAnotherDevicesRange) {
  // TVQ0001 leaves its range in the lists; the gameport that follows has none of its own.
  const struct {
    const char* name;
    std::vector<uint8_t> game;
    uint8_t enabled;
  } cases[] = {
      {"no range", item::End(), 0},
      {"a line only", item::Join({item::Irq(0), item::End()}), 0},
      {"a range", item::Join({item::IoPort(0x201, 0x201, 1, 1), item::End()}), 1},
  };
  // The port node's range 0xE86 is parsed before the gameport is looked up. If the range list were
  // not emptied in between, a gameport with no range would appear to have one at 0xE86 and be
  // reported as enabled. The third case shows that a range of its own still switches it on.
  for (const auto& k : cases) {
    Rig rig;
    rig.AddPnpBios({Node(vqfm3cv::kIdFirstGenPort, item::Join({item::FixedIo(0xE86, 2), item::End()})),
                    Node(vqfm3cv::kIdGamePort, k.game), Audio()});
    ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
    EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 1) << k.name;
    // Proves that the port node really was parsed, so the leftover range the test depends on did
    // exist.
    EXPECT_EQ(rig.config().FirstGenPort, 0xE86u) << k.name;
    EXPECT_EQ(rig.config().GamePortEnabled, k.enabled) << k.name;
  }
}

// Three nodes could shape the result: a gameport, an audio node with the single range 0x200, and
// the first-generation audio node with the full default set. The default chip and the gameport
// being off show that the last one was used and the other two were not.
TEST(PnpBiosPath, FirstGenerationAudioNodeEndsTheSequence) {
  Rig rig;
  PnpNode first_gen_audio = Audio();
  // Apart from the id, the node is the standard audio node, so ExpectDefaultChip recognises its
  // resources.
  first_gen_audio.product_id = vqfm3cv::kIdFirstGenAudio;
  rig.AddPnpBios({Node(vqfm3cv::kIdGamePort2, item::Join({item::IoPort(0x201, 0x201, 1, 1), item::End()})),
                  Audio(item::Join({item::IoPort(0x200, 0x200, 1, 1), item::End()})), first_gen_audio});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 1);
  // No node here reports 0xF86, so the driver supplies this port itself when it finds the
  // first-generation audio node.
  EXPECT_EQ(rig.config().FirstGenPort, 0xF86u);
  EXPECT_EQ(rig.config().GamePortEnabled, 0);
  EXPECT_EQ(rig.config().ConfigRoute, vqfm3cv::kRouteFromPnp);
  ExpectDefaultChip(rig.config());
}

TEST(PnpBiosPath, BiosErrorOnANodeEndsTheWalk) {
  Rig rig;
  rig.AddConfigModeChip();
  PnpBios& bios = rig.AddPnpBios({Board(), Board(), Audio()});
  // The audio node is number 2, behind the failing one. Discovery must not step over the error to
  // reach it, and falls back to the probe.
  bios.failing_node = 1;
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
  for (const PnpBios::Call& call : bios.calls()) EXPECT_NE(call.node, 2) << "the walk never went past node 1";
}

// ---- Corrupt BIOS data: every walk stays bounded and inside what it was given

TEST(PnpBiosPath, NodeChainThatLoopsBackEndsAfterEachNodeOnce) {
  Rig rig;
  rig.AddConfigModeChip();
  PnpBios& bios = rig.AddPnpBios({Board(), Board(), Board()});
  // The last node now names node 0 as its successor instead of ending the chain. A walk that
  // trusted the chain would go 0, 1, 2, 0, 1 and so on without end, so a search for an absent id
  // has to stop after three nodes.
  bios.next_override[2] = 0;
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
  // The count, then five searches (TVQ0001, 0006, 0007, 0022, 0021) of three nodes each.
  EXPECT_EQ(bios.calls().size(), 1u + 5 * 3);
}

TEST(PnpBiosPath, CorruptResourceDataIsRefused) {
  const std::vector<uint8_t> audio = AudioResources();
  // The end tag is an item of two bytes, the tag and its checksum, so dropping the last two leaves
  // the items before it whole.
  const std::vector<uint8_t> no_end(audio.begin(), audio.end() - 2);
  // A large item has bit 7 set and a two-byte length, low byte first: 0x81, 0xF0, 0xFF claims
  // 0xFFF0 bytes. A small item keeps its length in the low three bits: 0x47 claims seven bytes
  // with one present, 0x21 is an IRQ item with one byte where its mask needs two, and 0x42 is an
  // I/O item with two bytes where seven are needed. The header takes 0x0C bytes, so a size of 0x0C
  // plus the data less 4 loses the end tag and most of the last DMA item.
  const struct {
    const char* name;
    std::vector<uint8_t> resources;
    std::optional<uint16_t> size;
  } cases[] = {
      {"no end tag", no_end, std::nullopt},
      {"no end tag and a size past the data", no_end, 0xFFFF},
      {"node size cuts the data", audio, uint16_t(0x0C + audio.size() - 4)},
      {"node smaller than its header", audio, 0x08},
      {"large item past the node", item::Join({no_end, std::vector<uint8_t>{0x81, 0xF0, 0xFF}}),
       std::nullopt},
      {"small item past the node", item::Join({no_end, std::vector<uint8_t>{0x47, 0x01}}), std::nullopt},
      {"IRQ item too short", item::Join({std::vector<uint8_t>{0x21, 0x20}, audio}), std::nullopt},
      {"I/O item too short", item::Join({std::vector<uint8_t>{0x42, 0x01, 0x20}, audio}), std::nullopt},
  };
  for (const auto& k : cases) {
    Rig rig;
    rig.AddConfigModeChip();
    PnpNode node = Audio(k.resources);
    // Overrides the size the node reports without changing its data, so the two can disagree.
    // Cases with no value leave the size unset.
    node.size = k.size;
    rig.AddPnpBios({node});
    ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d)) << k.name;
    // The rig has a working chip, so the check above passes through the probe. This one shows that
    // nothing was taken from the corrupt node.
    EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0) << k.name;
  }
}

TEST(PnpBiosPath, ItemsBeyondTheListsPlacesAreDropped) {
  // Eight lines and channels (seven places each) and 22 ranges (20 places): the first ones count.
  std::vector<uint8_t> resources = item::Join({item::IoPort(0x220, 0x220, 0x20, 16), item::IoPort(0x530, 0x530, 8, 8),
                                               item::IoPort(0x388, 0x388, 8, 4), item::IoPort(0x330, 0x330, 2, 2)});
  // Four ranges are in already, so range i of this loop takes place 4 + i. The twenty places end
  // at index 19, which is i = 15 with base 0x100 + 120 = 0x178. The ranges for i = 16 and 17 have
  // to be dropped.
  for (int i = 0; i < 18; ++i) resources = item::Join({resources, item::FixedIo(uint16_t(0x100 + 8 * i), 8)});
  resources = item::Join({resources, item::Irq(1u << 10), item::Irq(1u << 5)});
  // With the two valid lines before them these make eight, one more than fits. The channels below
  // are built up the same way.
  for (int i = 0; i < 6; ++i) resources = item::Join({resources, item::Irq(1u << 12)});
  resources = item::Join({resources, item::Dma(1u << 0, 0), item::Dma(1u << 1, 0)});
  for (int i = 0; i < 6; ++i) resources = item::Join({resources, item::Dma(1u << 6, 0)});
  resources = item::Join({resources, item::End()});
  Rig rig;
  rig.AddConfigModeChip();
  rig.AddPnpBios({Audio(resources)});
  // The steps of the path are called one by one, in the order they depend on: startup data, BIOS
  // structure, node, then parsing. This allows the buffer to be marked after the node is found and
  // before it is parsed.
  ASSERT_TRUE(vqfm3cv::StartupData(*rig.d));
  rig.d->config().FirstGenPort = 0;
  ASSERT_TRUE(vqfm3cv::PnpBiosFind(*rig.d));
  ASSERT_TRUE(vqfm3cv::PnpBiosFindNode(*rig.d, vqfm3cv::kIdAudio));
  // Sentinels just past the lists stay as they are.
  platform::Memory& mem = rig.plat.memory;
  // A guest address inside the startup data, so it must be read after StartupData has run and not
  // used after the release at the end.
  const uint32_t buffer = rig.d->discovery.ConfigBuffer;
  namespace cb = vqfm3cv::config_buffer;
  // Bases are two-byte words, so this is the word where a twenty-first base would land.
  mem.Write16(buffer + cb::kIoBase + 2 * cb::kIoPlaces, 0xBEEF);
  // Wrong starting counts also show that the parser sets them itself: a parser that added to them
  // would not end at the list sizes.
  mem.Write16(buffer + cb::kIrqCount, 0x5A5A);
  mem.Write16(buffer + cb::kDmaCount, 0x5A5A);
  vqfm3cv::ParseNodeResources(*rig.d);
  EXPECT_EQ(mem.Read16(buffer + cb::kIoCount), cb::kIoPlaces);
  EXPECT_EQ(mem.Read16(buffer + cb::kIrqCount), cb::kIrqPlaces);
  EXPECT_EQ(mem.Read16(buffer + cb::kDmaCount), cb::kDmaPlaces);
  EXPECT_EQ(mem.Read16(buffer + cb::kIoBase + 2 * cb::kIoPlaces), 0xBEEF) << "the range lengths are not touched";
  // The last place holds the range for i = 15. A parser that kept overwriting the last place would
  // leave i = 17 here, 0x188.
  EXPECT_EQ(mem.Read16(buffer + cb::kIoBase + 2 * (cb::kIoPlaces - 1)), 0x100 + 8 * 15);
  vqfm3cv::ReleaseStartupData(*rig.d);
}

// ---- Both plug-and-play paths and the legacy probe

TEST(PnpBiosPath, ConfigManagerWithoutTheChipHandsOverToTheBios) {
  Rig rig;
  platform::ConfigManager& cm =
      rig.AddConfigManager({{platform::kCmBusNone, platform::EisaId("PNP0C02"), {0x80}, {}, {}}});
  rig.AddPnpBios({Board(), Audio()});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  // Makes sure that the configuration manager was really asked for a configuration before the BIOS
  // took over.
  EXPECT_FALSE(cm.get_config_calls().empty());
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 1);
  EXPECT_EQ(rig.config().ConfigRoute, vqfm3cv::kRouteFromPnp);
  ExpectDefaultChip(rig.config());
}

// Both plug-and-play sources are present and both lack the chip. The enabled Sound Blaster is a
// second mark of the probe, since the BIOS path leaves that flag at 0.
TEST(PnpBiosPath, NeitherFindsTheChipSoTheLegacyProbeDoes) {
  Rig rig;
  rig.AddConfigModeChip();
  rig.AddConfigManager({{platform::kCmBusNone, platform::EisaId("PNP0C02"), {0x80}, {}, {}}});
  rig.AddPnpBios({Board(), Board()});
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.d->discovery.ResourcesFromPnp, 0);
  EXPECT_EQ(rig.config().ConfigRoute, vqfm3cv::kRouteConfigMode);
  EXPECT_EQ(rig.config().ControlBase, 0x370u);
  EXPECT_EQ(rig.config().SbEnabled, 1);
  EXPECT_EQ(rig.d->discovery.StartupData, 0u);
}

}  // namespace

// ---- Whole machines: the same chip by every route

namespace whole {

// The result of one boot. It owns the machine, so the driver and the virtual machine behind the
// copy live as long as the result does.
struct Booted {
  std::unique_ptr<machine::Pc> pc;
  machine::CardDriver::InstanceCopy copy;
  uint8_t route;
};

Booted Boot(std::unique_ptr<machine::Pc> pc) {
  // 0xFF is none of the routes the tests expect, so a boot that fails, or that comes up without
  // the driver, cannot pass for a valid one. On those early returns the copy stays as initialised
  // here.
  Booted b{std::move(pc), {}, 0xFF};
  if (!b.pc->Boot()) return b;
  auto* d = static_cast<vqfm3cv::Vqfm3cv*>(b.pc->driver(vqfm3cv::kDeviceId));
  if (!d) return b;
  // Read straight from the driver's configuration, before the copy is requested, so the route is
  // known even if no copy is given.
  b.route = d->config().ConfigRoute;
  machine::CardDriver card(*b.pc, b.pc->vmm().sys_vm());
  if (auto copy = card.CopyInstance()) b.copy = *copy;
  return b;
}

// The standard machine with the firmware describing the chip to the configuration manager on
// the given bus.
std::unique_ptr<machine::Pc> CmPc(uint32_t bus) {
  auto pc = std::make_unique<machine::Pc>(machine::DefaultSystemIni());
  machine::ConfigModeChip chip = machine::AddConfigModeChip(*pc);
  // The same resource record programs the chip and describes it to the configuration manager. If
  // the two differed, the driver would be told of ports that the chip does not decode.
  const machine::ChipResources r;
  machine::ConfigureChip(*pc, *chip.pnp, r);
  machine::AddConfigManager(*pc, machine::ChipCmDevices(r, bus));
  machine::AddDrivers(*pc);
  return pc;
}

// Bytes where two copies differ, leaving out what no two machines share: the buffers' GDT
// selectors (numbered in the order allocated, and the BIOS calls allocate some first) and the
// trap marks (code addresses, numbered in the order registered).
using Diff = std::vector<std::pair<uint16_t, std::pair<int, int>>>;
// Each entry holds the offset, then the byte in a, then the byte in b, so swapping the arguments
// swaps the pair.
Diff Differences(const Booted& a, const Booted& b) {
  // The skipped ranges are half open: 0x8B to 0x9E is 20 bytes and 0x44C to 0x44F is 4. The byte
  // at 0x44B, kFromPnpAt, lies just before the second range and is still compared.
  auto numbered = [](size_t at) { return (at >= 0x8B && at < 0x9F) || (at >= 0x44C && at < 0x450); };
  Diff diff;
  // The loop stops at the shorter copy and does not report a difference in length, so callers must
  // check both sizes first.
  for (size_t i = 0; i < a.copy.bytes.size() && i < b.copy.bytes.size(); ++i)
    if (!numbered(i) && a.copy.bytes[i] != b.copy.bytes[i])
      diff.push_back({uint16_t(i), {a.copy.bytes[i], b.copy.bytes[i]}});
  return diff;
}

TEST(BootRoutes, TheSameChipGivesTheSameInstanceByEveryRoute) {
  using machine::BootRoute;
  const Booted bios = Boot(machine::MakePcByRoute(machine::DefaultSystemIni(), BootRoute::kPnpBios));
  const Booted cm_isa = Boot(machine::MakePcByRoute(machine::DefaultSystemIni(), BootRoute::kConfigManager));
  const Booted cm_none = Boot(CmPc(platform::kCmBusNone));
  const Booted cm_other = Boot(CmPc(0x04));
  const Booted probe = Boot(machine::MakePcByRoute(machine::DefaultSystemIni(), BootRoute::kIsaPnp));
  // Needed before the comparisons: two empty copies would have no differences and look equal.
  for (const Booted* b : {&bios, &cm_isa, &cm_none, &cm_other, &probe})
    ASSERT_EQ(b->copy.bytes.size(), size_t(api::kCopyBytes));
  // The route follows the bus the firmware reports, not merely the source of the resources: three
  // machines use the configuration manager and end on three different routes. The comparisons
  // below then show that the instance does not depend on this.
  EXPECT_EQ(bios.route, vqfm3cv::kRouteFromPnp);
  EXPECT_EQ(cm_none.route, vqfm3cv::kRouteFromPnp);
  EXPECT_EQ(cm_isa.route, vqfm3cv::kRouteConfigMode);
  EXPECT_EQ(cm_other.route, vqfm3cv::kRouteFirstGen);
  EXPECT_EQ(probe.route, vqfm3cv::kRouteConfigMode);
  EXPECT_EQ(bios.copy.U16(api::kWssBase), 0x530);
  EXPECT_EQ(bios.copy.U8(api::kGamePortEnabled), 1);
  EXPECT_EQ(bios.copy.U8(kFromPnpAt), 1);
  EXPECT_EQ(probe.copy.U8(kFromPnpAt), 0);
  EXPECT_EQ(Differences(bios, cm_none), Diff{});
  EXPECT_EQ(Differences(bios, cm_isa), Diff{});
  // Another bus: the first-generation route, whose port is not claimed while control registers exist.
  EXPECT_EQ(Differences(bios, cm_other), Diff{});
  // The probe's route differs only in where the resources came from.
  EXPECT_EQ(Differences(bios, probe), (Diff{{kFromPnpAt, {1, 0}}}));
}

// The values set here differ from the defaults, including the swapped pair of channels, so a
// default that slipped through would be noticed. The control block is left alone and must still
// arrive as 0x370.
TEST(BootRoutes, FirmwareResourcesReachTheInstance) {
  machine::ChipResources r;
  r.sb = 0x240;
  r.wss = 0xE80;
  r.fm = 0x390;
  r.mpu = 0x300;
  r.wss_irq = 11;
  // One line for two functions: both the Sound Blaster and the MPU are expected on 7 below.
  r.second_irq = 7;
  r.playback_dma = 1;
  r.capture_dma = 0;
  r.gameport = 0;
  for (machine::BootRoute route : {machine::BootRoute::kConfigManager, machine::BootRoute::kPnpBios}) {
    const Booted b = Boot(machine::MakePcByRoute(machine::DefaultSystemIni(), route, r));
    ASSERT_EQ(b.copy.bytes.size(), size_t(api::kCopyBytes)) << machine::BootRouteName(route);
    EXPECT_EQ(b.copy.U16(api::kSbBase), 0x240) << machine::BootRouteName(route);
    EXPECT_EQ(b.copy.U16(api::kWssBase), 0xE80);
    EXPECT_EQ(b.copy.U16(api::kFmBase), 0x390);
    EXPECT_EQ(b.copy.U16(api::kMpuBase), 0x300);
    EXPECT_EQ(b.copy.U16(api::kControlBase), 0x370);
    EXPECT_EQ(b.copy.U8(api::kWssIrq), 11);
    EXPECT_EQ(b.copy.U8(api::kSbIrq), 7);
    EXPECT_EQ(b.copy.U8(api::kMpuIrq), 7);
    EXPECT_EQ(b.copy.U8(api::kPlaybackDma), 1);
    EXPECT_EQ(b.copy.U8(api::kCaptureDma), 0);
    EXPECT_EQ(b.copy.U8(api::kGamePortEnabled), 0) << "the disabled gameport reports no range";
    EXPECT_EQ(b.copy.U8(kFromPnpAt), 1);
  }
}

// No drivers are added and the machine is not booted, so the configuration seen here is the work
// of ConfigureChip alone.
TEST(BootRoutes, FirmwareConfiguresTheChipAgainAfterAPowerCycle) {
  machine::Pc pc(machine::DefaultSystemIni());
  machine::ConfigModeChip chip = machine::AddConfigModeChip(pc);
  machine::ChipResources r;
  r.wss = 0x604;
  machine::ConfigureChip(pc, *chip.pnp, r);
  using Range = hw::IsaPnpChip::Range;
  EXPECT_EQ(chip.pnp->FunctionBase(Range::Codec), 0x608) << "the chip decodes 0x604 four ports up";
  EXPECT_EQ(chip.pnp->FunctionBase(Range::Control), 0x370);
  EXPECT_EQ(chip.pnp->GamePortBase(), 0x201);
  // ConfigureChip is not called again after this. The bases below must therefore be restored as
  // part of the power cycle.
  pc.PowerCycle();
  EXPECT_EQ(chip.pnp->FunctionBase(Range::Codec), 0x608);
  EXPECT_EQ(chip.pnp->FunctionBase(Range::Sb), 0x220);
  EXPECT_EQ(chip.pnp->state(), hw::IsaPnpChip::State::WaitForKey);
}

// Each name must parse back to the route it came from, which fails if two routes share a name or
// the two functions drift apart. A string that is not one of the names gives no value rather than
// a default route.
TEST(BootRoutes, NamesReadBack) {
  for (machine::BootRoute route : {machine::BootRoute::kConfigManager, machine::BootRoute::kPnpBios,
                                   machine::BootRoute::kIsaPnp, machine::BootRoute::kFirstGen})
    EXPECT_EQ(machine::ParseBootRoute(machine::BootRouteName(route)), route);
  EXPECT_EQ(machine::ParseBootRoute("bios"), std::nullopt);
}

// This chip has no control block, so the copy must show base 0, and no firmware source marks the
// resources as coming from plug and play.
TEST(BootRoutes, FirstGenerationChipBootsByItsPort) {
  const Booted b = Boot(machine::MakePcByRoute(machine::DefaultSystemIni(), machine::BootRoute::kFirstGen));
  ASSERT_EQ(b.copy.bytes.size(), size_t(api::kCopyBytes));
  EXPECT_EQ(b.route, vqfm3cv::kRouteFirstGen);
  EXPECT_EQ(b.copy.U8(kFromPnpAt), 0);
  EXPECT_EQ(b.copy.U16(api::kControlBase), 0);
}

}  // namespace whole
