// Wave input resampling through libsamplerate's sinc converter, on the whole input at once.
#include "tools/qfm3play/resample.h"

#include <samplerate.h>

#include <vector>

namespace qfm3play {

// Replaces the samples in wave with the same sound at another rate: each sample becomes a float,
// src_simple converts them all in one call, and the result goes back as little-endian 16-bit data.
// The rate and bit width are changed together with the data at the end, so each failure return
// leaves wave as it was.
bool ResampleWave(WaveInput& wave, uint32_t rate, std::string& error) {
  if (wave.rate == 0 || wave.channels == 0 || (wave.bits != 8 && wave.bits != 16)) {
    error = "cannot resample: the input format is incomplete";
    return false;
  }
  const double ratio = double(rate) / wave.rate;
  if (!src_is_valid_ratio(ratio)) {
    error = "cannot resample " + std::to_string(wave.rate) + " Hz to " + std::to_string(rate) + " Hz: the ratio is too large";
    return false;
  }
  const size_t samples = wave.frames() * wave.channels;
  std::vector<float> in(samples);
  for (size_t i = 0; i < samples; ++i) {
    // 8-bit samples are unsigned around 128, so 0 becomes -1.0 and 128 becomes 0. 16-bit ones are
    // signed, low byte first: 00 80 is -32768, also -1.0.
    in[i] = wave.bits == 8 ? (int(wave.data[i]) - 128) / 128.0f
                           : int16_t(uint16_t(wave.data[2 * i] | wave.data[2 * i + 1] << 8)) / 32768.0f;
  }
  // A little headroom over the exact length: the converter decides the last frame itself.
  const size_t out_frames = size_t(double(wave.frames()) * ratio) + 16;
  std::vector<float> out(out_frames * wave.channels);

  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = long(wave.frames());
  data.data_out = out.data();
  data.output_frames = long(out_frames);
  data.src_ratio = ratio;
  data.end_of_input = 1;
  if (const int failure = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, wave.channels)) {
    error = std::string("cannot resample: ") + src_strerror(failure);
    return false;
  }
  // The converter's own count, not the padded buffer size, sets the new length.
  const size_t generated = size_t(data.output_frames_gen) * wave.channels;
  std::vector<short> values(generated);
  src_float_to_short_array(out.data(), values.data(), int(generated));

  wave.data.resize(generated * 2);
  for (size_t i = 0; i < generated; ++i) {
    wave.data[2 * i] = uint8_t(uint16_t(values[i]));
    wave.data[2 * i + 1] = uint8_t(uint16_t(values[i]) >> 8);
  }
  wave.rate = rate;
  wave.bits = 16;
  return true;
}

}  // namespace qfm3play
