// The converters from the 32-bit stereo accumulator to the output block: the four formats
// packed, and spread over 16-bit DMA words (each data byte in the low byte of its own word,
// the odd bytes left as they were). Every converter clamps symmetrically to -32767..+32767 and
// tracks the unclamped sums' peaks in the same pass.
#pragma once
#include <cstdint>
#include <iterator>

#include "vblend/mix_channel.h"

namespace vblend {

void ConvertMono8(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                  int32_t& peak_left, int32_t& peak_right);
void ConvertStereo8(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                  int32_t& peak_left, int32_t& peak_right);
void ConvertMono16(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                  int32_t& peak_left, int32_t& peak_right);
void ConvertStereo16(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                  int32_t& peak_left, int32_t& peak_right);
void ConvertMono8Dma16(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                  int32_t& peak_left, int32_t& peak_right);
void ConvertStereo8Dma16(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                  int32_t& peak_left, int32_t& peak_right);
void ConvertMono16Dma16(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                  int32_t& peak_left, int32_t& peak_right);
void ConvertStereo16Dma16(const uint8_t* accumulator, uint8_t* out, uint32_t frames,
                  int32_t& peak_left, int32_t& peak_right);

// [word-spread][SampleFormat]
inline constexpr ConvertRoutine kConverters[2][4] = {
    {ConvertMono8, ConvertStereo8, ConvertMono16, ConvertStereo16},
    {ConvertMono8Dma16, ConvertStereo8Dma16, ConvertMono16Dma16, ConvertStereo16Dma16},
};

}  // namespace vblend
