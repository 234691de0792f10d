// One mixer channel slot: the output channel (slot 0, the codec's DMA buffer and the 32-bit
// stereo accumulator) or one of the three pulled inputs (slots 1-3, each with a staging buffer).
// The per-format routines are chosen when a channel is opened or reformatted, never per frame.
#pragma once
#include <cstdint>

namespace vblend {

enum MixChannelState : uint32_t {
  MIX_FREE = 0,       // has a buffer, not open
  MIX_PAUSED = 1,     // open, not rendered
  MIX_RUNNING = 2,    // open and rendered
  MIX_NO_BUFFER = 4,  // no pages: never opened
};

inline constexpr uint32_t kChannelCount = 4;
inline constexpr uint32_t kOutputSlot = 0;
inline constexpr uint32_t kBufferPages = 2;
inline constexpr uint32_t kBufferBytes = 8192;
inline constexpr uint32_t kAccumulatorFrameBytes = 8;  // left sum, right sum: two int32
inline constexpr uint32_t kAccumulatorFrames = kBufferBytes / kAccumulatorFrameBytes;
inline constexpr uint32_t kStepUnity = 0x10000;        // 16.16: input rate equals output rate
inline constexpr uint32_t kIndexMask = 0xFFF;          // the read index is kept modulo 4096 frames

struct MixChannel;
// Store (first input of a render) or add (every later input): N frames of the staging buffer,
// resampled and scaled, into the accumulator.
using MixRoutine = void (*)(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator,
                            uint32_t frames);
// Output channel: the accumulator into the output block in the output format. The same pass
// tracks the accumulator's peaks into the two peak fields it is given.
using ConvertRoutine = void (*)(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                                int32_t& peak_left, int32_t& peak_right);

struct MixChannel {
  uint32_t Rate = 0;        // Hz
  uint32_t Format = 0;      // SampleFormat
  uint32_t Fetch = 0;       // inputs: code address of the fetch callback
  uint32_t State = MIX_FREE;
  uint32_t FillCount = 0;   // inputs: renders fetched since open or reformat; 0: next is a first fetch
  uint32_t FrameShift = 0;  // inputs: log2 of the frame size in bytes
  uint32_t Buffer = 0;      // linear: the accumulator (output) or the staging buffer (inputs)
  uint32_t PageHandle = 0;
  uint32_t LastStaged = 0;  // inputs: staging index of the last frame the previous fetch delivered
  uint32_t Step = 0;        // inputs: input rate / output rate, 16.16
  uint32_t Fraction = 0;    // inputs: fractional read position, carried across renders
  int32_t GainRight = 0;    // 0x10000 = unity
  int32_t GainLeft = 0;
  MixRoutine AddRoutine = nullptr;
  MixRoutine StoreRoutine = nullptr;
  ConvertRoutine Converter = nullptr;  // output channel only
  uint32_t UserValue = 0;   // inputs: handed back to the fetch callback in EDX
  int32_t PeakRight = 0;    // sample of the largest magnitude since the last read, sign kept
  int32_t PeakLeft = 0;
  uint32_t OutputMode = 0;  // output: the DMA channel given at open; 4 and above spreads words
};

}  // namespace vblend
