// Wave input resampling through libsamplerate's sinc converter, a piece at a time, so memory
// does not grow with the input.
#include "tools/qfm3play/resample.h"

#include <algorithm>
#include <cstring>

namespace qfm3play {

// Every failure here returns with state_ still null and error_ set; ok() reports that and Read()
// then yields nothing. The input is kept by reference, so it must outlive this object.
ResamplingSource::ResamplingSource(WaveSource& input, uint32_t rate) : input_(input) {
  const WaveFormat& from = input.format();
  if (from.rate == 0 || from.channels == 0 || (from.bits != 8 && from.bits != 16)) {
    error_ = "cannot resample: the input format is incomplete";
    return;
  }
  ratio_ = double(rate) / from.rate;
  if (!src_is_valid_ratio(ratio_)) {
    error_ = "cannot resample " + std::to_string(from.rate) + " Hz to " + std::to_string(rate) + " Hz: the ratio is too large";
    return;
  }
  format_ = {rate, from.channels, 16};
  int failure = 0;
  state_ = src_new(SRC_SINC_MEDIUM_QUALITY, from.channels, &failure);
  if (!state_) {
    error_ = std::string("cannot resample: ") + src_strerror(failure);
    return;
  }
  raw_.resize(kPieceFrames * from.frame_bytes());
  in_.resize(kPieceFrames * from.channels);
  // A piece of input gives at most ratio times its frames, and the converter may hold back a few.
  const size_t out_capacity = size_t(double(kPieceFrames) * ratio_) + 64;
  // Going from 12000 Hz to 11025 Hz the ratio is 0.91875, so 4096 input frames need 3763 output
  // frames, and 3827 are reserved.
  out_.resize(out_capacity * from.channels);
  values_.resize(out_.size());
}

ResamplingSource::~ResamplingSource() {
  if (state_) src_delete(state_);
}

// An estimate, rounded down: 1000 frames at ratio 0.91875 give 918. An input of unknown length
// stays unknown.
std::optional<uint64_t> ResamplingSource::frames() const {
  const std::optional<uint64_t> in = input_.frames();
  if (!in) return std::nullopt;
  return uint64_t(double(*in) * ratio_);
}

// Loops because the converter may take input without giving output yet. On success values_ holds
// out_frames_ frames, to be read from out_used_ = 0.
bool ResamplingSource::Convert() {
  const WaveFormat& from = input_.format();
  while (!finished_) {
    // The converter may leave part of a piece unused, so raw_ is refilled only once in_ is
    // consumed.
    if (in_used_ == in_frames_ && !input_ended_) {
      const size_t bytes = input_.Read(raw_);
      // Tested before the byte count, so that a failed read is not taken for the end of the input.
      if (!input_.error().empty()) {
        error_ = input_.error();
        return false;
      }
      in_frames_ = bytes / from.frame_bytes();
      in_used_ = 0;
      input_ended_ = in_frames_ == 0;
      const size_t samples = in_frames_ * from.channels;
      for (size_t i = 0; i < samples; ++i) {
        // 8-bit samples are unsigned around 128, so 0 becomes -1.0 and 128 becomes 0.0; 16-bit
        // ones are signed, low byte first.
        in_[i] = from.bits == 8 ? (int(raw_[i]) - 128) / 128.0f
                                : int16_t(uint16_t(raw_[2 * i] | raw_[2 * i + 1] << 8)) / 32768.0f;
      }
    }
    SRC_DATA data{};
    data.data_in = in_.data() + in_used_ * from.channels;
    data.input_frames = long(in_frames_ - in_used_);
    data.data_out = out_.data();
    data.output_frames = long(out_.size() / from.channels);
    data.src_ratio = ratio_;
    data.end_of_input = input_ended_ ? 1 : 0;
    if (const int failure = src_process(state_, &data)) {
      error_ = std::string("cannot resample: ") + src_strerror(failure);
      return false;
    }
    in_used_ += size_t(data.input_frames_used);
    out_frames_ = size_t(data.output_frames_gen);
    out_used_ = 0;
    // After the input ends the converter still holds frames back, so it is called until it gives
    // none.
    if (input_ended_ && out_frames_ == 0) finished_ = true;
    if (out_frames_ > 0) {
      src_float_to_short_array(out_.data(), values_.data(), int(out_frames_ * from.channels));
      return true;
    }
  }
  return false;
}

// Fills `out` with whole frames only; leftover bytes too few for a frame stay untouched.
size_t ResamplingSource::Read(std::span<uint8_t> out) {
  if (!state_) return 0;
  const size_t frame_bytes = format_.frame_bytes();
  size_t done = 0;
  while (out.size() - done >= frame_bytes) {
    // Convert() overwrites values_, so it runs only when every frame there has been handed out.
    if (out_used_ == out_frames_ && !Convert()) break;
    const size_t n = std::min((out.size() - done) / frame_bytes, out_frames_ - out_used_);
    for (size_t i = 0; i < n * format_.channels; ++i) {
      const uint16_t v = uint16_t(values_[out_used_ * format_.channels + i]);
      out[done + 2 * i] = uint8_t(v);
      out[done + 2 * i + 1] = uint8_t(v >> 8);
    }
    out_used_ += n;
    done += n * frame_bytes;
  }
  // A failure returns 0 even if frames were already copied, so callers must check error() to tell
  // it from the end.
  return error_.empty() ? done : 0;
}

bool ResampleWave(WaveInput& wave, uint32_t rate, std::string& error) {
  MemoryWaveSource source(wave);
  ResamplingSource resampled(source, rate);
  if (!resampled.ok()) {
    error = resampled.error();
    return false;
  }
  WaveInput result;
  result.rate = rate;
  result.channels = wave.channels;
  result.bits = 16;
  std::vector<uint8_t> piece(64 * 1024);
  while (const size_t n = resampled.Read(piece)) result.data.insert(result.data.end(), piece.begin(), piece.begin() + long(n));
  if (!resampled.error().empty()) {
    error = resampled.error();
    return false;
  }
  // Replaced only after the whole conversion succeeded; the failure paths return before this.
  wave = std::move(result);
  return true;
}

}  // namespace qfm3play
