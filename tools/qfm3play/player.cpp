// The player's flow. Every failure is reported on one line that names the file involved, and
// the output file appears only after the backend played the whole input.
#include "tools/qfm3play/player.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <vector>

#include "platform/profile.h"
#include "tools/qfm3play/resample.h"

namespace qfm3play {
namespace {

using namespace std::chrono_literals;
constexpr auto kProgressDelay = 1s;
constexpr auto kProgressInterval = 250ms;
constexpr size_t kDetectBytes = 12;  // enough for "RIFF" size "WAVE"

// The whole file, or its first `limit` bytes.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   size_t limit = std::numeric_limits<size_t>::max()) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  bytes.clear();
  // A read that fails part-way (a device, a file that shrinks) may throw from the stream buffer.
  try {
    for (std::istreambuf_iterator<char> it(in), end; it != end && bytes.size() < limit; ++it) bytes.push_back(uint8_t(*it));
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) {
    error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Writes the codec's output to the WAV file and passes progress on to the terminal line.
class FileSink : public WaveSink {
 public:
  FileSink(const std::string& path, ProgressLine& progress) : path_(path), progress_(progress) {}

  bool Start(uint32_t rate) override {
    if (writer_.is_open()) return Fail("the output was started twice");
    rate_ = rate;
    return writer_.Open(path_, rate) || Fail(writer_.error());
  }
  bool Write(std::span<const int16_t> interleaved) override {
    if (!writer_.is_open()) return Fail(failed_ ? error_ : "audio arrived before the output was started");
    if (interleaved.size() % 2 != 0) return Fail("audio arrived in half frames");
    frames_ += interleaved.size() / 2;
    return writer_.Write(interleaved) || Fail(writer_.error());
  }
  void Progress(uint64_t played_us, uint64_t total_us) override { progress_.Update(played_us, total_us); }

  bool Commit() {
    if (failed_) return false;
    if (!writer_.is_open()) return Fail("the machine produced no output stream");
    return writer_.Commit() || Fail(writer_.error());
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  uint32_t rate() const { return rate_; }
  uint64_t frames() const { return frames_; }

 private:
  bool Fail(const std::string& text) {
    if (!failed_) error_ = text;
    failed_ = true;
    return false;
  }

  std::string path_;
  ProgressLine& progress_;
  WavWriter writer_;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

InputKind DetectInputKind(std::span<const uint8_t> head) {
  if (head.size() >= 4 && std::memcmp(head.data(), "MThd", 4) == 0) return InputKind::kMidi;
  if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(&head[8], "WAVE", 4) == 0) {
    return InputKind::kWave;
  }
  return InputKind::kUnknown;
}

ProgressLine::ProgressLine(std::ostream& out, bool enabled, Clock clock)
    : out_(out), enabled_(enabled), clock_(std::move(clock)) {
  if (enabled_) start_ = clock_();
}

void ProgressLine::Update(uint64_t played_us, uint64_t total_us) {
  if (!enabled_) return;
  const auto now = clock_();
  if (now - start_ < kProgressDelay || (drawn_ && now - last_ < kProgressInterval)) return;
  last_ = now;
  drawn_ = true;
  const uint64_t percent = total_us ? std::min<uint64_t>(100, played_us * 100 / total_us) : 100;
  out_ << "\rqfm3play: " << std::fixed << std::setprecision(1) << played_us / 1e6 << " s of " << total_us / 1e6
       << " s (" << percent << "%)  " << std::flush;
}

void ProgressLine::Finish() {
  if (drawn_) out_ << "\n" << std::flush;
  drawn_ = false;
}

int RunPlayer(int argc, const char* const* argv, const BackendFactory& make_backend, std::ostream& out,
              std::ostream& err, bool err_is_terminal, ProgressLine::Clock clock) {
  ParsedCommandLine command = ParseCommandLine(argc, argv);
  out << command.out;
  err << command.err;
  if (!command.options) return command.exit_code;
  PlayerOptions& options = *command.options;
  auto fail = [&err](const std::string& what, const std::string& why) {
    err << "qfm3play: " << what << ": " << why << "\n";
    return 1;
  };

  std::string error;
  if (!options.ini_path.empty()) {
    std::vector<uint8_t> ini;
    if (!ReadFileBytes(options.ini_path, ini, error, platform::kMaxProfileBytes + 1)) return fail(options.ini_path, error);
    options.system_ini = std::string(ini.begin(), ini.end());
    if (const std::string fault = platform::ProfileTextFault(*options.system_ini); !fault.empty()) {
      return fail(options.ini_path, fault);
    }
  }

  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(options.input, bytes, error, kDetectBytes)) return fail(options.input, error);
  const InputKind kind = DetectInputKind(bytes);
  if (kind == InputKind::kUnknown) {
    return fail(options.input, bytes.empty() ? "the file is empty" : "not a MIDI (MThd) or WAV (RIFF WAVE) file");
  }

  std::optional<MidiSong> song;
  WaveInput wave;
  if (kind == InputKind::kMidi) {
    if (options.via == Via::kSb) return fail(options.input, "--via sb plays WAV files");
    if (!ReadFileBytes(options.input, bytes, error)) return fail(options.input, error);
    song = ReadSmf(bytes, error);
    if (!song) return fail(options.input, error);
    if (!options.quiet) {
      for (const std::string& warning : song->warnings) err << "qfm3play: " << options.input << ": " << warning << "\n";
      if (song->warnings_dropped) {
        err << "qfm3play: " << options.input << ": " << song->warnings_dropped << " more warnings\n";
      }
    }
  } else {
    if (!ReadWav(options.input, wave, error)) return fail(options.input, error);
    if (options.via == Via::kMpu) return fail(options.input, "--via mpu plays MIDI files");
    if (options.via == Via::kSb && wave.bits != 8) {
      return fail(options.input, "--via sb plays 8-bit mono or stereo WAV files");
    }
    // The DSP plays at the nearest rate of its time constant, which the output keeps.
    const uint32_t rate = options.via == Via::kSb ? wave.rate : NearestCodecRate(wave.rate);
    if (rate != wave.rate) {
      if (!options.quiet) {
        err << "qfm3play: " << options.input << ": resampling " << wave.rate << " Hz to " << rate << " Hz\n";
      }
      if (!ResampleWave(wave, rate, error)) return fail(options.input, error);
    }
  }

  if (!options.quiet) {
    for (const std::string& warning : OptionsNotApplying(options, kind == InputKind::kWave))
      err << "qfm3play: warning: " << warning << "\n";
  }
  std::unique_ptr<PlaybackBackend> backend = make_backend(options);
  if (!backend) return fail("machine", "could not be created");
  if (!options.quiet) {
    for (const std::string& warning : backend->SettingsWarnings()) err << "qfm3play: warning: " << warning << "\n";
  }
  ProgressLine progress(err, err_is_terminal && !options.quiet, std::move(clock));
  FileSink sink(options.output, progress);
  bool played;
  if (song) {
    MidiOptions midi{options.synth_rate, options.voices, options.reverb, options.volume,
                     PlaybackEndUs(*song, options.tail_ms), options.via};
    played = backend->PlayMidi(*song, midi, sink);
  } else {
    played = backend->PlayWave(wave, WaveOptions{options.volume, options.via}, sink);
  }
  progress.Finish();
  // An output failure explains itself better than the backend's report that it stopped.
  if (sink.failed()) return fail(options.output, sink.error());
  if (!played) return fail("playback failed", backend->error());
  if (!sink.Commit()) return fail(options.output, sink.error());
  if (!options.quiet) {
    err << "qfm3play: wrote " << options.output << " (" << std::fixed << std::setprecision(2)
        << (sink.rate() ? double(sink.frames()) / sink.rate() : 0.0) << " s at " << sink.rate() << " Hz)\n";
  }
  return 0;
}

}  // namespace qfm3play
