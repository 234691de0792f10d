// Standard MIDI File reader: formats 0, 1 and 2 as one time-ordered sequence of short messages
// and System Exclusive blocks with absolute times in microseconds, the form in which the player
// hands a song to the synthesizer. Damage inside a readable file is skipped with a warning and the
// rest plays; only a file without a usable header or track chunk is refused. The song keeps the
// file's bytes and decodes its events as they are taken, so memory does not grow with its length.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qfm3play {

struct MidiEvent {
  uint64_t time_us = 0;
  std::array<uint8_t, 3> message{};  // status and data bytes of a short message
  uint8_t size = 0;                  // bytes of `message` in use; 0 for System Exclusive
  std::vector<uint8_t> sysex;        // a complete block, F0 first and F7 last

  bool is_sysex() const { return size == 0; }
  bool is_channel_voice() const { return size != 0 && message[0] >= 0x80 && message[0] < 0xF0; }
};

struct TrackChunk {
  size_t offset = 0;  // of the chunk's body in the file
  size_t size = 0;    // bytes of the body present
};

struct MidiSong {
  uint16_t format = 0;
  uint16_t division = 0;  // as in the header: ticks per quarter note, or SMPTE when bit 15 is set
  uint32_t tracks = 0;    // track chunks read
  std::vector<uint8_t> file;      // the whole file; SongEvents reads the events from it
  std::vector<TrackChunk> chunks;  // the track chunks read, in file order
  uint64_t last_sound_us = 0;   // time of the last channel-voice message; 0 when there is none
  uint64_t end_of_track_us = 0;  // the latest End of Track (or last event) over all tracks
  std::vector<std::string> warnings;  // what was skipped, at most kMaxWarnings of them
  uint64_t warnings_dropped = 0;      // further warnings that were counted but not kept
};

inline constexpr size_t kMaxWarnings = 32;
// Events later than this are dropped: a damaged delta time must not turn into days of rendering.
inline constexpr uint64_t kMaxSongUs = 24ull * 3600 * 1000000;
inline constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note (120 bpm)

// Reads a whole file held in memory (and keeps a copy, or the moved vector). On a file that cannot
// be read at all, returns nothing and sets `error` to a sentence that names the problem.
std::optional<MidiSong> ReadSmf(std::span<const uint8_t> file, std::string& error);
std::optional<MidiSong> ReadSmf(std::vector<uint8_t>&& file, std::string& error);

// The song's events in time order, decoded from its file as they are taken; ties keep track
// order, then file order. The song must outlive the reader. Usable in a range-for:
//   for (const MidiEvent& e : SongEvents(song)) ...
class SongEvents {
 public:
  explicit SongEvents(const MidiSong& song);
  SongEvents(SongEvents&&) noexcept;
  SongEvents& operator=(SongEvents&&) noexcept;
  ~SongEvents();

  // The next event, or nullptr after the last; valid until the next call.
  const MidiEvent* Next();

  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = MidiEvent;
    Iterator() = default;
    const MidiEvent& operator*() const { return *event_; }
    const MidiEvent* operator->() const { return event_; }
    Iterator& operator++() {
      event_ = events_->Next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return event_ == nullptr; }

   private:
    friend class SongEvents;
    explicit Iterator(SongEvents* events) : events_(events), event_(events->Next()) {}
    SongEvents* events_ = nullptr;
    const MidiEvent* event_ = nullptr;
  };
  // One pass: begin() starts taking events.
  Iterator begin() { return Iterator(this); }
  std::default_sentinel_t end() const { return {}; }

  // Once Next has returned nullptr: whether events past kMaxSongUs were left out, and the latest
  // End of Track (formats 0 and 1) or the sum of the tracks' lengths up to there (format 2).
  bool cut() const;
  uint64_t end_of_track_us() const;

 private:
  class Merge;
  std::unique_ptr<Merge> merge_;
};

// Where playback of `song` ends: the last sound plus the release tail. A late End of Track of an
// otherwise idle track is trailing silence and does not extend it.
uint64_t PlaybackEndUs(const MidiSong& song, uint32_t tail_ms);

// Number of data bytes that follow a channel-voice status byte.
constexpr int ChannelDataBytes(uint8_t status) {
  const uint8_t kind = status & 0xF0;
  return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

}  // namespace qfm3play
