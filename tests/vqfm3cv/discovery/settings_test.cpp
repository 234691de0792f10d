// The SYSTEM.INI readers as Device_Init uses them: [TAVREN] options, the legacy resource keys
// and their validity rules on both legacy routes, the Tonegen keys and the [FDMA] switches.
#include <gtest/gtest.h>

#include "tests/support/discovery_rig.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace {

using discovery_test::Low;
using discovery_test::Rig;
using vqfm3cv::OptionFlags;

// ---- [TAVREN]

struct OptionCase {
  const char* name;
  // The lines that follow the [TAVREN] header, which the test adds itself.
  const char* section;
  void (*expect)(OptionFlags&);  // edits the all-defaults record into the expected one
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// A missing or empty ZVPort sets ZvAuto, 0 sets ZvEnabled, 1 sets ZvDisabled and 2 sets none of
// them. Cases about other keys therefore set ZVPort=1 to fix that part of the record.
// HookService=257 is 0x101 and stores its low byte, 1, while PowerMuteTime keeps 70000, which
// would not fit in 16 bits.
const OptionCase kOptionCases[] = {
    {"EmptySection", "", [](OptionFlags& o) { o.ZvAuto = 1; }},
    {"ZvPortEmpty", "ZVPort=\n", [](OptionFlags& o) { o.ZvAuto = 1; }},
    {"ZvPort0", "ZVPort=0\n", [](OptionFlags& o) { o.ZvEnabled = 1; }},
    {"ZvPort1", "ZVPort=1\n", [](OptionFlags& o) { o.ZvDisabled = 1; }},
    {"ZvPort2SetsNone", "ZVPort=2\n", [](OptionFlags&) {}},
    {"ForceCV3AReadWithoutForceCV2", "ZVPort=1\nForceCV3A=1\n",
     [](OptionFlags& o) { o.ZvDisabled = 1, o.ForceCV3A = 1; }},
    {"ForceCV2HidesForceCV3A", "ZVPort=1\nForceCV2=1\nForceCV3A=1\n",
     [](OptionFlags& o) { o.ZvDisabled = 1, o.ForceCV2 = 1; }},
    {"OnlyFmSkipsTheLateKeys",
     "ZVPort=1\nOnlyFM=1\nHookService=1\nPowerMuteTime=300\nEnable3DBox=1\nLevel1Partial=1\n"
     "DelFM=1\nDelMPU=1\nDelTonegen=1\nEnableSRS=1\nMIC20db=1\n3DWideLRDisable=1\nVolumeToLinear=1\n"
     "MicLRMute=1\nEnableWXJSerialPM=1\n",
     [](OptionFlags& o) {
       // Fields not named here are expected at their defaults although their keys are in the
       // section: with OnlyFM set, DelFM and the keys after it are not read.
       o.ZvDisabled = o.OnlyFM = o.HookService = o.Enable3DBox = o.Level1Partial = 1;
       o.PowerMuteTime = 300;
     }},
    {"LateKeysWithoutOnlyFm",
     "ZVPort=1\nDelFM=1\nDelMPU=1\nDelTonegen=1\nEnableSRS=1\nMIC20db=1\n3DWideLRDisable=1\n"
     "VolumeToLinear=2\nMicLRMute=2\nEnableWXJSerialPM=1\nCPLMPUBoth=1\n",
     [](OptionFlags& o) {
       o.ZvDisabled = o.DelFM = o.DelMPU = o.DelTonegen = o.EnableSRS = o.MIC20db = 1;
       o.Wide3DLRDisable = o.EnableWXJSerialPM = o.CPLMPUBoth = 1;
       // The value 2 is kept as a number and not reduced to a flag. For MicLRMute it is the
       // highest value stored in this table, as 3 leaves the default.
       o.VolumeToLinear = 2;
       o.MicLRMute = 2;
     }},
    {"MicLRMute3StoresNothing", "ZVPort=1\nMicLRMute=3\n", [](OptionFlags& o) { o.ZvDisabled = 1; }},
    {"ByteTakesTheLowByte", "ZVPort=1\nHookService=257\n", [](OptionFlags& o) { o.ZvDisabled = 1, o.HookService = 1; }},
    {"PowerMuteTimeIsTakenWhole", "ZVPort=1\nPowerMuteTime=70000\n",
     [](OptionFlags& o) { o.ZvDisabled = 1, o.PowerMuteTime = 70000; }},
    {"EmptyValueKeepsTheDefault", "ZVPort=1\nPowerMuteTime=\nHookService=\n", [](OptionFlags& o) { o.ZvDisabled = 1; }},
};

class OptionKeys : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionKeys, LandInOptionFlags) {
  Rig rig(std::string("[TAVREN]\n") + GetParam().section);
  // Called directly, as reading the options needs no chip in the rig.
  vqfm3cv::ReadOptionKeys(*rig.d);
  OptionFlags want;
  GetParam().expect(want);
  const OptionFlags& got = rig.d->options();
  // The comparison takes the record as a whole, but the message prints four fields. If those look
  // right, the difference is in a field that the case's own expectation has to point out.
  EXPECT_TRUE(got == want) << "ZvAuto " << int(got.ZvAuto) << " ZvEnabled " << int(got.ZvEnabled) << " ZvDisabled "
                           << int(got.ZvDisabled) << " PowerMuteTime " << got.PowerMuteTime;
}

INSTANTIATE_TEST_SUITE_P(Table, OptionKeys, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- [QFM3CV.DRV] resource keys, through the legacy probe

// Where the functions end up, lines and channels by their low byte.
struct Placement {
  uint8_t wss_on;
  uint16_t wss_base;
  // Low bytes, where 0xFF stands for no line or no channel.
  uint8_t wss_irq, playback_dma, capture_dma;
  uint8_t fm_on;
  uint16_t fm_base;
  uint8_t mpu_on;
  uint16_t mpu_base;
  uint8_t mpu_irq;
  uint8_t sb_on;
  uint16_t sb_base;
  uint8_t sb_irq, sb_dma;
  uint8_t game;
  // The defaulted comparison takes in each field, so a case also fails when its keys disturb a
  // function that it does not mention.
  bool operator==(const Placement&) const = default;
};

// The values are listed by position and must follow the order in which Placement declares its
// fields. Bases are cut to 16 bits and lines and channels to their low byte, because the
// configuration's wider fields can keep upper bits from the preset.
Placement PlacementOf(const vqfm3cv::HardwareConfig& c) {
  return {c.WssEnabled, uint16_t(c.WssBase), Low(c.WssIrq), Low(c.PlaybackDma), Low(c.CaptureDma),
          c.FmEnabled,  uint16_t(c.FmBase),  c.MpuEnabled,  uint16_t(c.MpuBase), Low(c.MpuIrq),
          c.SbEnabled,  uint16_t(c.SbBase),  Low(c.SbIrq),  Low(c.SbDma),        c.GamePortEnabled};
}

std::ostream& operator<<(std::ostream& os, const Placement& p) {
  return os << std::hex << "wss " << int(p.wss_on) << " " << p.wss_base << " " << int(p.wss_irq) << " "
            << int(p.playback_dma) << " " << int(p.capture_dma) << " fm " << int(p.fm_on) << " " << p.fm_base
            << " mpu " << int(p.mpu_on) << " " << p.mpu_base << " " << int(p.mpu_irq) << " sb " << int(p.sb_on) << " "
            << p.sb_base << " " << int(p.sb_irq) << " " << int(p.sb_dma) << " game " << int(p.game);
}

constexpr Placement kDefaults = {1, 0x530, 10, 0, 1, 1, 0x388, 1, 0x330, 5, 1, 0x220, 5, 1, 1};

enum class Route { FirstGen, ConfigMode };

struct KeyCase {
  const char* name;
  Route route;
  const char* keys;
  // Edits a copy of kDefaults into the expected placement, so each case states just what its keys
  // change.
  void (*expect)(Placement&);
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// One bad value takes the whole function down: base, line and both channels go, including values
// that were valid themselves.
void CodecOff(Placement& p) { p.wss_on = 0, p.wss_base = 0, p.wss_irq = p.playback_dma = p.capture_dma = 0xFF; }
void MpuOff(Placement& p) { p.mpu_on = 0, p.mpu_base = 0, p.mpu_irq = 0xFF; }
void SbOff(Placement& p) { p.sb_on = 0, p.sb_base = 0, p.sb_irq = p.sb_dma = 0xFF; }

// Numbers are judged by their low 16 bits: 266 is 0x10A and is refused although its low byte is
// 10, while 65545 is 0x10009 and counts as 9. A base is judged with all its ports. The codec's
// eight from 28 (0x1C) reach 0x23 and meet the interrupt controller at 0x20, those from 900
// (0x384) reach 0x38B and meet FM at 0x388, and those from 65532 (0xFFFC) wrap. Of two functions
// that overlap, the one placed later goes off, so an MPU at 558 (0x22E) stays and the Sound
// Blaster at 0x220 goes.
const KeyCase kKeyCases[] = {
    {"DefaultsRouteConfigMode", Route::ConfigMode, "", [](Placement&) {}},
    {"DefaultsRouteFirstGen", Route::FirstGen, "", [](Placement&) {}},
    {"AllKeysTaken", Route::ConfigMode,
     "WSSAddress=3712\nWSSInterrupt=11\nWSSDMADAC=3\nWSSDMAADC=0\nMPUAddress=768\nMPUInterrupt=9\n"
     "SBAddress=576\nSBInterrupt=7\nSBDMA=0\n",
     [](Placement& p) {
       // The keys are decimal: 3712 is 0xE80, 768 is 0x300 and 576 is 0x240.
       p.wss_base = 0xE80, p.wss_irq = 11, p.playback_dma = 3, p.capture_dma = 0;
       p.mpu_base = 0x300, p.mpu_irq = 9, p.sb_base = 0x240, p.sb_irq = 7, p.sb_dma = 0;
     }},
    {"WssInterrupt12SwitchesTheCodecOff", Route::ConfigMode, "WSSInterrupt=12\nWSSDMADAC=1\n", CodecOff},
    {"WssLowSixteenBitsAreJudged", Route::ConfigMode, "WSSInterrupt=266\n", CodecOff},
    {"WssValueAbove16BitsWrapsIntoRange", Route::ConfigMode, "WSSInterrupt=65545\n",
     [](Placement& p) { p.wss_irq = 9; }},
    {"WssInterrupt3OnlyWithoutFirstGenPort", Route::ConfigMode, "WSSInterrupt=3\n", [](Placement& p) { p.wss_irq = 3; }},
    {"WssInterrupt3RefusedOnFirstGen", Route::FirstGen, "WSSInterrupt=3\n", CodecOff},
    {"WssPlaybackChannel2Refused", Route::ConfigMode, "WSSDMADAC=2\n", CodecOff},
    {"WssCaptureChannel3Refused", Route::ConfigMode, "WSSDMAADC=3\n", CodecOff},
    {"WssOneChannelForBoth", Route::ConfigMode, "WSSDMADAC=1\nWSSDMAADC=1\n",
     [](Placement& p) { p.playback_dma = 1, p.capture_dma = 1; }},
    {"EmptyValuesKeepDefaults", Route::ConfigMode, "WSSAddress=\nWSSInterrupt=\nSBAddress=\nSBEnable=\n",
     [](Placement&) {}},
    {"FmDisabledDropsItsBase", Route::ConfigMode, "QFMEnable=0\n", [](Placement& p) { p.fm_on = 0, p.fm_base = 0; }},
    {"MpuDisabledSkipsItsKeys", Route::ConfigMode, "MPUEnable=0\nMPUAddress=768\nMPUInterrupt=99\n", MpuOff},
    {"MpuInterrupt11WithoutFirstGenPort", Route::ConfigMode, "MPUInterrupt=11\n", [](Placement& p) { p.mpu_irq = 11; }},
    {"MpuInterrupt11RefusedOnFirstGen", Route::FirstGen, "MPUInterrupt=11\n", MpuOff},
    {"MpuInterrupt3RefusedOnFirstGen", Route::FirstGen, "MPUInterrupt=3\n", MpuOff},
    {"SbDisabled", Route::FirstGen, "SBEnable=false\nSBInterrupt=99\n", SbOff},
    {"SbInterrupt3RefusedOnFirstGen", Route::FirstGen, "SBInterrupt=3\n", SbOff},
    {"SbInterrupt3AcceptedOnConfigMode", Route::ConfigMode, "SBInterrupt=3\n", [](Placement& p) { p.sb_irq = 3; }},
    {"SbChannel2Refused", Route::ConfigMode, "SBDMA=2\n", SbOff},
    {"OnlyTheBadFunctionGoes", Route::FirstGen, "SBDMA=2\nMPUInterrupt=12\n",
     [](Placement& p) { SbOff(p), MpuOff(p); }},
    {"GamePortDisabled", Route::ConfigMode, "GamePortEnable=no\n", [](Placement& p) { p.game = 0; }},
    {"OddBaseStoredAsRead", Route::FirstGen, "SBAddress=70000\n", [](Placement& p) { p.sb_base = 70000 & 0xFFFF; }},
    // 0x604 programmed on the configuration-mode chip is used at 0x608; the first-generation
    // route names 0x608 as 0x604; other bases pass as they are.
    {"Wss604OnConfigModeBecomes608", Route::ConfigMode, "WSSAddress=1540\n", [](Placement& p) { p.wss_base = 0x608; }},
    {"Wss608OnConfigModeStays", Route::ConfigMode, "WSSAddress=1544\n", [](Placement& p) { p.wss_base = 0x608; }},
    {"Wss608OnFirstGenBecomes604", Route::FirstGen, "WSSAddress=1544\n", [](Placement& p) { p.wss_base = 0x604; }},
    {"Wss604OnFirstGenStays", Route::FirstGen, "WSSAddress=1540\n", [](Placement& p) { p.wss_base = 0x604; }},
    // A base whose ports meet the PC's own, wrap past 0xFFFF or meet a function placed before
    // it switches its function off, as an invalid value does.
    {"WssOnTheInterruptController", Route::ConfigMode, "WSSAddress=28\n", CodecOff},
    {"WssLowWordOnTheInterruptController", Route::ConfigMode, "WSSAddress=65564\n", CodecOff},
    {"WssWrapsPastTheLastPort", Route::ConfigMode, "WSSAddress=65532\n", CodecOff},
    {"WssOnTheLastPort", Route::FirstGen, "WSSAddress=65535\n", CodecOff},
    {"WssOnTheControlBlock", Route::ConfigMode, "WSSAddress=880\n", CodecOff},
    {"WssOnTheFirstGenerationPort", Route::FirstGen, "WSSAddress=3970\n", CodecOff},
    {"WssOnTheFmPorts", Route::ConfigMode, "WSSAddress=900\n", CodecOff},
    {"SbOnTheDmaPageRegisters", Route::ConfigMode, "SBAddress=128\n", SbOff},
    {"SbOnTheCodec", Route::ConfigMode, "SBAddress=1328\n", SbOff},
    {"MpuOnTheSoundBlasterPutsTheLaterSoundBlasterOff", Route::ConfigMode, "MPUAddress=544\n",
     [](Placement& p) { p.mpu_base = 0x220, SbOff(p); }},
    {"MpuOnTheFmPorts", Route::FirstGen, "MPUAddress=904\n", MpuOff},
    {"SbMovedOffLetsTheMpuSitThere", Route::ConfigMode, "MPUAddress=544\nSBAddress=576\n",
     [](Placement& p) { p.mpu_base = 0x220, p.sb_base = 0x240; }},
    {"SbMeetsTheMpuPlacedBeforeIt", Route::ConfigMode, "MPUAddress=558\n",
     [](Placement& p) { p.mpu_base = 0x22E, SbOff(p); }},
    {"SbOnTheMpu", Route::ConfigMode, "SBAddress=808\n", SbOff},
    // Only a whole decimal number is a value; anything else leaves the default.
    {"HexadecimalIsNoNumber", Route::ConfigMode, "WSSAddress=0x530\nSBAddress=0x240\n", [](Placement&) {}},
    {"TrailingLetterIsNoNumber", Route::ConfigMode, "WSSAddress=530h\nMPUInterrupt=9x\n", [](Placement&) {}},
};

class ResourceKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(ResourceKeys, PlaceTheFunctions) {
  const KeyCase& k = GetParam();
  Rig rig(std::string("[QFM3CV.DRV]\n") + k.keys);
  if (k.route == Route::ConfigMode) {
    rig.AddConfigModeChip();
  } else {
    rig.AddFirstGenPort();
  }
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  // Checked before the placement, because a case that ran on the other route would be judged by
  // the wrong rules.
  ASSERT_EQ(rig.config().ConfigRoute, k.route == Route::ConfigMode ? 1 : 0);
  Placement want = kDefaults;
  k.expect(want);
  EXPECT_EQ(PlacementOf(rig.config()), want);
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceKeys, testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines start at the preset for none, 0xFFFFFFFF. A default replaces one byte, so 10 gives
// 0xFFFFFF0A, and a key replaces 16 bits, so 7 gives 0xFFFF0007. Code that uses these fields must
// therefore take the low byte, and the tests above do so through Low.
TEST(ResourceKeyStorage, DefaultsFillTheLowByteAndKeysTheLowWordOfThePresetNone) {
  Rig rig("[QFM3CV.DRV]\nSBInterrupt=7\n");
  rig.AddFirstGenPort();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.config().WssIrq, 0xFFFFFF0Au);
  EXPECT_EQ(rig.config().SbIrq, 0xFFFF0007u);
  EXPECT_EQ(rig.config().MpuIrq, 0xFFFFFF05u);
}

TEST(ControlAddressKey, ReadOnlyOnTheConfigModeRoute) {
  const struct {
    Route route;
    uint32_t control_base;
  } cases[] = {{Route::ConfigMode, 912}, {Route::FirstGen, 0}};
  for (const auto& c : cases) {
    Rig rig("[QFM3CV.DRV]\nCVxControlAddress=912\n");
    // The two calls return references to different types, so both sides are cast to void to make
    // the conditional valid.
    c.route == Route::ConfigMode ? (void)rig.AddConfigModeChip() : (void)rig.AddFirstGenPort();
    ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
    EXPECT_EQ(rig.config().ControlBase, c.control_base);
  }
  // Without the key, the configuration-mode route falls back to the default base.
  Rig rig;
  rig.AddConfigModeChip();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  EXPECT_EQ(rig.config().ControlBase, 0x370u);
}

// 65535 would wrap past the last port, and 1 and 32 (0x20) meet the PC's own ports, so these leave
// the base at 0. "-1" and "0x370" are no decimal numbers, so the default 0x370 stays and nothing
// is refused. 1332 is 0x534, inside the codec's default ports, and is accepted because the control
// block is placed first.
TEST(ControlAddressKey, AnUnplaceableBaseLeavesTheControlBlockAbsent) {
  const struct {
    const char* value;
    uint32_t control_base;
  } cases[] = {{"65535", 0}, {"-1", 0x370}, {"1", 0}, {"32", 0}, {"0x370", 0x370}, {"1332", 0x534}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Rig rig(std::string("[QFM3CV.DRV]\nCVxControlAddress=") + c.value + "\n");
    rig.AddConfigModeChip();
    ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
    EXPECT_EQ(rig.config().ControlBase, c.control_base);
    const auto& refused = rig.d->discovery.RefusedBases;
    // A refusal of this key must be recorded exactly when the base is 0. The test for an empty
    // list comes first, so that refused[0] exists when it is read. With 1332 the first entry names
    // the codec's key instead, which makes the left side false as expected.
    EXPECT_EQ(!refused.empty() && std::string(refused[0].key) == "CVxControlAddress", c.control_base == 0);
  }
}

// Inside the codec's ports, the control block was placed first: the codec is the one refused.
TEST(ResourceKeyRefusals, AreRecordedForTheToolsInTheOrderRead) {
  // The control block at 0x534 lies within the codec's 0x530 to 0x537, 20 (0x14) meets the PC's
  // own ports, and 65530 (0xFFFA) leaves too little room for the Sound Blaster's ports.
  Rig rig("[QFM3CV.DRV]\nCVxControlAddress=1332\nMPUAddress=20\nSBAddress=65530\n");
  rig.AddConfigModeChip();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  const auto& refused = rig.d->discovery.RefusedBases;
  // An ASSERT, since the three entries are indexed below.
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_STREQ(refused[0].key, "WSSAddress");
  // WSSAddress is not in the section, so a default that cannot be placed is recorded too, under
  // the key that would move it.
  EXPECT_EQ(refused[0].base, 0x530u);
  EXPECT_EQ(refused[0].ports, 8u);
  EXPECT_STREQ(refused[1].key, "MPUAddress");
  EXPECT_EQ(refused[1].base, 20u);
  EXPECT_STREQ(refused[2].key, "SBAddress");
  EXPECT_EQ(refused[2].base, 65530u);
  EXPECT_EQ(rig.config().WssEnabled, 0);
  EXPECT_EQ(rig.config().ControlBase, 0x534u);
}

// ---- Tonegen and [FDMA]

TEST(TonegenKeys, DefaultsAndValuesTakenWhole) {
  {
    // The block ends this rig's life before the second one is built. With no keys set, the four
    // defaults must appear.
    Rig rig;
    rig.AddFirstGenPort();
    ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
    EXPECT_TRUE(rig.d->discovery.synth == (vqfm3cv::SynthProfile{0, 22050, 24, 0}));
  }
  Rig rig("[QFM3CV.DRV]\nTonegenRate=44100\nTonegenVoices=100000\nTonegenEffect=2\nTonegenMPUOutMode=1\n");
  rig.AddConfigModeChip();
  ASSERT_TRUE(vqfm3cv::DiscoverHardware(*rig.d));
  // The first member comes from TonegenMPUOutMode, then follow rate, voices and effect. 100000
  // voices is neither limited nor cut to 16 bits, which would give 34464.
  EXPECT_TRUE(rig.d->discovery.synth == (vqfm3cv::SynthProfile{1, 44100, 100000, 2}));
}

// A missing section and a key with an empty value both read as 0, which leaves playback and
// capture enabled. The readers work without a chip in the rig.
TEST(FdmaKeys, MissingReadsZero) {
  Rig none;
  EXPECT_EQ(vqfm3cv::ReadPlaybackDisabled(*none.d), 0u);
  EXPECT_EQ(vqfm3cv::ReadCaptureDisabled(*none.d), 0u);
  Rig set("[FDMA]\nPlaybackDisabled=1\nCaptureDisabled=\n");
  EXPECT_EQ(vqfm3cv::ReadPlaybackDisabled(*set.d), 1u);
  EXPECT_EQ(vqfm3cv::ReadCaptureDisabled(*set.d), 0u);
}

}  // namespace
