// State of the mixer DMA ring that the software mixer fills at codec interrupt time: the running
// and request bits shared by the wave stream, the synthesizer link and direct codec use, and
// the four-block ring's layout. The codec stream format lives with the codec (CodecState).
#pragma once
#include <array>
#include <cstdint>

namespace vqfm3cv {

// MixStateFlags
inline constexpr uint32_t kMixSynthRunning = 0x1;
inline constexpr uint32_t kMixWaveRunning = 0x2;
inline constexpr uint32_t kMixDirectCodec = 0x4;
inline constexpr uint32_t kMixDmaRunning = 0x800;
// MixRequestFlags
inline constexpr uint32_t kMixRestartRequest = 0x2;
inline constexpr uint32_t kMixSynthRateChanged = 0x200;
inline constexpr uint32_t kMixSynthStopPending = 0x100000;

inline constexpr uint32_t kRingBlocks = 4;
inline constexpr uint32_t kSilentBlocksBeforeStop = 4;
inline constexpr uint32_t kMaxBlockFrames = 232;
// Bytes the ring must hold: four of the longest blocks of 16-bit stereo, twice that on a
// 16-bit DMA channel (every data byte in the low byte of one DMA word).
inline constexpr uint32_t kRingBytes8BitChannel = kRingBlocks * kMaxBlockFrames * 4;  // 3712
inline constexpr uint32_t kRingBytes16BitChannel = 2 * kRingBytes8BitChannel;         // 7424

struct RingState {
  uint32_t MixStateFlags = 0;
  uint32_t MixRequestFlags = 0;
  uint32_t MixSuspended = 0;
  uint32_t MixSavedState = 0;
  uint8_t StreamPausedBySuspend = 0;  // a resume un-pauses only what its suspend paused

  // MixRing. The codec bring-up sets RingPageHandle, RingPhys, RingLinear, RingBytes and
  // RingDmaChannel, then calls MixDmaLayOut (which sets BlockBytes, the blocks and
  // PlayingBlockPhysLow).
  uint32_t RingPageHandle = 0;  // 0 = not allocated
  uint32_t RingDmaCount = 0;    // 4 x BlockBytes; the 8237 count is this minus 1
  uint32_t BlockFrames = 128;
  uint32_t BlockBytes = 512;
  uint32_t NextFill = 0;
  uint32_t PlayingBlock = 0;
  uint32_t SilentCountdown = kSilentBlocksBeforeStop;
  uint32_t RingPhys = 0;
  uint32_t RingLinear = 0;
  uint32_t PlayingBlockPhysLow = 0;
  std::array<uint32_t, kRingBlocks> BlockPhys = {};
  std::array<uint32_t, kRingBlocks> BlockLinear = {};
  uint32_t RingDmaChannel = 0;  // 4 or above: a 16-bit channel
  uint32_t RingBytes = 0;       // bytes the allocation really holds (it may come back halved)

  uint32_t fetch_callback = 0;  // code address of StreamFetchCallback
};

}  // namespace vqfm3cv
