// The hardware driver's core routines on a bare platform: instance record and lists, control
// registers and their traps, the bring-up's generation rules, page and trap-table helpers, and
// the frame's messages and services.
#include <gtest/gtest.h>

#include "platform/control_messages.h"
#include "platform/io_access.h"
#include "platform/service_number.h"
#include "tests/support/packed.h"

#include "hw/control_block.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/ddb.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/bringup.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/helpers.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/vqfm3cv.h"

namespace {

using namespace vqfm3cv;
using platform::Regs;
namespace msg = platform::msg;

// Runs the driver's routines directly on a platform::Platform, with no simulated PC around them.
// The fixture makes a system VM, builds the driver, registers its services and sends the
// critical-init message; after that, tests call routines on the driver or send messages to its
// control procedure. CreateInstance makes a record and its list entries, while InstanceBringUp
// also applies the generation rules and refuses ports in use. A chip exists only where a test
// places a ControlBlock on the bus, and its recorded traffic shows which registers were touched
// and in what order. Failures are forced through the callbacks of the virtual machine manager.
constexpr uint16_t kCtl = 0x370;

// Tests share the helpers but not state: the platform and the driver are built anew for each of
// them.
class Core : public testing::Test {
 protected:
  // The system VM must exist before the first message, because Send puts its handle in EBX by
  // default. The services are registered by hand, as no loader does it here.
  void SetUp() override {
    sys = plat.vmm.CreateVmRecord(true);
    d.reset(static_cast<Vqfm3cv*>(MakeDriver(plat).release()));
    plat.services.RegisterDevice(kDeviceId, d->ddb().services);
    ASSERT_FALSE(Send(msg::kSysCriticalInit).carry());
  }
  // An EBX of 0 stands for the system VM, so a message cannot be sent with a real 0 there. Carry
  // in the returned registers means that the driver refused the message.
  Regs Send(uint32_t message, uint32_t ebx = 0, uint32_t esi = 0) {
    Regs r;
    r.eax = message;
    r.ebx = ebx ? ebx : sys;
    r.esi = esi;
    plat.code.Call(d->ddb().control_proc, r);
    return r;
  }
  // Makes the VM record and then tells the driver, which gives the VM its instance list. It
  // expects success; a test of a refused VM has to do both steps itself.
  uint32_t NewVm() {
    const uint32_t vm = plat.vmm.CreateVmRecord(false);
    EXPECT_FALSE(Send(msg::kVmCriticalInit, vm).carry());
    return vm;
  }
  InstanceArgs Args(uint32_t key = 0) {
    return {key, 0x388, 0x530, 0x220, 0x330, kCtl, 10, 5, 9, 0, 1, 1};
  }
  size_t VmListLength(uint32_t vm) {
    size_t n = 0;
    const uint32_t list = VmListHandle(*d, vm);
    for (uint32_t node = plat.vmm.ListGetFirst(list); node; node = plat.vmm.ListGetNext(list, node)) ++n;
    return n;
  }

  // Declared before the driver, so it is destroyed after it and the driver's reference to the
  // platform stays valid to the end.
  platform::Platform plat;
  uint32_t sys = 0;
  std::unique_ptr<Vqfm3cv> d;
};

TEST_F(Core, CreateInstanceFillsTheRecordAndEveryVmList) {
  // This VM exists before the instance does, so creating the instance has to add it to the lists
  // of VMs already running.
  const uint32_t dos = NewVm();
  ASSERT_TRUE(CreateInstance(*d, Args()));
  const uint32_t inst = FindInstance(*d, 0, kRowInstanceKey);
  ASSERT_NE(inst, 0u);
  const auto bytes = plat.memory.Span(inst, sizeof(DeviceInstance));
  EXPECT_EQ(bytes[0x0a], 0x30);  // WssBase 0x530, little-endian
  EXPECT_EQ(bytes[0x0b], 0x05);
  EXPECT_EQ(bytes[0x0c], 10);    // WssIrq
  EXPECT_EQ(bytes[0x0e], 1);     // CaptureDma
  EXPECT_EQ(bytes[0x3f], 5);     // SbIrq
  EXPECT_EQ(bytes[0x61], 0x70);  // ControlBase
  size_t nonzero = 0;
  for (uint8_t b : bytes) nonzero += b != 0;
  EXPECT_EQ(nonzero, 15u);  // the configuration fields and nothing else (playback DMA is 0)
  EXPECT_EQ(VmListLength(sys), 1u);
  EXPECT_EQ(VmListLength(dos), 1u);
  DestroyInstance(*d, 0);
  plat.cpu.Sti();
  EXPECT_EQ(FindInstance(*d, 0, kRowInstanceKey), 0u);
  EXPECT_EQ(VmListLength(sys), 0u);
  EXPECT_EQ(VmListLength(dos), 0u);
}

TEST_F(Core, FindInstanceComparesPortsOverSixteenBitsAndKeysOverThirtyTwo) {
  EXPECT_EQ(FindInstance(*d, 0, kRowInstanceKey), 0u);  // empty list
  // The low word of this key is 0. A 16-bit comparison would therefore find it when asked for key
  // 0, which must not happen.
  ASSERT_TRUE(CreateInstance(*d, Args(0x00010000)));
  EXPECT_NE(FindInstance(*d, 0x12340530, kRowWssBase), 0u);
  EXPECT_NE(FindInstance(*d, 0xFFFF0220, kRowSbBase), 0u);
  EXPECT_EQ(FindInstance(*d, 0, kRowInstanceKey), 0u);
  EXPECT_NE(FindInstance(*d, 0x00010000, kRowInstanceKey), 0u);
  // The record does hold 0x388, as its FM base, but row 12 does not lead to it: the search answers
  // 0.
  EXPECT_EQ(FindInstance(*d, 0x388, 12), 0u);
  EXPECT_TRUE(plat.cpu.interrupts_enabled());
}

TEST_F(Core, InstanceThatCannotJoinAVmListIsDestroyed) {
  const uint32_t dos = NewVm();
  // The third list allocation (instance node, sys VM node, then the DOS VM's node) fails.
  int allocations = 0;
  // The counter runs over all list allocations, so the failure comes after the instance and the
  // system VM's entry have been made.
  plat.vmm.fail_list_allocate = [&] { return ++allocations == 3; };
  EXPECT_FALSE(CreateInstance(*d, Args()));
  plat.vmm.fail_list_allocate = nullptr;
  plat.cpu.Sti();
  EXPECT_EQ(FindInstance(*d, 0, kRowInstanceKey), 0u);
  // The system VM's entry had already been added and must be taken out again; otherwise its list
  // would point to a destroyed record.
  EXPECT_EQ(VmListLength(sys), 0u);
  EXPECT_EQ(VmListLength(dos), 0u);
  EXPECT_EQ(plat.vmm.ListGetFirst(d->core.InstanceList), 0u);
}

struct RoutingCase {
  uint32_t wss, sb, mpu;
  uint8_t expected;
};
class Routing : public testing::TestWithParam<RoutingCase> {};
TEST_P(Routing, RegisterThreeFromTheLines) {
  const auto c = GetParam();
  EXPECT_EQ(CtlIrqRouting({c.wss, c.sb, c.mpu}), c.expected);
}
// The last case is the first one with other upper bits: 0x10A and 0x20A count as 10, and 0xFF
// counts like 0xFFFFFFFF, so the result is 0x03 again. Only the low byte of each line matters.
INSTANTIATE_TEST_SUITE_P(Lines, Routing,
                         testing::Values(RoutingCase{10, 10, 0xFFFFFFFF, 0x03}, RoutingCase{10, 5, 0xFFFFFFFF, 0x21},
                                         RoutingCase{10, 5, 10, 0x07}, RoutingCase{10, 10, 10, 0x07},
                                         RoutingCase{10, 10, 9, 0x61}, RoutingCase{0x10A, 0x20A, 0xFF, 0x03}));

TEST_F(Core, ControlRegisterProgramResetAndRestoreOrder) {
  hw::ControlBlock block(plat.bus, kCtl, 3);
  // This makes the programming write 1 to register 2; without it the register stays 0, as the DOS
  // VM test below relies on.
  d->options().ZvEnabled = 1;
  CtlProgram(*d, kCtl, {10, 5, 9}, 0x61);
  using A = hw::ControlBlock::Access;
  EXPECT_EQ(block.traffic(), (std::vector<A>{{1, 0, true}, {2, 1, true}, {3, 0x61, true}, {6, 0x61, true}, {0x0A, 0x81, true}}));
  ASSERT_TRUE(CreateInstance(*d, Args()));
  const uint32_t inst = FindInstance(*d, 0, kRowInstanceKey);
  CtlSaveRegs(*d, inst);
  // Saving reads the registers and would show up in the traffic, so it is cleared to leave just
  // the restore.
  block.ClearTraffic();
  CtlRestoreRegs(*d, inst);
  std::vector<uint8_t> order;
  for (const A& a : block.traffic()) order.push_back(a.index);
  // The restore runs downwards, from register 14 to register 1.
  EXPECT_EQ(order, (std::vector<uint8_t>{14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  // The saved array starts with register 1, so register 3 is at index 2.
  EXPECT_EQ(Val(d->Instance(inst).SavedCtlRegs[2]), 0x61);
  CtlReset(*d, kCtl, 0x61);
  EXPECT_EQ(block.reg(6), 0x40);
  EXPECT_EQ(block.reg(2), 0);
  // The traps were set by CtlProgram; the reset takes them off both ports.
  EXPECT_FALSE(plat.vmm.IsTrapped(sys, kCtl));
  EXPECT_FALSE(plat.vmm.IsTrapped(sys, kCtl + 1));
}

TEST_F(Core, ControlDataPortIsReadOnlyForDosVms) {
  hw::ControlBlock block(plat.bus, kCtl, 3);
  CtlProgram(*d, kCtl, {10, 5, 9}, 0x61);
  const uint32_t dos = NewVm();
  block.ClearTraffic();
  // Selecting a register is allowed to a DOS VM, and it has effect: the read below returns
  // register 6.
  plat.vmm.VmIo(dos, kCtl, platform::kByteOutput, 6);
  plat.vmm.VmIo(dos, kCtl + 1, platform::kByteOutput, 0xEE);  // dropped
  EXPECT_EQ(plat.vmm.VmIo(dos, kCtl + 1, platform::kByteInput, 0) & 0xFF, 0x61u);
  EXPECT_EQ(block.reg(6), 0x61);
  // A word write from a DOS VM: index passes, data dropped, through the byte traps.
  plat.vmm.VmIo(dos, kCtl, platform::kWordOutput, 0x5502);
  EXPECT_EQ(block.reg(2), 0);
  // The system VM writes without selecting a register first. The value lands in register 2 because
  // the DOS VM's index write selected it: all VMs share the chip's one index.
  plat.vmm.VmIo(sys, kCtl + 1, platform::kByteOutput, 0x01);
  EXPECT_EQ(block.reg(2), 1);
}

// The first field is what the chip itself reports; the expected generation is what the record
// keeps after the force options have been applied.
struct GenerationCase {
  uint8_t chip_generation;
  uint8_t force_cv2, force_cv3a, zv_auto;
  uint8_t expected_generation, expected_zv_enabled, expected_zv_bit, expected_reg17;
};
class Generation : public Core, public testing::WithParamInterface<GenerationCase> {};

TEST_P(Generation, ChipGenerationAndZv) {
  const auto c = GetParam();
  hw::ControlBlock block(plat.bus, kCtl, c.chip_generation);
  d->options().ForceCV2 = c.force_cv2;
  d->options().ForceCV3A = c.force_cv3a;
  d->options().ZvAuto = c.zv_auto;
  // Apart from the control base, all port bases are 0, so the result depends on the control
  // registers and the options.
  ASSERT_EQ(InstanceBringUp(*d, {0, 0, 0, 0, 0, kCtl, 10, 5, 9, 0, 1, 1, 0x61}), kBringUpOk);
  const DeviceInstance& inst = d->Instance(FindInstance(*d, 0, kRowInstanceKey));
  EXPECT_EQ(Val(inst.ChipGeneration), c.expected_generation);
  EXPECT_EQ(d->options().ZvEnabled, c.expected_zv_enabled);
  EXPECT_EQ(block.reg(2) & 1, c.expected_zv_bit);
  EXPECT_EQ(block.reg(0x17), c.expected_reg17);
  EXPECT_EQ(Val(inst.DmaConfig), 0x61);
  // Generation 2 and later keep the control registers at the end of the bring-up.
  EXPECT_EQ(Val(inst.SavedCtlRegs[0x0A - 1]), block.reg(0x0A));
}

// ForceCV3A turns 5 into 3 but leaves 7 alone. Register 0x17 becomes 0x10 where the resulting
// generation is 3 or more and stays 0 at 2. Without ZvAuto, ZV stays off even on generations 4 and
// 7.
INSTANTIATE_TEST_SUITE_P(
    Options, Generation,
    testing::Values(GenerationCase{3, 0, 0, 1, 3, 1, 1, 0x10},   // automatic ZV on generation 3
                    GenerationCase{2, 0, 0, 1, 2, 0, 0, 0},      // generation 2: no ZV
                    GenerationCase{5, 1, 1, 1, 2, 0, 0, 0},      // ForceCV2 wins
                    GenerationCase{5, 0, 1, 1, 3, 1, 1, 0x10},   // fold to 3 after the automatic test
                    GenerationCase{7, 0, 1, 0, 7, 0, 0, 0x10},   // 7 is not folded
                    GenerationCase{4, 0, 0, 0, 4, 0, 0, 0x10}));

TEST_F(Core, BringUpWithoutControlRegistersTouchesNone) {
  hw::ControlBlock block(plat.bus, kCtl, 3);  // present, but the configuration names no control base
  // Automatic ZV is asked for, yet without a control base the generation stays 0 and ZV ends up
  // disabled.
  d->options().ZvAuto = 1;
  ASSERT_EQ(InstanceBringUp(*d, {0, 0, 0, 0, 0, 0, 10, 5, 9, 1, 1, 1, 0x61}), kBringUpOk);
  const DeviceInstance& inst = d->Instance(FindInstance(*d, 0, kRowInstanceKey));
  EXPECT_EQ(Val(inst.ChipGeneration), 0);
  EXPECT_EQ(d->options().ZvDisabled, 1);
  EXPECT_EQ(d->options().ZvEnabled, 0);
  // Even reads would be recorded, so an empty list means that the chip was not probed either.
  EXPECT_TRUE(block.traffic().empty());
  // Playback and capture were both given as channel 1, which makes this a single-DMA instance.
  EXPECT_EQ(Val(inst.SingleDma), 1);
  EXPECT_EQ(Val(inst.SingleDmaEarly), 1);
}

TEST_F(Core, SecondInstanceOnAUsedPortIsRefused) {
  ASSERT_EQ(InstanceBringUp(*d, {0, 0x388, 0x530, 0x220, 0x330, 0, 10, 5, 9, 0, 1, 1, 0x61}), kBringUpOk);
  // Each base is compared on its own row: another function's base is no conflict.
  EXPECT_EQ(InstanceBringUp(*d, {1, 0x220, 0x330, 0x388, 0x530, 0, 10, 5, 9, 0, 1, 1, 0x61}), kBringUpOk);
  // Only the codec base 0x530 repeats one in use; the FM, Sound Blaster and MPU-401 bases are new.
  // One shared base is enough for a refusal.
  EXPECT_EQ(InstanceBringUp(*d, {2, 0x3A8, 0x530, 0x240, 0x300, 0, 10, 5, 9, 0, 1, 1, 0x61}), kBringUpDuplicate);
  EXPECT_EQ(FindInstance(*d, 2, kRowInstanceKey), 0u);
  // All bases are free this time and the record's allocation fails instead. The answer is the same
  // code, so a caller cannot tell the two reasons apart.
  plat.vmm.fail_heap_allocate = [](uint32_t bytes) { return bytes == sizeof(DeviceInstance); };
  EXPECT_EQ(InstanceBringUp(*d, {3, 0x3A8, 0x540, 0x240, 0x300, 0, 10, 5, 9, 0, 1, 1, 0x61}), kBringUpDuplicate);
}

TEST_F(Core, DmaBufferHalvesUntilItFitsAndStaysAligned) {
  std::vector<std::pair<uint32_t, uint32_t>> asked;  // (pages, alignment mask)
  // Notes each request and refuses more than two pages, which forces the routine to try smaller
  // sizes.
  plat.vmm.fail_page_allocate = [&](const platform::PageRequest& r) {
    asked.push_back({r.pages, r.align_mask});
    EXPECT_EQ(r.flags, 0x0Fu);
    EXPECT_EQ(r.max_phys_page, 0xFFFu);
    return r.pages > 2;
  };
  const auto b = AllocDmaBuffer(*d, 100);
  ASSERT_TRUE(b);
  // The size is in kilobytes: 100 is cut down to 16 pages, or 64 KB, and halved until 2 pages fit.
  // The mask is the page count less one, so the buffer is aligned to its own size and cannot cross
  // a 64 KB boundary.
  EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{16, 15}, {8, 7}, {4, 3}, {2, 1}}));
  EXPECT_EQ(b->size, 8192u);
  EXPECT_EQ(b->physical % 8192, 0u);
  EXPECT_EQ(plat.memory.ToPhysical(b->linear), b->physical);
  asked.clear();
  plat.vmm.fail_page_allocate = [&](const platform::PageRequest& r) {
    asked.push_back({r.pages, r.align_mask});
    return true;
  };
  EXPECT_FALSE(AllocDmaBuffer(*d, 8));
  // 8 KB starts at two pages. After one page fails there is nothing left to halve, and the routine
  // returns no buffer.
  EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {1, 1}}));
  EXPECT_FALSE(FreeFixedPages(*d, 0));
}

TEST_F(Core, OffsetTableHoldsOffsetsBetweenUsesAndLeavesATrapMark) {
  const uint32_t handler = plat.code.Register("T", [](Regs&) {});
  const TrapTable t = MakeTrapTable(*d, {{0, handler}, {1, handler}, {3, handler}});
  uint32_t mark = 0;
  ASSERT_TRUE(InstallOffsetTable(*d, t, 0x388, mark));
  EXPECT_EQ(mark & 0xFFFF, 0x388u);
  // The upper half of the mark holds the low word of the handler's address, the lower half the
  // base.
  EXPECT_EQ(mark >> 16, handler & 0xFFFF);
  // The entries are 6 bytes long and start after 2 bytes, so the third is at 2 + 12. It reads 3
  // and not 0x38B although the traps are in place, so the table can be used again with another
  // base.
  EXPECT_EQ(plat.memory.Read16(t.address + 2 + 12), 3);
  EXPECT_TRUE(plat.vmm.IsTrapped(sys, 0x38B));
  RemoveOffsetTable(*d, t, 0x388);
  EXPECT_FALSE(plat.vmm.IsTrapped(sys, 0x38B));
  EXPECT_EQ(plat.memory.Read16(t.address + 2), 0);
}

TEST_F(Core, ServicesVersionReservedAndNotifyDelay) {
  Regs r;
  r.eax = 0x1234;
  plat.services.Call(platform::ServiceNumber(kDeviceId, 0), r);
  EXPECT_EQ(r.eax, 0x0304u);
  r.eax = 7;
  r.ebx = 1;
  plat.services.Call(platform::ServiceNumber(kDeviceId, 3), r);
  r.eax = 9;
  r.ebx = 3;  // neither delay
  // EBX selects the delay to set. With 3 the value 9 must be dropped, leaving the first delay at 7
  // and the second at 0.
  plat.services.Call(platform::ServiceNumber(kDeviceId, 3), r);
  EXPECT_EQ(d->core.NotifyDelays[0], 7u);
  EXPECT_EQ(d->core.NotifyDelays[1], 0u);
  Regs n;
  n.eax = 5;
  // Bit 0, the carry flag, is set on purpose: a service that cleared carry would be noticed, just
  // as one that changed EAX.
  n.eflags = 0x0201;
  plat.services.Call(platform::ServiceNumber(kDeviceId, 2), n);
  EXPECT_EQ(n.eax, 5u);
  EXPECT_EQ(n.eflags, 0x0201u);
}

TEST_F(Core, VmListsFollowVmLifeAndTheCountNeedsCodecAndSb) {
  // Both switches are set by hand, as this platform reads no configuration; a VM is counted only
  // when both are on.
  d->config().WssEnabled = 1;
  d->config().SbEnabled = 1;
  ASSERT_TRUE(CreateInstance(*d, Args()));
  EXPECT_FALSE(Send(msg::kSysVmInit).carry());
  const uint32_t dos = NewVm();
  EXPECT_EQ(d->core.VmInitCount, 2u);
  // The VM came after the instance, so its list had to be filled when the VM was initialized.
  EXPECT_EQ(VmListLength(dos), 1u);
  const size_t lists = plat.vmm.lists_in_use();
  EXPECT_FALSE(Send(msg::kVmNotExecuteable, dos).carry());
  EXPECT_EQ(VmListHandle(*d, dos), 0u);
  // One list fewer in use shows that the list itself was destroyed, not just emptied.
  EXPECT_EQ(plat.vmm.lists_in_use(), lists - 1);
  d->config().SbEnabled = 0;
  NewVm();
  EXPECT_EQ(d->core.VmInitCount, 2u);
  // A VM whose list cannot be made is refused.
  plat.vmm.fail_list_allocate = [] { return true; };
  // Made without NewVm, which would report the refusal as a failure.
  const uint32_t refused = plat.vmm.CreateVmRecord(false);
  EXPECT_TRUE(Send(msg::kVmCriticalInit, refused).carry());
  EXPECT_EQ(VmListHandle(*d, refused), 0u);
}

TEST_F(Core, PowerEventResumesOnlyAfterARememberedSuspend) {
  hw::ControlBlock block(plat.bus, kCtl, 3);
  ASSERT_EQ(InstanceBringUp(*d, {0, 0, 0, 0, 0, kCtl, 10, 5, 9, 0, 1, 1, 0x61}), kBringUpOk);
  // Counts writes to register 14. A restore writes it once, so the number of such writes is the
  // number of restores.
  auto restores = [&] {
    size_t n = 0;
    for (const auto& a : block.traffic()) n += a.write && a.index == 14;
    return n;
  };
  block.ClearTraffic();
  // ESI carries the event: 1 suspend, 2 resume, 3 critical resume. This resume has no suspend
  // before it and must restore nothing.
  Send(msg::kPowerEvent, 0, 2);
  EXPECT_EQ(restores(), 0u);
  Send(msg::kPowerEvent, 0, 1);
  EXPECT_EQ(d->core.SuspendRemembered, 1);
  EXPECT_NE(Val(d->Instance(FindInstance(*d, 0, 0)).Flags) & kInstanceSuspended, 0);
  Send(msg::kPowerEvent, 0, 2);
  EXPECT_EQ(restores(), 1u);
  EXPECT_EQ(d->core.SuspendRemembered, 0);
  EXPECT_EQ(Val(d->Instance(FindInstance(*d, 0, 0)).Flags) & kInstanceSuspended, 0);
  // The resume before it cleared the remembered suspend, so a second one does nothing.
  Send(msg::kPowerEvent, 0, 2);
  EXPECT_EQ(restores(), 1u);
  Send(msg::kPowerEvent, 0, 3);  // critical resume: always
  EXPECT_EQ(restores(), 2u);
  // An event number the driver does not act on leaves the registers alone.
  Send(msg::kPowerEvent, 0, 7);
  EXPECT_EQ(restores(), 2u);
}

}  // namespace
