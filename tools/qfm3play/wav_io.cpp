// WAV input by its own chunk walk, so that the sample data can be read in pieces from any
// input, seekable or not; WAV output through libsndfile into a temporary file made with mkstemp
// in the target's directory, so the final rename is atomic and a failed or abandoned write
// never leaves a file under the target's name.
#include "tools/qfm3play/wav_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qfm3play {
namespace {

// Passing nullptr asks libsndfile about the last failed open, which is how Start gets a reason
// when it has no handle yet.
std::string SndfileError(SNDFILE* file) { return sf_strerror(file); }

// The top byte is widened before its shift because a promoted int would overflow for values of
// 0x80 and above. The bytes 24 08 00 00 give 0x0824, or 2084.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint16_t kTagPcm = 1, kTagAdpcm = 2, kTagFloat = 3, kTagAlaw = 6, kTagUlaw = 7, kTagImaAdpcm = 0x11,
                   kTagExtensible = 0xFFFE;
constexpr uint32_t kLengthUnknown = 0xFFFFFFFF;  // what writers that stream leave in place of a length

std::string FormatName(uint16_t tag, uint16_t bits) {
  switch (tag) {
    case kTagPcm: return std::to_string(bits) + "-bit PCM";
    case kTagFloat: return std::to_string(bits) + "-bit floating point";
    case kTagUlaw: return "u-law";
    case kTagAlaw: return "A-law";
    case kTagAdpcm:
    case kTagImaAdpcm: return "ADPCM";
    default: return "a sample format other than PCM";
  }
}

// The temporary output file's name, for removal from a signal handler: the name is complete
// before the flag says it is there.
char g_temporary[PATH_MAX];
std::atomic<bool> g_has_temporary{false};
// A signal handler may only touch atomics that take no lock: if the handler interrupted the holder
// of a lock, it would wait for ever.
static_assert(std::atomic<bool>::is_always_lock_free);

void RememberTemporary(const std::string& name) {
  if (name.size() >= sizeof g_temporary) return;
  g_has_temporary = false;
  std::memcpy(g_temporary, name.c_str(), name.size() + 1);
  g_has_temporary = true;
}

// `path` with every symbolic link on its last component followed; a link to nothing gives the
// name it points at, which the output then creates.
bool FollowLinks(std::string path, std::string& resolved, std::string& error) {
  // Each pass follows one link, and the limit ends a chain that loops back on itself.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = path;
      return true;
    }
    // Some file systems report a size of 0 for a link, so PATH_MAX stands in for it then. readlink
    // adds no terminator, so the string below is built from the count it returns.
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    if (n < 0) {
      error = std::string("cannot follow the link: ") + std::strerror(errno);
      return false;
    }
    std::string next(target.data(), size_t(n));
    const size_t slash = path.rfind('/');
    // A relative target counts from the directory of the link, not from the working directory:
    // "out/a.wav" pointing at "b.wav" becomes "out/b.wav".
    if (!next.empty() && next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  error = "cannot follow the link: too many levels of symbolic links";
  return false;
}

}  // namespace

// Callable from a signal handler, since it only loads the lock-free flag and calls unlink, which
// is async-signal-safe. The buffers and handles of the writer are left alone.
void RemoveTemporaryOutput() {
  if (g_has_temporary) unlink(g_temporary);
}

size_t MemoryWaveSource::Read(std::span<uint8_t> out) {
  const size_t frame_bytes = std::max<size_t>(format_.frame_bytes(), 1);
  // Clamping next_ keeps the subtraction from wrapping below zero. The count is then cut to whole
  // frames, so room for 10 bytes with 4-byte frames yields 8, and a result of 0 means the end or a
  // buffer smaller than one frame.
  size_t n = std::min(out.size(), wave_.data.size() - std::min(next_, wave_.data.size()));
  n -= n % frame_bytes;
  std::copy_n(wave_.data.begin() + long(next_), n, out.begin());
  next_ += n;
  return n;
}

bool WavReader::Refuse(std::string text) {
  error_ = std::move(text);
  return false;
}

// Walks the chunks in file order and stops with the input at the first byte of sample data, where
// Read carries on. Nothing is sought backwards, so the format chunk has to come before the data
// chunk.
bool WavReader::Open() {
  uint8_t riff[12];
  if (input_.Read(riff) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return Refuse(input_.failed() ? input_.error() : "not a WAV file");
  }
  bool have_format = false;
  uint16_t tag = 0, bits = 0;
  for (;;) {
    uint8_t chunk[8];
    if (input_.Read(chunk) != sizeof chunk) {
      return Refuse(input_.failed() ? input_.error() : "cannot read the WAV file: it ends before its sample data");
    }
    const uint32_t length = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[40] = {};
      // At most 40 bytes are kept and the rest is skipped, together with the pad byte that follows
      // a chunk of odd length. A length of 41 reads 40 and skips 1 + 1.
      const size_t want = std::min<size_t>(length, sizeof fmt);
      if (length < 16 || input_.Read(std::span<uint8_t>(fmt, want)) != want ||
          !input_.Skip(uint64_t(length) - want + (length & 1))) {
        return Refuse("cannot read the WAV file: its format chunk is damaged");
      }
      tag = Le16(fmt);
      format_.channels = Le16(fmt + 2);
      format_.rate = Le32(fmt + 4);
      bits = Le16(fmt + 14);
      // An extensible chunk too short to hold a sub-format keeps its own tag, and the check at the
      // data chunk then refuses it.
      if (tag == kTagExtensible && length >= 40) tag = Le16(fmt + 24);  // the sub-format's first two bytes
      have_format = true;
      continue;
    }
    if (std::memcmp(chunk, "data", 4) != 0) {
      if (!input_.Skip(uint64_t(length) + (length & 1))) {
        return Refuse(input_.failed() ? input_.error() : "cannot read the WAV file: it ends before its sample data");
      }
      continue;
    }
    if (!have_format) return Refuse("cannot read the WAV file: its sample data comes before its format");
    if (tag != kTagPcm || (bits != 8 && bits != 16)) {
      return Refuse("unsupported WAV format: " + FormatName(tag, bits) + " (8-bit unsigned or 16-bit PCM only)");
    }
    if (format_.channels < 1 || format_.channels > 2) {
      return Refuse("unsupported WAV format: " + std::to_string(format_.channels) + " channels (mono or stereo only)");
    }
    if (format_.rate == 0) return Refuse("the WAV file has no sample rate");
    format_.bits = bits;
    const uint64_t frame_bytes = format_.frame_bytes();
    const std::optional<uint64_t> size = input_.size();
    // Stays empty when the input cannot tell its size, as opposed to 0, which means that nothing
    // follows. The inner min keeps a position past the end from wrapping.
    const std::optional<uint64_t> available =
        size ? std::optional<uint64_t>(*size - std::min(*size, input_.position())) : std::nullopt;
    if (length == 0 || length == kLengthUnknown) {
      // A writer that streams leaves one of these in place of the length: the data runs to the end.
      if (length == 0 && (!available || *available > 0)) {
        warnings_.push_back("the data chunk states 0 bytes: playing the sample data to the end of the file");
      }
      // With an unknown size remaining_ stays unset, and Read then takes whatever comes until the
      // input ends.
      if (available) remaining_ = *available - *available % frame_bytes;
    } else {
      uint64_t declared = length;
      if (available && *available < declared) {
        // A partial last frame is not missing data; more than that is.
        const uint64_t present = *available - *available % frame_bytes;
        // With 4-byte frames and 1002 bytes declared, 1001 available bytes hold 1000 in whole
        // frames; 1002 is below 1004, so the file plays. With 998 available, present is 996 and
        // 1002 reaches 1000, so the file is refused.
        if (declared >= present + frame_bytes) {
          return Refuse("the WAV file is damaged: it holds " + std::to_string(present) + " of the " +
                        std::to_string(declared) + " bytes of sample data its header announces");
        }
        declared = present;
      }
      remaining_ = declared - declared % frame_bytes;
    }
    // frames_ is left unset when the length is unknown, so callers must not count on a total.
    if (remaining_) frames_ = *remaining_ / frame_bytes;
    return true;
  }
}

// Needs a successful Open, which fills in format_. A return of 0 means either the end or a
// failure, and only error() tells them apart; after a failure each further call returns 0.
size_t WavReader::Read(std::span<uint8_t> out) {
  if (!error_.empty()) return 0;
  const size_t frame_bytes = format_.frame_bytes();
  uint64_t want = out.size() - out.size() % frame_bytes;
  if (remaining_) want = std::min(want, *remaining_);
  const size_t got = input_.Read(out.first(size_t(want)));
  if (input_.failed()) {
    error_ = input_.error();
    return 0;
  }
  if (remaining_) {
    *remaining_ -= got;
    // Open has promised these bytes, so a short read here is damage. Without a promised length the
    // same short read is simply the end.
    if (got < want) {
      error_ = "the WAV file is damaged: its sample data ends early";
      return 0;
    }
  }
  return got - got % frame_bytes;  // a partial last frame at the end of the input is dropped
}

bool ReadWav(const std::string& path, WaveInput& wave, std::string& error) {
  InputFile input;
  if (!input.Open(path)) {
    error = "cannot read the WAV file: " + input.error();
    return false;
  }
  WavReader reader(input);
  if (!reader.Open()) {
    error = reader.error();
    return false;
  }
  wave.rate = reader.format().rate;
  wave.channels = reader.format().channels;
  wave.bits = reader.format().bits;
  wave.data.clear();
  // A multiple of each frame size that Open accepts (1, 2 or 4 bytes), so no piece ends inside a
  // frame.
  constexpr size_t kPiece = 64 * 1024;
  for (;;) {
    const size_t had = wave.data.size();
    wave.data.resize(had + kPiece);
    const size_t n = reader.Read(std::span<uint8_t>(wave.data).subspan(had));
    // Shrinks to what arrived, so the last, empty read leaves the data at its exact length.
    wave.data.resize(had + n);
    if (n == 0) break;
  }
  if (!reader.error().empty()) {
    error = reader.error();
    return false;
  }
  return true;
}

WavWriter::~WavWriter() { Discard(); }

// Callers build the text first, so errno and the libsndfile error are read before Discard closes
// the handles they describe. The result is always false, so that a caller can return it directly.
bool WavWriter::Fail(std::string text) {
  error_ = std::move(text);
  Discard();
  return false;
}

// Returns the writer to its unprepared state and can be called repeatedly, as each handle is reset
// once released. After a successful Commit temporary_ is empty, so the finished file is not
// touched.
void WavWriter::Discard() {
  if (file_) sf_close(file_);
  file_ = nullptr;
  if (temporary_fd_ >= 0) close(temporary_fd_);
  temporary_fd_ = -1;
  // Standard output is used but not owned, so it stays open for the rest of the process.
  if (direct_owned_ && direct_fd_ >= 0) close(direct_fd_);
  if (direct_owned_ && stream_fd_ >= 0) close(stream_fd_);
  direct_fd_ = stream_fd_ = -1;
  direct_owned_ = false;
  pending_.clear();
  if (!temporary_.empty()) {
    // The file is removed before the flag drops, so a signal between the two steps still finds the
    // name and at worst unlinks a file already gone.
    std::remove(temporary_.c_str());
    g_has_temporary = false;
  }
  temporary_.clear();
}

bool WavWriter::Prepare(const std::string& path, const struct stat* input) {
  Discard();
  target_ = path;
  data_bytes_ = 0;
  if (path == "-") {
    struct stat st;
    // Device and inode together identify a file whatever name or redirection led to it. Only a
    // regular file is compared, because a terminal may rightly serve as both input and output.
    if (input && fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == input->st_dev &&
        st.st_ino == input->st_ino) {
      return Fail("the standard output is the input file: refusing to write over it");
    }
    direct_fd_ = STDOUT_FILENO;
    return true;
  }
  std::string why;
  // rename replaces the name itself, so without this step a symbolic link would be swapped for a
  // plain file and its target left unchanged.
  if (!FollowLinks(path, resolved_, why)) return Fail(path + ": " + why);
  struct stat st;
  if (stat(resolved_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(path + ": is a directory");
    if (input && st.st_dev == input->st_dev && st.st_ino == input->st_ino) {
      return Fail(path + ": is the input file: refusing to write over it");
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO is written as it is: replacing it would destroy it.
      direct_fd_ = open(resolved_.c_str(), O_WRONLY | O_CLOEXEC);
      if (direct_fd_ < 0) return Fail("cannot write " + path + ": " + std::strerror(errno));
      direct_owned_ = true;
      return true;
    }
    // rename needs write permission on the directory only, so a write-protected target would be
    // replaced without this check.
    if (access(resolved_.c_str(), W_OK) != 0) return Fail("cannot write " + path + ": " + std::strerror(errno));
  }
  // The name lies in the target's directory because rename cannot cross file systems. mkstemp
  // overwrites the six X's with the characters it picked.
  std::string name = resolved_ + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return Fail("cannot create a file beside " + path + ": " + std::strerror(errno));
  temporary_ = name;
  temporary_fd_ = fd;
  RememberTemporary(name);
  // mkstemp makes the file private; the output gets the permissions of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return true;
}

bool WavWriter::Start(uint32_t rate) {
  if (is_open()) return Fail("cannot write " + target_ + ": the output was started twice");
  if (!prepared()) return Fail("cannot write " + target_ + ": the file is not open");
  pending_.reserve(kFlushSamples);
  if (direct_fd_ >= 0) {
    // Written without seeking back, so the lengths are the ones a streaming reader takes for
    // "to the end of the file".
    stream_fd_ = direct_fd_;
    // The descriptor moves from direct_fd_ (prepared) to stream_fd_ (started) and is never in
    // both, so Discard closes it once.
    direct_fd_ = -1;
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                          1, 0, 2, 0};
    auto put32 = [&header](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) header[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(24, rate);
    // Bytes per second: two channels of 16 bits make 4 bytes a frame, so 44100 Hz gives 176400.
    put32(28, rate * 4);
    header[32] = 4, header[34] = 16;
    std::memcpy(header + 36, "data", 4);
    put32(40, 0xFFFFFFFF);
    return WriteStream(header, sizeof header);
  }
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open_fd(temporary_fd_, SFM_WRITE, &info, 1);
  if (!file_) return Fail("cannot write " + target_ + ": " + SndfileError(nullptr));
  // The last argument of sf_open_fd hands the descriptor to libsndfile, and sf_close will close
  // it. Keeping it here as well would close it twice.
  temporary_fd_ = -1;
  return true;
}

// write may accept only part of the bytes, as pipes often do, so the loop goes on from where it
// stopped. A return of 0 sets no errno and is reported as EIO.
bool WavWriter::WriteStream(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = write(stream_fd_, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("cannot write " + target_ + ": " + std::strerror(n < 0 ? errno : EIO));
    p += n;
    count -= size_t(n);
  }
  return true;
}

bool WavWriter::Write(std::span<const int16_t> interleaved) {
  if (!is_open()) return Fail("cannot write " + target_ + ": the file is not open");
  // The machine hands over a few milliseconds at a time: gathered, they go out in large writes.
  if (pending_.size() + interleaved.size() > kFlushSamples && !Flush()) return false;
  // Goes past the buffer without upsetting the order: had anything been pending, the sum above
  // would have exceeded the limit and been flushed first.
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
  if (interleaved.empty()) return true;
  // A stream is exempt from the size limit below, since its header states no real length that
  // could wrap.
  if (stream_fd_ >= 0) return WriteStream(interleaved.data(), interleaved.size_bytes());  // little-endian host
  // Past this the header's lengths would wrap and readers would see a fraction of the file.
  if (data_bytes_ + interleaved.size_bytes() > kMaxWavDataBytes) {
    return Fail("cannot write " + target_ + ": the output passes the 4 GiB a WAV file can hold");
  }
  const sf_count_t count = sf_count_t(interleaved.size());
  // The count is in single samples, not frames: 1000 stereo frames are 2000.
  if (sf_write_short(file_, interleaved.data(), count) != count) {
    return Fail("cannot write " + target_ + ": " + SndfileError(file_));
  }
  data_bytes_ += interleaved.size_bytes();
  return true;
}

// The target's name changes only in the final rename, after the buffer is flushed and the file
// closed without error. A failure before that goes through Fail, which removes the temporary file
// and leaves an existing target as it was.
bool WavWriter::Commit() {
  if (!is_open()) return Fail("cannot write " + target_ + ": the file is not open");
  if (!Flush()) return false;
  if (stream_fd_ >= 0) {
    // close can report a write error that was held back until then. The descriptor is forgotten
    // either way, so Discard does not close it again.
    if (direct_owned_ && close(stream_fd_) != 0) {
      stream_fd_ = -1;
      return Fail("cannot write " + target_ + ": " + std::strerror(errno));
    }
    stream_fd_ = -1;
    direct_owned_ = false;
    return true;
  }
  sf_write_sync(file_);
  // The error and its text are taken before sf_close, which destroys the handle they are read
  // from.
  const int failed = sf_error(file_);
  const std::string reason = SndfileError(file_);
  if (sf_close(file_) != 0 || failed) {
    file_ = nullptr;
    return Fail("cannot write " + target_ + ": " + reason);
  }
  file_ = nullptr;
  if (std::rename(temporary_.c_str(), resolved_.c_str()) != 0) {
    return Fail("cannot write " + target_ + ": " + std::strerror(errno));
  }
  g_has_temporary = false;
  // The name now belongs to no file of the writer; clearing it keeps a later Discard from trying
  // to remove it.
  temporary_.clear();
  return true;
}

}  // namespace qfm3play
