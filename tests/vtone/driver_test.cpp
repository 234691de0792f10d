// The synthesizer driver as the hardware driver and the mixer meet it: descriptor and boot
// messages, every service's registers and refusals, the open/start/stop/close order, the render
// entry as a fetch callback, the idle countdown, and the send page's lifetime.
#include <cstring>

#include "platform/code_table.h"
#include "platform/control_messages.h"
#include "platform/cpu.h"
#include "platform/ddb.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "tests/vtone/driver_rig.h"

namespace vtone_test {
namespace {

TEST(Boot, Descriptor) {
  DriverRig rig;
  const platform::Ddb& ddb = rig.driver->ddb();
  EXPECT_EQ(ddb.name, "VTONE   ");
  EXPECT_EQ(ddb.device_id, 0x39EA);
  EXPECT_EQ(ddb.major, 2);
  EXPECT_EQ(ddb.minor, 5);
  EXPECT_EQ(ddb.sdk_version, 0x030A);
  EXPECT_EQ(ddb.flags, 0);
  EXPECT_EQ(ddb.init_order, 0x80000000u);
  EXPECT_EQ(ddb.v86_api_proc, 0u);
  EXPECT_EQ(ddb.pm_api_proc, 0u);
  ASSERT_EQ(ddb.services.size(), 17u);
  EXPECT_EQ(rig.plat.code.NameOf(ddb.control_proc), "VtoneControl");
  EXPECT_EQ(rig.plat.code.NameOf(ddb.services[13]), "VTONE_Set_Polyphony");
  EXPECT_FALSE(rig.boot_carry);
}

TEST(Boot, CriticalInitFailsWithoutControlBlockArea) {
  DriverRig rig([](platform::Platform& p) {
    ASSERT_NE(p.vmm.AllocateDeviceCbArea(platform::kCbSize - platform::kCbDeviceAreas, 0), 0u);
  });
  EXPECT_TRUE(rig.boot_carry);
}

TEST(Boot, OtherMessagesDoNothing) {
  DriverRig rig;
  const size_t pages = rig.plat.vmm.pages_in_use();
  for (uint32_t m : {platform::msg::kDeviceInit, platform::msg::kInitComplete, platform::msg::kSysVmInit,
                     platform::msg::kCreateVm, platform::msg::kVmNotExecuteable, platform::msg::kPowerEvent,
                     platform::msg::kSysCriticalExit, 0x1234u}) {
    platform::Regs r;
    r.eax = m;
    r.set_carry(true);
    rig.plat.code.Call(rig.driver->ddb().control_proc, r);
    EXPECT_FALSE(r.carry()) << m;
  }
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), pages);
  EXPECT_EQ(rig.Open(), api::kHandle) << "the driver is as loaded";
}

// Every service on a freshly loaded driver: its answer, and ESI, EDI and EBP kept.
struct ServiceCase {
  api::Service service;
  uint32_t eax, ecx;
  uint32_t want;  // 0xFFFFFFFF: the render entry's address
};
constexpr uint32_t kEntry = 0xFFFFFFFFu;

class FreshService : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(FreshService, AnswersAndKeepsRegisters) {
  const ServiceCase c = GetParam();
  DriverRig rig;
  platform::Regs r;
  r.eax = c.eax;
  r.ecx = c.ecx;
  r.ebx = rig.out;  // the render's destination; ignored by the others
  r.edx = 0xDEADBEEF;
  r.esi = 0x33333333;
  r.edi = 0x44444444;
  r.ebp = 0x55555555;
  const platform::Regs after = rig.Call(c.service, r);
  EXPECT_EQ(after.eax, c.want == kEntry ? rig.RenderEntry() : c.want);
  EXPECT_EQ(after.esi, r.esi);
  EXPECT_EQ(after.edi, r.edi);
  EXPECT_EQ(after.ebp, r.ebp);
}

INSTANTIATE_TEST_SUITE_P(
    EveryService, FreshService,
    ::testing::Values(ServiceCase{api::kGetVersion, 7, 0, 0x00020005}, ServiceCase{api::kReserved1, 7, 7, 0},
                      ServiceCase{api::kReserved8, 7, 7, 0}, ServiceCase{api::kReserved9, 7, 7, 0},
                      ServiceCase{api::kReserved10, 7, 7, 0}, ServiceCase{api::kOpen, 0, 0, api::kHandle},
                      ServiceCase{api::kClose, 0, 0, api::kOk},
                      ServiceCase{api::kSetParam, api::kParamInterpolation, 0, api::kOk},
                      ServiceCase{api::kSetParam, api::kParamRenderEntry, 0x99, kEntry},
                      ServiceCase{api::kSetParam, api::kParamSend, 1, api::kOk},
                      ServiceCase{api::kSetParam, 3, 0, api::kFailed},
                      ServiceCase{api::kSetParam, 0xFFFFFFFF, 0, api::kFailed},
                      ServiceCase{api::kSetRate, 44100, 0, api::kOk},
                      ServiceCase{api::kSetMasterVolume, 0x12345678, 0, api::kOk},
                      ServiceCase{api::kRender, 0, 16, api::kRenderIdle},
                      ServiceCase{api::kStart, 0, 0, api::kWrongState}, ServiceCase{api::kStop, 0, 0, api::kWrongState},
                      ServiceCase{api::kSetPolyphony, 1000, 8, api::kOk},
                      ServiceCase{api::kSetPolyphony, 999, 8, api::kFailed},
                      ServiceCase{api::kReset, 0, 0, api::kWrongState},
                      ServiceCase{api::kShortMsg, 0x643C90, 0, api::kWrongState},
                      ServiceCase{api::kLongMsg, 0, 0, api::kWrongState}));

TEST(Open, TakesOnePageAndLoadsTheBankOnce) {
  DriverRig rig;
  const size_t before = rig.plat.vmm.pages_in_use();
  ASSERT_EQ(rig.Open(), api::kHandle);
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), before + 1);

  // A second open finds the bank loaded, gives its page back and keeps the first one.
  EXPECT_EQ(rig.Open(), api::kFailed);
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), before + 1);
  EXPECT_EQ(rig.Start(), api::kHandle) << "the first open's page serves";
  rig.NoteOn(0, 60);
  EXPECT_EQ(rig.Fetch(256), api::kRenderMore);

  EXPECT_EQ(rig.Close(), api::kOk);
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), before);
  EXPECT_EQ(rig.Close(), api::kOk) << "a second close frees nothing";
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), before);
  EXPECT_EQ(rig.Open(), api::kFailed) << "the bank is relocated once per boot";
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), before);
}

TEST(Open, SendPageIsOneFixedSystemPage) {
  DriverRig rig;
  std::vector<platform::PageRequest> asked;
  rig.plat.vmm.fail_page_allocate = [&](const platform::PageRequest& q) {
    asked.push_back(q);
    return false;
  };
  ASSERT_EQ(rig.Open(), api::kHandle);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].pages, 1u);
  EXPECT_EQ(asked[0].type, platform::kPgSys);
  EXPECT_EQ(asked[0].vm, 0u);
  EXPECT_EQ(asked[0].max_phys_page, 0xFFFFu);
  EXPECT_EQ(asked[0].flags, platform::kPageFixed);
}

TEST(Open, FailsWithoutPageAndLeavesTheBankUnloaded) {
  DriverRig rig;
  const size_t before = rig.plat.vmm.pages_in_use();
  rig.plat.vmm.fail_page_allocate = [](const platform::PageRequest&) { return true; };
  EXPECT_EQ(rig.Open(), api::kFailed);
  EXPECT_EQ(rig.Start(), api::kWrongState);
  rig.plat.vmm.fail_page_allocate = nullptr;
  EXPECT_EQ(rig.Open(), api::kHandle);
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), before + 1);
}

TEST(Open, FailsWhenTheBankCouldNotBePlacedAtLoad) {
  DriverRig rig([](platform::Platform& p) {
    p.vmm.fail_page_allocate = [](const platform::PageRequest& q) { return q.pages > 1; };
  });
  rig.plat.vmm.fail_page_allocate = nullptr;
  const size_t before = rig.plat.vmm.pages_in_use();
  EXPECT_EQ(rig.Open(), api::kFailed);
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), before) << "the page is given back";
  EXPECT_EQ(rig.Start(), api::kWrongState);
}

TEST(Lifecycle, StartStopOrder) {
  DriverRig rig;
  EXPECT_EQ(rig.Start(), api::kWrongState) << "no bank before an open";
  ASSERT_EQ(rig.Open(), api::kHandle);
  EXPECT_EQ(rig.Stop(), api::kWrongState);
  EXPECT_EQ(rig.Start(), api::kHandle);
  EXPECT_EQ(rig.Start(), api::kAlready);
  EXPECT_EQ(rig.ShortMsg(60, 100), api::kFailed) << "running status without a status byte";
  EXPECT_EQ(rig.NoteOn(0, 60), api::kOk);

  rig.Fetch(256);
  EXPECT_EQ(rig.Stop(), api::kBusy) << "a voice sounds";
  EXPECT_EQ(rig.NoteOff(0, 60), api::kOk) << "the engine keeps running";
  EXPECT_EQ(rig.Reset(), api::kOk);
  uint32_t stop = api::kBusy;
  for (int i = 0; i < 200 && stop == api::kBusy; ++i) {
    rig.Fetch(256);
    stop = rig.Stop();
  }
  EXPECT_EQ(stop, api::kOk);
  EXPECT_EQ(rig.Stop(), api::kWrongState);
  EXPECT_EQ(rig.NoteOn(0, 60), api::kWrongState);
  EXPECT_EQ(rig.Reset(), api::kWrongState);
  EXPECT_EQ(rig.Start(), api::kHandle) << "a stopped engine starts again";
  EXPECT_EQ(rig.Close(), api::kOk);
}

TEST(Lifecycle, LongMessagePlaysWhileStarted) {
  DriverRig rig;
  rig.OpenAndStart();
  const uint8_t bytes[] = {0x90, 60, 100, 64, 100};  // two notes, the second in running status
  const uint32_t at = rig.out + kOutFrames * 4 - 8;  // a spare corner of the buffer
  rig.plat.memory.WriteBytes(at, bytes, sizeof bytes);
  platform::Regs r;
  r.esi = at;
  r.ecx = sizeof bytes;
  EXPECT_EQ(rig.Call(api::kLongMsg, r).eax, api::kOk);
  rig.FillOut();
  EXPECT_EQ(rig.Fetch(512), api::kRenderMore);
  EXPECT_FALSE(AllZero(rig.Samples(512)));
}

// A count that the engine cannot serve is refused at once and keeps the last good one, so the
// next start still succeeds.
TEST(Polyphony, RefusedCountsKeepThePreviousOne) {
  for (uint32_t bad : {0u, 7u, 9u, 25u, 33u, 64u, 1000u, 0xFFFFFFFFu}) {
    DriverRig rig;
    ASSERT_EQ(rig.Open(), api::kHandle);
    ASSERT_EQ(rig.SetPolyphony(8), api::kOk);
    EXPECT_EQ(rig.SetPolyphony(bad), api::kFailed) << bad;
    EXPECT_EQ(rig.SetPolyphony(32, 1001), api::kFailed) << "the key must be 1000";
    EXPECT_EQ(rig.Start(), api::kHandle) << bad;
    // Eight voices: nine held notes leave one stolen, so each note still starts.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(rig.NoteOn(0, 60 + k), api::kOk);
    EXPECT_EQ(rig.Fetch(256), api::kRenderMore);
  }
  DriverRig rig;
  for (uint32_t good : {8u, 16u, 24u, 32u}) EXPECT_EQ(rig.SetPolyphony(good), api::kOk) << good;
}

// The interpolation, rate and send flags given before a start reach the engine at the start.
struct SettingCase {
  const char* name;
  uint32_t interpolation, rate;
};

std::vector<int16_t> RenderNote(uint32_t interpolation, uint32_t rate) {
  DriverRig rig;
  EXPECT_EQ(rig.Open(), api::kHandle);
  EXPECT_EQ(rig.SetParam(api::kParamInterpolation, interpolation), api::kOk) << "answered 0 while stopped";
  EXPECT_EQ(rig.SetRate(rate), api::kOk);
  EXPECT_EQ(rig.Start(), api::kHandle);
  rig.ShortMsg(0xC0, 0);
  rig.NoteOn(0, 72);
  rig.FillOut();
  rig.Fetch(1024);
  return rig.Samples(1024);
}

TEST(Settings, InterpolationAndRateTakeEffectAtStart) {
  const auto linear = RenderNote(1, 22050);
  EXPECT_NE(RenderNote(0, 22050), linear) << "no interpolation renders differently";
  EXPECT_NE(RenderNote(1, 44100), linear) << "the rate reaches the engine";
  EXPECT_EQ(RenderNote(5, 22050), linear) << "any non-zero value is linear interpolation";
}

// Plays a note and cuts it short, then counts the passes that answer "more" after the last pass
// that left a voice sounding (the last one after which VTONE_Stop is refused).
uint32_t TailAfterLastVoice(DriverRig& rig) {
  rig.ShortMsg(0xC0, 0);
  rig.NoteOn(0, 60);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rig.Fetch(110), api::kRenderMore);
  rig.Reset();
  uint32_t stop = api::kBusy;
  for (int i = 0; i < 200 && stop == api::kBusy; ++i) {
    EXPECT_EQ(rig.Fetch(110), api::kRenderMore);
    stop = rig.Stop();
  }
  EXPECT_EQ(stop, api::kOk);
  uint32_t more = 1;  // the pass in which the last voice ended
  while (more < 1000 && rig.Fetch(110) == api::kRenderMore) ++more;
  return more;
}

class IdleCountdown : public ::testing::TestWithParam<uint32_t> {};  // send flags

TEST_P(IdleCountdown, AnswersMoreFor399PassesAfterTheLastVoice) {
  DriverRig rig;
  rig.OpenAndStart(GetParam());
  EXPECT_EQ(rig.Fetch(110), api::kRenderIdle) << "nothing played yet: idle at once";
  // The last sounding pass set the countdown to 400 and used one of it.
  EXPECT_EQ(TailAfterLastVoice(rig), 399u);
  EXPECT_EQ(rig.Fetch(110), api::kRenderIdle) << "idle again, not counting down past zero";
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutReverb, IdleCountdown, ::testing::Values(0u, 1u));

TEST(IdleCountdownTest, NotResetByStopOrStart) {
  DriverRig rig;
  rig.OpenAndStart(1);
  rig.ShortMsg(0xC0, 0);
  rig.NoteOn(0, 60);
  rig.Fetch(110);
  rig.Reset();
  while (rig.Stop() == api::kBusy) rig.Fetch(110);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rig.Fetch(110), api::kRenderMore);
  ASSERT_EQ(rig.Start(), api::kHandle);
  uint32_t more = 0;
  while (more < 1000 && rig.Fetch(110) == api::kRenderMore) ++more;
  EXPECT_EQ(more, 399u - 1 - 100) << "399 after the last sounding pass, less the one that ended it";
}

TEST(RenderEntry, WritesExactlyTheFramesAskedAndIgnoresEdx) {
  for (uint32_t user : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    DriverRig rig;
    rig.OpenAndStart(1);
    rig.NoteOn(0, 64);
    rig.FillOut();
    platform::Regs r;
    r.eax = rig.RenderEntry();
    EXPECT_EQ(rig.plat.code.NameOf(r.eax), "SynthFetchCallback");
    r.ebx = rig.out + 4;
    r.ecx = 300;
    r.edx = user;
    rig.plat.code.Call(r.eax, r);
    EXPECT_EQ(r.eax, api::kRenderMore);
    const auto s = rig.Samples(302);
    EXPECT_EQ(uint16_t(s[0]), kFill);
    EXPECT_EQ(uint16_t(s[1]), kFill);
    EXPECT_EQ(uint16_t(s[602]), kFill) << "frame 301 untouched";
    EXPECT_EQ(uint16_t(s[603]), kFill);
    EXPECT_FALSE(AllZero(std::vector<int16_t>(s.begin() + 2, s.begin() + 602)));
  }
}

TEST(RenderEntry, ServiceRenderIsTheSameWork) {
  DriverRig a, b;
  a.OpenAndStart(1);
  b.OpenAndStart(1);
  for (DriverRig* rig : {&a, &b}) rig->NoteOn(0, 67);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(a.Fetch(233), b.RenderService(233));
    EXPECT_EQ(a.Samples(233), b.Samples(233)) << "pass " << i;
  }
}

// Beyond the send page's 1024 frames a call is served in passes of at most 1024 frames.
TEST(RenderEntry, LongRequestsAreServedInPagedPasses) {
  DriverRig whole, parts;
  whole.OpenAndStart(1);
  parts.OpenAndStart(1);
  for (DriverRig* rig : {&whole, &parts}) rig->NoteOn(0, 55);
  whole.FillOut();
  EXPECT_EQ(whole.Fetch(3000), api::kRenderMore);
  std::vector<int16_t> pieces;
  for (uint32_t n : {1024u, 1024u, 952u}) {
    EXPECT_EQ(parts.Fetch(n), api::kRenderMore);
    const auto s = parts.Samples(n);
    pieces.insert(pieces.end(), s.begin(), s.end());
  }
  EXPECT_EQ(whole.Samples(3000), pieces);
}

TEST(RenderEntry, StoppedEngineGivesSilenceAndTheReverbTailOnly) {
  for (uint32_t send : {0u, 1u}) {
    DriverRig rig;
    rig.OpenAndStart(send);
    rig.NoteOn(0, 60);
    rig.Fetch(256);
    rig.Reset();
    while (rig.Stop() == api::kBusy) rig.Fetch(256);
    // With the reverb off nothing may be left but zeros; with it on, only the decaying tail.
    std::vector<int16_t> tail;
    for (int i = 0; i < 300; ++i) {
      rig.FillOut();
      ASSERT_EQ(rig.Fetch(256), api::kRenderMore);
      const auto s = rig.Samples(256);
      for (int16_t v : s) ASSERT_NE(uint16_t(v), kFill) << "every frame is written";
      tail.insert(tail.end(), s.begin(), s.end());
    }
    if (send == 0) {
      EXPECT_TRUE(AllZero(tail));
    }
    // The tail of a stopped engine dies away instead of re-feeding old send values.
    const std::vector<int16_t> last(tail.end() - 512, tail.end());
    EXPECT_TRUE(AllZero(last)) << "send flags " << send;
  }
}

// Renders that land outside an open: before it, inside open and close (at their page calls),
// and after close. None writes through a missing or freed page; each writes silence.
TEST(SendPage, NoRenderWithoutAPage) {
  DriverRig rig;
  std::vector<uint32_t> answers;
  std::vector<bool> silent;
  auto render_now = [&] {
    rig.FillOut(512);
    answers.push_back(rig.Fetch(512));
    silent.push_back(AllZero(rig.Samples(512)));
  };
  render_now();  // before any open
  ASSERT_EQ(rig.Open(), api::kHandle);
  ASSERT_EQ(rig.SetParam(api::kParamSend, 1), api::kOk);
  ASSERT_EQ(rig.Start(), api::kHandle);
  rig.NoteOn(0, 60);
  rig.NoteOn(0, 64);
  ASSERT_EQ(rig.Fetch(512), api::kRenderMore);

  // A render at the platform call inside the close, reached without the dispatcher's own
  // delivery point so that the interrupt lands within the service.
  rig.plat.cpu.set_interrupt_acceptor([&] {
    rig.plat.cpu.SetIntr(false);
    render_now();
  });
  rig.plat.cpu.SetIntr(true);
  platform::Regs r;
  rig.plat.code.Call(rig.driver->ddb().services[api::kClose], r);
  ASSERT_EQ(answers.size(), 2u) << "the render ran inside the close";
  render_now();  // after the close, voices still sounding
  EXPECT_EQ(answers, (std::vector<uint32_t>{api::kRenderIdle, api::kRenderIdle, api::kRenderIdle}));
  EXPECT_EQ(silent, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace vtone_test
