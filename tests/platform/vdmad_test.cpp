// VDMAD over the simulated 8237 pair: a VM's programming of a channel lands in its virtual
// state and reaches the physical controller through the default handler, with and without
// translation; virtual and physical state get and set; masks; handles that are 0 or unknown.
#include <gtest/gtest.h>

#include <vector>

#include "platform/code_table.h"
#include "platform/io_access.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "tests/support/bare_pc.h"

namespace {

using namespace platform;

// Runs VDMAD against simulated DMA controllers with a system VM and a DOS VM. A test programs a
// channel through trapped ports as a VM would, or sets its state through the VDMAD calls, then
// compares the VM's virtual registers with what the controller holds. On a virtualized channel,
// masking and unmasking go to the rig's callback, which logs them and hands on to the default
// handler; without that last step the programming would stay virtual.
struct VdmadRig : rig::BarePc {
  Vdmad& vdmad = plat.vdmad;
  uint32_t sys_vm = plat.vmm.CreateVmRecord(true);
  uint32_t dos_vm = plat.vmm.CreateVmRecord(false);
  std::vector<std::pair<uint32_t, uint32_t>> callbacks;  // (handle, vm)
  uint32_t callback = plat.code.Register("test_dma_callback", [this](Regs& r) {
    callbacks.push_back({r.eax, r.ebx});
    vdmad.DefaultHandler(r.eax, r.ebx);
  });

  VdmadRig() { vdmad.Start(); }

  void VmOut(uint32_t vm, uint16_t port, uint8_t v) { plat.vmm.VmIo(vm, port, kByteOutput, v); }
  uint8_t VmIn(uint32_t vm, uint16_t port) { return uint8_t(plat.vmm.VmIo(vm, port, kByteInput, 0)); }
  // A DOS program's 8-bit channel programming: mode, address, page, count, unmask.
  void VmProgram8(uint32_t vm, int ch, uint32_t address, uint16_t count_minus_1, uint8_t mode) {
    // Port 0x0C resets the byte flip-flop, so the next write to the address port is taken as the
    // low byte. For channel 1 at 0x21000, port 2 gets 00 then 10 and the page port gets 02. The
    // unmask comes last, when the registers are complete. Only channels 0 to 3 fit these port
    // numbers.
    VmOut(vm, 0x0B, uint8_t(mode | ch));
    VmOut(vm, 0x0C, 0);
    VmOut(vm, uint16_t(2 * ch), uint8_t(address)), VmOut(vm, uint16_t(2 * ch), uint8_t(address >> 8));
    VmOut(vm, hw::dma::kPagePort[ch], uint8_t(address >> 16));
    const uint16_t count_port = uint16_t(2 * ch + 1);
    VmOut(vm, count_port, uint8_t(count_minus_1)), VmOut(vm, count_port, uint8_t(count_minus_1 >> 8));
    VmOut(vm, 0x0A, uint8_t(ch));
  }
  // Tests add a VM address to this base, which holds only while the VM's memory is physically
  // contiguous up to there.
  uint32_t V86Physical(uint32_t vm) { return plat.memory.ToPhysical(plat.vmm.V86Base(vm)); }
};

TEST(Vdmad, StartLeavesTheControllersAsTheBiosDoes) {
  VdmadRig r;
  // Mode bits 7 and 6 both set mean cascade. Channel 4 carries the first controller's requests, so
  // it must stay unmasked for channels 0 to 3 to work.
  EXPECT_EQ(r.dma.mode(4) & 0xC0, 0xC0);
  EXPECT_FALSE(r.dma.masked(4));
  for (int ch : {0, 1, 2, 3, 5, 6, 7}) EXPECT_TRUE(r.dma.masked(ch)) << ch;
}

TEST(Vdmad, VirtualizeRefusesTheCascadeAndATakenChannel) {
  VdmadRig r;
  EXPECT_FALSE(r.vdmad.VirtualizeChannel(4, r.callback));
  EXPECT_FALSE(r.vdmad.VirtualizeChannel(8, r.callback));
  const auto h = r.vdmad.VirtualizeChannel(1, r.callback);
  ASSERT_TRUE(h);
  EXPECT_EQ(r.vdmad.ChannelOf(*h), 1);
  EXPECT_FALSE(r.vdmad.VirtualizeChannel(1, r.callback));
}

TEST(Vdmad, DefaultHandlerPassesTheVmsProgrammingToThe8237) {
  VdmadRig r;
  const uint32_t h = *r.vdmad.VirtualizeChannel(1, r.callback);
  r.VmProgram8(r.dos_vm, 1, 0x21000, 0x00FF, 0x48);
  // Only the unmask is an event; the registers before it are the VM's alone.
  ASSERT_EQ(r.callbacks.size(), 1u);
  EXPECT_EQ(r.callbacks[0], std::make_pair(h, r.dos_vm));
  const uint32_t phys = r.V86Physical(r.dos_vm) + 0x21000;
  EXPECT_EQ(r.dma.NextPhysical(1), phys);
  EXPECT_EQ(r.dma.base_count(1), 0x00FF);
  EXPECT_EQ(r.dma.mode(1), 0x48);
  EXPECT_FALSE(r.dma.masked(1));
  // Mid-transfer the VM reads its own address space's position.
  uint8_t buf[16];
  ASSERT_EQ(r.dma.FromMemory(1, buf, 16).units, 16u);
  r.VmOut(r.dos_vm, 0x0C, 0);
  // Sixteen bytes on from 0x1000 is 0x1010, read low byte first, and the count has gone from 0xFF
  // to 0xEF. The VM's physical base does not show.
  EXPECT_EQ(r.VmIn(r.dos_vm, 0x02), 0x10);
  EXPECT_EQ(r.VmIn(r.dos_vm, 0x02), 0x10);
  EXPECT_EQ(r.VmIn(r.dos_vm, 0x03), 0xEF);
  EXPECT_EQ(r.VmIn(r.dos_vm, 0x03), 0x00);
  // Masking is an event too, and the default handler masks the physical channel.
  r.VmOut(r.dos_vm, 0x0A, 0x05);
  EXPECT_EQ(r.callbacks.size(), 2u);
  EXPECT_TRUE(r.dma.masked(1));
}

TEST(Vdmad, ChannelsNoDriverClaimedGetTheDefaultHandlingDirectly) {
  VdmadRig r;
  r.VmProgram8(r.dos_vm, 3, 0x08000, 0x0010, 0x58);
  EXPECT_EQ(r.dma.NextPhysical(3), r.V86Physical(r.dos_vm) + 0x08000);
  EXPECT_FALSE(r.dma.masked(3));
  EXPECT_TRUE(r.callbacks.empty());
}

TEST(Vdmad, TranslationOffTakesTheVmsAddressAsPhysical) {
  VdmadRig r;
  const uint32_t h = *r.vdmad.VirtualizeChannel(1, r.callback);
  EXPECT_TRUE(r.vdmad.TranslationEnabled(h, r.sys_vm));
  // Disables are counted for each VM: two need two enables, and an enable with none outstanding is
  // refused.
  EXPECT_FALSE(r.vdmad.EnableTranslation(h, r.sys_vm));  // none outstanding
  EXPECT_TRUE(r.vdmad.DisableTranslation(h, r.sys_vm));
  EXPECT_TRUE(r.vdmad.DisableTranslation(h, r.sys_vm));
  EXPECT_TRUE(r.vdmad.EnableTranslation(h, r.sys_vm));
  EXPECT_FALSE(r.vdmad.TranslationEnabled(h, r.sys_vm));  // still one disable outstanding
  EXPECT_TRUE(r.vdmad.TranslationEnabled(h, r.dos_vm));   // per VM
  r.VmProgram8(r.sys_vm, 1, 0x12E000, 0x0E7F, 0x58);
  EXPECT_EQ(r.dma.NextPhysical(1), 0x12E000u);
  EXPECT_TRUE(r.vdmad.EnableTranslation(h, r.sys_vm));
  EXPECT_TRUE(r.vdmad.TranslationEnabled(h, r.sys_vm));
}

TEST(Vdmad, VirtualStateGetAndSet) {
  VdmadRig r;
  const uint32_t h = *r.vdmad.VirtualizeChannel(1, r.callback);
  r.VmOut(r.dos_vm, 0x0B, 0x49);
  r.VmOut(r.dos_vm, 0x0C, 0);
  r.VmOut(r.dos_vm, 0x02, 0x00), r.VmOut(r.dos_vm, 0x02, 0x10);
  r.VmOut(r.dos_vm, 0x83, 0x02);
  r.VmOut(r.dos_vm, 0x03, 0xFF), r.VmOut(r.dos_vm, 0x03, 0x00);
  // The mode loses its channel bits, 0x49 becoming 0x48, and the count register 0xFF is reported
  // as 0x100 because the controller transfers one more than it holds. That is also why the
  // untouched VM shows a count of 1.
  EXPECT_EQ(r.vdmad.GetVirtState(h, r.dos_vm), (DmaChannelState{0x21000, 0x100, 0x48 | kVdmadMasked, 0}));
  EXPECT_EQ(r.vdmad.GetVirtState(h, r.sys_vm), (DmaChannelState{0, 1, kVdmadMasked, 0}));
  // The codec's callback turns the transfer mode to demand mode this way.
  DmaChannelState s = r.vdmad.GetVirtState(h, r.dos_vm);
  // Clearing bits 7 and 6 selects demand mode and leaves direction and auto-init alone: 0x48
  // becomes 0x08.
  s.mode &= 0x3F;
  s.ext_mode = 0;
  r.vdmad.SetVirtState(h, r.dos_vm, s);
  EXPECT_EQ(r.vdmad.GetVirtState(h, r.dos_vm).mode, 0x08 | kVdmadMasked);
  r.VmOut(r.dos_vm, 0x0C, 0);
  EXPECT_EQ(r.VmIn(r.dos_vm, 0x02), 0x00);
  EXPECT_EQ(r.VmIn(r.dos_vm, 0x02), 0x10);
}

TEST(Vdmad, PhysicalStateSetGetAndMasks) {
  VdmadRig r;
  const uint32_t h = *r.vdmad.VirtualizeChannel(5, r.callback);
  r.vdmad.DisableTranslation(h, r.sys_vm);
  // A word channel: page bit 0 ignored, the word address wraps inside the 128 KB page.
  r.vdmad.SetVirtState(h, r.sys_vm, {0x13FFFC, 4, 0x58, 0});
  // Setting the physical state leaves the channel masked; the transfer needs the separate unmask.
  r.vdmad.SetPhysState(h, r.sys_vm, 0x58, 0);
  EXPECT_TRUE(r.dma.masked(5));
  EXPECT_EQ(r.dma.page(5), 0x13);
  EXPECT_EQ(r.dma.base_address(5), 0xFFFE);
  EXPECT_EQ(r.dma.base_count(5), 3);
  EXPECT_EQ(r.dma.mode(5), 0x58);
  r.vdmad.UnmaskChannel(h, r.sys_vm);
  EXPECT_FALSE(r.dma.masked(5));
  uint8_t buf[8];
  ASSERT_EQ(r.dma.FromMemory(5, buf, 3).units, 3u);
  EXPECT_EQ(r.vdmad.GetPhysState(h), (DmaChannelState{0x120002, 1, 0x58, 0}));
  r.vdmad.MaskChannel(h);
  EXPECT_TRUE(r.dma.masked(5));
  EXPECT_EQ(r.vdmad.GetPhysState(h).mode, 0x58 | kVdmadMasked);
}

TEST(Vdmad, HandleZeroOrUnknownHasDefinedAnswers) {
  VdmadRig r;
  const uint32_t h = *r.vdmad.VirtualizeChannel(1, r.callback);
  for (uint32_t bad : {0u, 0x5D000002u, h + 0x10}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(r.vdmad.DisableTranslation(bad, r.sys_vm));
    EXPECT_FALSE(r.vdmad.EnableTranslation(bad, r.sys_vm));
    EXPECT_EQ(r.vdmad.GetVirtState(bad, r.sys_vm), DmaChannelState{});
    EXPECT_EQ(r.vdmad.GetPhysState(bad), DmaChannelState{});
    r.vdmad.SetVirtState(bad, r.sys_vm, {0x1000, 1, 0x48, 0});
    r.vdmad.SetPhysState(bad, r.sys_vm, 0x48, 0);
    r.vdmad.UnmaskChannel(bad, r.sys_vm);
    r.vdmad.DefaultHandler(bad, r.sys_vm);
    r.vdmad.MaskChannel(bad);
    EXPECT_EQ(r.vdmad.ChannelOf(bad), -1);
  }
  // None of the calls above may fall through to a real channel, not even channel 1, which has a
  // valid handle.
  for (int ch : {0, 1, 2, 3, 5, 6, 7}) EXPECT_TRUE(r.dma.masked(ch)) << ch;
}

}  // namespace
