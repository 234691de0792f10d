// The player's flow. Every failure is reported on one line that names the file involved, and
// the output file appears only after the backend played the whole input. The input is opened
// once and the output's place settled before anything is rendered.
#include "tools/qfm3play/player.h"

#include <cstring>
#include <iomanip>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "tools/qfm3play/input.h"
#include "tools/qfm3play/resample.h"

namespace qfm3play {
namespace {

using namespace std::chrono_literals;
// Checks the command line and the input, hands the song or wave to a backend, and turns what comes
// back into a file and an exit status. The backend pushes audio into a FileSink, which must get
// Start before Write; progress passes through it to the ProgressLine. The sink remembers its first
// failure, and RunPlayer looks at that before the backend's own result. Commit comes last, so a
// run that fails earlier never reaches it. The two durations here set when the progress line first
// appears and how often it is redrawn.
constexpr auto kProgressDelay = 1s;
constexpr auto kProgressInterval = 250ms;
constexpr size_t kDetectBytes = 12;  // enough for "RIFF" size "WAVE"

// The whole file, or its first `limit` bytes.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, size_t limit) {
  InputFile file;
  if (!file.Open(path) || !file.ReadAll(bytes, limit)) {
    error = file.error();
    return false;
  }
  return true;
}

// Writes the codec's output to the WAV file and passes progress on to the terminal line.
class FileSink : public WaveSink {
 public:
  FileSink(WavWriter& writer, ProgressLine& progress) : writer_(writer), progress_(progress) {}

  bool Start(uint32_t rate) override {
    if (writer_.is_open()) return Fail("the output was started twice");
    rate_ = rate;
    return writer_.Start(rate) || Fail(writer_.error());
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
  // Keeps only the first text, since later failures tend to follow from it, and returns false so
  // that callers can chain it after a failed call with the or operator.
  bool Fail(const std::string& text) {
    if (!failed_) error_ = text;
    failed_ = true;
    return false;
  }

  WavWriter& writer_;
  ProgressLine& progress_;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

// Each length test comes before its compare, so a short or empty head gives kUnknown instead of a
// read past its end. Bytes 4 to 7 hold the RIFF size and are not looked at.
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
  out_ << "\rqfm3play: " << std::fixed << std::setprecision(1) << played_us / 1e6 << " s";
  // An input that streams states no length.
  if (total_us) out_ << " of " << total_us / 1e6 << " s (" << std::min<uint64_t>(100, played_us * 100 / total_us) << "%)";
  out_ << "  " << std::flush;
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

  const std::string input_name = options.input == "-" ? "standard input" : options.input;
  const std::string output_name = options.output == "-" ? "standard output" : options.output;
  InputFile input;
  if (!input.Open(options.input)) return fail(input_name, input.error());
  // Where the output goes is settled, and the input kept from being written over, before the
  // input is read on: a pipe's bytes cannot be read twice.
  WavWriter writer;
  if (!writer.Prepare(options.output, &input.status())) {
    err << "qfm3play: " << writer.error() << "\n";
    return 1;
  }
  const std::span<const uint8_t> head = input.Head(kDetectBytes);
  if (input.failed()) return fail(input_name, input.error());
  const InputKind kind = DetectInputKind(head);
  if (kind == InputKind::kUnknown) {
    return fail(input_name, head.empty() ? "the file is empty" : "not a MIDI (MThd) or WAV (RIFF WAVE) file");
  }

  std::optional<MidiSong> song;
  std::optional<WavReader> wav;
  std::optional<ResamplingSource> resampled;
  WaveSource* wave = nullptr;
  uint64_t output_frames = 0;  // what the output will about hold, to refuse what a WAV file cannot
  uint32_t output_rate = 0;
  if (kind == InputKind::kMidi) {
    if (options.via == Via::kSb) return fail(input_name, "--via sb plays WAV files");
    std::vector<uint8_t> bytes;
    if (!input.ReadAll(bytes)) return fail(input_name, input.error());
    song = ReadSmf(std::move(bytes), error);
    if (!song) return fail(input_name, error);
    if (!options.quiet) {
      for (const std::string& warning : song->warnings) err << "qfm3play: " << input_name << ": " << warning << "\n";
      if (song->warnings_dropped) {
        err << "qfm3play: " << input_name << ": " << song->warnings_dropped << " more warnings\n";
      }
    }
    output_rate = options.synth_rate;
    output_frames = PlaybackEndUs(*song, options.tail_ms) * output_rate / 1000000;
  } else {
    wav.emplace(input);
    if (!wav->Open()) return fail(input_name, wav->error());
    if (!options.quiet) {
      for (const std::string& warning : wav->warnings()) err << "qfm3play: " << input_name << ": warning: " << warning << "\n";
    }
    const WaveFormat& format = wav->format();
    if (options.via == Via::kMpu) return fail(input_name, "--via mpu plays MIDI files");
    if (options.via == Via::kSb && format.bits != 8) {
      return fail(input_name, "--via sb plays 8-bit mono or stereo WAV files");
    }
    wave = &*wav;
    // The DSP plays at the nearest rate of its time constant, which the output keeps.
    const uint32_t rate = options.via == Via::kSb ? format.rate : NearestCodecRate(format.rate);
    if (rate != format.rate) {
      if (!options.quiet) {
        err << "qfm3play: " << input_name << ": resampling " << format.rate << " Hz to " << rate << " Hz\n";
      }
      resampled.emplace(*wav, rate);
      if (!resampled->ok()) return fail(input_name, resampled->error());
      wave = &*resampled;
    }
    output_rate = rate;
    output_frames = wave->frames().value_or(0);
  }
  // With a second of lead-in and run-out to spare; an input that states no length is stopped
  // by the writer when it gets there.
  const uint64_t output_bytes = (output_frames + output_rate) * 4;
  if (output_bytes > kMaxWavDataBytes && !writer.streamed()) {
    return fail(output_name, "the output would hold " + std::to_string(output_bytes) +
                                 " bytes of sample data, more than the 4 GiB a WAV file can hold");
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
  FileSink sink(writer, progress);
  bool played;
  if (song) {
    MidiOptions midi{options.synth_rate, options.voices, options.reverb, options.volume,
                     PlaybackEndUs(*song, options.tail_ms), options.via};
    played = backend->PlayMidi(*song, midi, sink);
  } else {
    played = backend->PlayWave(*wave, WaveOptions{options.volume.value_or(kFullStreamVolume), options.via}, sink);
  }
  progress.Finish();
  // A failure of the input or the output explains itself better than the backend's report
  // that it stopped.
  if (wave && !wave->error().empty()) return fail(input_name, wave->error());
  if (sink.failed()) return fail(output_name, sink.error());
  if (!played) return fail("playback failed", backend->error());
  if (!sink.Commit()) return fail(output_name, sink.error());
  if (!options.quiet) {
    err << "qfm3play: wrote " << output_name << " (" << std::fixed << std::setprecision(2)
        << (sink.rate() ? double(sink.frames()) / sink.rate() : 0.0) << " s at " << sink.rate() << " Hz)\n";
  }
  return 0;
}

}  // namespace qfm3play
