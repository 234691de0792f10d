// The wavetable-processor link as the driver uses it: detection at device start, the state read
// out at a suspend and sent back at a resume (Power_Event 1, 2 and 3), the processor's sleep and
// wake, and the refusals that send nothing: no processor, a wrong length, an endless stream.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "hw/wtp.h"
#include "machine/card_driver.h"
#include "machine/pc.h"
#include "platform/clock.h"
#include "platform/control_messages.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "tests/support/machine_rig.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/power/power_state.h"
#include "vqfm3cv/power/wtp.h"

namespace {

// Each test drives the driver on a simulated machine, either with a power event sent as a system
// message or with a direct call to detection, sleep, wake or restore. It then compares the bytes
// the simulated processor logged with the driver's power fields. The machine starts with the
// processor absent, so tests that need the link call Present first, which also empties the log.
// State, version or fault settings go in before the step that reads them, and the log is cleared
// again where only a later step's traffic counts.
class WtpLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    machine = std::make_unique<rig::MachineRig>();
    record = machine->hardware().core.CurrentInstance;
    fm = machine->instance().FmBase;
    ASSERT_NE(fm, 0);
  }
  vqfm3cv::Vqfm3cv& d() { return machine->hardware(); }
  hw::Wtp& wtp() { return *machine->chip().wtp; }
  // The processor switched on, then looked for again as the device start does.
  void Present() {
    wtp().set_absent(false);
    vqfm3cv::WtpDetect(d(), record);
    wtp().ClearLog();
  }
  void Event(uint32_t event) {
    platform::Regs in;
    in.esi = event;
    machine->pc().SendMessage(platform::msg::kPowerEvent, in);
  }
  // Builds the frame expected at a resume from bytes that are already escaped. The check is the
  // negated sum in seven bits, taken before the two header bytes go in, so they don't count
  // towards it. The 8-bit wrap of the sum is harmless, because only its low seven bits matter.
  static std::vector<uint8_t> Restore(std::vector<uint8_t> escaped) {
    uint8_t sum = 0;
    for (uint8_t b : escaped) sum = uint8_t(sum + b);
    escaped.insert(escaped.begin(), {0xE1, 0x00});
    escaped.push_back(uint8_t(-sum & 0x7F));
    return escaped;
  }

  std::unique_ptr<rig::MachineRig> machine;
  uint32_t record = 0;
  uint16_t fm = 0;
};

TEST_F(WtpLinkTest, StandardMachineHasNoProcessorAndBootFindsNone) {
  EXPECT_EQ(d().power.WtpPresent, 0);
  EXPECT_EQ(d().power.WtpGeneration, 0);
  EXPECT_TRUE(wtp().received().empty());
}

TEST_F(WtpLinkTest, DetectionSendsTheThreeRequestsAndReadsTheGeneration) {
  struct Case {
    std::array<uint8_t, 3> version;
    uint8_t generation;
  } cases[] = {{{1, 2, 2}, 1}, {{1, 2, 3}, 2}, {{1, 2, 4}, 3}, {{2, 0, 0}, 4}, {{1, 2, 5}, 0}};
  wtp().set_absent(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.generation));
    wtp().set_version(c.version);
    wtp().ClearLog();
    // No case expects 9, so a generation left over from before the call can't pass, not even in
    // the last case, where an unlisted version must give 0.
    d().power.WtpGeneration = 9;
    vqfm3cv::WtpDetect(d(), record);
    EXPECT_EQ(d().power.WtpPresent, 1);
    EXPECT_EQ(d().power.WtpGeneration, c.generation);
    EXPECT_EQ(d().power.WtpPortBase, fm);
    // The third byte of each request is the second one negated in seven bits: 0 gives 00, 1 gives
    // 7F and 2 gives 7E.
    EXPECT_EQ(wtp().received(), (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x80, 0x01, 0x7F, 0x80, 0x02, 0x7E}));
  }
}

TEST_F(WtpLinkTest, AWrongIdentityByteMeansNoProcessor) {
  wtp().set_absent(false);
  for (size_t i : {size_t(0), size_t(8), size_t(9)}) {
    SCOPED_TRACE(i);
    auto id = hw::wtp::kIdentity;
    id[i] ^= 0x01;
    wtp().set_identity(id);
    // Preset to 1 so that the test shows detection clearing the flag, not merely leaving it at 0.
    d().power.WtpPresent = 1;
    vqfm3cv::WtpDetect(d(), record);
    EXPECT_EQ(d().power.WtpPresent, 0);
  }
}

TEST_F(WtpLinkTest, NoFmBaseTouchesNoPort) {
  wtp().set_absent(false);
  // The processor is switched on here, so the silence can only come from the missing port base.
  machine->instance().FmBase = 0;
  d().power.WtpPresent = 1;
  vqfm3cv::WtpDetect(d(), record);
  EXPECT_EQ(d().power.WtpPresent, 0);
  EXPECT_TRUE(wtp().received().empty());
}

TEST_F(WtpLinkTest, SuspendSavesTheStateAndEachResumeSendsItBack) {
  Present();
  // One byte for each way of sending: 01 and 20 go as they are, 90 and FF have the high bit set
  // and go as 7F plus their low seven bits (7F 10, 7F 7F), and 7E is doubled. Five bytes are
  // stored and eight are sent.
  wtp().set_state({0x01, 0x90, 0x7E, 0xFF, 0x20});
  Event(1);
  EXPECT_EQ(d().power.WtpStateInvalid, 0);
  EXPECT_EQ(d().power.WtpStateLength, 5);
  EXPECT_EQ(wtp().received(), std::vector<uint8_t>{0xE0});
  // Wipes the processor's copy, so the state found after the resume must have come from the
  // driver. Both resumes use the one save, so the first must not use it up.
  wtp().set_state({0, 0, 0, 0, 0});
  for (uint32_t resume : {2u, 3u}) {
    SCOPED_TRACE(resume);
    wtp().ClearLog();
    Event(resume);
    EXPECT_EQ(wtp().received(), Restore({0x01, 0x7F, 0x10, 0x7E, 0x7E, 0x7F, 0x7F, 0x20}));
    EXPECT_EQ(wtp().state(), (std::vector<uint8_t>{0x01, 0x90, 0x7E, 0xFF, 0x20}));
  }
}

TEST_F(WtpLinkTest, RestoreOfTheTwoByteBlockSendsTheEscapedFormAndItsCheck) {
  Present();
  wtp().set_state({0x01, 0x90});
  Event(1);
  wtp().ClearLog();
  Event(2);
  // Written out in full to stay independent of Restore: 01 + 7F + 10 = 90, and its negation in
  // seven bits is 70.
  EXPECT_EQ(wtp().received(), (std::vector<uint8_t>{0xE1, 0x00, 0x01, 0x7F, 0x10, 0x70}));
}

TEST_F(WtpLinkTest, EmptyStateIsValidAndRestoresAsItsFrameAlone) {
  Present();
  wtp().set_state({});
  Event(1);
  // Length 0 doesn't mean that nothing was saved; the invalid flag alone tells the two apart.
  EXPECT_EQ(d().power.WtpStateInvalid, 0);
  EXPECT_EQ(d().power.WtpStateLength, 0);
  wtp().ClearLog();
  Event(2);
  EXPECT_EQ(wtp().received(), (std::vector<uint8_t>{0xE1, 0x00, 0x00}));
}

TEST_F(WtpLinkTest, FullSizeStateSurvivesTheSuspend) {
  Present();
  const auto before = wtp().state();
  ASSERT_EQ(before.size(), 4100u);
  Event(1);
  EXPECT_EQ(d().power.WtpStateLength, 4100);
  wtp().set_state(std::vector<uint8_t>(4100, 0));
  Event(2);
  EXPECT_EQ(wtp().state(), before);
  EXPECT_EQ(wtp().restores(), 1u);
}

TEST_F(WtpLinkTest, SaveAnnouncingMoreThanTheBufferIsRefusedAndTheResumeSendsNothing) {
  Present();
  // One byte more than the 4100 that the full-size test saves successfully.
  wtp().set_announced_length(4101);
  Event(1);
  EXPECT_EQ(d().power.WtpStateInvalid, 1);
  // The announced length is recorded even though the save is refused, so the length can't be used
  // without checking the flag.
  EXPECT_EQ(d().power.WtpStateLength, 4101);
  wtp().ClearLog();
  for (uint32_t resume : {2u, 3u}) {
    Event(resume);
    EXPECT_TRUE(wtp().received().empty()) << resume;
  }
}

TEST_F(WtpLinkTest, NoProcessorMeansNoTrafficAcrossSuspendAndResume) {
  Event(1);
  EXPECT_EQ(d().power.WtpStateInvalid, 1);
  Event(2);
  Event(1);
  Event(3);
  EXPECT_TRUE(wtp().received().empty());
}

TEST_F(WtpLinkTest, ProcessorGoneAfterDetectionFailsTheSaveWithinItsBounds) {
  Present();
  // Detection isn't run again, so the driver still counts the processor as present and really
  // attempts the save.
  wtp().set_absent(true);
  const uint64_t t0 = machine->plat().clock.now_us();
  Event(1);
  EXPECT_EQ(d().power.WtpStateInvalid, 1);
  // 100 busy polls a millisecond apart, not an endless wait.
  EXPECT_LT(machine->plat().clock.now_us() - t0, 5'000'000u);
  // The processor is back before the resume, so the silence comes from the invalid state and not
  // from a dead link.
  wtp().set_absent(false);
  wtp().ClearLog();
  Event(2);
  EXPECT_TRUE(wtp().received().empty());
}

TEST_F(WtpLinkTest, EndlessStreamAtResumeGivesUpAndSendsNothing) {
  Present();
  Event(1);
  // The save has to be good, or the resume would send nothing for that reason and the stream would
  // go untested.
  ASSERT_EQ(d().power.WtpStateInvalid, 0);
  wtp().set_endless_stream(true);
  wtp().ClearLog();
  Event(2);
  EXPECT_TRUE(wtp().received().empty());
  EXPECT_FALSE(vqfm3cv::WtpRestoreState(d(), record));
}

TEST_F(WtpLinkTest, SleepAndWakeBytesWithTheirWaits) {
  Present();
  const uint64_t t0 = machine->plat().clock.now_us();
  EXPECT_TRUE(vqfm3cv::WtpSleep(d()));
  EXPECT_TRUE(wtp().asleep());
  EXPECT_EQ(wtp().received(), std::vector<uint8_t>{0xFD});
  // Whole milliseconds are subtracted, not elapsed time: from 900 us to 30000 us counts as 30,
  // though only 29.1 ms passed.
  const uint64_t t1 = machine->plat().clock.now_us();
  // Waits count whole ms of the system time.
  EXPECT_GE(t1 / 1000 - t0 / 1000, 30u);
  vqfm3cv::WtpWake(d());
  EXPECT_FALSE(wtp().asleep());
  EXPECT_EQ(wtp().controls(), (std::vector<uint8_t>{0x85, 0x05}));
  EXPECT_GE(machine->plat().clock.now_us() / 1000 - t1 / 1000, 103u);
}

TEST_F(WtpLinkTest, SleepFailsAtOnceWithoutAProcessor) {
  Present();
  wtp().set_absent(true);
  EXPECT_FALSE(vqfm3cv::WtpSleep(d()));
}

// A processor of generation 4 sleeps on its own command at a level's entry and is woken by the
// control pair at the wake; one of another generation is not sent either.
TEST_F(WtpLinkTest, PowerLevelSleepsAndWakesAGeneration4Processor) {
  struct Case {
    std::array<uint8_t, 3> version;
    bool own_commands;
  } cases[] = {{{2, 0, 0}, true}, {{1, 2, 4}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_commands);
    // Builds a new machine for each case, so no sleep state or logged byte carries over. The
    // version must be set before Present, whose detection derives the generation from it.
    SetUp();
    wtp().set_version(c.version);
    Present();
    const uint32_t key = machine->key();
    ASSERT_TRUE(machine->card().SetPowerMode(key, 1, 0));
    EXPECT_EQ(wtp().received(), c.own_commands ? std::vector<uint8_t>{0xFD} : std::vector<uint8_t>{});
    EXPECT_EQ(wtp().asleep(), c.own_commands);
    ASSERT_TRUE(machine->card().SetPowerMode(key, 0, 0));
    EXPECT_EQ(wtp().controls(), c.own_commands ? (std::vector<uint8_t>{0x85, 0x05}) : std::vector<uint8_t>{});
    EXPECT_FALSE(wtp().asleep());
  }
}

}  // namespace
