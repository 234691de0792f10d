// The player's file readers on any bytes: the input is read both as a Standard MIDI File and as
// a WAV file, and a wave at a rate the codec lacks is resampled to the nearest one as the player
// does. None may crash or hang, and what they return must be well formed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tools/qfm3play/resample.h"
#include "tools/qfm3play/smf.h"
#include "tools/qfm3play/wav_io.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void ReadAsMidi(std::span<const uint8_t> bytes) {
  std::string error;
  const auto song = qfm3play::ReadSmf(bytes, error);
  if (!song) {
    Check(!error.empty());
    return;
  }
  Check(song->warnings.size() <= qfm3play::kMaxWarnings);
  uint64_t previous = 0;
  for (const qfm3play::MidiEvent& e : qfm3play::SongEvents(*song)) {
    Check(e.time_us >= previous && e.time_us <= qfm3play::kMaxSongUs);
    previous = e.time_us;
    if (e.is_sysex()) {
      Check(e.sysex.size() >= 2 && e.sysex.front() == 0xF0 && e.sysex.back() == 0xF7);
    } else {
      Check(e.size <= 3 && (e.message[0] & 0x80));
    }
  }
  Check(song->last_sound_us <= previous);
  qfm3play::PlaybackEndUs(*song, 2000);
}

// libsndfile reads from a path: the bytes go into an anonymous in-memory file.
void ReadAsWave(std::span<const uint8_t> bytes) {
  static const int fd = memfd_create("wav", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
  qfm3play::WaveInput wave;
  std::string error;
  if (!qfm3play::ReadWav("/proc/self/fd/" + std::to_string(fd), wave, error)) {
    Check(!error.empty());
    return;
  }
  Check(wave.rate > 0 && (wave.channels == 1 || wave.channels == 2) && (wave.bits == 8 || wave.bits == 16));
  Check(wave.data.size() % wave.frame_bytes() == 0);
  const uint32_t rate = qfm3play::NearestCodecRate(wave.rate);
  if (rate == wave.rate) return;
  const size_t frames = wave.frames();
  const uint32_t from = wave.rate;
  if (!qfm3play::ResampleWave(wave, rate, error)) {
    Check(!error.empty());
    return;
  }
  // 16-bit frames of the same channels at the new rate, about as long as before.
  Check(wave.rate == rate && wave.bits == 16 && (wave.channels == 1 || wave.channels == 2));
  Check(wave.data.size() % wave.frame_bytes() == 0);
  const double expected = double(frames) * rate / from;
  Check(double(wave.frames()) <= expected + 17);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  ReadAsMidi(bytes);
  ReadAsWave(bytes);
  return 0;
}
