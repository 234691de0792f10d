// WAV files in and out of the player. Input is 8-bit unsigned or 16-bit PCM, mono or stereo,
// read in pieces as playback takes it and kept byte for byte as the wave stream takes it.
// Output is 16-bit stereo: a regular file is written to a temporary file beside it that takes
// its name only when complete; a device, a FIFO or standard output is written directly.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/qfm3play/input.h"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace qfm3play {

struct WaveFormat {
  uint32_t rate = 0;
  uint16_t channels = 0;  // 1 or 2
  uint16_t bits = 0;      // 8 (unsigned) or 16 (signed)

  size_t frame_bytes() const { return size_t(channels) * (bits / 8); }
};

// A whole wave in memory.
struct WaveInput {
  uint32_t rate = 0;
  uint16_t channels = 0;  // 1 or 2
  uint16_t bits = 0;      // 8 (unsigned) or 16 (signed)
  std::vector<uint8_t> data;  // interleaved frames, left first; 16-bit samples little-endian

  WaveFormat format() const { return {rate, channels, bits}; }
  size_t frame_bytes() const { return size_t(channels) * (bits / 8); }
  size_t frames() const { return frame_bytes() ? data.size() / frame_bytes() : 0; }
};

// Wave frames handed out in pieces, in the layout of WaveInput::data.
class WaveSource {
 public:
  virtual ~WaveSource() = default;
  virtual const WaveFormat& format() const = 0;
  // The whole length, when it is known before the end is reached.
  virtual std::optional<uint64_t> frames() const = 0;
  // Whole frames, up to out.size() bytes; 0 at the end or after a failure (error() says which).
  virtual size_t Read(std::span<uint8_t> out) = 0;
  virtual const std::string& error() const = 0;
};

class MemoryWaveSource : public WaveSource {
 public:
  explicit MemoryWaveSource(const WaveInput& wave) : wave_(wave), format_(wave.format()) {}
  const WaveFormat& format() const override { return format_; }
  std::optional<uint64_t> frames() const override { return wave_.frames(); }
  size_t Read(std::span<uint8_t> out) override;
  const std::string& error() const override { return error_; }

 private:
  const WaveInput& wave_;
  WaveFormat format_;
  size_t next_ = 0;
  std::string error_;
};

// The sample data of a WAV file, read from its input as it is asked for.
class WavReader : public WaveSource {
 public:
  explicit WavReader(InputFile& input) : input_(input) {}
  // Reads the header up to the sample data; false with error() naming the problem.
  bool Open();
  const std::vector<std::string>& warnings() const { return warnings_; }

  const WaveFormat& format() const override { return format_; }
  std::optional<uint64_t> frames() const override { return frames_; }
  size_t Read(std::span<uint8_t> out) override;
  const std::string& error() const override { return error_; }

 private:
  bool Refuse(std::string text);

  InputFile& input_;
  WaveFormat format_;
  std::optional<uint64_t> remaining_;  // bytes of sample data still to come; none: to the end
  std::optional<uint64_t> frames_;
  std::vector<std::string> warnings_;
  std::string error_;
};

// Reads a whole WAV file; on failure returns false with `error` naming the problem.
bool ReadWav(const std::string& path, WaveInput& wave, std::string& error);

// The most sample data a WAV file's 32-bit lengths can state, in whole 16-bit stereo frames.
inline constexpr uint64_t kMaxWavDataBytes = (0xFFFFFFFFull - 36) / 4 * 4;

// Removes the temporary output file, if one is being written; safe in a signal handler.
void RemoveTemporaryOutput();

// Writes 16-bit stereo frames as they come. For a regular file nothing appears under the
// target's name until Commit() succeeds, and a writer destroyed before that removes its
// temporary file; other outputs receive the frames as they come.
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  // Settles where the output goes before anything is rendered: "-" is standard output; a
  // symbolic link's target is written, not the link; a device or FIFO is written directly; a
  // regular file (or a name not taken) gets a temporary file beside it. Refused: a directory,
  // a file that cannot be written, and the input itself (`input`: its status).
  bool Prepare(const std::string& path, const struct stat* input = nullptr);
  // Starts the file at `rate`, after Prepare.
  bool Start(uint32_t rate);
  bool Open(const std::string& path, uint32_t rate) { return Prepare(path) && Start(rate); }
  bool Write(std::span<const int16_t> interleaved);  // left, right, left, ...
  bool Commit();
  bool is_open() const { return file_ != nullptr || stream_fd_ >= 0; }
  bool prepared() const { return !temporary_.empty() || direct_fd_ >= 0; }
  // Written directly, with no lengths in the header to overflow.
  bool streamed() const { return direct_fd_ >= 0 || stream_fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kFlushSamples = 128 * 1024;  // 256 KiB of 16-bit samples

  bool Fail(std::string text);
  void Discard();
  bool Flush();
  bool WriteNow(std::span<const int16_t> interleaved);
  bool WriteStream(const void* bytes, size_t count);

  ::sf_private_tag* file_ = nullptr;
  std::vector<int16_t> pending_;  // written, not yet handed to the file
  std::string target_;     // as named
  std::string resolved_;   // the file replaced at the end
  std::string temporary_;
  int temporary_fd_ = -1;  // until Start hands it to libsndfile
  int direct_fd_ = -1;     // a device, FIFO or standard output, before Start
  bool direct_owned_ = false;
  int stream_fd_ = -1;     // the same once started: written without seeking
  uint64_t data_bytes_ = 0;
  std::string error_;
};

}  // namespace qfm3play
