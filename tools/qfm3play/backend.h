// What the player needs from the simulated machine: play a wave input through the wave stream
// or a MIDI song through the synthesizer link, and hand what the codec played to a sink. The
// player's own parts (files, options, output) stay independent of how the machine does it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/qfm3play/smf.h"
#include "tools/qfm3play/wav_io.h"

namespace qfm3play {

struct PlayerOptions;

// A channel volume as the driver takes it: low word left, high word right.
struct Volume {
  uint16_t left = 0xFFFF;
  uint16_t right = 0xFFFF;
  uint32_t dword() const { return uint32_t(right) << 16 | left; }
};

// The stream's volume when none is given: its largest, since the driver gives a started stream
// the volume last set (none at first) in place of the mixer's unity.
inline constexpr Volume kFullStreamVolume{};

// How the input reaches the chip. kApi: as a ring-3 program sends it, through the wave stream
// or the synthesizer's short and long messages. kMpu (MIDI): as a DOS program does, byte by byte
// into the MPU-401's ports, played by the synthesizer through the virtual MPU. kSb (8-bit mono
// wave): as a DOS program does, through the Sound Blaster's DSP by auto-init DMA.
enum class Via { kApi, kMpu, kSb };

struct WaveOptions {
  Volume volume = kFullStreamVolume;
  Via via = Via::kApi;
};

// Where a MIDI song ends is the last sound plus its release tail, not trailing silence of an
// idle track: `end_us` is the time of the last channel-voice message plus the tail option
// (PlaybackEndUs), however late an otherwise idle track puts its End of Track.
struct MidiOptions {
  uint32_t synth_rate = 22050;  // 11025, 22050 or 44100
  uint32_t voices = 24;         // 8, 16, 24 or 32
  bool reverb = true;
  std::optional<Volume> volume;  // none: the synthesizer's as it opened
  uint64_t end_us = 0;  // render until this simulated time, counted from the song's start
  Via via = Via::kApi;
};

// Receives the codec's output. The backend calls Start once, before any audio, with the rate
// the codec runs at, then Write with 16-bit stereo frames (left first) in order, and Progress
// now and then in simulated time. A false result from Start or Write means the output failed:
// the backend stops and its Play call returns false.
class WaveSink {
 public:
  virtual ~WaveSink() = default;
  virtual bool Start(uint32_t rate) = 0;
  virtual bool Write(std::span<const int16_t> interleaved) = 0;
  virtual void Progress(uint64_t played_us, uint64_t total_us) = 0;
};

// One simulated machine, booted for one playback. The wave's rate is one the codec has (the
// player resamples before) and its frames are read as playback takes them. True only when
// everything was played into the sink; on false, error() says why (a read failure of the
// wave is left in the source's error()).
class PlaybackBackend {
 public:
  virtual ~PlaybackBackend() = default;
  virtual bool PlayWave(WaveSource& wave, const WaveOptions& options, WaveSink& sink) = 0;
  virtual bool PlayMidi(const MidiSong& song, const MidiOptions& options, WaveSink& sink) = 0;
  virtual const std::string& error() const = 0;
  // What the machine did not take from its SYSTEM.INI, one sentence each (none by default).
  virtual std::vector<std::string> SettingsWarnings() { return {}; }
};

// The simulated PC, booted with the options' SYSTEM.INI (machine_backend.cpp).
std::unique_ptr<PlaybackBackend> MakeMachineBackend(const PlayerOptions& options);

}  // namespace qfm3play
