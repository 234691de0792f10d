// State of the codec function, its two register layers, the codec register shadow kept across
// a suspend, and the codec stream format that the codec, the mixer output and the ring share.
#pragma once
#include <array>
#include <cstdint>

namespace vqfm3cv {

// Current and requested values; routines outside the ring write the requested ones.
struct CodecStreamFormat {
  uint32_t CurrentRate = 22050;
  uint32_t RequestedRate = 22050;
  uint32_t CurrentPlaybackFormat = 3;
  uint32_t RequestedPlaybackFormat = 3;
  uint32_t CurrentFrameShift = 2;
  uint32_t RequestedFrameShift = 2;
  uint32_t CurrentCaptureFormat = 3;
  uint32_t RequestedCaptureFormat = 3;
};

// What a resume without an earlier suspend writes back.
inline constexpr std::array<uint8_t, 32> kCodecShadowInitial = {
    0x10, 0x10, 0x9F, 0x9F, 0x9F, 0x9F, 0x00, 0x00,  // I0-I7
    0x57, 0x00, 0x02, 0x00, 0xC0, 0xFC, 0xFF, 0xFF,  // I8-I15
    0x00, 0x02, 0x10, 0x10, 0xFF, 0xFF, 0x00, 0x00,  // I16-I23
    0x00, 0x00, 0x00, 0x00, 0x50, 0x00, 0xFF, 0xFF,  // I24-I31
};

struct CodecState {
  uint8_t CodecIndexFlags = 0;  // first layer: nothing sets a bit
  uint8_t WssIndexFlags = 0;    // second layer: MCE and TRD
  uint8_t WssMuteCount = 0;
  uint8_t WssSavedI6 = 0;
  uint8_t WssSavedI7 = 0;
  uint8_t WssSavedValid = 0;  // bit 0 I6, bit 1 I7: read back by the outermost mute
  std::array<uint8_t, 32> CodecShadow = kCodecShadowInitial;
  CodecStreamFormat format;

  uint32_t irq_descriptor = 0;  // VpicdIrqDescriptor in simulated memory
  uint32_t port_trap = 0;       // code addresses
  uint32_t dma_callback = 0;
};

}  // namespace vqfm3cv
