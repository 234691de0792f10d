// SYSTEM.INI mistakes a user makes, on the standard machine: the machine boots and shuts down
// whatever the file says, a base that cannot be placed switches its function off, and the tools
// get one sentence for each thing the machine did not take.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hw/dma8237.h"
#include "machine/standard_pc.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "shared/qfm3cv_api.h"
#include "shared/vblend_api.h"
#include "shared/vtone_api.h"
#include "vqfm3cv/vqfm3cv.h"

namespace {

struct Mistake {
  const char* name;
  const char* keys;                    // [QFM3CV.DRV] lines
  std::vector<const char*> warnings;   // a part of each warning, in order
  bool codec_on;
};

class SystemIniMistakes : public testing::TestWithParam<Mistake> {};

TEST_P(SystemIniMistakes, BootShutDownAndSaySo) {
  const Mistake& m = GetParam();
  auto pc = machine::MakeStandardPc(std::string("[QFM3CV.DRV]\n") + m.keys + "[TAVREN]\n");
  ASSERT_TRUE(pc->Boot());
  const auto warnings = machine::SettingsWarnings(*pc);
  ASSERT_EQ(warnings.size(), m.warnings.size()) << testing::PrintToString(warnings);
  for (size_t i = 0; i < warnings.size(); ++i)
    EXPECT_NE(warnings[i].find(m.warnings[i]), std::string::npos) << warnings[i];
  auto* d = static_cast<vqfm3cv::Vqfm3cv*>(pc->driver(vqfm3cv::kDeviceId));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->config().WssEnabled != 0, m.codec_on);
  // A codec on the interrupt controller's ports used to leave a line that never drops, and the
  // shut-down ended the process from a destructor.
  pc->RunFor(20'000);
  EXPECT_NO_THROW(pc->Shutdown());
  EXPECT_NO_THROW(pc.reset());
}

const Mistake kMistakes[] = {
    {"Nothing", "", {}, true},
    {"CodecOnTheInterruptController", "WSSAddress=28\n", {"WSSAddress=28: ports 0x1C-0x23 are the PC's own; the codec is off"}, false},
    {"CodecLowWordOnTheInterruptController", "WSSAddress=65564\n", {"WSSAddress=65564: ports 0x1C-0x23 are the PC's own"}, false},
    {"CodecPastTheLastPort", "WSSAddress=65532\n", {"ports 0xFFFC-0x10003 run past 0xFFFF; the codec is off"}, false},
    {"HexadecimalValue", "WSSAddress=0x530\n", {"WSSAddress=0x530 is not a value the driver can take; the default is used"}, true},
    {"TrailingH", "MPUAddress=330h\n", {"MPUAddress=330h is not a value"}, true},
    {"BooleanWord", "SBEnable=maybe\n", {"SBEnable=maybe is not a value"}, true},
    {"ControlBlockPastTheLastPort", "CVxControlAddress=65535\n", {"CVxControlAddress=65535: ports 0xFFFF-0x10000 run past 0xFFFF; the control registers are taken as absent"}, true},
    {"ControlBlockOnTheDmaController", "CVxControlAddress=1\n", {"are the PC's own; the control registers"}, true},
    {"SoundBlasterOnTheCodec", "SBAddress=1328\n", {"SBAddress=1328: ports 0x530-0x53F meet another function of the chip; the Sound Blaster is off"}, true},
    {"MpuOnTheSoundBlaster", "MPUAddress=544\n", {"SBAddress (default): ports 0x220-0x22F meet another function"}, true},
    {"ControlBlockInsideTheCodec", "CVxControlAddress=1332\n", {"WSSAddress (default): ports 0x530-0x537 meet another function of the chip; the codec is off"}, false},
    {"EveryLineTwo", "WSSInterrupt=2\nMPUInterrupt=2\nSBInterrupt=2\n",
     {"WSSInterrupt=2: line 2 is none the codec can use; the codec is off",
      "MPUInterrupt=2: line 2 is none the MPU-401 can use; the MPU-401 is off",
      "SBInterrupt=2: line 2 is none the Sound Blaster can use; the Sound Blaster is off"}, false},
    {"DmaFour", "WSSDMADAC=4\nSBDMA=4\n",
     {"WSSDMADAC=4: DMA channel 4 is none the codec can use; the codec is off",
      "SBDMA=4: DMA channel 4 is none the Sound Blaster can use; the Sound Blaster is off"}, false},
    {"MisspelledKeys", "WSSAdress=1328\nSBInterupt=7\n",
     {"[QFM3CV.DRV] SBInterupt is not a key the driver knows; it is ignored", "[QFM3CV.DRV] WSSAdress is not a key"}, true},
    {"KnownKeysInAnyCase", "wssaddress=1328\nTONEGENRATE=44100\nGamePortEnable=0\nQFMEnable=1\n", {}, true},
    {"NegativeBase", "MPUAddress=-816\n", {"MPUAddress=-816 is not a value the driver can take; the default is used"}, true},
    {"BaseTooLargeForAValue", "WSSAddress=4294968624\n", {"WSSAddress=4294968624 is not a value"}, true},
    {"SeveralAtOnce", "WSSAddress=0x530\nSBAddress=1328\n", {"WSSAddress=0x530 is not", "SBAddress=1328: ports"}, true},
};

INSTANTIATE_TEST_SUITE_P(Table, SystemIniMistakes, testing::ValuesIn(kMistakes),
                         [](const testing::TestParamInfo<Mistake>& i) { return std::string(i.param.name); });

// A control block on the DMA controller's ports would have the driver write channel registers
// and read the chip's generation from the 8237; absent, it is never written. A negative number is
// no value at all: the default port stays.
TEST(SystemIniMistakesOnThePc, AControlBlockThatCannotBePlacedIsNeverWritten) {
  for (const auto& [value, control_base] : {std::pair{"65535", 0u}, {"-1", 0x370u}, {"1", 0u}}) {
    SCOPED_TRACE(value);
    auto pc = std::make_unique<machine::Pc>(std::string("[QFM3CV.DRV]\nCVxControlAddress=") + value + "\n");
    machine::PcControllers controllers = machine::AddPcControllers(*pc);
    machine::AddConfigModeChip(*pc, 3, &controllers);
    machine::AddDrivers(*pc);
    ASSERT_TRUE(pc->Boot());
    for (int channel : {0, 1, 2, 3}) {
      EXPECT_EQ(controllers.dma->base_address(channel), 0) << channel;
      EXPECT_EQ(controllers.dma->base_count(channel), 0) << channel;
    }
    auto* d = static_cast<vqfm3cv::Vqfm3cv*>(pc->driver(vqfm3cv::kDeviceId));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->config().ControlBase, control_base);
    pc->Shutdown();
  }
}

// The start-up report is the hardware driver's alone and copies what its start-up refused, in
// the order judged, with the function that went without.
TEST(StartupReport, CopiesTheRefusalsOfTheHardwareDriverOnly) {
  auto pc = machine::MakeStandardPc("[QFM3CV.DRV]\nWSSDMADAC=4\nSBAddress=65530\n");
  ASSERT_TRUE(pc->Boot());
  EXPECT_FALSE(vqfm3cv::ReportOf(*pc->driver(shared::vblend::kDeviceId)));
  EXPECT_FALSE(vqfm3cv::ReportOf(*pc->driver(shared::vtone::kDeviceId)));
  const auto report = vqfm3cv::ReportOf(*pc->driver(shared::qfm3cv::kDeviceId));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->route, vqfm3cv::StartupReport::Route::kConfigMode);
  EXPECT_FALSE(report->resources_from_pnp);
  using F = vqfm3cv::StartupReport::Function;
  using R = vqfm3cv::StartupReport::Reason;
  ASSERT_EQ(report->refused.size(), 2u);
  EXPECT_STREQ(report->refused[0].key, "WSSDMADAC");
  EXPECT_EQ(report->refused[0].function, F::kCodec);
  EXPECT_EQ(report->refused[0].reason, R::kNotAccepted);
  EXPECT_EQ(report->refused[0].value, 4u);
  EXPECT_EQ(report->refused[0].ports, 0u);
  EXPECT_STREQ(report->refused[1].key, "SBAddress");
  EXPECT_EQ(report->refused[1].function, F::kSoundBlaster);
  EXPECT_EQ(report->refused[1].reason, R::kWraps);
  EXPECT_EQ(report->refused[1].value, 65530u);
  EXPECT_EQ(report->refused[1].ports, 16u);
  pc->Shutdown();
}

}  // namespace
