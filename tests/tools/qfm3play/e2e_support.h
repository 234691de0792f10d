// Helpers for the player's end-to-end tests: run `qfm3play` in-process on the simulated machine,
// read back the WAV file it wrote, and measure the audio (level, pitch, clipping) the way a
// listener would judge it. Inputs are built by the tests; MIDI notes come from the player's reader.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/qfm3play/test_support.h"
#include "tools/qfm3play/backend.h"
#include "tools/qfm3play/player.h"
#include "tools/qfm3play/wav_io.h"

namespace qfm3play::e2e {

using test::Bytes;
using test::ScratchDir;

// The sanitizer build is about ten times slower; long renders shrink there (and say so).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// 16-bit stereo frames as the player wrote them.
struct Audio {
  uint32_t rate = 0;
  std::vector<int16_t> samples;  // left, right, ...

  size_t frames() const { return samples.size() / 2; }
  int16_t left(size_t frame) const { return samples[2 * frame]; }
  int16_t right(size_t frame) const { return samples[2 * frame + 1]; }
  double mono(size_t frame) const { return (double(left(frame)) + right(frame)) / 2; }
  size_t FrameAt(uint64_t us) const { return size_t(us * rate / 1000000); }
  double Seconds() const { return rate ? double(frames()) / rate : 0; }
};

struct PlayResult {
  int code = -1;
  std::string out, err;
  std::optional<Audio> audio;  // present when the output file exists
};

inline std::optional<Audio> ReadAudio(const std::string& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  WaveInput wave;
  std::string error;
  EXPECT_TRUE(ReadWav(path, wave, error)) << path << ": " << error;
  EXPECT_EQ(wave.bits, 16);
  EXPECT_EQ(wave.channels, 2);
  Audio audio;
  audio.rate = wave.rate;
  audio.samples.resize(wave.data.size() / 2);
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    audio.samples[i] = int16_t(uint16_t(wave.data[2 * i] | wave.data[2 * i + 1] << 8));
  }
  return audio;
}

// `qfm3play ARGS... -o DIR/OUTPUT` with the machine backend, as main() runs it.
inline PlayResult Play(const ScratchDir& dir, std::vector<std::string> args, const std::string& output_name = "out.wav") {
  const std::string output = dir.File(output_name);
  std::filesystem::remove(output);
  args.insert(args.begin(), "qfm3play");
  args.insert(args.end(), {"-o", output});
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  PlayResult run;
  run.code = RunPlayer(int(argv.size()), argv.data(), MakeMachineBackend, out, err, false);
  run.out = out.str();
  run.err = err.str();
  run.audio = ReadAudio(output);
  std::filesystem::remove(output);
  return run;
}

// Runs work(0..count-1) on a few threads: each machine is a world of its own, so long renders
// share the wall-clock time. Assertions in `work` are safe but carry no SCOPED_TRACE, so work
// records what it found and the caller judges it.
template <typename Work>
void ParallelFor(size_t count, Work work) {
  std::atomic<size_t> next{0};
  const size_t threads = std::min<size_t>(count, std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) work(i);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

inline std::string WriteInput(const ScratchDir& dir, const std::string& name, const Bytes& bytes) {
  test::WriteFile(dir.File(name), bytes);
  return dir.File(name);
}

// RMS of the left/right mean over frames [first, end).
inline double Rms(const Audio& audio, size_t first, size_t end) {
  end = std::min(end, audio.frames());
  if (first >= end) return 0;
  double sum = 0;
  for (size_t i = first; i < end; ++i) sum += audio.mono(i) * audio.mono(i);
  return std::sqrt(sum / double(end - first));
}

inline int PeakAbs(const Audio& audio, size_t first, size_t end) {
  int peak = 0;
  for (size_t i = 2 * first; i < std::min(2 * end, audio.samples.size()); ++i) {
    peak = std::max(peak, std::abs(int(audio.samples[i])));
  }
  return peak;
}

// A sample on either rail as the mixer's output clamps them, symmetrically at -32767..32767.
inline bool AtFullScale(int16_t s) { return s >= 32767 || s <= -32767; }

// The longest run of consecutive samples of one channel at full scale (either rail).
inline size_t LongestFullScaleRun(const Audio& audio) {
  size_t longest = 0;
  for (int channel = 0; channel < 2; ++channel) {
    size_t run = 0;
    for (size_t i = size_t(channel); i < audio.samples.size(); i += 2) {
      run = AtFullScale(audio.samples[i]) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

inline std::optional<size_t> FirstFrameAbove(const Audio& audio, int level, size_t from = 0) {
  for (size_t i = from; i < audio.frames(); ++i) {
    if (std::abs(audio.left(i)) > level || std::abs(audio.right(i)) > level) return i;
  }
  return std::nullopt;
}

// The fundamental over frames [first, end) by the YIN difference function: the first lag whose
// cumulative-mean-normalised difference dips under the threshold, refined by a parabola. Octave
// errors of plain autocorrelation peaks are what this avoids.
inline double PitchHz(const Audio& audio, size_t first, size_t end, double min_hz = 25, double max_hz = 4000) {
  end = std::min(end, audio.frames());
  const size_t max_lag = size_t(audio.rate / min_hz);
  const size_t min_lag = std::max<size_t>(2, size_t(audio.rate / max_hz));
  if (first + 2 * max_lag >= end) return 0;
  const size_t width = end - first - max_lag;
  std::vector<double> x(end - first);
  for (size_t i = 0; i < x.size(); ++i) x[i] = audio.mono(first + i);
  std::vector<double> d(max_lag + 2, 0.0);
  for (size_t lag = 1; lag <= max_lag + 1 && lag + width <= x.size(); ++lag) {
    double sum = 0;
    for (size_t j = 0; j < width; ++j) {
      const double diff = x[j] - x[j + lag];
      sum += diff * diff;
    }
    d[lag] = sum;
  }
  std::vector<double> cmnd(d.size(), 1.0);
  double running = 0;
  for (size_t lag = 1; lag < d.size(); ++lag) {
    running += d[lag];
    cmnd[lag] = running > 0 ? d[lag] * double(lag) / running : 1.0;
  }
  size_t best = 0;
  for (size_t lag = min_lag; lag + 1 < cmnd.size(); ++lag) {
    if (cmnd[lag] < 0.15) {
      while (lag + 2 < cmnd.size() && cmnd[lag + 1] < cmnd[lag]) ++lag;
      best = lag;
      break;
    }
  }
  if (!best) {
    best = min_lag;
    for (size_t lag = min_lag; lag + 1 < cmnd.size(); ++lag)
      if (cmnd[lag] < cmnd[best]) best = lag;
  }
  double lag = double(best);
  if (best > 1 && best + 1 < cmnd.size()) {
    const double a = cmnd[best - 1], b = cmnd[best], c = cmnd[best + 1];
    const double denominator = a - 2 * b + c;
    if (denominator > 0) lag += 0.5 * (a - c) / denominator;
  }
  return audio.rate / lag;
}

// Fractional MIDI key of a frequency (69 is 440 Hz).
inline double KeyOf(double hz) { return hz > 0 ? 69 + 12 * std::log2(hz / 440) : -1; }

struct Note {
  uint64_t on_us, off_us;
  int channel, key;
};

// The song's notes, each from its note-on to the matching note-off (or the song's last sound).
inline std::vector<Note> NotesOf(const MidiSong& song) {
  const std::vector<MidiEvent> events = test::EventsOf(song);
  std::vector<Note> notes;
  for (size_t i = 0; i < events.size(); ++i) {
    const MidiEvent& on = events[i];
    if (!on.is_channel_voice() || (on.message[0] & 0xF0) != 0x90 || on.message[2] == 0) continue;
    Note note{on.time_us, song.last_sound_us, on.message[0] & 0x0F, on.message[1]};
    for (size_t j = i + 1; j < events.size(); ++j) {
      const MidiEvent& off = events[j];
      const uint8_t kind = off.message[0] & 0xF0;
      if (off.is_channel_voice() && (off.message[0] & 0x0F) == note.channel && off.message[1] == note.key &&
          (kind == 0x80 || kind == 0x90)) {
        note.off_us = off.time_us;
        break;
      }
    }
    notes.push_back(note);
  }
  return notes;
}

inline MidiSong ReadSong(const std::string& path) {
  std::string error;
  const Bytes bytes = test::ReadFile(path);
  std::optional<MidiSong> song = ReadSmf(bytes, error);
  EXPECT_TRUE(song) << path << ": " << error;
  return song ? *song : MidiSong{};
}

inline void PutVlq(Bytes& out, uint64_t value) {
  uint8_t groups[10];
  int n = 0;
  do groups[n++] = uint8_t(value & 0x7F);
  while ((value >>= 7) != 0);
  while (n-- > 0) out.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
}

// A format 0 file holding exactly `events`, at one tick per microsecond, so it replays at the
// same times as the song the events came from.
inline Bytes SmfFromEvents(const std::vector<MidiEvent>& events) {
  constexpr uint16_t kDivision = 25000;
  Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x00, uint8_t(kDivision >> 8), uint8_t(kDivision & 0xFF)};
  uint64_t now = 0;
  for (const MidiEvent& e : events) {
    PutVlq(track, e.time_us - now);
    now = e.time_us;
    if (e.is_sysex()) {
      track.push_back(0xF0);
      PutVlq(track, e.sysex.size() - 1);
      track.insert(track.end(), e.sysex.begin() + 1, e.sysex.end());
    } else {
      track.insert(track.end(), e.message.begin(), e.message.begin() + e.size);
    }
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  return test::Smf(0, kDivision, {track});
}

}  // namespace qfm3play::e2e
