// The four PCM sample formats that the hardware driver and the mixer exchange by number:
// the codec's output format, the mixer's output channel and every mixer input use them.
// Stereo frames hold the left sample first; 16-bit samples are signed little-endian.
#pragma once
#include <cstdint>

namespace shared {

enum class SampleFormat : uint32_t {
  kMono8 = 0,    // one unsigned byte
  kStereo8 = 1,  // two unsigned bytes
  kMono16 = 2,   // one signed 16-bit word
  kStereo16 = 3  // two signed 16-bit words
};

inline constexpr uint32_t kSampleFormatCount = 4;
inline constexpr uint8_t kSilence8 = 0x80;  // the 8-bit formats are offset binary

constexpr bool IsSampleFormat(uint32_t value) { return value < kSampleFormatCount; }
constexpr bool IsStereo(SampleFormat f) { return (uint32_t(f) & 1) != 0; }
constexpr bool Is16Bit(SampleFormat f) { return (uint32_t(f) & 2) != 0; }

// log2 of the frame size in bytes: 0, 1, 1, 2.
constexpr uint32_t FrameShift(SampleFormat f) { return (IsStereo(f) ? 1 : 0) + (Is16Bit(f) ? 1 : 0); }
constexpr uint32_t FrameBytes(SampleFormat f) { return 1u << FrameShift(f); }

static_assert(FrameBytes(SampleFormat::kMono8) == 1 && FrameBytes(SampleFormat::kStereo8) == 2 &&
              FrameBytes(SampleFormat::kMono16) == 2 && FrameBytes(SampleFormat::kStereo16) == 4);

}  // namespace shared
