// A stand-in for the simulated machine in the player's tests: it turns inputs into audio
// trivially (wave frames copied to 16-bit stereo; MIDI as a level of 1000 per sounding note)
// and records what it was given, so the player's flow is tested end to end without it.
#pragma once
#include <algorithm>
#include <optional>
#include <vector>

#include "tools/qfm3play/backend.h"
#include "tools/qfm3play/options.h"

namespace qfm3play::test {

// Turns each input into audio by plain arithmetic, so a test can work out by hand which samples
// the sink must receive. The test owns a BackendRecord that TestBackend fills through a reference,
// so the record must outlive the backend. PlayWave and PlayMidi start the sink, gather stereo
// samples in a block of up to 1024 frames and hand it to Deliver, the one place that writes audio
// to the sink. When either returns false, error() holds the reason.
struct BackendRecord {
  PlayerOptions options;  // as the factory got them
  std::optional<WaveInput> wave;
  std::optional<MidiOptions> midi;
  size_t midi_events = 0;
};

class TestBackend : public PlaybackBackend {
 public:
  static constexpr size_t kBlockFrames = 1024;
  static constexpr int16_t kNoteLevel = 1000;

  // With `fail_after_frames`, playback stops with an error once that many frames were written.
  TestBackend(BackendRecord& record, std::optional<size_t> fail_after_frames)
      : record_(record), fail_after_frames_(fail_after_frames) {}

  bool PlayWave(WaveSource& source, const WaveOptions&, WaveSink& sink) override {
    WaveInput wave;
    wave.rate = source.format().rate;
    wave.channels = source.format().channels;
    wave.bits = source.format().bits;
    std::vector<uint8_t> piece(4096);
    while (const size_t n = source.Read(piece)) wave.data.insert(wave.data.end(), piece.begin(), piece.begin() + long(n));
    // A count of 0 ends the loop above whether the input is finished or broken, so the error text
    // has to tell the two apart. The record gets its wave only after this check.
    if (!source.error().empty()) return Fail("the input could not be read");
    record_.wave = wave;
    if (!sink.Start(wave.rate)) return Fail("the sink refused to start");
    const size_t bytes_per_sample = wave.bits / 8;
    std::vector<int16_t> block;
    for (size_t frame = 0; frame < wave.frames(); ++frame) {
      // There is room for two samples, so the source must have one or two channels.
      int16_t sample[2];
      for (size_t c = 0; c < wave.channels; ++c) {
        const size_t at = (frame * wave.channels + c) * bytes_per_sample;
        // 8-bit samples are unsigned around 128, so 0x81 becomes 256 and 0x00 becomes -32768.
        // 16-bit ones have the low byte first.
        sample[c] = wave.bits == 8 ? int16_t((wave.data[at] - 128) << 8) : int16_t(wave.data[at] | wave.data[at + 1] << 8);
      }
      block.push_back(sample[0]);
      block.push_back(wave.channels == 2 ? sample[1] : sample[0]);
      // The second condition flushes the short last block: 1500 frames go out as 1024 and 476.
      if (block.size() == 2 * kBlockFrames || frame + 1 == wave.frames()) {
        if (!Deliver(sink, block, (frame + 1) * 1000000 / wave.rate, wave.frames() * 1000000 / wave.rate)) return false;
      }
    }
    return true;
  }

  bool PlayMidi(const MidiSong& song, const MidiOptions& options, WaveSink& sink) override {
    record_.midi = options;
    std::vector<MidiEvent> events;
    for (const MidiEvent& event : SongEvents(song)) events.push_back(event);
    record_.midi_events = events.size();
    const uint32_t rate = options.synth_rate;
    if (!sink.Start(rate)) return Fail("the sink refused to start");
    const uint64_t total_frames = options.end_us * rate / 1000000;
    size_t next_event = 0;
    int sounding = 0;
    std::vector<int16_t> block;
    for (uint64_t frame = 0; frame < total_frames; ++frame) {
      const uint64_t now_us = frame * 1000000 / rate;
      // Events due by this frame's start count before its level is set, so a note at time 0 sounds
      // from frame 0 on.
      for (; next_event < events.size() && events[next_event].time_us <= now_us; ++next_event) {
        const MidiEvent& event = events[next_event];
        if (event.is_sysex()) continue;
        const uint8_t kind = event.message[0] & 0xF0;
        if (kind == 0x90 && event.message[2] != 0) ++sounding;
        // A note-on with velocity 0 is a note-off in MIDI. The floor of 0 absorbs a note-off
        // without a matching note-on.
        if (kind == 0x80 || (kind == 0x90 && event.message[2] == 0)) sounding = std::max(0, sounding - 1);
      }
      const int16_t level = int16_t(sounding * kNoteLevel);
      block.insert(block.end(), {level, level});
      if (block.size() == 2 * kBlockFrames || frame + 1 == total_frames) {
        if (!Deliver(sink, block, now_us, options.end_us)) return false;
      }
    }
    return true;
  }

  const std::string& error() const override { return error_; }

 private:
  bool Fail(const std::string& text) {
    error_ = text;
    return false;
  }

  bool Deliver(WaveSink& sink, std::vector<int16_t>& block, uint64_t played_us, uint64_t total_us) {
    // The limit is tested before writing and refuses the whole block: with a limit of 1500, the
    // first 1024 frames arrive and the next block fails.
    if (fail_after_frames_ && written_ + block.size() / 2 > *fail_after_frames_) {
      return Fail("the test backend stopped on purpose");
    }
    written_ += block.size() / 2;
    const bool ok = sink.Write(block);
    // The caller reuses this vector and tests its size for equality, so it must be empty before
    // the next frame.
    block.clear();
    sink.Progress(played_us, total_us);
    return ok || Fail("the sink refused the audio");
  }

  BackendRecord& record_;
  std::optional<size_t> fail_after_frames_;
  size_t written_ = 0;
  std::string error_;
};

}  // namespace qfm3play::test
