// WAV files in and out of the player, through libsndfile. Input is 8-bit unsigned or 16-bit PCM,
// mono or stereo, kept byte for byte as the wave stream takes it; output is 16-bit stereo,
// written to a temporary file beside the target that takes the target's name only when complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE

namespace qfm3play {

struct WaveInput {
  uint32_t rate = 0;
  uint16_t channels = 0;  // 1 or 2
  uint16_t bits = 0;      // 8 (unsigned) or 16 (signed)
  std::vector<uint8_t> data;  // interleaved frames, left first; 16-bit samples little-endian

  size_t frame_bytes() const { return size_t(channels) * (bits / 8); }
  size_t frames() const { return frame_bytes() ? data.size() / frame_bytes() : 0; }
};

// Reads a WAV file; on failure returns false with `error` naming the problem.
bool ReadWav(const std::string& path, WaveInput& wave, std::string& error);

// Writes 16-bit stereo frames as they come. Nothing appears under the target's name until
// Commit() succeeds; a writer destroyed before that removes its temporary file.
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  bool Open(const std::string& path, uint32_t rate);
  bool Write(std::span<const int16_t> interleaved);  // left, right, left, ...
  bool Commit();
  bool is_open() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kFlushSamples = 128 * 1024;  // 256 KiB of 16-bit samples

  bool Fail(std::string text);
  void Discard();
  bool Flush();
  bool WriteNow(std::span<const int16_t> interleaved);

  ::sf_private_tag* file_ = nullptr;
  std::vector<int16_t> pending_;  // written, not yet handed to the file
  std::string target_;
  std::string temporary_;
  std::string error_;
};

}  // namespace qfm3play
