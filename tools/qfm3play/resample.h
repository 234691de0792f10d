// The codec's sample rates, and the resampling (libsamplerate) of wave input whose rate the
// codec lacks to the nearest one it has.
#pragma once
#include <samplerate.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// Another source's frames at `rate`, converted in pieces as they are read. The result is
// 16-bit with the same channels, since resampled values are new values that 8 bits would coarsen.
class ResamplingSource : public WaveSource {
 public:
  ResamplingSource(WaveSource& input, uint32_t rate);
  ResamplingSource(const ResamplingSource&) = delete;
  ResamplingSource& operator=(const ResamplingSource&) = delete;
  ~ResamplingSource() override;
  // False with error() when the ratio is out of the converter's range or it cannot start.
  bool ok() const { return state_ != nullptr; }

  const WaveFormat& format() const override { return format_; }
  std::optional<uint64_t> frames() const override;
  size_t Read(std::span<uint8_t> out) override;
  const std::string& error() const override { return error_; }

 private:
  static constexpr size_t kPieceFrames = 4096;

  bool Convert();  // one more piece of output; false at the end or on a failure

  WaveSource& input_;
  WaveFormat format_;
  double ratio_ = 1;
  SRC_STATE* state_ = nullptr;
  std::vector<uint8_t> raw_;
  std::vector<float> in_, out_;
  std::vector<short> values_;
  size_t in_frames_ = 0, in_used_ = 0;
  size_t out_frames_ = 0, out_used_ = 0;
  bool input_ended_ = false, finished_ = false;
  std::string error_;
};

// Converts `wave` to `rate` as ResamplingSource does. Returns false with `error` on failure.
bool ResampleWave(WaveInput& wave, uint32_t rate, std::string& error);

}  // namespace qfm3play
