// Lists, virtual machines, control blocks, selectors, services and profile access.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/profile.h"
#include "platform/regs.h"
#include "platform/service_number.h"
#include "platform/services.h"
#include "platform/vmm.h"

namespace {

using namespace platform;

TEST(Lists, AttachTailKeepsOrderAndRemoveUnlinks) {
  Platform plat;
  const uint32_t list = plat.vmm.ListCreate(kListUseAtInterrupt | kListNoErrors, 8);
  ASSERT_NE(list, 0u);
  uint32_t n[3];
  for (auto& node : n) {
    node = plat.vmm.ListAllocate(list);
    ASSERT_NE(node, 0u);
    plat.memory.Write32(node + 4, 0xABCD);  // nodes are memory of the node size
    plat.vmm.ListAttachTail(list, node);
  }
  EXPECT_EQ(plat.vmm.ListGetFirst(list), n[0]);
  EXPECT_EQ(plat.vmm.ListGetNext(list, n[0]), n[1]);
  EXPECT_EQ(plat.vmm.ListGetNext(list, n[2]), 0u);
  EXPECT_TRUE(plat.vmm.ListRemove(list, n[1]));
  // A node that is no longer linked is answered with false, so removing it twice leaves the other
  // links alone: the next check still goes from n[0] to n[2].
  EXPECT_FALSE(plat.vmm.ListRemove(list, n[1]));
  EXPECT_EQ(plat.vmm.ListGetNext(list, n[0]), n[2]);
  // n[0] is freed while still attached; the first node must then be n[2], so freeing also takes
  // the node out of the list.
  plat.vmm.ListDeallocate(list, n[0]);
  EXPECT_EQ(plat.vmm.ListGetFirst(list), n[2]);
  plat.vmm.ListDestroy(list);
  EXPECT_EQ(plat.vmm.ListGetFirst(list), 0u);
  EXPECT_EQ(plat.vmm.lists_in_use(), 0u);
}

TEST(Lists, FailureInjection) {
  Platform plat;
  const uint32_t list = plat.vmm.ListCreate(5, 4);
  // The hook is set only after the first list exists, because it fails ListCreate as well as
  // ListAllocate. Both report the failure as 0.
  plat.vmm.fail_list_allocate = [] { return true; };
  EXPECT_EQ(plat.vmm.ListAllocate(list), 0u);
  EXPECT_EQ(plat.vmm.ListCreate(5, 4), 0u);
}

TEST(Vms, NextHandleIsCircularAndSysVmIsKnown) {
  Platform plat;
  const uint32_t sys = plat.vmm.CreateVmRecord(true);
  const uint32_t a = plat.vmm.CreateVmRecord(false);
  const uint32_t b = plat.vmm.CreateVmRecord(false);
  EXPECT_TRUE(plat.vmm.TestSysVmHandle(sys));
  EXPECT_FALSE(plat.vmm.TestSysVmHandle(a));
  EXPECT_EQ(plat.vmm.GetNextVmHandle(sys), a);
  // b was created last, so the step after it wraps to the system VM; a walk ends at its starting
  // handle, not at 0.
  EXPECT_EQ(plat.vmm.GetNextVmHandle(b), sys);
  plat.vmm.DestroyVmRecord(a);
  EXPECT_EQ(plat.vmm.GetNextVmHandle(sys), b);
  EXPECT_FALSE(plat.vmm.IsVm(a));
}

// Suspensions nest; the system VM is never suspended and a running VM is never resumed.
TEST(Vms, SuspendAndResumeCountAndRefuseWhatCannotBe) {
  Platform plat;
  const uint32_t sys = plat.vmm.CreateVmRecord(true);
  const uint32_t dos = plat.vmm.CreateVmRecord(false);
  EXPECT_FALSE(plat.vmm.SuspendVm(sys));
  EXPECT_FALSE(plat.vmm.ResumeVm(dos));
  EXPECT_TRUE(plat.vmm.SuspendVm(dos));
  EXPECT_TRUE(plat.vmm.SuspendVm(dos));
  EXPECT_EQ(plat.vmm.SuspendCount(dos), 2u);
  EXPECT_TRUE(plat.vmm.ResumeVm(dos));
  EXPECT_TRUE(plat.vmm.ResumeVm(dos));
  // Two suspensions take two resumes. The third is refused and the count stays at 0; an unsigned
  // count that went below would read as 0xFFFFFFFF.
  EXPECT_FALSE(plat.vmm.ResumeVm(dos));
  EXPECT_EQ(plat.vmm.SuspendCount(dos), 0u);
  EXPECT_EQ(plat.vmm.SuspendCount(sys), 0u);
  EXPECT_FALSE(plat.vmm.SuspendVm(0x1234));
}

// Every VM's megabyte lies in the VM area, below the heap, and no two overlap; an ended VM's
// slot is taken again, and when every slot is in use creation fails without harm.
TEST(Vms, SlotsAreReusedAndCreationFailsWhenNoneIsFree) {
  Platform plat(640u << 20);
  const uint32_t heap = plat.vmm.HeapAllocate(64, 0);
  // A marker in the heap above the VM area: a VM's megabyte that reached into the heap could
  // overwrite it, and the later read would show that.
  plat.memory.Write32(heap, 0xC3C3C3C3);
  std::set<uint32_t> bases;
  std::vector<uint32_t> vms;
  for (;;) {
    const uint32_t vm = plat.vmm.CreateVmRecord(vms.empty());
    if (vm == 0) break;
    const uint32_t base = plat.vmm.V86Base(vm);
    ASSERT_GE(base, kVmMemoryBase);
    // The sum is made in 64 bits because base + size in 32 bits could wrap to a small number and
    // pass the check.
    ASSERT_LE(uint64_t(base) + kV86Size, kHeapBase) << std::hex << base;
    ASSERT_TRUE(bases.insert(base).second);
    vms.push_back(vm);
    // Bounds the loop: if creation never returned 0, the test would stop at the 521st VM instead
    // of running on.
    ASSERT_LE(vms.size(), 520u);
  }
  EXPECT_EQ(vms.size(), 520u);
  EXPECT_EQ(plat.memory.Read32(heap), 0xC3C3C3C3u);
  // Read before the VM is destroyed. The area is full, so this slot becomes the only free one and
  // the next VM has to get exactly this base.
  const uint32_t freed_base = plat.vmm.V86Base(vms[100]);
  plat.vmm.DestroyVmRecord(vms[100]);
  const uint32_t again = plat.vmm.CreateVmRecord(false);
  ASSERT_NE(again, 0u);
  EXPECT_EQ(plat.vmm.V86Base(again), freed_base);
  EXPECT_EQ(plat.memory.Read32(plat.vmm.V86Base(again) + 0x1234), 0u) << "a reused megabyte starts zeroed";
}

TEST(Vms, ManyShortLivedVmsStayInTheVmArea) {
  Platform plat;
  plat.vmm.CreateVmRecord(true);
  const uint32_t heap = plat.vmm.HeapAllocate(64, 0);
  plat.memory.Write32(heap, 0xC3C3C3C3);
  // 600 rounds are more than the 520 slots, so the loop only finishes if destroyed VMs give their
  // slots back. One slot is enough, since a single short-lived VM exists at a time.
  for (int i = 0; i < 600; ++i) {
    const uint32_t vm = plat.vmm.CreateVmRecord(false);
    ASSERT_NE(vm, 0u) << i;
    ASSERT_LE(uint64_t(plat.vmm.V86Base(vm)) + kV86Size, kHeapBase) << i;
    plat.memory.Write32(plat.vmm.V86Base(vm) + 0x1234, 0xFFFFFFFF);
    plat.vmm.DestroyVmRecord(vm);
  }
  EXPECT_EQ(plat.memory.Read32(heap), 0xC3C3C3C3u);
}

TEST(Vms, DeviceControlBlockAreasAreDisjointAndZeroed) {
  Platform plat;
  const uint32_t sys = plat.vmm.CreateVmRecord(true);
  // The result is an offset, not an address: added to a VM's handle it gives that VM's own copy of
  // the area, as the reads below do.
  const uint32_t first = plat.vmm.AllocateDeviceCbArea(0x18, 0);
  const uint32_t second = plat.vmm.AllocateDeviceCbArea(4, 0);
  EXPECT_GE(first, kCbDeviceAreas);
  EXPECT_GE(second, first + 0x18);
  const uint32_t dos = plat.vmm.CreateVmRecord(false);
  EXPECT_EQ(plat.memory.Read32(dos + first), 0u);
  plat.memory.Write32(sys + first, 7);
  EXPECT_EQ(plat.memory.Read32(dos + first), 0u);
  EXPECT_EQ(plat.vmm.AllocateDeviceCbArea(kCbSize, 0), 0u);
}

TEST(Vms, MapFlatInV86AndProtectedMode) {
  Platform plat;
  const uint32_t sys = plat.vmm.CreateVmRecord(true);
  const uint32_t dos = plat.vmm.CreateVmRecord(false);
  // V86: segment * 16 + offset inside the VM's own megabyte.
  const uint32_t lin = plat.vmm.MapFlat(dos, 0x1234, 0x10);
  // 0x1234 * 16 is 0x12340, and the offset 0x10 makes it 0x12350.
  EXPECT_EQ(lin, plat.vmm.V86Base(dos) + 0x12350);
  plat.memory.Write8(lin, 0x5A);
  EXPECT_NE(plat.vmm.V86Base(dos), plat.vmm.V86Base(sys));
  EXPECT_EQ(plat.vmm.MapFlat(dos, 0x1234, 0x10000), 0xFFFFFFFFu);
  // Protected mode: a selector's base and limit.
  const uint16_t sel = plat.vmm.AllocateLdtSelector(sys, plat.vmm.V86Base(sys) + 0x2000, 0xFF);
  // The limit is the last valid offset, not the size: with limit 0xFF, offset 0xFF still maps
  // (0x2000 + 0xFF = 0x20FF) and 0x100 does not.
  EXPECT_EQ(plat.vmm.MapFlat(sys, sel, 0xFF), plat.vmm.V86Base(sys) + 0x20FF);
  EXPECT_EQ(plat.vmm.MapFlat(sys, sel, 0x100), 0xFFFFFFFFu);
  EXPECT_EQ(plat.vmm.MapFlat(sys, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(plat.vmm.MapFlat(sys, uint16_t(sel + 8), 0), 0xFFFFFFFFu);
  const uint16_t gdt = plat.vmm.AllocateGdtSelector(Vmm::BuildDescriptorDwords(0xC1000000, 0xFFF, 0x92));
  // A descriptor's limit field has 20 bits, so 0x00FFFFFF cannot be stored in bytes. In 4 KB pages
  // it is 0xFFF, which reads back as 0xFFF * 0x1000 + 0xFFF = 0x00FFFFFF, without loss because the
  // low 12 bits are all ones.
  const auto big = Vmm::BuildDescriptorDwords(0x00123456, 0x00FFFFFF, 0x92);  // page-granular
  EXPECT_EQ(plat.vmm.ClientSegment(sys, plat.vmm.AllocateGdtSelector(big))->limit, 0x00FFFFFFu);
  // 0x12 is 0x92 with the present bit, 0x80, cleared; the allocation then returns 0, which is the
  // null selector.
  EXPECT_EQ(plat.vmm.AllocateGdtSelector(Vmm::BuildDescriptorDwords(0, 0xFF, 0x12)), 0);  // not present
  EXPECT_EQ(plat.vmm.ClientSegment(sys, gdt)->limit, 0xFFFu);
  EXPECT_EQ(plat.vmm.ClientSegment(sys, gdt)->base, 0xC1000000u);
  EXPECT_TRUE(plat.vmm.FreeGdtSelector(gdt));
  EXPECT_FALSE(plat.vmm.ClientSegment(sys, gdt));
}

TEST(Services, DispatchHookChainAndMissingDevice) {
  Platform plat;
  std::vector<std::string> seen;
  const uint32_t notify = plat.code.Register("Notify", [&](Regs& r) { seen.push_back("body:" + std::to_string(r.eax)); });
  plat.services.RegisterDevice(0x3731, {0, 0, notify});
  // Declared before the hook because the lambda holds it by reference: Hook's result is stored
  // afterwards, and the lambda reads it only when the service is called.
  uint32_t previous = 0;
  const uint32_t hook = plat.code.Register("Hook", [&](Regs& r) {
    seen.push_back("hook:" + std::to_string(r.eax) + "/" + std::to_string(r.ebx));
    plat.code.Call(previous, r);
  });
  previous = plat.services.Hook(ServiceNumber(0x3731, 2), hook);
  EXPECT_EQ(previous, notify);
  Regs r;
  r.eax = 3;
  r.ebx = 1;
  plat.services.Call(0x37310002, r);
  EXPECT_EQ(seen, (std::vector<std::string>{"hook:3/1", "body:3"}));

  Regs m;
  m.eax = 0x1234;
  plat.services.Call(ServiceNumber(0x0034, 0), m);  // no such device
  EXPECT_EQ(m.eax, 0u);
  EXPECT_TRUE(m.carry());
  EXPECT_EQ(plat.services.unanswered(), std::vector<uint32_t>{0x00340000});
  EXPECT_EQ(plat.services.Hook(0x00340000, hook), 0u);
}

TEST(CodeTable, UnknownAddressIsAFault) {
  Platform plat;
  const uint32_t a = plat.code.Register("A", [](Regs& r) { r.eax = 1; });
  Regs r;
  plat.code.Call(a, r);
  EXPECT_EQ(r.eax, 1u);
  EXPECT_THROW(plat.code.Call(a + 4, r), std::logic_error);
  EXPECT_THROW(plat.code.Call(0, r), std::logic_error);
}

TEST(Profile, DecimalAndBooleanKeepTheDefaultWhenMissingOrMalformed) {
  Profile p("[TAVREN]\nHookService = yes\nIdle=abc\nDelay= 250\nNeg=-3\nEmpty=\nB0=0\n; c=1\n[Other]\nDelay=7\n");
  EXPECT_EQ(p.GetDecimalInt(9, "tavren", "delay"), 250);
  EXPECT_EQ(p.GetDecimalInt(9, "TAVREN", "Neg"), 9) << "no setting takes a negative number";
  EXPECT_EQ(p.GetDecimalInt(9, "TAVREN", "Idle"), 9);
  EXPECT_EQ(p.GetDecimalInt(9, "TAVREN", "Empty"), 9);
  EXPECT_EQ(p.GetDecimalInt(9, "TAVREN", "Missing"), 9);
  EXPECT_EQ(p.GetDecimalInt(9, "Nowhere", "Delay"), 9);
  EXPECT_TRUE(p.GetBoolean(false, "TAVREN", "HookService"));
  EXPECT_FALSE(p.GetBoolean(true, "TAVREN", "B0"));
  EXPECT_TRUE(p.GetBoolean(true, "TAVREN", "Idle"));
  // The line starts with a semicolon and is a comment, so the default false stands although the
  // text after it reads c=1.
  EXPECT_FALSE(p.GetBoolean(false, "TAVREN", "c"));
  // A key with nothing after the equals sign and a key that is absent both give the default; the
  // two flags tell them apart.
  const ProfileValue empty = p.DecimalInt(4, "TAVREN", "Empty");
  EXPECT_TRUE(empty.empty);
  EXPECT_FALSE(empty.missing);
  EXPECT_EQ(empty.value, 4);
  EXPECT_TRUE(p.DecimalInt(4, "TAVREN", "Missing").missing);
  EXPECT_FALSE(p.DecimalInt(4, "TAVREN", "Delay").empty);
}

// SYSTEM.INI as editors write it: a byte-order mark, CR LF, LF or CR alone, and a key given
// twice. What cannot be read as the caller asks is noted once per key with its text.
TEST(Profile, ReadsFilesAsUsersWriteThem) {
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"LF", "[A]\nX=1\n[B]\nY=2\n"},
      {"CR LF", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n"},
      {"CR alone", "[A]\rX=1\r[B]\rY=2\r"},
      {"byte-order mark", "\xEF\xBB\xBF[A]\nX=1\n[B]\nY=2"},
      {"mixed", "\xEF\xBB\xBF[A]\r\nX=1\r[B]\nY=2"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    Profile p(f.text);
    EXPECT_EQ(p.GetDecimalInt(0, "A", "X"), 1);
    EXPECT_EQ(p.GetDecimalInt(0, "B", "Y"), 2);
  }
  Profile twice("[A]\nX=1\nX=2\n");
  EXPECT_EQ(twice.GetDecimalInt(0, "A", "X"), 2) << "the last of two equal keys wins";
}

// A number the platform's 32-bit value cannot hold, or a negative one, once wrapped to some
// port silently (MPUAddress=-816 put the MPU-401 at 0xFCD0): now it is no value, like "0x530".
TEST(Profile, NumbersOutsideTheThirtyTwoBitValueAreNoValues) {
  // 4294968112 is 2^32 + 816 and would wrap to 816, so a number must be checked for range and not
  // just cut to 32 bits. Values from 2^31 up to 2^32 - 1 are accepted and keep their bits:
  // 4294967295 reads as -1.
  const struct {
    const char* text;
    int32_t read;  // the default is 7
  } cases[] = {
      {"-816", 7},       {"-0", 7},      {"4294967296", 7},  {"4294968112", 7},
      {"55555555555555555555555555555555", 7},
      {"4294967295", -1}, {"2147483648", INT32_MIN}, {"+816", 816}, {"65564", 65564}, {"0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Profile p(std::string("[QFM3CV.DRV]\nMPUAddress=") + c.text + "\n");
    EXPECT_EQ(p.GetDecimalInt(7, "QFM3CV.DRV", "MPUAddress"), c.read);
    // 7 doubles as the mark for a refused number, so no accepted case may have 7 as its value.
    EXPECT_EQ(p.unreadable().size(), c.read == 7 ? 1u : 0u);
  }
}

// A SYSTEM.INI that is a device without end or one endless line is refused before it is read.
TEST(Profile, TextsTooLargeOrWithTooLongALineAreNoSystemIni) {
  EXPECT_EQ(ProfileTextFault("[A]\r\nX=1\rY=2\n"), "");
  EXPECT_EQ(ProfileTextFault(std::string(kMaxProfileBytes, '\n')), "");
  EXPECT_NE(ProfileTextFault(std::string(kMaxProfileBytes + 1, '\n')).find("too large"), std::string::npos);
  // X= takes two bytes, so this line is exactly kMaxProfileLineBytes long and passes; the next one
  // is a byte longer. Its CR LF are not counted, and the pair before it counts as one line end.
  EXPECT_EQ(ProfileTextFault("[A]\nX=" + std::string(kMaxProfileLineBytes - 2, '5')), "");
  EXPECT_EQ(ProfileTextFault("[A]\r\nX=" + std::string(kMaxProfileLineBytes - 1, '5') + "\r\n"),
            "line 2 is longer than 4096 bytes, too long for a SYSTEM.INI");
  EXPECT_NE(ProfileTextFault(std::string(kMaxProfileLineBytes + 1, '\0')).find("line 1"), std::string::npos);
}

// The keys of a section as the user wrote them, for the tools to name the ones nothing reads.
TEST(Profile, KeysKeepTheirSpelling) {
  Profile p("[QFM3CV.DRV]\nWSSAdress=1\nsbinterupt=5\n[Other]\nX=1\n");
  // The order is alphabetical without regard to case, not that of the file: a comparison by bytes
  // would put the capital W first.
  EXPECT_EQ(p.Keys("qfm3cv.drv"), (std::vector<std::string>{"sbinterupt", "WSSAdress"}));
  EXPECT_TRUE(p.Keys("Nowhere").empty());
}

TEST(Profile, OnlyWholeDecimalNumbersAreNumbersAndTheRestIsNoted) {
  Profile p("[QFM3CV.DRV]\nWSSAddress=0x530\nSBAddress=530h\nMPUAddress= 816 \nIrq=1 0\nOn=maybe\n");
  EXPECT_EQ(p.GetDecimalInt(1328, "QFM3CV.DRV", "WSSAddress"), 1328);
  EXPECT_EQ(p.GetDecimalInt(544, "QFM3CV.DRV", "SBAddress"), 544);
  EXPECT_EQ(p.GetDecimalInt(0, "QFM3CV.DRV", "MPUAddress"), 816);
  EXPECT_EQ(p.GetDecimalInt(5, "QFM3CV.DRV", "Irq"), 5);
  EXPECT_TRUE(p.GetBoolean(true, "QFM3CV.DRV", "On"));
  // The same key in other letters: the text is not noted again, so the count below stays at 4:
  // WSSAddress, SBAddress, Irq and On.
  EXPECT_EQ(p.GetDecimalInt(1328, "qfm3cv.drv", "wssaddress"), 1328);  // noted once
  ASSERT_EQ(p.unreadable().size(), 4u);
  EXPECT_EQ(p.unreadable()[0].key, "WSSAddress");
  EXPECT_EQ(p.unreadable()[0].value, "0x530");
  EXPECT_EQ(p.unreadable()[1].value, "530h");
  EXPECT_EQ(p.unreadable()[2].value, "1 0");
  EXPECT_EQ(p.unreadable()[3].key, "On");
}

}  // namespace

namespace {

using namespace platform;

class NestedExecution : public testing::Test {
 protected:
  void SetUp() override {
    sys = plat.vmm.CreateVmRecord(true);
    dos = plat.vmm.CreateVmRecord(false);
  }
  Platform plat;
  uint32_t sys = 0, dos = 0;
};

TEST_F(NestedExecution, EventsWaitForInterruptsEnabledAndNoCriticalSection) {
  std::vector<uint32_t> ran;
  // An event procedure gets the VM in EBX, its reference value in EDX and the VM's client frame in
  // EBP.
  const uint32_t cb = plat.code.Register("Event", [&](Regs& r) {
    EXPECT_EQ(r.ebp, plat.vmm.ClientFrame(r.ebx));
    ran.push_back(r.edx);
  });
  plat.vmm.Client(dos).eflags &= ~kFlagInterrupt;
  plat.vmm.CallPriorityVmEvent(0x1000, dos, kPefWaitForSti | kPefWaitNotCrit, 1, cb, 0);
  plat.vmm.CallPriorityVmEvent(0x1000, sys, kPefWaitForSti | kPefWaitNotCrit, 2, cb, 0);
  // The system VM's critical section holds back both events, even though its own interrupts are
  // enabled.
  plat.vmm.SetCriticalSection(sys, true);
  EXPECT_EQ(plat.vmm.RunVmEvents(), 0u);
  EXPECT_EQ(plat.vmm.last_event_boost(), 0x1000u);
  plat.vmm.SetCriticalSection(sys, false);
  // Only the system VM's event runs: the DOS VM's was queued first but still has interrupts off. A
  // waiting event does not block those behind it, hence the order 2, 1.
  EXPECT_EQ(plat.vmm.RunVmEvents(), 1u);
  plat.vmm.Client(dos).eflags |= kFlagInterrupt;
  EXPECT_EQ(plat.vmm.RunVmEvents(), 1u);
  EXPECT_EQ(ran, (std::vector<uint32_t>{2, 1}));
  // An event for a VM that has ended is dropped.
  plat.vmm.CallPriorityVmEvent(0, dos, 0, 3, cb, 0);
  plat.vmm.DestroyVmRecord(dos);
  EXPECT_EQ(plat.vmm.RunVmEvents(), 0u);
  EXPECT_EQ(plat.vmm.vm_events_pending(), 0u);
}

TEST_F(NestedExecution, FarCallIntoRing3CodeWithArgumentsOnTheStack) {
  for (uint32_t vm : {sys, dos}) {
    std::vector<uint16_t> args;
    plat.vmm.RegisterRing3Code(vm, 0x1234, 0x0010, [&](uint32_t v) {
      const ClientRegs& c = plat.vmm.Client(v);
      // Return address at SS:SP, then the arguments as pushed (last pushed first).
      const uint32_t top = plat.vmm.MapFlat(v, c.ss, uint16_t(c.esp));
      // The far call pushed two 16-bit words, IP and CS, so the arguments start 4 bytes above SP:
      // 0xBBBB, pushed last, at +4 and 0xAAAA at +6.
      args = {plat.memory.Read16(top + 4), plat.memory.Read16(top + 6)};
      plat.vmm.Client(v).eax = 0x77;
    });
    ClientRegs saved;
    // The state is saved before the nested block because the pushes move ESP and the called code
    // changes EAX; the restore at the end brings back both.
    plat.vmm.SaveClientState(vm, saved);
    plat.vmm.BeginNestExec(vm);
    plat.vmm.SimulatePush(vm, 0xAAAA);  // high word of the reference
    plat.vmm.SimulatePush(vm, 0xBBBB);  // low word
    plat.vmm.SimulateFarCall(vm, 0x1234, 0x0010);
    plat.vmm.ResumeExec(vm);
    EXPECT_EQ(plat.vmm.Client(vm).eax, 0x77u);
    EXPECT_EQ(plat.vmm.Client(vm).cs, saved.cs);  // back at the caller
    plat.vmm.EndNestExec(vm);
    plat.vmm.RestoreClientState(vm, saved);
    EXPECT_EQ(args, (std::vector<uint16_t>{0xBBBB, 0xAAAA}));
    EXPECT_EQ(plat.vmm.Client(vm).esp, saved.esp);
    EXPECT_EQ(plat.vmm.Client(vm).eax, saved.eax);
  }
  EXPECT_THROW(plat.vmm.ResumeExec(sys), std::logic_error);  // outside nested execution
}

}  // namespace
