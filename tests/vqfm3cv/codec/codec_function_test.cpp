// The codec function's bring-up and teardown (shared lines and channels, buffers, ring, mode
// 2), its configuration-register path, and the port traps between owners and other VMs.
#include <gtest/gtest.h>

#include "hw/codec.h"
#include "machine/ring3_client.h"
#include "platform/client_regs.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/codec_rig.h"
#include "tests/support/packed.h"
#include "vqfm3cv/codec/codec_function.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace codectest {
namespace {

using namespace vqfm3cv;
namespace api = shared::qfm3cv;

// Each test boots a whole machine through the rig, then checks one bring-up from three sides: the
// handles kept in the device instance, the registers of the codec model, and the port traps held
// by the VMM. Boot already runs the bring-up, so a test that wants to call CodecBringUp itself
// must run CodecTeardown first. Rows of a table test end in a teardown for the same reason.
class CodecFunction : public CodecRig {};

TEST_F(CodecFunction, BringUpClaimsBuffersRingTrapsAndMode2) {
  Boot();
  const DeviceInstance inst = Inst();
  EXPECT_NE(Val(inst.WssIrqHandle), 0u);
  EXPECT_EQ(Val(inst.PrimaryIrqHandle), Val(inst.WssIrqHandle));
  EXPECT_NE(Val(inst.PlaybackDmaHandle), 0u);
  EXPECT_NE(Val(inst.CaptureDmaHandle), 0u);
  EXPECT_NE(Val(inst.CaptureDmaHandle), Val(inst.PlaybackDmaHandle));
  struct Buffer {
    uint32_t handle, phys, size;
    uint16_t selector;
    uint32_t want;
  } buffers[] = {{inst.BufferAHandle, inst.BufferAPhys, inst.BufferASize, inst.BufferASelector, 16384},
                 {inst.BufferBHandle, inst.BufferBPhys, inst.BufferBSize, inst.BufferBSelector, 65536}};
  for (const Buffer& b : buffers) {
    EXPECT_NE(b.handle, 0u);
    EXPECT_EQ(b.size, b.want);
    // ISA DMA reaches 24 address bits, so a buffer has to end below 16 MB or the controller could
    // not address its tail.
    EXPECT_LT(b.phys + b.size, 16u << 20);
    EXPECT_NE(b.selector, 0);
  }
  EXPECT_NE(d->ring.RingPageHandle, 0u);
  // The 8237 address counter does not carry into the page register. A ring of up to 8 KB that
  // starts on an 8 KB boundary cannot cross a 64 KB page, so it plays without wrapping to the
  // wrong address.
  EXPECT_EQ(d->ring.RingPhys % 8192, 0u);
  EXPECT_EQ(d->ring.RingDmaChannel, Val(inst.PlaybackDma));
  // Bit 0x40 of I12 switches on mode 2, and I16, read next, belongs to the registers that mode
  // adds.
  EXPECT_EQ(codec().reg(12) & 0x40, 0x40);
  EXPECT_EQ(codec().reg(16) & 0x80, 0x80);
  // Only the low half of the mark is compared with the base port; the upper half may hold anything
  // here.
  EXPECT_EQ(Val(inst.WssTrapMark) & 0xFFFF, Val(inst.WssBase));
  for (uint16_t p = 0; p < 8; ++p) EXPECT_TRUE(pc->vmm().HasIoHandler(uint16_t(Val(inst.WssBase) + p)));
}

// Which lines and channels the codec shares, and the handles the other functions then hold.
TEST_F(CodecFunction, SharedLinesAndChannelsAreClaimedOnceAndReleasedOnce) {
  struct Case {
    const char* keys;
    bool mpu_shares, sb_shares;
    enum { kOwnCapture, kCaptureIsPlayback, kSbOnPlayback } dma;
  } cases[] = {
      {"", false, false, Case::kOwnCapture},
      {"WSSInterrupt=5\n", true, true, Case::kOwnCapture},
      {"WSSDMADAC=1\nWSSDMAADC=1\n", false, false, Case::kCaptureIsPlayback},
      {"WSSDMADAC=1\nWSSDMAADC=0\n", false, false, Case::kSbOnPlayback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Boot(c.keys);
    const DeviceInstance inst = Inst();
    // Comparing the equality with a bool tests both directions: rows marked false demand a
    // different handle, not merely an unchecked one.
    EXPECT_EQ(Val(inst.MpuIrqHandle) == Val(inst.WssIrqHandle), c.mpu_shares);
    EXPECT_EQ(Val(inst.SbIrqHandle) == Val(inst.WssIrqHandle), c.sb_shares);
    switch (c.dma) {
      case Case::kOwnCapture:
        // With the default keys the SB function rides on the capture claim, so three users hold
        // two distinct handles.
        EXPECT_EQ(Val(inst.SbDmaHandle), Val(inst.CaptureDmaHandle));
        EXPECT_NE(Val(inst.CaptureDmaHandle), Val(inst.PlaybackDmaHandle));
        break;
      case Case::kCaptureIsPlayback:
        EXPECT_EQ(Val(inst.CaptureDmaHandle), Val(inst.PlaybackDmaHandle));
        EXPECT_EQ(Val(inst.SbDmaHandle), Val(inst.PlaybackDmaHandle));
        break;
      case Case::kSbOnPlayback:
        // Here the capture channel is given as 0 and the SB handle follows playback instead of
        // capture.
        EXPECT_EQ(Val(inst.SbDmaHandle), Val(inst.PlaybackDmaHandle));
        break;
    }
    const uint8_t line = inst.WssIrq;
    CodecTeardown(*d, instance());
    // A second copy is needed because inst still holds the values from before the teardown, which
    // the trap check below uses for the base port.
    const DeviceInstance after = Inst();
    EXPECT_EQ(Val(after.WssIrqHandle), 0u);
    EXPECT_EQ(Val(after.PrimaryIrqHandle), 0u);
    // A shared handle must be cleared along with the codec's, or the MPU side would keep a handle
    // to a line already given back. Rows with a line of their own make no demand here.
    if (c.mpu_shares) {
      EXPECT_EQ(Val(after.MpuIrqHandle), 0u);
    }
    if (c.sb_shares) {
      EXPECT_EQ(Val(after.SbIrqHandle), 0u);
    }
    // The OR is zero only if every handle in it is zero, so one comparison covers the group.
    EXPECT_EQ(Val(after.PlaybackDmaHandle) | Val(after.CaptureDmaHandle), 0u);
    EXPECT_EQ(Val(after.BufferAHandle) | Val(after.BufferBHandle) | d->ring.RingPageHandle, 0u);
    EXPECT_FALSE(pc->vmm().IsTrapped(pc->vmm().sys_vm(), Val(inst.WssBase)));
    // The line went back to VPICD and can be claimed again.
    platform::VpicdIrqDescriptor desc{};
    desc.irq_number = line;
    // The service takes an address inside the emulated machine, so the descriptor is built on the
    // host and then copied into VMM heap memory.
    const uint32_t at = pc->vmm().HeapAllocate(sizeof desc, 0);
    pc->memory().View<platform::VpicdIrqDescriptor>(at) = desc;
    EXPECT_TRUE(pc->plat().vpicd.VirtualizeIrq(at).has_value());
  }
}

TEST_F(CodecFunction, NoProgrammablePlaybackChannelFailsBeforeAnythingIsClaimed) {
  Boot();
  CodecTeardown(*d, instance());
  // Channel 4 is the cascade between the two controllers and 0xFF is no channel number at all.
  for (uint8_t channel : {4, 0xFF}) {
    Inst().PlaybackDma = channel;
    const uint64_t before = Accesses();
    EXPECT_EQ(CodecBringUp(*d, instance()), 0x24u) << int(channel);
    // An equal access count proves that the refusal came before any port was read or written, not
    // just before the claims.
    EXPECT_EQ(Accesses(), before);
    EXPECT_EQ(Val(Inst().WssIrqHandle), 0u);
    EXPECT_EQ(Val(Inst().BufferAHandle), 0u);
  }
}

// Early chips outside route 2: the configuration register, or 0x24 when it cannot say it.
TEST_F(CodecFunction, ConfigurationRegisterPathWritesOnlyWhatItCanExpress) {
  Boot();
  CodecTeardown(*d, instance());
  Inst().ChipGeneration = 1;
  d->config().ConfigRoute = 1;
  // Each expected byte is the sum of a line part (7 gives 0x08, 9 gives 0x10, 10 gives 0x18, 11
  // gives 0x20), a channel part (0 gives 1, 1 gives 2, 3 gives 3) and the DMA enable 0x04. IRQ 10
  // with channel 3 is 0x18 + 3 + 0x04 = 0x1F. IRQ 5, channel 2 and a claimed port of 0 each lead
  // to 0x24.
  struct Case {
    uint8_t irq, playback;
    uint16_t claimed;
    uint32_t result;
    int config;  // -1: nothing written
  } cases[] = {
      {7, 0, 0xF86, 0, 0x0D},  {9, 1, 0xF86, 0, 0x16},     {10, 3, 0xF86, 0, 0x1F},
      {11, 1, 0xF86, 0, 0x26}, {5, 1, 0xF86, 0x24, -1},    {10, 2, 0xF86, 0x24, -1},
      {10, 1, 0, 0x24, -1},
  };
  for (const Case& c : cases) {
    Inst().WssIrq = c.irq;
    Inst().PlaybackDma = c.playback;
    Inst().CaptureDma = c.playback;
    d->core.ClaimedFirstGenPort = c.claimed;
    TapCodec();
    EXPECT_EQ(CodecBringUp(*d, instance()), c.result) << int(c.irq) << "/" << int(c.playback);
    std::vector<uint8_t> config;
    // The tap sees the whole codec range, so index and data traffic is filtered out and only
    // writes to the configuration port at +0 remain.
    for (const auto& [port, value] : codec_tap->writes)
      if (port == base()) config.push_back(value);
    if (c.config < 0) {
      EXPECT_TRUE(config.empty());
    } else {
      // Written once, then the DMA enable taken off by the bring-up's CodecDmaDisable.
      EXPECT_EQ(config, (std::vector<uint8_t>{uint8_t(c.config), uint8_t(c.config & ~0x04)}));
    }
    CodecTeardown(*d, instance());
    // The bus is given a plain pointer to the tap, so it has to be detached before the pointer's
    // owner lets go of it.
    pc->plat().bus.Detach(codec_tap.get());
    codec_tap.reset();
  }
}

TEST_F(CodecFunction, PortTrapsPassOwnersAndRefuseOthers) {
  Boot();
  const uint32_t dos = pc->CreateVm(), other = pc->CreateVm();
  ASSERT_NE(dos, 0u);
  machine::Ring3Client sys(*pc, pc->vmm().sys_vm()), client(*pc, dos, machine::Ring3Client::Mode::V86);
  const uint16_t index = uint16_t(base() + 4), data = uint16_t(base() + 5);
  EXPECT_EQ(pc->DosIn(dos, index), 0xFF) << "nobody owns the codec yet";

  platform::ClientRegs in{};
  in.eax = base();
  in.ebx = kResWaveOut;
  client.Call(api::kAcquire, in);
  ASSERT_EQ(Val(Inst().WaveOutOwner), dos);
  pc->DosOut(dos, index, 0x0A);
  EXPECT_EQ(pc->DosIn(dos, data), codec().reg(10));
  // A word read at the index port takes its low byte from the index and its high byte from the
  // data port: with 0x02 in I10 the result would be 0x020A.
  EXPECT_EQ(pc->DosInW(dos, index), uint16_t(codec().reg(10) << 8 | 0x0A)) << "split into bytes";
  EXPECT_TRUE(pc->vmm().IsTrapped(dos, uint16_t(base() + 0))) << "a DOS owner keeps +0..+3 trapped";
  EXPECT_FALSE(pc->vmm().IsTrapped(dos, index));

  pc->DosOut(other, index, 0x06);
  pc->DosOut(other, data, 0x3F);
  // Both writes came from a VM that owns nothing. Had they passed, index 6 and then 0x3F would
  // have changed the left output level under the owner.
  EXPECT_NE(codec().reg(6), 0x3F) << "dropped";
  EXPECT_EQ(pc->DosIn(other, uint16_t(base() + 6)), 0xFF);
  EXPECT_EQ(pc->DosInW(other, index), 0xFFFF);

  // EAX still holds the base port from the first acquire, so only the resource changes. Wave in
  // goes to the system VM while the DOS VM keeps wave out.
  in.ebx = kResWaveIn;
  sys.Call(api::kAcquire, in);
  ASSERT_EQ(Val(Inst().WaveInOwner), pc->vmm().sys_vm());
  // A system VM owner gets all eight ports untrapped, unlike the DOS owner above, and the release
  // must trap all eight again.
  for (uint16_t p = 0; p < 8; ++p) EXPECT_FALSE(pc->vmm().IsTrapped(pc->vmm().sys_vm(), uint16_t(base() + p)));
  sys.Call(api::kRelease, in);
  for (uint16_t p = 0; p < 8; ++p) EXPECT_TRUE(pc->vmm().IsTrapped(pc->vmm().sys_vm(), uint16_t(base() + p)));
}

}  // namespace
}  // namespace codectest
