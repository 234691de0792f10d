// VPICD over the simulated 8259 pair: virtualization, the hardware-interrupt procedure, the
// physical EOI and masks, virtual requests and their delivery into VMs, the driver callbacks,
// the complete status, and the answers for handles that are 0 or unknown.
#include <gtest/gtest.h>

#include <vector>

#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "tests/support/bare_pc.h"

namespace {

using namespace platform;

// A snapshot of the four registers a callback was entered with; the defaulted comparison lets a
// test match a whole call at once.
struct Call {
  uint32_t eax, ebx, ecx, edx;
  bool operator==(const Call&) const = default;
};

// Members are initialized in the order written: the VMs, the descriptor and the three procedures
// exist before the constructor body starts VPICD. The procedures capture this, so a rig must stay
// at its address and not be copied or moved.
struct VpicdRig : rig::BarePc {
  Vpicd& vpicd = plat.vpicd;
  uint32_t sys_vm = plat.vmm.CreateVmRecord(true);
  uint32_t dos_vm = plat.vmm.CreateVmRecord(false);
  std::vector<Call> hw_calls, eoi_calls, mask_calls;
  bool eoi_at_once = true;  // the hardware procedure sends the physical EOI itself
  uint32_t descriptor = plat.vmm.HeapAllocate(sizeof(VpicdIrqDescriptor), kHeapZeroInit);
  uint32_t hw_proc = plat.code.Register("test_hw", [this](Regs& r) {
    hw_calls.push_back({r.eax, r.ebx, r.ecx, r.edx});
    // EAX carries the handle. Without this EOI the line stays in service and its next interrupt is
    // held back, which a test gets by clearing eoi_at_once.
    if (eoi_at_once) vpicd.PhysEoi(r.eax);
  });
  uint32_t eoi_proc = plat.code.Register("test_eoi", [this](Regs& r) {
    eoi_calls.push_back({r.eax, r.ebx, r.ecx, r.edx});
    // A request outlives its delivery, so the driver has to withdraw it here; otherwise the next
    // delivery would hand the VM the same interrupt again.
    vpicd.ClearIntRequest(r.eax, r.ebx);
  });
  uint32_t mask_proc = plat.code.Register("test_mask", [this](Regs& r) {
    mask_calls.push_back({r.eax, r.ebx, r.ecx, r.edx});
  });

  VpicdRig() { vpicd.Start(); }

  // Fills the one shared descriptor in platform memory and passes its address. The result is empty
  // when VPICD refuses the line, so a test that dereferences it directly relies on the line being
  // free.
  std::optional<uint32_t> Virtualize(int irq, uint16_t options = 0, uint32_t ref = 0) {
    auto& d = plat.memory.View<VpicdIrqDescriptor>(descriptor);
    d = VpicdIrqDescriptor{uint16_t(irq), options, hw_proc, 0, eoi_proc, mask_proc, 0, 500, ref};
    return vpicd.VirtualizeIrq(descriptor);
  }
  // Port access as made by the VM: it reaches the VM's virtual PIC, while Out and In of the base
  // act on the simulated hardware.
  void VmOut(uint32_t vm, uint16_t port, uint8_t v) { plat.vmm.VmIo(vm, port, kByteOutput, v); }
  uint8_t VmIn(uint32_t vm, uint16_t port) { return uint8_t(plat.vmm.VmIo(vm, port, kByteInput, 0)); }
  void SetClientInterrupts(uint32_t vm, bool on) {
    auto& c = plat.vmm.Client(vm);
    c.eflags = on ? (c.eflags | kFlagInterrupt) : (c.eflags & ~kFlagInterrupt);
  }
};

TEST(Vpicd, StartProgramsThePairWithEveryDeviceLineMasked) {
  VpicdRig r;
  EXPECT_TRUE(r.pic.initialized(0));
  EXPECT_TRUE(r.pic.initialized(1));
  // 0xFB is 1111 1011 in binary: only bit 2, the cascade from the slave, is open.
  EXPECT_EQ(r.pic.imr(0), 0xFB);
  EXPECT_EQ(r.pic.imr(1), 0xFF);
  r.pic.SetIrq(10, true);
  r.In(0x80);
  EXPECT_EQ(r.vpicd.unclaimed_interrupts(), 0u);
}

TEST(Vpicd, VirtualizeGivesOneHandlePerLine) {
  VpicdRig r;
  const auto a = r.Virtualize(10);
  ASSERT_TRUE(a);
  EXPECT_NE(*a, 0u);
  EXPECT_FALSE(r.Virtualize(10));
  EXPECT_FALSE(r.Virtualize(2));   // the cascade
  EXPECT_FALSE(r.Virtualize(16));
  const auto b = r.Virtualize(5);
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  r.vpicd.ForceDefaultBehavior(*a);
  EXPECT_EQ(r.vpicd.GetCompleteStatus(*a, r.sys_vm), 0u);  // the old handle is dead
  const auto c = r.Virtualize(10);
  ASSERT_TRUE(c);
  // The line has a new owner, and a different handle keeps the old one from reaching it.
  EXPECT_NE(*c, *a);
}

TEST(Vpicd, HardwareInterruptCallsTheProcedureWithHandleAndCurrentVm) {
  for (int irq : {5, 10}) {
    SCOPED_TRACE(irq);
    VpicdRig r;
    const uint32_t h = *r.Virtualize(irq, kVpicdOptRefData, 0x1234);
    r.vpicd.PhysicallyUnmask(h);
    r.plat.vmm.set_current_vm(r.dos_vm);
    r.plat.cpu.Cli();
    r.pic.SetIrq(irq, true);
    r.In(0x80);
    EXPECT_TRUE(r.hw_calls.empty());  // interrupts disabled
    // The pending interrupt is taken as soon as interrupts are enabled, with no further port
    // access.
    r.plat.cpu.Sti();
    ASSERT_EQ(r.hw_calls.size(), 1u);
    EXPECT_EQ(r.hw_calls[0], (Call{h, r.dos_vm, 0, 0x1234}));
    // The physical EOI left nothing in service, on the slave nor on the master's cascade.
    EXPECT_EQ(r.pic.isr(0), 0);
    EXPECT_EQ(r.pic.isr(1), 0);
    // The line has to fall and rise again, because a request comes from the edge; the second call
    // also shows that the EOI freed the line.
    r.pic.SetIrq(irq, false);
    r.pic.SetIrq(irq, true);
    r.In(0x80);
    EXPECT_EQ(r.hw_calls.size(), 2u);
  }
}

TEST(Vpicd, WithoutThePhysicalEoiTheLineStaysInService) {
  VpicdRig r;
  r.eoi_at_once = false;
  const uint32_t h = *r.Virtualize(10);
  r.vpicd.PhysicallyUnmask(h);
  r.pic.SetIrq(10, true);
  r.In(0x80);
  ASSERT_EQ(r.hw_calls.size(), 1u);
  EXPECT_EQ(r.vpicd.GetCompleteStatus(h, r.sys_vm) & kVpicdStatPhysInService, kVpicdStatPhysInService);
  r.pic.SetIrq(10, false);
  r.pic.SetIrq(10, true);
  r.In(0x80);
  EXPECT_EQ(r.hw_calls.size(), 1u);  // held back by itself in service
  r.vpicd.PhysEoi(h);
  // The edge that came while the line was in service had been latched, and the EOI lets it in at
  // once.
  EXPECT_EQ(r.hw_calls.size(), 2u);
}

TEST(Vpicd, PhysicalMaskKeepsTheInterruptOut) {
  VpicdRig r;
  const uint32_t h = *r.Virtualize(7);
  r.pic.SetIrq(7, true);
  r.In(0x80);
  EXPECT_TRUE(r.hw_calls.empty());
  EXPECT_EQ(r.vpicd.GetCompleteStatus(h, r.sys_vm) & kVpicdStatPhysMask, kVpicdStatPhysMask);
  r.vpicd.PhysicallyUnmask(h);  // the latched request comes through
  EXPECT_EQ(r.hw_calls.size(), 1u);
  EXPECT_EQ(r.vpicd.GetCompleteStatus(h, r.sys_vm) & kVpicdStatPhysMask, 0u);
  r.vpicd.PhysicallyMask(h);
  EXPECT_EQ(r.pic.imr(0), 0xFB);
}

TEST(Vpicd, ReprogrammingAfterAPowerCycleRestoresTheMasks) {
  VpicdRig r;
  const uint32_t h = *r.Virtualize(10);
  r.vpicd.PhysicallyUnmask(h);
  r.pic.PowerOnReset();
  r.vpicd.ReprogramControllers();
  EXPECT_EQ(r.pic.imr(0), 0xFB);
  EXPECT_EQ(r.pic.imr(1), 0xFB);
  r.pic.SetIrq(10, true);
  r.In(0x80);
  EXPECT_EQ(r.hw_calls.size(), 1u);
}

TEST(Vpicd, AnUnvirtualizedLineIsEndedAndCounted) {
  VpicdRig r;
  r.Out(0xA1, 0xF7);  // line 11 unmasked behind VPICD's back
  r.pic.SetIrq(11, true);
  r.In(0x80);
  EXPECT_EQ(r.vpicd.unclaimed_interrupts(), 1u);
  EXPECT_EQ(r.pic.isr(0), 0);
  EXPECT_EQ(r.pic.isr(1), 0);
}

TEST(Vpicd, VirtualRequestIsDeliveredOnlyWhenTheVmHasTheLineUnmaskedAndInterruptsOn) {
  VpicdRig r;
  const uint32_t h = *r.Virtualize(10);
  std::vector<std::pair<int, uint8_t>> seen;
  r.vpicd.SetVmHandler(r.dos_vm, [&](uint32_t vm, int irq, uint8_t vector) {
    seen.push_back({irq, vector});
    // Delivery clears the VM's interrupt flag as a processor does on entry to a handler; it is set
    // again once the handler is done, as checked further down.
    EXPECT_FALSE(r.plat.vmm.Client(vm).eflags & kFlagInterrupt);
    r.VmOut(vm, 0xA0, 0x20);  // the handler's EOIs: slave, then master
    r.VmOut(vm, 0x20, 0x20);
  });
  r.vpicd.SetIntRequest(h, r.dos_vm);
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.dos_vm), 0);  // a new VM has every line masked
  EXPECT_EQ(r.VmIn(r.dos_vm, 0xA1), 0xFF);
  EXPECT_EQ(r.VmIn(r.dos_vm, 0x21), 0xFB);
  r.VmOut(r.dos_vm, 0xA1, 0xFB);  // the VM unmasks line 10 through its virtual PIC
  ASSERT_EQ(r.mask_calls.size(), 1u);
  // ECX tells the direction: 0 when the VM unmasks the line, 1 when it masks it.
  EXPECT_EQ(r.mask_calls[0], (Call{h, r.dos_vm, 0, 0}));
  r.SetClientInterrupts(r.dos_vm, false);
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.dos_vm), 0);
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.sys_vm), 0);  // requested for the DOS VM only
  r.SetClientInterrupts(r.dos_vm, true);
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.dos_vm), 1);
  EXPECT_EQ(seen, (std::vector<std::pair<int, uint8_t>>{{10, 0x72}}));
  ASSERT_EQ(r.eoi_calls.size(), 1u);
  EXPECT_EQ(r.eoi_calls[0].eax, h);
  EXPECT_EQ(r.eoi_calls[0].ebx, r.dos_vm);
  EXPECT_EQ(r.vpicd.GetCompleteStatus(h, r.dos_vm) & (kVpicdStatVirtReq | kVpicdStatInService), 0u);
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.dos_vm), 0);  // the EOI procedure cleared it
  EXPECT_TRUE(r.plat.vmm.Client(r.dos_vm).eflags & kFlagInterrupt);
  // Masking again is reported too.
  r.VmOut(r.dos_vm, 0xA1, 0xFF);
  ASSERT_EQ(r.mask_calls.size(), 2u);
  EXPECT_EQ(r.mask_calls[1].ecx, 1u);
}

TEST(Vpicd, WithoutAHandlerTheInterruptStaysInServiceUntilTheVmEois) {
  VpicdRig r;
  const uint32_t h5 = *r.Virtualize(5);
  const uint32_t h3 = *r.Virtualize(3);
  r.vpicd.SetVirtualMask(r.sys_vm, 5, false);
  r.vpicd.SetVirtualMask(r.sys_vm, 3, false);
  r.vpicd.SetIntRequest(h5, r.sys_vm);
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.sys_vm), 1);
  r.vpicd.SetIntRequest(h3, r.sys_vm);  // higher priority: nests
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.sys_vm), 1);
  EXPECT_EQ(r.vpicd.delivered(r.sys_vm), (std::vector<int>{5, 3}));
  EXPECT_EQ(r.vpicd.GetCompleteStatus(h5, r.sys_vm) & kVpicdStatInService, kVpicdStatInService);
  // A non-specific EOI names no line and ends the one of highest priority in service, here 3
  // before 5 although 5 was delivered first.
  r.VmOut(r.sys_vm, 0x20, 0x20);  // non-specific: ends 3
  ASSERT_EQ(r.eoi_calls.size(), 1u);
  EXPECT_EQ(r.eoi_calls[0].eax, h3);
  r.vpicd.VirtualEoi(r.sys_vm, 5);
  EXPECT_EQ(r.eoi_calls.size(), 2u);
  EXPECT_EQ(r.vpicd.virtual_in_service(r.sys_vm), 0);
}

TEST(Vpicd, CompleteStatusBits) {
  VpicdRig r;
  const uint32_t h = *r.Virtualize(10, kVpicdOptReadHwIrr);
  struct Case {
    const char* name;
    std::function<void()> setup;
    uint32_t expected;
  };
  // The steps build on one another: each setup changes the state the last one left, so their order
  // must stay. A request stays set after delivery until ClearIntRequest, and clearing it does not
  // end the service.
  const Case cases[] = {
      {"new line: physically and virtually masked", [] {}, kVpicdStatPhysMask | kVpicdStatVirtMask},
      {"physically unmasked", [&] { r.vpicd.PhysicallyUnmask(h); }, kVpicdStatVirtMask},
      {"virtually unmasked", [&] { r.vpicd.SetVirtualMask(r.dos_vm, 10, false); }, 0},
      {"requested", [&] { r.vpicd.SetIntRequest(h, r.dos_vm); }, kVpicdStatVirtReq | kVpicdStatVirtDevReq},
      {"delivered", [&] { r.vpicd.DeliverVirtualInterrupts(r.dos_vm); },
       kVpicdStatVirtReq | kVpicdStatVirtDevReq | kVpicdStatInService},
      {"cleared", [&] { r.vpicd.ClearIntRequest(h, r.dos_vm); }, kVpicdStatInService},
      {"physically requested while masked",
       [&] {
         // Masked first, so that the raised line stays as a request in the controller instead of
         // being taken.
         r.vpicd.PhysicallyMask(h);
         r.pic.SetIrq(10, true);
       },
       kVpicdStatInService | kVpicdStatPhysMask | kVpicdStatPhysReq},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    EXPECT_EQ(r.vpicd.GetCompleteStatus(h, r.dos_vm), c.expected);
  }
  // Another VM sees its own virtual state only.
  EXPECT_EQ(r.vpicd.GetCompleteStatus(h, r.sys_vm),
            kVpicdStatVirtMask | kVpicdStatPhysMask | kVpicdStatPhysReq);
}

TEST(Vpicd, HandleZeroOrUnknownHasDefinedAnswers) {
  VpicdRig r;
  for (uint32_t bad : {0u, 0x12345678u, 0x5C000005u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(r.vpicd.GetCompleteStatus(bad, r.sys_vm), 0u);
    r.vpicd.PhysicallyUnmask(bad);
    r.vpicd.PhysicallyMask(bad);
    r.vpicd.PhysEoi(bad);
    r.vpicd.SetIntRequest(bad, r.sys_vm);
    r.vpicd.ClearIntRequest(bad, r.sys_vm);
    r.vpicd.ForceDefaultBehavior(bad);
    // The masks must be just as Start left them, which shows that a bad handle has not touched
    // some line.
    EXPECT_EQ(r.pic.imr(0), 0xFB);
    EXPECT_EQ(r.pic.imr(1), 0xFF);
    EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.sys_vm), 0);
  }
}

TEST(Vpicd, ForceDefaultBehaviorDropsTheRequestsAndTheCallbacks) {
  VpicdRig r;
  const uint32_t h = *r.Virtualize(5);
  r.vpicd.SetVirtualMask(r.dos_vm, 5, false);
  r.vpicd.SetIntRequest(h, r.dos_vm);
  r.vpicd.ForceDefaultBehavior(h);
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.dos_vm), 0);
  // Opening the mask above already reported a call; it is dropped so that the list shows only what
  // comes after the release.
  r.mask_calls.clear();
  r.vpicd.SetVirtualMask(r.dos_vm, 5, true);
  EXPECT_TRUE(r.mask_calls.empty());
}

TEST(Vpicd, AVmReprogrammingItsVirtualPicMovesItsVectors) {
  VpicdRig r;
  const uint32_t h = *r.Virtualize(4);
  uint8_t got = 0;
  r.vpicd.SetVmHandler(r.dos_vm, [&](uint32_t, int, uint8_t vector) { got = vector; });
  r.VmOut(r.dos_vm, 0x20, 0x11), r.VmOut(r.dos_vm, 0x21, 0x68), r.VmOut(r.dos_vm, 0x21, 0x04),
      r.VmOut(r.dos_vm, 0x21, 0x01);
  EXPECT_EQ(r.VmIn(r.dos_vm, 0x21), 0x00);  // ICW1 cleared the virtual mask
  EXPECT_EQ(r.mask_calls.size(), 1u);      // line 4 went unmasked
  r.vpicd.SetIntRequest(h, r.dos_vm);
  EXPECT_EQ(r.vpicd.DeliverVirtualInterrupts(r.dos_vm), 1);
  EXPECT_EQ(got, 0x6C);
  EXPECT_EQ(r.pic.imr(0), 0xFB);  // the physical pair never saw any of it
}

}  // namespace
