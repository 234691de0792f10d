// 8237 programming of the ring's channel, its mask, and the current address as the interrupt
// code and API 12 read it while the codec plays through the ring.
#include <gtest/gtest.h>

#include "hw/dma8237.h"
#include "machine/ring3_client.h"
#include "platform/client_regs.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/codec_rig.h"
#include "tests/support/packed.h"
#include "vqfm3cv/codec/codec_rates.h"
#include "vqfm3cv/codec/dma_program.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/instance.h"

namespace codectest {
namespace {

using namespace vqfm3cv;
namespace api = shared::qfm3cv;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// The tests set up the ring state by hand, start a channel, and check the result both as port
// writes caught by a tap and as the state of the 8237 model. Channels 0 to 3 count bytes and 5 to
// 7 count words, which is why the main cases run once on channel 1 and once on channel 5.
class DmaProgram : public CodecRig {
 protected:
  void SetUp() override { Boot(); }
};

TEST_F(DmaProgram, EightAndSixteenBitChannelsGetTheirPortSequences) {
  struct Case {
    uint8_t channel;
    // For base 0x12E000 channel 1 gets page 0x12 and offset 0xE000, while channel 5 gets the same
    // page and the word offset 0x7000. Mode 0x19 is auto-initialising memory-to-device transfer on
    // the controller's channel 1. The flip-flop is cleared before each pair of bytes so that the
    // low byte lands first.
    Writes start, mask;
  } cases[] = {
      {1,
       {{0x0B, 0x19}, {0x0C, 0}, {0x02, 0x00}, {0x02, 0xE0}, {0x83, 0x12}, {0x0C, 0}, {0x03, 0x7F}, {0x03, 0x0E},
        {0x0A, 0x01}},
       {{0x0A, 0x05}}},
      {5,
       {{0xD6, 0x19}, {0xD8, 0}, {0xC4, 0x00}, {0xC4, 0x70}, {0x8B, 0x12}, {0xD8, 0}, {0xC6, 0x7F}, {0xC6, 0x0E},
        {0xD4, 0x01}},
       {{0xD4, 0x05}}},
  };
  for (const Case& c : cases) {
    d->ring.RingPhys = 0x0012E000;
    d->ring.RingDmaCount = 0x0E80;
    // These start away from their reset values, so the checks below prove that DmaStart rewinds
    // the ring.
    d->ring.NextFill = d->ring.PlayingBlock = 2;
    d->ring.SilentCountdown = 1;
    TapDma();
    EXPECT_TRUE(DmaStart(*d, c.channel));
    EXPECT_EQ(DmaWrites(), c.start) << int(c.channel);
    EXPECT_EQ(d->ring.NextFill, 0u);
    EXPECT_EQ(d->ring.PlayingBlock, 0u);
    EXPECT_EQ(d->ring.SilentCountdown, 4u);
    // The 8237 moves one unit more than its count register says, so 0x0E80 units are programmed as
    // 0x0E7F.
    EXPECT_EQ(dma().base_count(c.channel), 0x0E7F);
    EXPECT_EQ(dma().NextPhysical(c.channel), 0x0012E000u);
    EXPECT_FALSE(dma().masked(c.channel));
    ClearTaps();
    EXPECT_TRUE(DmaMask(*d, c.channel));
    EXPECT_EQ(DmaWrites(), c.mask);
    EXPECT_TRUE(dma().masked(c.channel));
    pc->plat().bus.Detach(dma_tap.get());
    dma_tap.reset();
  }
}

TEST_F(DmaProgram, ChannelsTheControllersCannotProgramTouchNoPort) {
  for (uint8_t channel : {4, 8, 0xFF}) {
    const uint64_t before = Accesses();
    Dma8Program(*d, channel, 0x10000, 16);
    Dma16Program(*d, channel, 0x10000, 16);
    DmaMask(*d, channel);
    EXPECT_EQ(DmaReadAddress(*d, channel), 0u);
    // This covers all four calls above: each must give up before its first port access.
    EXPECT_EQ(Accesses(), before) << int(channel);
  }
  EXPECT_TRUE(dma().masked(4) == false) << "the cascade stays as the BIOS left it";
}

// The ring read by the device side of the 8237: at the middle of each block the address read
// lies in that block.
class RingPosition : public CodecRig, public testing::WithParamInterface<uint8_t> {};

TEST_P(RingPosition, ReadAddressFallsInsideEachBlockInTurn) {
  Boot();
  const uint8_t channel = GetParam();
  const uint32_t unit = channel >= 4 ? 2 : 1;
  RingState& ring = d->ring;
  ASSERT_NE(ring.RingPageHandle, 0u);
  ring.BlockBytes = 448;  // 112 frames of 16-bit stereo
  ring.RingDmaCount = 4 * ring.BlockBytes;
  // BlockBytes is counted in transfer units here, so a block spans 448 bytes on channel 1 and 896
  // on channel 5.
  const uint32_t stride = ring.BlockBytes * unit;
  DmaStart(*d, channel);
  std::vector<uint8_t> sink(ring.BlockBytes * 2);
  // Half a block, then a whole one at a time: the middle of blocks 0, 1, 2, 3, then 0 again.
  uint32_t units = ring.BlockBytes / 2;
  // The final 0 tests the reload: 224 + 4 * 448 = 2016 units have then moved, 224 past the ring's
  // 1792.
  for (uint32_t block : {0u, 1u, 2u, 3u, 0u}) {
    ASSERT_EQ(dma().FromMemory(channel, sink.data(), units).units, units);
    units = ring.BlockBytes;
    const uint32_t position = DmaReadAddress(*d, channel);
    EXPECT_EQ(position, ((dma().current_address(channel) + 1u) * unit) & 0xFFFF);
    // The position read is one unit ahead of the counter, so a unit is taken off again. At the
    // first stop channel 1 gives offset 224 of 448 and channel 5 gives 448 of 896, both the middle
    // of block 0.
    const uint32_t offset = position - unit - (ring.RingPhys & 0xFFFF);
    EXPECT_EQ(offset / stride, block) << "channel " << int(channel) << " offset " << offset;
    EXPECT_EQ(offset % stride, stride / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, RingPosition, testing::Values(1, 5));

// APIs 10, 11 and 12 on the buffers and the channel the bring-up set up.
TEST_F(DmaProgram, DmaBufferApisReachBufferAAndPositionReadsTheController) {
  machine::Ring3Client sys(*pc, pc->vmm().sys_vm());
  const uint32_t size = Val(Inst().BufferASize);
  ASSERT_EQ(size, 16384u);
  platform::ClientRegs in{};
  in.eax = base();
  in.ebx = kResWaveOut | kResWaveIn;
  sys.Call(api::kAcquire, in);
  in.ebx = kResWaveIn;
  sys.Call(api::kAcquire, in);
  auto far = sys.Alloc(8);
  sys.Write(far, {9, 8, 7, 6});
  in = {};
  in.es = far.segment;
  in.edi = far.offset;
  // Offset 16380 with a length of 4 ends exactly at the buffer's last byte, the furthest a
  // transfer can reach.
  in.ebx = size - 4;
  in.ecx = 4;
  sys.Call(api::kWriteDmaBuffer, in);
  ASSERT_FALSE(sys.carry());
  EXPECT_EQ(pc->memory().ReadPhys8(Val(Inst().BufferAPhys) + size - 4), 9) << "the DMA sees it";
  EXPECT_EQ(pc->memory().ReadPhys8(Val(Inst().BufferAPhys) + size - 1), 6);
  // The client's copy is wiped first, so the bytes found afterwards must have come from the DMA
  // buffer.
  sys.Write(far, {0, 0, 0, 0});
  sys.Call(api::kReadDmaBuffer, in);
  ASSERT_FALSE(sys.carry());
  EXPECT_EQ(sys.Read(far, 4), (std::vector<uint8_t>{9, 8, 7, 6}));

  // Playback channel 0 reads as none; point the codec's channels at 1 and 3 and run channel 1.
  Inst().PlaybackDma = 1;
  Inst().CaptureDma = 3;
  d->ring.RingDmaCount = 0x100;
  Dma8Program(*d, 1, Val(Inst().BufferAPhys), 0x100);
  // The capture channel starts 0x40 further on, so an answer taken from the wrong channel would
  // differ.
  Dma8Program(*d, 3, Val(Inst().BufferAPhys) + 0x40, 0x100);
  for (uint16_t which : {1, 2}) {
    in = {};
    in.ebx = which;
    sys.Call(api::kGetDmaPosition, in);
    ASSERT_FALSE(sys.carry()) << which;
    const uint8_t channel = which == 1 ? 1 : 3;
    EXPECT_EQ(sys.ax(), uint16_t(dma().current_address(channel) + 1)) << which;
    EXPECT_EQ(sys.ax(), uint16_t(DmaReadAddress(*d, channel)));
  }
}

}  // namespace
}  // namespace codectest
