// The codec's sample rates, and the resampling (libsamplerate) of wave input whose rate the
// codec lacks to the nearest one it has.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "tools/qfm3play/wav_io.h"

namespace qfm3play {

inline constexpr std::array<uint32_t, 14> kCodecRates = {
    5512, 6615, 8000, 9600, 11025, 16000, 18900, 22050, 27428, 32000, 33075, 37800, 44100, 48000};

// Nearest by absolute difference; a rate halfway between two takes the higher.
constexpr uint32_t NearestCodecRate(uint32_t rate) {
  uint32_t best = kCodecRates[0];
  for (uint32_t candidate : kCodecRates) {
    const uint32_t distance = candidate > rate ? candidate - rate : rate - candidate;
    const uint32_t best_distance = best > rate ? best - rate : rate - best;
    if (distance <= best_distance) best = candidate;
  }
  return best;
}

constexpr bool IsCodecRate(uint32_t rate) { return NearestCodecRate(rate) == rate; }

// Converts `wave` to `rate`. The result is 16-bit with the same channels, since resampled
// values are new values that 8 bits would coarsen. Returns false with `error` on failure.
bool ResampleWave(WaveInput& wave, uint32_t rate, std::string& error);

}  // namespace qfm3play
