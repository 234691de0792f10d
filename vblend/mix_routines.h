// The store and add routines of each input format: linear-interpolation resampling by the
// channel's 16.16 step, left and right gains, and the input's peak levels. Integer only.
#pragma once
#include <cstdint>
#include <iterator>

#include "vblend/mix_channel.h"

namespace vblend {

void MixFirstMono8(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames);
void MixAddMono8(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames);
void MixFirstStereo8(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames);
void MixAddStereo8(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames);
void MixFirstMono16(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames);
void MixAddMono16(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames);
void MixFirstStereo16(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames);
void MixAddStereo16(MixChannel& channel, const uint8_t* staging, uint8_t* accumulator, uint32_t frames);

struct FormatRoutines {
  uint32_t FrameShift;
  MixRoutine StoreRoutine;
  MixRoutine AddRoutine;
};

// Indexed by SampleFormat.
inline constexpr FormatRoutines kFormatRoutines[] = {
    {0, MixFirstMono8, MixAddMono8},
    {1, MixFirstStereo8, MixAddStereo8},
    {1, MixFirstMono16, MixAddMono16},
    {2, MixFirstStereo16, MixAddStereo16},
};
static_assert(std::size(kFormatRoutines) == 4);

}  // namespace vblend
