// WAV input and output through libsndfile. The output goes to a temporary file made with
// mkstemp in the target's directory, so the final rename is atomic and a failed or abandoned
// write never leaves a file under the target's name.
#include "tools/qfm3play/wav_io.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace qfm3play {
namespace {

std::string SndfileError(SNDFILE* file) { return sf_strerror(file); }

std::string FormatName(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8: return "8-bit signed PCM";
    case SF_FORMAT_PCM_24: return "24-bit PCM";
    case SF_FORMAT_PCM_32: return "32-bit PCM";
    case SF_FORMAT_FLOAT: return "32-bit floating point";
    case SF_FORMAT_DOUBLE: return "64-bit floating point";
    case SF_FORMAT_ULAW: return "u-law";
    case SF_FORMAT_ALAW: return "A-law";
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM: return "ADPCM";
    default: return "a sample format other than PCM";
  }
}

// The length of the data chunk as the file's header states it, by walking the RIFF chunks;
// nothing when there is no such chunk. libsndfile quietly plays a cut file short, but a cut
// file is damaged and is refused.
std::optional<uint32_t> DeclaredDataBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::optional<uint32_t> found;
  uint8_t header[12];
  if (std::fread(header, 1, 12, file) == 12) {
    uint8_t chunk[8];
    while (std::fread(chunk, 1, 8, file) == 8) {
      const uint32_t length = uint32_t(chunk[4]) | chunk[5] << 8 | chunk[6] << 16 | uint32_t(chunk[7]) << 24;
      if (std::memcmp(chunk, "data", 4) == 0) {
        found = length;
        break;
      }
      if (std::fseek(file, long(length) + (length & 1), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(file);
  return found;
}

}  // namespace

bool ReadWav(const std::string& path, WaveInput& wave, std::string& error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    error = "cannot read the WAV file: " + SndfileError(nullptr);
    return false;
  }
  struct Closer {
    SNDFILE* file;
    ~Closer() { sf_close(file); }
  } closer{file};

  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
    error = "not a WAV file";
    return false;
  }
  if (subtype != SF_FORMAT_PCM_U8 && subtype != SF_FORMAT_PCM_16) {
    error = "unsupported WAV format: " + FormatName(subtype) + " (8-bit unsigned or 16-bit PCM only)";
    return false;
  }
  if (info.channels < 1 || info.channels > 2) {
    error = "unsupported WAV format: " + std::to_string(info.channels) + " channels (mono or stereo only)";
    return false;
  }
  if (info.samplerate <= 0) {
    error = "the WAV file has no sample rate";
    return false;
  }
  const uint64_t frame_bytes = uint64_t(info.channels) * (subtype == SF_FORMAT_PCM_U8 ? 1 : 2);
  const uint64_t present = uint64_t(info.frames) * frame_bytes;
  // 0 and 0xFFFFFFFF are what writers that stream leave in place of the length; a partial
  // last frame is not missing data.
  const auto declared = DeclaredDataBytes(path);
  if (declared && *declared != 0 && *declared != 0xFFFFFFFF && *declared >= present + frame_bytes) {
    error = "the WAV file is damaged: it holds " + std::to_string(present) + " of the " + std::to_string(*declared) +
            " bytes of sample data its header announces";
    return false;
  }
  wave.rate = uint32_t(info.samplerate);
  wave.channels = uint16_t(info.channels);
  wave.bits = subtype == SF_FORMAT_PCM_U8 ? 8 : 16;
  const sf_count_t samples = info.frames * info.channels;
  if (wave.bits == 8) {
    // The raw bytes are already offset binary, as the 8-bit wave formats want them.
    wave.data.resize(size_t(samples));
    if (sf_read_raw(file, wave.data.data(), samples) != samples) {
      error = "the WAV file is damaged: its sample data ends early";
      return false;
    }
  } else {
    std::vector<int16_t> values(static_cast<size_t>(samples));
    if (sf_read_short(file, values.data(), samples) != samples) {
      error = "the WAV file is damaged: its sample data ends early";
      return false;
    }
    wave.data.resize(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
      wave.data[2 * i] = uint8_t(uint16_t(values[i]));
      wave.data[2 * i + 1] = uint8_t(uint16_t(values[i]) >> 8);
    }
  }
  return true;
}

WavWriter::~WavWriter() { Discard(); }

bool WavWriter::Fail(std::string text) {
  error_ = std::move(text);
  Discard();
  return false;
}

void WavWriter::Discard() {
  if (file_) sf_close(file_);
  file_ = nullptr;
  pending_.clear();
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

bool WavWriter::Open(const std::string& path, uint32_t rate) {
  Discard();
  target_ = path;
  std::string name = path + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return Fail("cannot create a file beside " + path + ": " + std::strerror(errno));
  temporary_ = name;
  // mkstemp makes the file private; the output gets the permissions of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);

  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, 1);
  if (!file_) {
    close(fd);
    return Fail("cannot write " + path + ": " + SndfileError(nullptr));
  }
  pending_.reserve(kFlushSamples);
  return true;
}

bool WavWriter::Write(std::span<const int16_t> interleaved) {
  if (!file_) return Fail("cannot write " + target_ + ": the file is not open");
  // The machine hands over a few milliseconds at a time: gathered, they go out in large writes.
  if (pending_.size() + interleaved.size() > kFlushSamples && !Flush()) return false;
  if (interleaved.size() >= kFlushSamples) return WriteNow(interleaved);
  pending_.insert(pending_.end(), interleaved.begin(), interleaved.end());
  return true;
}

bool WavWriter::Flush() {
  if (!WriteNow(pending_)) return false;
  pending_.clear();
  return true;
}

bool WavWriter::WriteNow(std::span<const int16_t> interleaved) {
  const sf_count_t count = sf_count_t(interleaved.size());
  if (count && sf_write_short(file_, interleaved.data(), count) != count) {
    return Fail("cannot write " + target_ + ": " + SndfileError(file_));
  }
  return true;
}

bool WavWriter::Commit() {
  if (!file_) return Fail("cannot write " + target_ + ": the file is not open");
  if (!Flush()) return false;
  sf_write_sync(file_);
  const int failed = sf_error(file_);
  const std::string reason = SndfileError(file_);
  if (sf_close(file_) != 0 || failed) {
    file_ = nullptr;
    return Fail("cannot write " + target_ + ": " + reason);
  }
  file_ = nullptr;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return Fail("cannot write " + target_ + ": " + std::strerror(errno));
  }
  temporary_.clear();
  return true;
}

}  // namespace qfm3play
