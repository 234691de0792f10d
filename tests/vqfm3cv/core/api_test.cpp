// The ring-3 API as the card's ring-3 driver calls it, from the system VM and from DOS VMs:
// the dispatcher, the general functions, and resource arbitration with its notifications.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/service_number.h"
#include "tests/support/packed.h"

#include "hw/control_block.h"
#include "machine/ring3_client.h"
#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/system_time.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/power/power_state.h"

namespace {

using namespace vqfm3cv;
namespace api = shared::qfm3cv;
using machine::Ring3Client;
using platform::ClientRegs;

// Boots a whole simulated machine for each test and talks to the driver by register calls: a test
// fills a ClientRegs, calls a function number through sys or a DOS client, then checks carry, AX
// and the instance record. Acquire and Release take a port base and a resource mask, so the
// arbitration tests read as a sequence of grants and refusals. Ownership lasts from one call to
// the next within a test, so the order of the calls decides the answers. The hook set in Boot
// collects the notification service's EAX and EBX in notes before passing the call on. Tests write
// to the record through Inst when they need another chip generation or a single DMA channel.
class Api : public testing::Test {
 protected:
  // Replaces the whole machine, so references and clients taken from an earlier boot must not be
  // used afterwards; pc, d and sys are fetched again here. The extra text follows the TAVREN
  // section, so bare keys would land there unless the text opens a section of its own.
  void Boot(const std::string& extra_ini = "") {
    rig::MachineOptions options;
    options.system_ini = "[TAVREN]\nHookService=1\n" + extra_ini;
    rig = std::make_unique<rig::MachineRig>(std::move(options));
    pc = &rig->pc();
    d = &rig->hardware();
    sys = &rig->card().client();
    // Every notification, as a hooking driver sees it.
    auto& plat = pc->plat();
    // The hook needs the earlier handler's address, which is known only once Hook has returned. It
    // therefore reads chained through this at call time instead of capturing its value.
    const uint32_t hook = plat.code.Register("NotifyHook", [this, &plat](platform::Regs& r) {
      notes.push_back({r.eax, r.ebx});
      // The same Regs go on to the earlier handler, so the driver's own notification handling
      // still runs and its results reach the caller.
      plat.code.Call(chained, r);
    });
    chained = plat.services.Hook(platform::ServiceNumber(kDeviceId, kServiceNotify), hook);
  }
  void SetUp() override { Boot(); }

  // Looks the record up again at each call. The reference is to the driver's own record: a write
  // through it, such as SingleDma = 1, takes effect at the next API call.
  DeviceInstance& Inst() { return d->Instance(d->core.CurrentInstance); }

  // Passes the base in EAX and the mask in EBX. Tests read the outcome from the client's ax() and
  // carry() and mostly drop the returned registers.
  ClientRegs Acquire(Ring3Client& c, uint16_t base, uint16_t mask) {
    ClientRegs in{};
    in.eax = base;
    in.ebx = mask;
    return c.Call(api::kAcquire, in);
  }
  ClientRegs Release(Ring3Client& c, uint16_t base, uint16_t mask) {
    ClientRegs in{};
    in.eax = base;
    in.ebx = mask;
    return c.Call(api::kRelease, in);
  }
  // Sets the mode of the instance with key 0. The assertion leaves only this helper when it fails;
  // the calling test goes on. A negative mode travels as its bit pattern, so -1 arrives in EAX as
  // 0xFFFFFFFF.
  void StorePowerMode(int32_t mode, uint32_t delay = 0) {
    ClientRegs in{};
    in.ecx = 0;
    in.eax = uint32_t(mode);
    in.ebx = delay;
    sys->Call(api::kStorePowerMode, in);
    ASSERT_FALSE(sys->carry());
  }

  std::unique_ptr<rig::MachineRig> rig;
  machine::Pc* pc = nullptr;
  Vqfm3cv* d = nullptr;
  Ring3Client* sys = nullptr;
  // Address of the handler that was in place before the hook; the hook calls through it.
  uint32_t chained = 0;
  std::vector<std::pair<uint32_t, uint32_t>> notes;
};

TEST_F(Api, DispatcherRangeCarryAndHighWord) {
  ClientRegs in{};
  in.eax = 0x1234;
  // The first number past the table and the largest one DX can hold. Both must be refused with EAX
  // still 0x1234.
  for (uint16_t dx : {api::kFunctionCount, uint16_t(0xFFFF)}) {
    const ClientRegs out = sys->Call(dx, in);
    EXPECT_TRUE(sys->carry());
    EXPECT_EQ(out.eax, 0x1234u);
  }
  sys->Call(api::kGetVersion, in, 0xBEEF);  // high word of EDX ignored: function 0
  EXPECT_FALSE(sys->carry());
  EXPECT_EQ(sys->ax(), 0x0304);
  sys->Call(api::kGetVmCount, in);
  EXPECT_FALSE(sys->carry());
  in.ebx = 0x5678;
  in.ecx = 0x0BAD0BAD;  // no instance has this key
  // The refused call must leave both registers as sent, EAX at 0x1234 and EBX at 0x5678.
  const ClientRegs out = sys->Call(api::kBoardSwitch, in);  // a refusal
  EXPECT_TRUE(sys->carry());
  EXPECT_EQ(out.eax, in.eax);
  EXPECT_EQ(out.ebx, in.ebx);
}

TEST_F(Api, VersionGoesThroughTheServiceDispatch) {
  std::vector<uint32_t> seen;
  auto& plat = pc->plat();
  uint32_t previous = 0;
  // Counts the calls, then forwards them, so 0x0304 still comes from the real handler. One entry
  // in seen shows that API function 0 reaches the service table, where another driver can hook it,
  // and does not answer directly.
  const uint32_t hook = plat.code.Register("VersionHook", [&](platform::Regs& r) {
    seen.push_back(1);
    plat.code.Call(previous, r);
  });
  previous = plat.services.Hook(platform::ServiceNumber(kDeviceId, kServiceGetVersion), hook);
  sys->Call(api::kGetVersion);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(sys->ax(), 0x0304);
}

TEST_F(Api, CopyInstanceWithinTheCallersSegment) {
  auto buf = sys->Alloc(0x475);
  // The buffer's first dword is the byte count, here 0x475 in little-endian order. It is the
  // largest count accepted, as 0x476 is refused below.
  sys->Write(buf, {0x75, 0x04, 0, 0});
  ClientRegs in{};
  in.es = buf.segment;
  in.ebx = buf.offset;
  sys->Call(api::kCopyInstance, in);
  EXPECT_FALSE(sys->carry());
  EXPECT_EQ(sys->ax(), 1);
  const auto copy = sys->Read(buf, 0x475);
  const auto record = pc->memory().Span(d->core.CurrentInstance, 0x475);
  // The count itself is overwritten too: the copy matches the record from byte 0.
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), record.begin()));

  struct Case {
    uint32_t n;
    uint32_t buffer;
    bool ok;
  };
  // The smallest count passes. 0x476 is refused although its buffer is large enough, so the count
  // alone decides, and 0 is refused as well.
  for (const Case c : {Case{1, 16, true}, Case{0x476, 0x476, false}, Case{0, 16, false},
                       Case{0x100, 0xFF, false} /* runs past the selector's limit */}) {
    auto b = sys->Alloc(c.buffer);
    std::vector<uint8_t> head = {uint8_t(c.n), uint8_t(c.n >> 8), 0, 0};
    // The 0xEE filler starts at byte 4, behind the count. With n = 1 only byte 0 may change, so
    // byte 4 must still read 0xEE.
    head.resize(std::min<uint32_t>(c.buffer, 16), 0xEE);
    sys->Write(b, head);
    in.es = b.segment;
    in.ebx = b.offset;
    in.eax = 0;
    sys->Call(api::kCopyInstance, in);
    EXPECT_EQ(!sys->carry(), c.ok) << c.n;
    EXPECT_EQ(sys->ax(), c.ok ? 1 : 0) << c.n;
    if (c.ok) {
      EXPECT_EQ(sys->Read(b, 5)[4], 0xEE) << "only n bytes are copied";
    }
  }
  in.eax = 1;  // AX must be 0
  sys->Call(api::kCopyInstance, in);
  EXPECT_TRUE(sys->carry());
  EXPECT_EQ(sys->ax(), 0);
}

// AX gives the outcome: 0x8000 is a grant to a caller that was not the last owner, 0 a grant to
// the last owner or a completed release, 1 an unknown base, 2 a function held by another VM. Carry
// is set with 1 and 2.
TEST_F(Api, AcquireAnswersByLastOwnerAndRefusesOthers) {
  const uint32_t dos_vm = pc->CreateVm();
  Ring3Client dos(*pc, dos_vm, Ring3Client::Mode::V86);
  Acquire(*sys, 0x530, kResWaveOut);
  EXPECT_EQ(sys->ax(), 0x8000);  // never owned before
  EXPECT_FALSE(sys->carry());
  Acquire(dos, 0x530, kResWaveOut);
  EXPECT_EQ(dos.ax(), 2);
  EXPECT_TRUE(dos.carry());
  Release(dos, 0x530, kResWaveOut);  // not the owner
  EXPECT_EQ(dos.ax(), 2);
  EXPECT_EQ(Val(Inst().WaveOutOwner), sys->vm());
  Release(*sys, 0x530, kResWaveOut);
  EXPECT_EQ(sys->ax(), 0);
  Acquire(*sys, 0x530, kResWaveOut);
  EXPECT_EQ(sys->ax(), 0);  // the caller had it last
  Release(*sys, 0x530, kResWaveOut);
  // The function is free, but the system VM had it last, so the DOS VM gets 0x8000 and not 0.
  Acquire(dos, 0x530, kResWaveOut);
  EXPECT_EQ(dos.ax(), 0x8000);
  // Unknown base, base 0, and a mask naming none of the eight bits.
  Acquire(*sys, 0x540, kResWaveOut);
  EXPECT_EQ(sys->ax(), 1);
  EXPECT_TRUE(sys->carry());
  Acquire(*sys, 0, kResWaveOut);
  EXPECT_EQ(sys->ax(), 1);
  // A mask without a known bit is refused before AX is given a code, so AX still holds the base
  // that was sent.
  Acquire(*sys, 0x530, 0x100);
  EXPECT_TRUE(sys->carry());
  EXPECT_EQ(sys->ax(), 0x530);
}

TEST_F(Api, MaskActsOnItsLowestBitAndSbAltUsesTheSbRow) {
  Acquire(*sys, 0x220, 0x60);  // SB row looked up, acquisition of 0x20
  EXPECT_EQ(sys->ax(), 0x8000);
  EXPECT_EQ(Val(Inst().SbOwner), sys->vm());
  Acquire(*sys, 0x220, 0x40);
  EXPECT_EQ(sys->ax(), 0);  // last owner of the SB is the caller; 0x40 always granted
  // The lowest bit of 0x21 is 0x01, so 0x530 is looked up as a codec base and wave out is taken.
  // Acting on 0x20 would search the Sound Blaster row, where 0x530 does not occur.
  Acquire(*sys, 0x530, 0x21);
  EXPECT_EQ(Val(Inst().WaveOutOwner), sys->vm());
}

TEST_F(Api, ExclusionsBetweenFunctionsThatShareHardware) {
  const uint32_t dos_vm = pc->CreateVm();
  Ring3Client dos(*pc, dos_vm, Ring3Client::Mode::V86);
  Acquire(dos, 0x220, kResSb);
  ASSERT_FALSE(dos.carry());
  Acquire(*sys, 0x530, kResWaveIn);  // wave in and the SB exclude each other
  EXPECT_EQ(sys->ax(), 2);
  Acquire(*sys, 0x530, kResWaveOut);  // two channels: allowed
  EXPECT_FALSE(sys->carry());
  Release(*sys, 0x530, kResWaveOut);
  // With SingleDma set, wave out conflicts with the Sound Blaster as well. The same request was
  // granted a moment ago, which is why wave out had to be released first.
  Inst().SingleDma = 1;
  Acquire(*sys, 0x530, kResWaveOut);
  EXPECT_EQ(sys->ax(), 2);
  Release(dos, 0x220, kResSb);
  Acquire(*sys, 0x530, kResWaveOut);
  EXPECT_FALSE(sys->carry());
  // The exclusion works in both directions: now wave out is held and the Sound Blaster is refused.
  Acquire(dos, 0x220, kResSb);
  EXPECT_EQ(dos.ax(), 2);
}

TEST_F(Api, MidiInAndSbExcludeEachOtherBelowGenerationTwo) {
  Inst().ChipGeneration = 1;
  Acquire(*sys, 0x330, kResMidiIn);
  ASSERT_FALSE(sys->carry());
  const uint32_t dos_vm = pc->CreateVm();
  Ring3Client dos(*pc, dos_vm);
  Acquire(dos, 0x220, kResSb);
  EXPECT_EQ(dos.ax(), 2);
  // MIDI in is still held by the system VM. Raising the generation alone lifts the refusal, so the
  // rule reads the record at each acquire.
  Inst().ChipGeneration = 2;
  Acquire(dos, 0x220, kResSb);
  EXPECT_FALSE(dos.carry());
}

struct ModeCase {
  int32_t mode;
  bool granted;
};
class PowerModes : public Api, public testing::WithParamInterface<ModeCase> {};

// Modes 7 and up refuse with AX 2, as if another VM were the owner, with 10 as the exception. A
// grant gives 0x8000 because the machine has just booted and nobody has owned wave out.
TEST_P(PowerModes, RefuseAcquisitionsAboveSixExceptTen) {
  StorePowerMode(GetParam().mode);
  Acquire(*sys, 0x530, kResWaveOut);
  EXPECT_EQ(!sys->carry(), GetParam().granted);
  EXPECT_EQ(sys->ax(), GetParam().granted ? 0x8000 : 2);
  // 0x80 answers 0 whatever the arbiter said; 0x40 follows the arbiter.
  Acquire(*sys, 0x370, kResControl);
  EXPECT_EQ(sys->ax(), 0);
  EXPECT_FALSE(sys->carry());
  Acquire(*sys, 0x220, kResSbAlt);
  EXPECT_EQ(!sys->carry(), GetParam().granted);
  // Even when 0x40 is granted it records no owner, so the Sound Blaster stays free in all modes.
  EXPECT_EQ(Val(Inst().SbOwner), 0u);
}

// The values sit on both sides of the limits, 6 and 7, then 9, 10 and 11. The mode is compared as
// a signed number: -1 and 0x80000000 are granted, though unsigned they would lie far above 6.
INSTANTIATE_TEST_SUITE_P(Modes, PowerModes,
                         testing::Values(ModeCase{0, true}, ModeCase{6, true}, ModeCase{7, false}, ModeCase{9, false},
                                         ModeCase{10, true}, ModeCase{11, false}, ModeCase{14, false},
                                         ModeCase{-1, true}, ModeCase{int32_t(0x80000000), true}));

TEST_F(Api, StorePowerModeNeedsAKeyAndGenerationTwo) {
  ClientRegs in{};
  in.ecx = 5;  // no such key
  in.eax = 7;
  sys->Call(api::kStorePowerMode, in);
  EXPECT_TRUE(sys->carry());
  Inst().ChipGeneration = 1;
  // Key 0 does exist, so now only the generation can cause the refusal.
  in.ecx = 0;
  sys->Call(api::kStorePowerMode, in);
  EXPECT_TRUE(sys->carry());
  EXPECT_EQ(Val(Inst().PowerMode), 0);
}

TEST_F(Api, VmEndReleasesInOrderWithNotifications) {
  const uint32_t dos_vm = pc->CreateVm();
  Ring3Client dos(*pc, dos_vm, Ring3Client::Mode::V86);
  Acquire(dos, 0x220, kResSb);
  Acquire(dos, 0x388, kResFm);
  Acquire(dos, 0x330, kResMidiOut);
  Acquire(dos, 0x530, kResWaveOut);
  // Drops the notes of the acquires above, so that the list holds only what the VM's end sends.
  notes.clear();
  const size_t armed_before = pc->plat().time.timeouts_pending();
  pc->EndVm(dos_vm);
  // Wave out (no event), FM 3/2, MIDI out 4/2, SB 7/2: the release order of a VM's end.
  EXPECT_EQ(notes, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 2}, {4, 2}, {7, 2}}));
  const DeviceInstance& rec = Inst();
  for (uint32_t owner : {Val(rec.WaveOutOwner), Val(rec.FmOwner), Val(rec.MidiOutOwner), Val(rec.SbOwner)}) EXPECT_EQ(owner, 0u);
  for (uint32_t last : {rec.WaveOutLastOwner, rec.FmLastOwner, rec.MidiOutLastOwner, rec.SbLastOwner})
    EXPECT_EQ(last, kOwnerEnded);
  // Each release re-armed the one idle time-out.
  EXPECT_EQ(d->power.IdleTimeOutCount, 1u);
  // A time-out pending before is replaced, and if there was none a single one is added. Four
  // releases must not leave four time-outs behind.
  EXPECT_EQ(pc->plat().time.timeouts_pending(), std::max<size_t>(armed_before, 1));
}

// The second number of a note is 1 for an acquire and 2 for a release. FM and MIDI out give no
// note here, while the DOS VM's releases of both do in the test above.
TEST_F(Api, NotificationsSkipTheSystemVmForFmAndMidiOut) {
  Acquire(*sys, 0x388, kResFm);
  Acquire(*sys, 0x330, kResMidiOut);
  Acquire(*sys, 0x220, kResSb);
  Acquire(*sys, 0x220, kResSb);  // a repeated acquire by the owner notifies again
  EXPECT_EQ(notes, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 1}, {7, 1}}));
}

TEST_F(Api, IdleTimeOutArmedOnceAndRearmedAtEachRelease) {
  StorePowerMode(0, 50);
  Acquire(*sys, 0x530, kResWaveOut);
  Release(*sys, 0x530, kResWaveOut);
  // Copied by value, since the later release writes a new handle into the same field.
  const uint32_t first = Inst().IdleTimeOut;
  ASSERT_NE(first, 0u);
  Release(*sys, 0x530, 0);  // no bit the API knows: refused before the arbiter
  EXPECT_TRUE(sys->carry());
  EXPECT_EQ(Val(Inst().IdleTimeOut), first);
  Acquire(*sys, 0x388, kResFm);
  Release(*sys, 0x388, kResFm);
  // The handle has changed while both counts stay at 1: the old time-out was replaced, not joined
  // by a second.
  EXPECT_NE(Val(Inst().IdleTimeOut), first);
  EXPECT_EQ(d->power.IdleTimeOutCount, 1u);
  EXPECT_EQ(pc->plat().time.timeouts_pending(), 1u);
}

TEST_F(Api, MidiInRingReadAndFlush) {
  DeviceInstance& rec = Inst();
  ClientRegs in{};
  in.ecx = 0xFFFF0000;  // API 6 compares the zero-extended CX
  sys->Call(api::kMidiInRead, in);
  EXPECT_FALSE(sys->carry());
  // An empty ring answers 0xFFFF with carry clear, so the caller must look at AX to tell that
  // there is no byte.
  EXPECT_EQ(sys->ax(), 0xFFFF);
  // Puts two bytes into the ring by hand and moves the write index past them; the read index still
  // stands at 0.
  rec.MidiInRing[0] = 0x90;
  rec.MidiInRing[1] = 0x3C;
  rec.MidiInWrite = 2;
  sys->Call(api::kMidiInRead, in);
  EXPECT_EQ(sys->ax(), 0x90);
  sys->Call(api::kMidiInFlush, in);  // ECX with a high word names no instance
  EXPECT_TRUE(sys->carry());
  in.ecx = 0;
  sys->Call(api::kMidiInFlush, in);
  EXPECT_FALSE(sys->carry());
  // One byte, 0x3C, was still unread. Reading 0xFFFF here shows that the flush dropped it.
  sys->Call(api::kMidiInRead, in);
  EXPECT_EQ(sys->ax(), 0xFFFF);
}

TEST_F(Api, IrqRoutingOffTwiceThenRestore) {
  const uint8_t original = rig->control().reg(3);
  ClientRegs in{};
  sys->Call(api::kIrqRoutingOff, in);
  // The mask 0xBB clears bits 2 and 6 and keeps the rest; 0x61, for example, becomes 0x21.
  EXPECT_EQ(rig->control().reg(3), original & 0xBB);
  // The first write selects register 3, the second stores 0x11 in it.
  rig->control().Write(0, 3);
  rig->control().Write(1, 0x11);  // changed meanwhile: the second call must not save this
  sys->Call(api::kIrqRoutingOff, in);
  sys->Call(api::kIrqRoutingRestore, in);
  EXPECT_EQ(rig->control().reg(3), original);
  in.ecx = 9;
  sys->Call(api::kIrqRoutingOff, in);
  EXPECT_TRUE(sys->carry());
}

TEST_F(Api, IrqRoutingOnAnEarlyChipWithoutAPortTouchesNothing) {
  Inst().ChipGeneration = 1;  // below 2, route 1, and no first-generation port claimed
  // Accesses are counted because a read, or a write of the value already there, would not show in
  // the registers.
  const uint64_t accesses = pc->plat().bus.accesses();
  sys->Call(api::kIrqRoutingOff, {});
  sys->Call(api::kIrqRoutingRestore, {});
  EXPECT_FALSE(sys->carry());
  EXPECT_EQ(pc->plat().bus.accesses(), accesses);
}

TEST_F(Api, DmaBufferCopiesNeedOwnershipAndStayInsideBothRanges) {
  // Buffer A as the codec's bring-up leaves it.
  auto page = pc->vmm().PageAllocate(4, platform::kPgSys, 0, 0, 0, 0xFFF, 0x0F);
  // Four pages make 16384 bytes. The tests below rely on this size for the end of the range.
  Inst().BufferALinear = page.linear;
  Inst().BufferASize = 16384;
  auto src = sys->Alloc(0x100);
  sys->Write(src, {1, 2, 3, 4});
  ClientRegs in{};
  in.es = src.segment;
  in.edi = src.offset;
  // EBX is the offset into buffer A and ECX the length: 16380 + 4 ends exactly at 16384, the last
  // range that fits.
  in.ebx = 16384 - 4;
  in.ecx = 4;
  sys->Call(api::kWriteDmaBuffer, in);
  EXPECT_TRUE(sys->carry());  // not the wave-out owner
  Acquire(*sys, 0x530, kResWaveOut);
  sys->Call(api::kWriteDmaBuffer, in);
  EXPECT_FALSE(sys->carry());
  EXPECT_EQ(sys->ax(), 1);
  EXPECT_EQ(pc->memory().Read32(page.linear + 16384 - 4), 0x04030201u);
  in.ebx = 16384 - 3;  // one byte past buffer A
  sys->Call(api::kWriteDmaBuffer, in);
  EXPECT_TRUE(sys->carry());
  EXPECT_EQ(sys->ax(), 0);
  in.ebx = 0;
  in.ecx = 0x101;  // past the caller's segment
  sys->Call(api::kWriteDmaBuffer, in);
  EXPECT_TRUE(sys->carry());
  in.ecx = 0;
  sys->Call(api::kWriteDmaBuffer, in);
  EXPECT_TRUE(sys->carry());
  // V86: BX 0xFFFF with CX 2 runs past the 64 KB segment.
  Ring3Client v86(*pc, sys->vm(), Ring3Client::Mode::V86);
  auto vb = v86.Alloc(16);
  in.es = vb.segment;
  in.edi = 0xFFFF;
  in.ecx = 2;
  v86.Call(api::kWriteDmaBuffer, in);
  EXPECT_TRUE(v86.carry());
  // Reading back needs wave in.
  in.es = src.segment;
  in.edi = src.offset;
  in.ebx = 16384 - 4;
  in.ecx = 4;
  sys->Call(api::kReadDmaBuffer, in);
  EXPECT_TRUE(sys->carry());
  Acquire(*sys, 0x530, kResWaveIn);
  // Clears the caller's bytes first, so that 1, 2, 3, 4 can only have come back from buffer A.
  sys->Write(src, {0, 0, 0, 0});
  sys->Call(api::kReadDmaBuffer, in);
  EXPECT_FALSE(sys->carry());
  EXPECT_EQ(sys->Read(src, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(Api, DmaPositionRefusesChannelZeroAndNone) {
  ClientRegs in{};
  in.ebx = 1;  // playback channel 0 by default
  sys->Call(api::kGetDmaPosition, in);
  EXPECT_TRUE(sys->carry());
  EXPECT_EQ(sys->ax(), 0xFFFF);
  in.ebx = 0;
  sys->Call(api::kGetDmaPosition, in);
  EXPECT_TRUE(sys->carry());
}

TEST_F(Api, FlagsAndCounters) {
  sys->Call(api::kSetFlag);
  EXPECT_EQ(d->core.ApiFlagA, 1);
  sys->Call(api::kGetFlag);
  EXPECT_EQ(sys->ax(), 0);  // API 17 reports a flag nothing writes
  sys->Call(api::kClearFlag);
  EXPECT_EQ(d->core.ApiFlagA, 0);
  sys->Call(api::kNop);
  EXPECT_FALSE(sys->carry());
}

// Every VM initialized while the codec and the Sound Blaster are both on counts, the system VM
// included; an ended VM is not taken off.
TEST_F(Api, VmCountCountsEveryVmInitializedWithCodecAndSoundBlasterOn) {
  struct Case {
    const char* ini;
    uint16_t at_boot, after_two, after_end;
  };
  for (const Case c : {Case{"", 1, 3, 3}, Case{"[QFM3CV.DRV]\nSBEnable=0\n", 0, 0, 0}}) {
    // The switches are read at boot, so each case needs a new machine; the one made by SetUp is
    // dropped.
    Boot(c.ini);
    EXPECT_EQ(sys->Call(api::kGetVmCount).eax & 0xFFFF, c.at_boot) << c.ini;
    EXPECT_FALSE(sys->carry());
    const uint32_t first = pc->CreateVm();
    pc->CreateVm();
    // The count is answered in AX, so the upper half of EAX is masked off.
    EXPECT_EQ(sys->Call(api::kGetVmCount).eax & 0xFFFF, c.after_two) << c.ini;
    pc->EndVm(first);
    EXPECT_EQ(sys->Call(api::kGetVmCount).eax & 0xFFFF, c.after_end) << c.ini;
  }
}

}  // namespace
