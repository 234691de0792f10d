// Power modes through the API as the card's ring-3 driver requests them: the register traffic of
// each level's entry and wake with the settling times between, the outputs muted and restored,
// acquisitions refused or granted per mode, the deferred modes at the owner's release, the idle
// power-down, the power notifications, and the faults the sequences must not have.
#include <gtest/gtest.h>

#include "platform/control_messages.h"
#include "platform/service_number.h"
#include "tests/support/packed.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/codec.h"
#include "hw/control_block.h"
#include "hw/sb_mixer.h"
#include "machine/card_driver.h"
#include "machine/pc.h"
#include "machine/standard_pc.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "tests/support/ring_rig.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/power/power.h"
#include "vqfm3cv/power/power_state.h"
#include "vqfm3cv/power/sequences.h"

namespace {

using platform::Regs;
namespace api = shared::qfm3cv;

// Watches a range of ports without answering them: every write with the simulated time and the
// interrupt flag, and every read; times are read in whole ms, as the system time counts them.
class PortTap : public platform::PortDevice {
 public:
  struct Access {
    uint16_t port;
    uint8_t value;
    bool write;
    uint64_t us;
    bool interrupts;
  };
  PortTap(platform::Platform& plat, uint16_t base, uint16_t count) : plat_(plat), base_(base) {
    plat.bus.Attach(base, count, this);
  }
  ~PortTap() override { plat_.bus.Detach(this); }
  bool ClaimsRead(uint16_t offset) override {
    log.push_back({uint16_t(base_ + offset), 0, false, plat_.clock.now_us(), plat_.cpu.interrupts_enabled()});
    return false;
  }
  uint8_t Read(uint16_t) override { return 0xFF; }
  void Write(uint16_t offset, uint8_t value) override {
    log.push_back({uint16_t(base_ + offset), value, true, plat_.clock.now_us(), plat_.cpu.interrupts_enabled()});
  }
  std::vector<Access> log;

 private:
  platform::Platform& plat_;
  uint16_t base_;
};

// A control-register write as the sequences make it, at `ms` after the first one.
struct CtlWrite {
  uint8_t index;
  uint8_t value;
  uint64_t ms;
  bool operator==(const CtlWrite&) const = default;
};
std::ostream& operator<<(std::ostream& os, const CtlWrite& w) {
  return os << "{0x" << std::hex << int(w.index) << ", 0x" << int(w.value) << std::dec << ", " << w.ms << "ms}";
}

// The control-register writes seen at the tap: each data-port write paired with the index
// before it, times from the first write of the list.
std::vector<CtlWrite> CtlWrites(const PortTap& tap, uint16_t base) {
  std::vector<CtlWrite> out;
  uint8_t index = 0;
  uint64_t t0 = 0;
  for (const auto& a : tap.log) {
    if (!a.write) continue;
    if (a.port == base) index = a.value;
    if (a.port != base + 1) continue;
    if (out.empty()) t0 = a.us;
    out.push_back({index, a.value, a.us / 1000 - t0 / 1000});
  }
  return out;
}

constexpr uint8_t kI4 = 0x21, kI5 = 0x22, kI6 = 0x13, kI7 = 0x14, kMaster = 0x99;

class PowerTest : public testing::Test {
 protected:
  void SetUp() override { Boot(); }

  void Boot(const std::string& ini = "") {
    tap_ctl.reset();
    tap_out.reset();
    rig::MachineOptions options;
    options.system_ini = "[386Enh]\n[QFM3CV.DRV]\n[TAVREN]\n" + ini;
    machine = std::make_unique<rig::MachineRig>(options);
    ctl = machine->instance().ControlBase;
    wss = machine->instance().WssBase;
    sb = machine->instance().SbBase;
    key = machine->key();
    ASSERT_GE(machine->instance().ChipGeneration, 3);
    SetLevels();
  }

  // The output levels a user has set, which the sequences mute and must restore.
  void SetLevels() {
    auto& bus = machine->plat().bus;
    const uint8_t codec[][2] = {{4, kI4}, {5, kI5}, {6, kI6}, {7, kI7}};
    for (const auto& r : codec) {
      bus.Out8(uint16_t(wss + 4), r[0]);
      bus.Out8(uint16_t(wss + 5), r[1]);
    }
    bus.Out8(uint16_t(sb + 4), 0x22);
    bus.Out8(uint16_t(sb + 5), kMaster);
  }
  uint8_t Codec(uint8_t index) { return machine->codec().reg(index); }
  uint8_t Master() { return machine->chip().mixer->reg(0x22); }
  bool Muted() { return Codec(6) == 0x80 && Codec(7) == 0x80 && Master() == 0; }
  bool Restored() {
    return Codec(4) == kI4 && Codec(5) == kI5 && Codec(6) == kI6 && Codec(7) == kI7 && Master() == kMaster;
  }

  void Tap() {
    tap_ctl = std::make_unique<PortTap>(machine->plat(), ctl, 2);
    tap_out = std::make_unique<PortTap>(machine->plat(), sb, 16);
  }
  std::vector<CtlWrite> Writes() { return CtlWrites(*tap_ctl, ctl); }
  // When the Sound Blaster master volume was written last, in ms after the first control write.
  uint64_t MasterRestoredAtMs() {
    uint64_t t0 = 0;
    for (const auto& a : tap_ctl->log)
      if (a.write) {
        t0 = a.us;
        break;
      }
    uint64_t last = 0;
    for (const auto& a : tap_out->log)
      if (a.write && a.port == sb + 5) last = a.us;
    return last / 1000 - t0 / 1000;
  }

  uint32_t State(uint32_t what) { return machine->card().GetPowerState(key, what).value_or(0xDEAD); }
  bool SetMode(int32_t mode, uint32_t delay = 0) { return machine->card().SetPowerMode(key, mode, delay); }
  bool AcquireWaveOut() { return machine->card().Acquire(wss, api::kResWaveOut) != api::kRefused; }
  void ReleaseWaveOut() { machine->card().Release(wss, api::kResWaveOut); }

  std::unique_ptr<rig::MachineRig> machine;
  std::unique_ptr<PortTap> tap_ctl, tap_out;
  uint16_t ctl = 0, wss = 0, sb = 0;
  uint32_t key = 0;
};

enum Level : uint8_t { kNone, kL1, kL2, kL3, kPartial };

// Entry writes of each level from control register 1 holding v (chip of generation 3).
std::vector<CtlWrite> EntryWrites(Level level, uint8_t v) {
  const uint8_t kept = uint8_t(v & 0xF8);
  switch (level) {
    case kL1: return {{1, uint8_t(kept | 0x04), 0}};
    case kL2: return {{1, uint8_t(kept | 0x05), 0}};
    case kL3: return {{1, uint8_t(kept | 0x03), 0}};
    case kPartial: return {{1, kept, 0}, {0x12, 0x6E, 0}, {0x13, 0x0E, 0}};
    default: return {};
  }
}

// Wake writes from control register 1 holding v: bit 0 cleared and 100 ms settling, bit 1 and
// 200 ms, bit 2 with the bit-6 pulse, PowerMuteTime (150 ms) before registers 7 and 8 come back.
std::vector<CtlWrite> WakeWrites(Level level, uint8_t v, uint8_t c7, uint8_t c8) {
  std::vector<CtlWrite> w;
  uint64_t t = 0;
  if (level == kNone) return w;
  if (level == kPartial) {
    const uint8_t p = uint8_t(v | 0x40);
    return {{0x12, 0, 0}, {0x13, 0, 0}, {1, p, 0}, {1, uint8_t(v & ~0x40), 0}, {7, uint8_t(c7 & 0x7F), 0},
            {8, uint8_t(c8 & 0x7F), 0}};
  }
  if (level >= kL2) {
    v &= 0xFE;
    w.push_back({1, v, t});
    t += 100;
  }
  if (level == kL3) {
    v &= 0xFD;
    w.push_back({1, v, t});
    t += 200;
  }
  w.push_back({1, uint8_t(v | 0x40), t});
  w.push_back({1, uint8_t((v | 0x40) & 0xBB), t});
  t += 150;
  w.push_back({7, c7, t});
  w.push_back({8, c8, t});
  return w;
}
uint64_t WakeTailMs(Level level) {
  switch (level) {
    case kL1: return 300;
    case kL2: return 400;
    case kL3: return 600;
    case kPartial: return 150;
    default: return 0;
  }
}

struct ModeCase {
  int32_t mode;
  bool accepted;         // API 50's answer on an idle device
  Level level;           // entered at once
  bool acquire_granted;  // while the mode is in force
  int32_t mode_after_acquire;
  uint32_t state;  // API 53 (3) after the request
};

// Every mode through API 50 on an idle device: its entry, then an acquisition (the wake when it is
// granted), then API 50 (0), which wakes from what is still in force.
TEST_F(PowerTest, EveryModeEntersItsLevelAndWakesFromIt) {
  const ModeCase cases[] = {
      {-1, false, kNone, true, -1, 0}, {0, true, kNone, true, 0, 0},      {1, true, kL1, true, 0, 2},
      {2, true, kL2, true, 0, 2},      {3, true, kL3, true, 0, 2},        {4, true, kL1, true, 4, 2},
      {5, true, kL2, true, 5, 2},      {6, true, kL3, true, 6, 2},        {7, true, kL1, false, 7, 2},
      {8, true, kL2, false, 8, 2},     {9, true, kL3, false, 9, 2},       {10, true, kPartial, true, 10, 2},
      {11, false, kNone, false, 11, 0}, {12, false, kNone, false, 12, 0}, {13, true, kPartial, false, 13, 2},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Boot();
    const uint8_t v0 = machine->control().reg(1);
    const uint8_t c7 = machine->control().reg(7), c8 = machine->control().reg(8);
    Tap();
    EXPECT_EQ(SetMode(c.mode, 2000), c.accepted);
    EXPECT_EQ(Writes(), EntryWrites(c.level, v0));
    EXPECT_EQ(State(1), uint32_t(c.mode));
    EXPECT_EQ(State(3), c.state);
    EXPECT_EQ(Muted(), c.level != kNone);
    const bool aux2_muted = c.level == kL2 || c.level == kL3;
    EXPECT_EQ(Codec(4), aux2_muted ? 0x80 : kI4) << "auxiliary input 2 is muted above level 1 only";
    const uint8_t v1 = machine->control().reg(1);

    Tap();
    EXPECT_EQ(AcquireWaveOut(), c.acquire_granted);
    EXPECT_EQ(State(1), uint32_t(c.mode_after_acquire));
    const bool woke_by_acquire = c.acquire_granted && c.level != kNone;
    if (woke_by_acquire) {
      EXPECT_EQ(Writes(), WakeWrites(c.level, v1, c7, c8));
      EXPECT_EQ(MasterRestoredAtMs(), WakeTailMs(c.level));
      ReleaseWaveOut();
    }
    Tap();
    EXPECT_TRUE(SetMode(0));
    if (!woke_by_acquire) {
      EXPECT_EQ(Writes(), WakeWrites(c.level, v1, c7, c8));
    }
    EXPECT_TRUE(Restored());
    EXPECT_EQ(State(1), 0u);
    EXPECT_EQ(State(3), 0u);
    EXPECT_EQ(machine->control().reg(1) & 0x07, 0);
    EXPECT_TRUE(AcquireWaveOut()) << "full power grants every acquisition";
  }
}

}  // namespace

namespace {

// Modes 4 and above requested while a function is owned are stored and wait; 7 to 9 and 13
// are entered at the release that leaves the device idle; 1 to 3 and negative ones are refused.
TEST_F(PowerTest, ModesRequestedWhileOwnedWaitForTheRelease) {
  struct Case {
    int32_t mode;
    bool accepted;
    int32_t stored;
    Level at_release;  // entered by the release itself
    uint32_t state;    // API 53 (3) after the release
  };
  const Case cases[] = {
      {2, false, 0, kNone, 0},      {-3, false, 0, kNone, 0}, {4, true, 4, kNone, 1},
      {7, true, 7, kL1, 2},         {8, true, 8, kL2, 2},     {9, true, 9, kL3, 2},
      {13, true, 13, kPartial, 2},  {11, true, 11, kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Boot();
    ASSERT_TRUE(machine->card().StorePowerMode(key, 0, 500));  // the delay the deferred path keeps
    ASSERT_TRUE(AcquireWaveOut());
    const uint8_t v0 = machine->control().reg(1);
    Tap();
    EXPECT_EQ(SetMode(c.mode, 3000), c.accepted);
    EXPECT_TRUE(Writes().empty()) << "nothing is entered while a function is owned";
    EXPECT_EQ(State(1), uint32_t(c.stored));
    EXPECT_EQ(State(2), 500u) << "the idle delay is not taken on the deferred path";
    ReleaseWaveOut();
    EXPECT_EQ(Writes(), EntryWrites(c.at_release, v0));
    EXPECT_EQ(State(3), c.state);
    EXPECT_EQ(Muted(), c.at_release != kNone);
  }
}

// Mode 4 stored while owned: the idle time-out after the release, armed with the delay kept
// from before, enters level 1.
TEST_F(PowerTest, DeferredIdleModeUsesTheDelayKeptFromBefore) {
  ASSERT_TRUE(machine->card().StorePowerMode(key, 0, 500));
  ASSERT_TRUE(AcquireWaveOut());
  ASSERT_TRUE(SetMode(4, 3000));
  ReleaseWaveOut();
  machine->RunMs(499);
  EXPECT_EQ(State(3), 1u);
  machine->RunMs(1);
  EXPECT_EQ(State(3), 2u);
  EXPECT_TRUE(Muted());
}

TEST_F(PowerTest, RepeatedRequestChangesNothing) {
  ASSERT_TRUE(SetMode(1));
  Tap();
  EXPECT_TRUE(SetMode(1));
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(State(3), 2u);
}

// The mode table as the ring-3 driver's documentation gives it: per mode the level, whether it
// powers down when idle (again after each idle delay) or at the release that leaves the device
// idle, whether acquisitions are granted, and what wakes the chip; values outside 0 to 13 enter
// nothing and are granted only when negative.
TEST(PowerModes, TableRows) {
  using vqfm3cv::PowerLevel;
  using vqfm3cv::PowerWake;
  struct Row {
    int32_t mode;
    PowerLevel level;
    bool idle, at_release, grants;
    PowerWake wake;
  };
  constexpr PowerLevel k0 = PowerLevel::kNone, k1 = PowerLevel::kLevel1, k2 = PowerLevel::kLevel2,
                       k3 = PowerLevel::kLevel3, kP = PowerLevel::kPartial;
  constexpr PowerWake kNo = PowerWake::kNothingEntered, kKeep = PowerWake::kAcquireKeeps,
                      kFull = PowerWake::kAcquireToFull, kOnly = PowerWake::kOnlyFullPower;
  const Row rows[] = {
      {-5, k0, false, false, true, kNo},   {-1, k0, false, false, true, kNo},   {0, k0, false, false, true, kNo},
      {1, k1, false, false, true, kFull},  {2, k2, false, false, true, kFull},  {3, k3, false, false, true, kFull},
      {4, k1, true, false, true, kKeep},   {5, k2, true, false, true, kKeep},   {6, k3, true, false, true, kKeep},
      {7, k1, false, true, false, kOnly},  {8, k2, false, true, false, kOnly},  {9, k3, false, true, false, kOnly},
      {10, kP, true, false, true, kKeep},  {11, k0, false, false, false, kNo},  {12, k0, false, false, false, kNo},
      {13, kP, false, true, false, kOnly}, {14, k0, false, false, false, kNo},  {0x7FFFFFFF, k0, false, false, false, kNo},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.mode));
    const vqfm3cv::PowerModeRow& got = vqfm3cv::PowerModeOf(r.mode);
    EXPECT_EQ(got.level, r.level);
    EXPECT_EQ(got.idle_power_down, r.idle);
    EXPECT_EQ(got.at_release, r.at_release);
    EXPECT_EQ(got.grants, r.grants);
    EXPECT_EQ(got.wake, r.wake);
  }
}

// API 63 may store a delay above the one-hour cap; the same request through API 50 is still the
// request already stored and changes nothing.
TEST_F(PowerTest, RequestMatchingAStoredDelayAboveTheCapChangesNothing) {
  ASSERT_TRUE(machine->card().StorePowerMode(key, 4, 0xFFFFFFFF));
  Tap();
  EXPECT_TRUE(SetMode(4, 0xFFFFFFFF));
  EXPECT_TRUE(Writes().empty()) << "no level is entered";
  EXPECT_EQ(State(2), 0xFFFFFFFFu);
  EXPECT_EQ(State(3), 1u);
  EXPECT_FALSE(Muted());
}

// Mode 5: the level at once, a wake by each acquisition that keeps the mode, and the level again
// when the device has stayed idle for the delay after the release, not a millisecond before.
TEST_F(PowerTest, IdlePowerDownAfterTheDelayAndNotBefore) {
  ASSERT_TRUE(SetMode(5, 1000));
  EXPECT_EQ(State(2), 1000u);
  EXPECT_EQ(State(3), 2u);
  ASSERT_TRUE(AcquireWaveOut());
  EXPECT_EQ(State(1), 5u);
  EXPECT_EQ(State(3), 0u) << "owned and awake";
  EXPECT_TRUE(Restored());
  ReleaseWaveOut();
  EXPECT_EQ(State(3), 1u) << "idle, waiting for the time-out";
  const uint8_t v = machine->control().reg(1);
  Tap();
  machine->RunMs(999);
  EXPECT_TRUE(Writes().empty());
  EXPECT_FALSE(Muted());
  machine->RunMs(1);
  EXPECT_EQ(Writes(), EntryWrites(kL2, v));
  EXPECT_EQ(State(3), 2u);
  EXPECT_TRUE(Muted());
  EXPECT_EQ(machine->hardware().power.IdleTimeOutCount, 0u);
  // Woken again by the next owner, with the levels from before the first entry.
  ASSERT_TRUE(AcquireWaveOut());
  EXPECT_TRUE(Restored());
  EXPECT_EQ(State(1), 5u);
}

// Each release arms a new time-out and disarms the one before: only the last counts.
TEST_F(PowerTest, EachReleaseRearmsTheIdleTimeOut) {
  ASSERT_TRUE(SetMode(4, 100));
  ASSERT_TRUE(AcquireWaveOut());
  ReleaseWaveOut();
  machine->RunMs(60);
  ASSERT_TRUE(AcquireWaveOut());
  ReleaseWaveOut();
  machine->RunMs(99);
  EXPECT_EQ(State(3), 1u);
  machine->RunMs(1);
  EXPECT_EQ(State(3), 2u);
}

// The power notification (event 100) through a hooked VQFM3CV_Notify: phase 1, the first notify
// delay, the power bits, 200 ms and the second delay, phase 2; the delays clamped to the
// sequences' maximum.
TEST_F(PowerTest, PowerNotificationsWithTheirDelays) {
  struct Case {
    uint32_t first, second;
    uint64_t bits_at, end_at;
  };
  const Case cases[] = {
      {0, 0, 0, 200},
      {40, 70, 40, 310},
      {0xFFFFFFFF, 0xFFFFFFFF, vqfm3cv::kMaxPowerWaitMs, 2 * vqfm3cv::kMaxPowerWaitMs + 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first));
    Boot("HookService=1\n");
    auto& plat = machine->plat();
    const uint32_t notify = platform::ServiceNumber(vqfm3cv::kDeviceId, vqfm3cv::kServiceNotify);
    const uint32_t set_delay = platform::ServiceNumber(vqfm3cv::kDeviceId, vqfm3cv::kServiceSetNotifyDelay);
    for (uint32_t which : {1u, 2u}) {
      Regs in{};
      in.eax = which == 1 ? c.first : c.second;
      in.ebx = which;
      machine->Service(set_delay, in);
    }
    struct Seen {
      uint32_t event, phase;
      uint64_t us;
    };
    auto seen = std::make_shared<std::vector<Seen>>();
    auto chained = std::make_shared<uint32_t>(0);
    const uint32_t hook = plat.code.Register("PowerNotifyHook", [&plat, seen, chained](Regs& r) {
      seen->push_back({r.eax, r.ebx, plat.clock.now_us()});
      plat.code.Call(*chained, r);
    });
    *chained = plat.services.Hook(notify, hook);
    const uint8_t v0 = machine->control().reg(1);
    Tap();
    const uint64_t start = plat.clock.now_us();
    ASSERT_TRUE(SetMode(1));
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_EQ((*seen)[0].event, 100u);
    EXPECT_EQ((*seen)[0].phase, 1u);
    EXPECT_EQ((*seen)[1].event, 100u);
    EXPECT_EQ((*seen)[1].phase, 2u);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, uint8_t((v0 & 0xF8) | 0x04));
    const uint64_t first_ms = (*seen)[0].us / 1000;
    EXPECT_EQ(first_ms - start / 1000, 0u);
    uint64_t bits_us = 0;
    for (const auto& a : tap_ctl->log)
      if (a.write && a.port == ctl + 1) bits_us = a.us;
    EXPECT_EQ(bits_us / 1000 - first_ms, c.bits_at);
    EXPECT_EQ((*seen)[1].us / 1000 - first_ms, c.end_at);
  }
}

// A long PowerMuteTime from the settings is clamped: the wake from level 1 waits the maximum
// before control registers 7 and 8 come back.
TEST_F(PowerTest, PowerMuteTimeIsClamped) {
  Boot("PowerMuteTime=4000000000\n");
  ASSERT_TRUE(SetMode(1));
  const uint8_t v1 = machine->control().reg(1);
  Tap();
  ASSERT_TRUE(SetMode(0));
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], (CtlWrite{1, uint8_t(v1 | 0x40), 0}));
  EXPECT_EQ(writes[2].ms, vqfm3cv::kMaxPowerWaitMs);
  EXPECT_EQ(MasterRestoredAtMs(), 2 * vqfm3cv::kMaxPowerWaitMs);
}

// The wake leaves the level that was entered, whatever mode API 63 or a refused request stored
// since: no level stays applied while the driver reports full power.
TEST_F(PowerTest, WakeLeavesTheLevelInForceWhateverModeWasStoredSince) {
  struct Case {
    int32_t entered;
    int32_t stored;  // by API 63
    bool wake_by_acquire;
  };
  const Case cases[] = {{3, 11, false}, {2, -1, true}, {3, 1, true}, {10, 0, true}, {6, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entered) + " then " + std::to_string(c.stored));
    Boot();
    ASSERT_TRUE(SetMode(c.entered));
    ASSERT_TRUE(machine->card().StorePowerMode(key, c.stored, 0));
    if (c.wake_by_acquire) {
      ASSERT_TRUE(AcquireWaveOut());
    } else {
      ASSERT_TRUE(SetMode(0));
    }
    EXPECT_EQ(State(3), 0u);
    EXPECT_EQ(machine->control().reg(1) & 0x07, 0) << "no power bit left set";
    EXPECT_EQ(machine->control().reg(0x12), 0) << "no function left powered down";
    EXPECT_TRUE(Restored());
  }
}

// Without the Sound Blaster, the codec or the MPU-401 the sequences leave their ports alone: a
// base of 0 would otherwise put their accesses on the DMA controller's ports 0x00-0x0F.
TEST_F(PowerTest, SequencesTouchOnlyFunctionsThatExist) {
  Boot("EnableWXJSerialPM=1\n");
  vqfm3cv::DeviceInstance& inst = machine->instance();
  inst.SbBase = 0;
  inst.WssBase = 0;
  inst.MpuBase = 0;
  PortTap low(machine->plat(), 0x00, 0x10);
  ASSERT_TRUE(SetMode(3));
  ASSERT_TRUE(SetMode(0));
  EXPECT_TRUE(low.log.empty());
  EXPECT_EQ(machine->control().reg(1) & 0x07, 0);
}

// Every control-register access of the sequences runs with interrupts disabled, so an interrupt
// handler that selects another index cannot come between an index and its data, nor into a
// read-modify-write. Run from an idle time-out and an acquisition, whose callers leave them on.
TEST_F(PowerTest, RegisterPairsRunWithInterruptsDisabled) {
  Boot("EnableWXJSerialPM=1\nHookService=1\n");
  ASSERT_TRUE(SetMode(6, 10));
  ASSERT_TRUE(AcquireWaveOut());
  Tap();
  ReleaseWaveOut();
  machine->RunMs(20);
  ASSERT_EQ(State(3), 2u);
  ASSERT_TRUE(AcquireWaveOut());
  ASSERT_FALSE(tap_ctl->log.empty());
  for (const auto& a : tap_ctl->log) EXPECT_FALSE(a.interrupts) << "port 0x" << std::hex << a.port;
}

// An idle time-out that fires inside a level entry's waits enters the level again; the levels
// saved by the first entry, before it muted them, are the ones restored.
TEST_F(PowerTest, NestedEntryKeepsTheLevelsSavedFirst) {
  Boot("EnableWXJSerialPM=1\n");
  ASSERT_TRUE(AcquireWaveOut());
  ReleaseWaveOut();  // arms a time-out of 1 ms
  ASSERT_EQ(machine->hardware().power.IdleTimeOutCount, 1u);
  ASSERT_TRUE(SetMode(4, 0));  // the serial synthesizer's 20 ms come after the mute
  EXPECT_EQ(machine->hardware().power.IdleTimeOutCount, 0u) << "the time-out fired inside the entry";
  ASSERT_TRUE(SetMode(0));
  EXPECT_TRUE(Restored());
}

// A Sound Blaster acquisition while a level is in force wakes the chip before the hand-over saves
// the codec's auxiliary input and mirrors the mixer, so it keeps the user's levels, not the mute.
TEST_F(PowerTest, SoundBlasterAcquisitionWakesBeforeItsHandOver) {
  ASSERT_TRUE(SetMode(5, 1000));
  ASSERT_EQ(Codec(4), 0x80);
  ASSERT_NE(machine->card().Acquire(sb, api::kResSb), api::kRefused);
  EXPECT_EQ(machine->hardware().core.SbAuxSave[0], kI4);
  EXPECT_EQ(machine->hardware().core.SbAuxSave[1], kI5);
  EXPECT_EQ(State(3), 0u);
}

}  // namespace

namespace {

// Every release arms an idle time-out, on any generation; the teardown at shut-down disarms it,
// so none fires on the freed instance.
TEST(PowerTeardown, DisarmsTheIdleTimeOutOnEveryGeneration) {
  for (const bool first_gen : {true, false}) {
    SCOPED_TRACE(first_gen ? "first generation" : "generation 3");
    machine::Pc pc(machine::DefaultSystemIni());
    if (first_gen) {
      machine::AddFirstGenChip(pc);
    } else {
      machine::AddConfigModeChip(pc);
    }
    machine::AddDrivers(pc);
    ASSERT_TRUE(pc.Boot());
    auto& d = *static_cast<vqfm3cv::Vqfm3cv*>(pc.driver(vqfm3cv::kDeviceId));
    machine::CardDriver card(pc, pc.vmm().sys_vm());
    ASSERT_NE(card.Acquire(0x388, api::kResFm), api::kRefused);
    card.Release(0x388, api::kResFm);
    ASSERT_EQ(d.power.IdleTimeOutCount, 1u);
    pc.Shutdown();
    EXPECT_EQ(d.power.IdleTimeOutCount, 0u);
    pc.RunFor(10000);
    EXPECT_EQ(d.power.IdleTimeOutCount, 0u) << "no time-out left to fire";
  }
}

}  // namespace


namespace {

// The frames of the codec's output that are not silence.
size_t SoundingFrames(const std::vector<int16_t>& dac, size_t from) {
  size_t n = 0;
  for (size_t i = from * 2; i + 1 < dac.size(); i += 2) n += dac[i] || dac[i + 1];
  return n;
}

// Level 2 entered on the idle device, and a mode stored over it by API 63: the stream's
// acquisition wakes the chip from the level in force, and the stream is heard in the codec's
// output; the DAC stays silent until then.
TEST(PowerStream, AStreamAfterALevelIsHeardOnceTheAcquisitionWakesTheChip) {
  for (const int32_t stored : {2, -1, 0}) {
    SCOPED_TRACE(stored);
    ringtest::RingPc m;
    const uint32_t key = m.key();
    const std::vector<uint8_t> loud(4096, 0x40);
    ASSERT_TRUE(m.card().SetPowerMode(key, 2, 0));
    ASSERT_EQ(m.control().reg(1) & 0x07, 0x05);
    ASSERT_TRUE(m.card().StorePowerMode(key, stored, 0));
    const size_t at_level = m.codec().dac_frames();
    m.RunMs(50);
    EXPECT_EQ(SoundingFrames(m.codec().dac_samples(), at_level), 0u) << "silent at level 2";
    m.OpenAndStart(22050, 3);
    EXPECT_EQ(m.control().reg(1) & 0x07, 0) << "woken by the acquisition";
    const size_t woken = m.codec().dac_frames();
    ASSERT_EQ(m.Queue(m.MakeBuffer(loud)), 0);
    m.RunMs(50);
    EXPECT_GT(SoundingFrames(m.codec().dac_samples(), woken), 0u) << "heard again after the wake";
  }
}

}  // namespace

namespace {

void PowerEvent(machine::Pc& pc, uint32_t event) {
  platform::Regs in;
  in.esi = event;
  pc.SendMessage(platform::msg::kPowerEvent, in);
}

// Suspend wakes the chip and keeps the mode and delay; resume (announced or critical) requests
// them again, which on the idle device enters the level at once.
TEST_F(PowerTest, SuspendWakesAndResumeRequestsTheKeptModeAgain) {
  for (const uint32_t resume : {2u, 3u}) {
    SCOPED_TRACE(resume);
    Boot();
    ASSERT_TRUE(SetMode(5, 700));
    ASSERT_TRUE(Muted());
    PowerEvent(machine->pc(), 1);
    EXPECT_EQ(State(1), 0u);
    EXPECT_EQ(State(3), 0u);
    EXPECT_TRUE(Restored());
    EXPECT_EQ(machine->control().reg(1) & 0x07, 0);
    PowerEvent(machine->pc(), resume);
    EXPECT_EQ(State(1), 5u);
    EXPECT_EQ(State(2), 700u);
    EXPECT_EQ(State(3), 2u);
    EXPECT_EQ(machine->control().reg(1) & 0x07, 0x05);
    EXPECT_TRUE(Muted());
    ASSERT_TRUE(SetMode(0));
    EXPECT_TRUE(Restored());
  }
}

}  // namespace

namespace {

// A wavetable processor of generation 1 to 3 on a chip of generation 3 is powered down with the
// partial registers: 0x12 := 0x4E, 0x13 bits 0-4 cleared at level 1 or set above it; no power
// bit and no notification. The wake clears them and pulses bit 6.
TEST_F(PowerTest, EarlierWavetableProcessorUsesThePartialRegisters) {
  struct Case {
    int32_t mode;
    uint8_t reg13;  // before the entry
    std::vector<CtlWrite> entry;
    std::vector<CtlWrite> wake;
  };
  const Case cases[] = {
      {1, 0x27, {{0x12, 0x4E, 0}, {0x13, 0x20, 0}}, {{0x12, 0, 0}, {1, 0x40, 0}, {1, 0x00, 0}, {7, 0, 0}, {8, 0, 0}}},
      {1, 0x20, {{0x12, 0x4E, 0}}, {{0x12, 0, 0}, {1, 0x40, 0}, {1, 0x00, 0}, {7, 0, 0}, {8, 0, 0}}},
      {2, 0x20, {{0x12, 0x4E, 0}, {0x13, 0x3F, 0}},
       {{0x12, 0, 0}, {0x13, 0, 0}, {1, 0x40, 0}, {1, 0x00, 0}, {7, 0, 0}, {8, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Boot("HookService=1\n");
    ASSERT_EQ(machine->control().reg(1), 0);
    machine->hardware().power.WtpPresent = 1;
    machine->hardware().power.WtpGeneration = 2;
    machine->plat().bus.Out8(ctl, 0x13);
    machine->plat().bus.Out8(uint16_t(ctl + 1), c.reg13);
    Tap();
    ASSERT_TRUE(SetMode(c.mode));
    EXPECT_EQ(Writes(), c.entry);
    EXPECT_TRUE(Muted());
    Tap();
    ASSERT_TRUE(SetMode(0));
    EXPECT_EQ(Writes(), c.wake);
    EXPECT_TRUE(Restored());
  }
}

// APIs 50 and 53 answer only for an instance they know on a chip that has power control, and
// 53 only for the three things it reports; a refusal changes nothing.
TEST(PowerApi, RefusesUnknownKeysEarlyChipsAndUnknownSelectors) {
  for (const uint8_t generation : {uint8_t(1), uint8_t(3)}) {
    SCOPED_TRACE(int(generation));
    rig::MachineOptions options;
    options.generation = generation;
    rig::MachineRig m(options);
    machine::CardDriver& card = m.card();
    const uint32_t key = m.key();
    const bool powered = generation >= 2;
    EXPECT_EQ(card.GetPowerState(key, 1).has_value(), powered);
    EXPECT_EQ(card.SetPowerMode(key, 1, 0), powered);
    EXPECT_FALSE(card.SetPowerMode(key + 1, 1, 0)) << "no instance has that key";
    EXPECT_FALSE(card.GetPowerState(key + 1, 1));
    for (const uint32_t what : {0u, 4u, 0xFFFFFFFFu}) EXPECT_FALSE(card.GetPowerState(key, what)) << what;
    if (!powered) {
      EXPECT_EQ(Val(m.instance().PowerMode), 0);
    }
  }
}

}  // namespace
