// Standard MIDI File reader. A track is read by a cursor that yields its events at absolute ticks
// and its tempo changes one at a time; the tracks' cursors are merged (formats 0 and 1) or taken
// in turn (format 2), and each tick is turned into microseconds by exact integer arithmetic over
// the tempo changes met so far. Reading a song checks it once this way, storing nothing per event;
// playback reads it again.
#include "tools/qfm3play/smf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qfm3play {
namespace {

using u128 = unsigned __int128;

constexpr uint32_t kMaxVlqBytes = 4;

uint32_t ReadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t ReadBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

std::string FormatList(const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  return text;
}

// A chunk id as text, with bytes that are not printable shown as '?'.
std::string ChunkName(const uint8_t* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) name += (id[i] >= 0x20 && id[i] < 0x7F) ? char(id[i]) : '?';
  return name;
}

class Warnings {
 public:
  explicit Warnings(MidiSong& song) : song_(song) {}
  void Add(std::string text) {
    if (song_.warnings.size() < kMaxWarnings) {
      song_.warnings.push_back(std::move(text));
    } else {
      ++song_.warnings_dropped;
    }
  }

 private:
  MidiSong& song_;
};

// A message of a track, or one of its tempo changes.
struct TrackItem {
  uint64_t tick = 0;
  uint32_t tempo = 0;  // microseconds per quarter note of a tempo change; 0 for a message
  MidiEvent event;
};

// Reads one track chunk, an item at a time. Framing is kept where the damage allows (a stray
// status byte starts a new event, stray data bytes are passed over); where it cannot be, the
// track ends there. Without `warnings` the damage is passed over silently, as already reported.
class TrackReader {
 public:
  TrackReader(std::span<const uint8_t> data, uint32_t number, Warnings* warnings)
      : data_(data), number_(number), warnings_(warnings) {}

  // The next item, or false when the track has ended.
  bool Next(TrackItem& item) {
    out_ = &item;
    emitted_ = false;
    while (!emitted_) {
      if (escape_pos_ < escape_.size()) {
        ReadEscapeStep();
      } else if (finished_) {
        return false;
      } else if (pos_ < data_.size() && !end_of_track_ && !damaged_) {
        uint32_t delta;
        damaged_ = !ReadVlq(delta, "delta time");
        if (damaged_) continue;
        tick_ += delta;
        damaged_ = !ReadEvent();
      } else {
        if (!end_of_track_ && !damaged_) Warn("has no End of Track");
        if (sysex_pending_) Warn("ends inside a System Exclusive message; it was dropped");
        finished_ = true;
      }
    }
    return true;
  }

  // Once the track has ended: its End of Track, or where reading stopped.
  uint64_t tick() const { return tick_; }

 private:
  enum class Step { kDone, kRestart, kStop };

  __attribute__((format(printf, 2, 3))) void Warn(const char* format, ...) {
    if (!warnings_) return;
    va_list args;
    va_start(args, format);
    warnings_->Add(Format("track %u: ", number_) + FormatList(format, args));
    va_end(args);
  }

  // A variable-length quantity of at most four bytes. Anything else loses the framing, so the
  // caller stops reading the track.
  bool ReadVlq(uint32_t& value, const char* what) {
    value = 0;
    for (uint32_t i = 0; i < kMaxVlqBytes; ++i) {
      if (pos_ >= data_.size()) {
        Warn("ends inside a %s", what);
        return false;
      }
      const uint8_t byte = data_[pos_++];
      value = value << 7 | (byte & 0x7F);
      if (!(byte & 0x80)) return true;
    }
    Warn("has a %s longer than four bytes; the rest of the track is ignored", what);
    return false;
  }

  // Reads `length` bytes announced by a length field, or stops the track when they are missing.
  bool ReadBlock(uint32_t length, std::span<const uint8_t>& block, const char* what) {
    if (length > data_.size() - pos_) {
      Warn("ends inside a %s", what);
      return false;
    }
    block = data_.subspan(pos_, length);
    pos_ += length;
    return true;
  }

  void Emit(MidiEvent event) {
    out_->tick = tick_;
    out_->tempo = 0;
    out_->event = std::move(event);
    emitted_ = true;
  }

  void EmitShort(const uint8_t* bytes, uint8_t size) {
    MidiEvent event;
    std::copy(bytes, bytes + size, event.message.begin());
    event.size = size;
    Emit(std::move(event));
  }

  // A block is kept only when nothing but data bytes lies between its F0 and F7.
  void EmitSysex(std::vector<uint8_t> block) {
    const bool clean = std::all_of(block.begin() + 1, block.end() - 1, [](uint8_t b) { return b < 0x80; });
    if (!clean) {
      Warn("has a System Exclusive message with a status byte inside; it was dropped");
      return;
    }
    MidiEvent event;
    event.sysex = std::move(block);
    Emit(std::move(event));
  }

  void DropPendingSysex() {
    if (!sysex_pending_) return;
    Warn("has a System Exclusive message without its end; it was dropped");
    sysex_pending_ = false;
    sysex_.clear();
  }

  // Meta events and System Exclusive end running status in a conforming file. Files that rely on
  // it anyway are read as their author meant (the data byte could not be framed otherwise).
  void InterruptRunningStatus() {
    if (running_status_ != 0) running_status_interrupted_ = true;
  }

  bool ReadEvent() {
    for (;;) {
      if (pos_ >= data_.size()) {
        Warn("ends after a delta time");
        return false;
      }
      uint8_t status;
      if (data_[pos_] < 0x80) {
        if (running_status_ == 0) {
          Warn("has data bytes without a status byte; they were skipped");
          while (pos_ < data_.size() && data_[pos_] < 0x80) ++pos_;
          continue;  // the next status byte starts an event at the same time
        }
        if (running_status_interrupted_ && !warned_running_status_) {
          Warn("uses running status across a meta or System Exclusive event");
          warned_running_status_ = true;
        }
        status = running_status_;
      } else {
        status = data_[pos_++];
      }
      Step step;
      if (status < 0xF0) {
        step = ReadChannelMessage(status);
      } else if (status == 0xFF) {
        step = ReadMeta();
      } else if (status == 0xF0 || status == 0xF7) {
        step = ReadSysexPacket(status);
      } else {
        step = SkipIllegalMessage(status);
      }
      if (step == Step::kRestart) continue;
      return step == Step::kDone;
    }
  }

  Step ReadChannelMessage(uint8_t status) {
    running_status_ = status;
    running_status_interrupted_ = false;
    uint8_t bytes[3] = {status};
    const int count = ChannelDataBytes(status);
    for (int i = 0; i < count; ++i) {
      if (pos_ >= data_.size()) {
        Warn("ends inside a %02X message", status);
        return Step::kStop;
      }
      if (data_[pos_] >= 0x80) {
        // Framing is kept: the stray status byte begins the next event, at the same time.
        Warn("has a status byte %02X inside a %02X message; the message was dropped", data_[pos_], status);
        return Step::kRestart;
      }
      bytes[1 + i] = data_[pos_++];
    }
    DropPendingSysex();
    EmitShort(bytes, uint8_t(1 + count));
    return Step::kDone;
  }

  Step ReadMeta() {
    if (pos_ >= data_.size()) {
      Warn("ends inside a meta event");
      return Step::kStop;
    }
    const uint8_t type = data_[pos_++];
    uint32_t length;
    std::span<const uint8_t> body;
    if (!ReadVlq(length, "meta event length") || !ReadBlock(length, body, "meta event")) return Step::kStop;
    InterruptRunningStatus();
    if (type == 0x2F) {
      end_of_track_ = true;
    } else if (type == 0x51) {
      const uint32_t tempo = body.size() == 3 ? uint32_t(body[0]) << 16 | body[1] << 8 | body[2] : 0;
      if (tempo == 0) {
        Warn("has an unusable tempo event; it was ignored");
      } else {
        out_->tick = tick_;
        out_->tempo = tempo;
        emitted_ = true;
      }
    }
    return Step::kDone;
  }

  // F0 opens a message (complete when its packet ends with F7); F7 continues an open one, or
  // otherwise carries bytes to be sent as they are.
  Step ReadSysexPacket(uint8_t status) {
    uint32_t length;
    std::span<const uint8_t> packet;
    if (!ReadVlq(length, "System Exclusive length") || !ReadBlock(length, packet, "System Exclusive message")) {
      return Step::kStop;
    }
    InterruptRunningStatus();
    if (status == 0xF7 && !sysex_pending_) {
      escape_ = packet;
      escape_pos_ = 0;
      escape_status_ = 0;
      return Step::kDone;
    }
    if (status == 0xF0) {
      DropPendingSysex();
      sysex_.assign(1, 0xF0);
    }
    sysex_.insert(sysex_.end(), packet.begin(), packet.end());
    sysex_pending_ = packet.empty() || packet.back() != 0xF7;
    if (!sysex_pending_) {
      EmitSysex(std::move(sysex_));
      sysex_.clear();
    }
    return Step::kDone;
  }

  // One step through the open escape packet's bytes, read as they would arrive on a MIDI cable.
  // Only what the synthesizer takes (channel messages, complete System Exclusive) is kept.
  void ReadEscapeStep() {
    const std::span<const uint8_t> bytes = escape_;
    size_t& i = escape_pos_;
    uint8_t& status = escape_status_;
    const uint8_t byte = bytes[i];
    if (byte == 0xF0) {
      const auto end = std::find(bytes.begin() + i + 1, bytes.end(), uint8_t{0xF7});
      if (end == bytes.end()) {
        Warn("has an escape packet with an unterminated System Exclusive message; it was dropped");
        i = bytes.size();
        return;
      }
      EmitSysex(std::vector<uint8_t>(bytes.begin() + i, end + 1));
      i = size_t(end - bytes.begin()) + 1;
      status = 0;
    } else if (byte >= 0xF1) {
      Warn("has an escape packet with system message %02X; it was skipped", byte);
      ++i;
      if (byte < 0xF8) status = 0;
    } else if (byte >= 0x80) {
      status = byte;
      ++i;
    } else if (status == 0) {
      Warn("has an escape packet with a data byte without status; it was skipped");
      ++i;
    } else {
      const size_t count = size_t(ChannelDataBytes(status));
      uint8_t message[3] = {status};
      size_t got = 0;
      while (got < count && i < bytes.size() && bytes[i] < 0x80) message[1 + got++] = bytes[i++];
      if (got < count) {
        Warn("has an escape packet with an incomplete %02X message; it was dropped", status);
        return;
      }
      EmitShort(message, uint8_t(1 + count));
    }
  }

  // System common, real-time and undefined status bytes have no place in a file; the message
  // and its data bytes are passed over.
  Step SkipIllegalMessage(uint8_t status) {
    Warn("has an illegal message %02X; it was skipped", status);
    int data_bytes = (status == 0xF1 || status == 0xF3) ? 1 : status == 0xF2 ? 2 : 0;
    while (data_bytes-- > 0 && pos_ < data_.size() && data_[pos_] < 0x80) ++pos_;
    return Step::kDone;
  }

  std::span<const uint8_t> data_;
  uint32_t number_;
  Warnings* warnings_;
  size_t pos_ = 0;
  uint64_t tick_ = 0;
  uint8_t running_status_ = 0;
  bool running_status_interrupted_ = false;
  bool warned_running_status_ = false;
  bool end_of_track_ = false;
  bool damaged_ = false;  // already reported where it happened
  bool finished_ = false;
  bool sysex_pending_ = false;
  std::vector<uint8_t> sysex_;  // the open System Exclusive message, from its F0
  std::span<const uint8_t> escape_;  // the escape packet being read, from escape_pos_ on
  size_t escape_pos_ = 0;
  uint8_t escape_status_ = 0;
  TrackItem* out_ = nullptr;  // where Next puts the item it found
  bool emitted_ = false;
};

// Ticks to microseconds, given the tempo changes in tick order as they come. Times are numerators
// over a common denominator, accumulated exactly from segment to segment, so a tempo change never
// adds rounding to what follows.
class TempoClock {
 public:
  explicit TempoClock(uint16_t division) {
    if (division & 0x8000) {
      // SMPTE: frames per second (29 is 30000/1001) times ticks per frame; tempo plays no part.
      const uint32_t fps = uint32_t(-int8_t(division >> 8));
      const uint32_t ticks_per_frame = division & 0xFF;
      smpte_ = true;
      numerator_per_tick_ = fps == 29 ? 1001000000u : 1000000u;
      denominator_ = u128(fps == 29 ? 30000u : fps) * ticks_per_frame;
      return;
    }
    denominator_ = division;
  }

  // A change at `tick`, no earlier than the last one; it applies to what comes after `tick`.
  void Change(uint64_t tick, uint32_t tempo) {
    if (smpte_) return;
    base_ += u128(tick - tick_) * tempo_;
    tick_ = tick;
    tempo_ = tempo;
  }

  // A time no earlier than the last change.
  uint64_t ToUs(uint64_t tick) const {
    const u128 numerator = smpte_ ? u128(tick) * numerator_per_tick_ : base_ + u128(tick - tick_) * tempo_;
    const u128 us = numerator / denominator_;
    return us > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(us);
  }

 private:
  bool smpte_ = false;
  u128 numerator_per_tick_ = 0;
  u128 denominator_ = 1;
  uint64_t tick_ = 0;  // of the last change
  uint32_t tempo_ = kDefaultTempo;
  u128 base_ = 0;  // numerator at `tick_`
};

bool IsSupportedSmpte(uint16_t division) {
  const int fps = -int8_t(division >> 8);
  return (fps == 24 || fps == 25 || fps == 29 || fps == 30) && (division & 0xFF) != 0;
}

}  // namespace

// The tracks' readers, merged by tick (formats 0 and 1, one tempo for all of them) or taken in
// turn (format 2, each with a tempo of its own, after the one before).
class SongEvents::Merge {
 public:
  explicit Merge(const MidiSong& song) : song_(song), in_turn_(song.format == 2), clock_(song.division) {
    if (in_turn_) {
      if (!song.chunks.empty()) StartTrack(0);
      return;
    }
    readers_.reserve(song.chunks.size());
    items_.resize(song.chunks.size());
    for (uint32_t i = 0; i < song.chunks.size(); ++i) {
      readers_.emplace_back(Chunk(i), i + 1, nullptr);
      Refill(i);
    }
  }

  const MidiEvent* Next() { return in_turn_ ? NextInTurn() : NextMerged(); }

  bool cut() const { return cut_; }
  uint64_t end_of_track_us() const {
    if (in_turn_) return offset_;
    // Past the cut, the End of Track is later still.
    return cut_ ? kMaxSongUs : std::min(kMaxSongUs, clock_.ToUs(end_tick_));
  }

 private:
  std::span<const uint8_t> Chunk(uint32_t i) const {
    return std::span<const uint8_t>(song_.file).subspan(song_.chunks[i].offset, song_.chunks[i].size);
  }

  // The next item of reader `i` goes into the queue, unless its track has ended.
  void Refill(uint32_t i) {
    if (readers_[i].Next(items_[i])) {
      queue_.push_back({items_[i].tick, i});
      std::push_heap(queue_.begin(), queue_.end(), Later);
    } else {
      end_tick_ = std::max(end_tick_, readers_[i].tick());
    }
  }

  const MidiEvent* NextMerged() {
    while (!queue_.empty()) {
      std::pop_heap(queue_.begin(), queue_.end(), Later);
      const uint32_t i = queue_.back().track;
      queue_.pop_back();
      TrackItem& item = items_[i];
      if (item.tempo) {
        clock_.Change(item.tick, item.tempo);
        Refill(i);
        continue;
      }
      const uint64_t us = clock_.ToUs(item.tick);
      if (us > kMaxSongUs) {
        cut_ = true;
        queue_.clear();
        break;
      }
      event_ = std::move(item.event);
      event_.time_us = us;
      Refill(i);
      return &event_;
    }
    return nullptr;
  }

  void StartTrack(uint32_t i) {
    readers_.clear();
    readers_.emplace_back(Chunk(i), i + 1, nullptr);
    items_.resize(1);
    clock_ = TempoClock(song_.division);
    track_ = i;
  }

  const MidiEvent* NextInTurn() {
    while (!cut_ && track_ < song_.chunks.size()) {
      TrackItem& item = items_[0];
      if (!readers_[0].Next(item)) {
        offset_ = std::min(kMaxSongUs, offset_ + std::min(kMaxSongUs, clock_.ToUs(readers_[0].tick())));
        if (track_ + 1 < song_.chunks.size()) {
          StartTrack(track_ + 1);
        } else {
          ++track_;
        }
        continue;
      }
      if (item.tempo) {
        clock_.Change(item.tick, item.tempo);
        continue;
      }
      const uint64_t us = clock_.ToUs(item.tick);
      if (us > kMaxSongUs || offset_ + us > kMaxSongUs) {
        cut_ = true;
        break;
      }
      event_ = std::move(item.event);
      event_.time_us = offset_ + us;
      return &event_;
    }
    return nullptr;
  }

  struct Queued {
    uint64_t tick;
    uint32_t track;
  };
  // Heap order: the earliest tick first, and of equal ticks the earlier track.
  static bool Later(const Queued& a, const Queued& b) { return a.tick != b.tick ? a.tick > b.tick : a.track > b.track; }

  const MidiSong& song_;
  bool in_turn_;
  TempoClock clock_;
  std::vector<TrackReader> readers_;  // all tracks, or the one playing in turn
  std::vector<TrackItem> items_;      // each reader's next item
  std::vector<Queued> queue_;         // readers with an item, as a heap
  uint64_t end_tick_ = 0;             // the latest End of Track of the ended tracks
  uint32_t track_ = 0;                // in turn: the track playing
  uint64_t offset_ = 0;               // in turn: where it started
  bool cut_ = false;
  MidiEvent event_;
};

SongEvents::SongEvents(const MidiSong& song) : merge_(std::make_unique<Merge>(song)) {}
SongEvents::SongEvents(SongEvents&&) noexcept = default;
SongEvents& SongEvents::operator=(SongEvents&&) noexcept = default;
SongEvents::~SongEvents() = default;
const MidiEvent* SongEvents::Next() { return merge_->Next(); }
bool SongEvents::cut() const { return merge_->cut(); }
uint64_t SongEvents::end_of_track_us() const { return merge_->end_of_track_us(); }

std::optional<MidiSong> ReadSmf(std::span<const uint8_t> file, std::string& error) {
  return ReadSmf(std::vector<uint8_t>(file.begin(), file.end()), error);
}

std::optional<MidiSong> ReadSmf(std::vector<uint8_t>&& bytes, std::string& error) {
  MidiSong song;
  song.file = std::move(bytes);
  const std::span<const uint8_t> file = song.file;
  if (file.empty()) {
    error = "the file is empty";
    return std::nullopt;
  }
  if (file.size() < 4 || std::memcmp(file.data(), "MThd", 4) != 0) {
    error = "not a Standard MIDI File (no MThd header)";
    return std::nullopt;
  }
  const uint32_t header_length = file.size() >= 8 ? ReadBe32(&file[4]) : 0;
  if (file.size() < 8 || header_length < 6 || header_length > file.size() - 8) {
    error = "the MThd header is truncated";
    return std::nullopt;
  }
  Warnings warnings(song);
  song.format = ReadBe16(&file[8]);
  const uint16_t declared_tracks = ReadBe16(&file[10]);
  song.division = ReadBe16(&file[12]);
  if (declared_tracks == 0) {
    error = "the header declares no tracks";
    return std::nullopt;
  }
  if (song.division == 0) {
    error = "the header's time division is zero";
    return std::nullopt;
  }
  if ((song.division & 0x8000) && !IsSupportedSmpte(song.division)) {
    error = Format("the header's SMPTE time division %04X is not a known frame rate", song.division);
    return std::nullopt;
  }
  if (song.format > 2) {
    warnings.Add(Format("unknown format %u; the tracks play together as in format 1", song.format));
  }

  std::vector<TrackChunk>& tracks = song.chunks;
  size_t pos = 8 + size_t(header_length);
  while (tracks.size() < declared_tracks && pos < file.size()) {
    if (file.size() - pos < 8) {
      warnings.Add(Format("trailing data (%zu bytes) after the last chunk was ignored", file.size() - pos));
      pos = file.size();
      break;
    }
    const uint8_t* id = &file[pos];
    const uint32_t length = ReadBe32(&file[pos + 4]);
    const size_t available = file.size() - pos - 8;
    if (std::memcmp(id, "MTrk", 4) != 0) {
      if (length > available) {
        warnings.Add("chunk '" + ChunkName(id) + "' is truncated; reading stopped there");
        pos = file.size();
        break;
      }
      warnings.Add("chunk '" + ChunkName(id) + "' is not a track; it was skipped");
      pos += 8 + size_t(length);
      continue;
    }
    const uint32_t number = uint32_t(tracks.size() + 1);
    const size_t body = std::min<size_t>(length, available);
    if (body < length) {
      warnings.Add(Format("track %u is truncated: %zu of its %u bytes are present", number, body, length));
    }
    // Read through once for its warnings; the items are read again as they are played.
    TrackReader reader(file.subspan(pos + 8, body), number, &warnings);
    for (TrackItem item; reader.Next(item);) {
    }
    tracks.push_back({pos + 8, body});
    pos += 8 + body;
  }
  if (tracks.empty()) {
    error = "the file has no track (MTrk) chunk";
    return std::nullopt;
  }
  if (tracks.size() < declared_tracks) {
    warnings.Add(Format("the header declares %u tracks but the file holds %zu", declared_tracks, tracks.size()));
  } else if (pos < file.size()) {
    warnings.Add(Format("trailing data (%zu bytes) after the last track was ignored", file.size() - pos));
  }
  if (song.format == 0 && tracks.size() > 1) {
    warnings.Add(Format("a format 0 file with %zu tracks; they play together", tracks.size()));
  }
  song.tracks = uint32_t(tracks.size());

  // Where the song ends, and whether it passes the limit, as playback will meet it.
  SongEvents events(song);
  std::optional<uint64_t> last_us;
  while (const MidiEvent* event = events.Next()) {
    if (event->is_channel_voice()) song.last_sound_us = event->time_us;
    last_us = event->time_us;
  }
  song.end_of_track_us = events.end_of_track_us();
  if (events.cut()) {
    warnings.Add(Format("events after %llu hours were ignored",
                        static_cast<unsigned long long>(kMaxSongUs / 3600000000ull)));
  }
  if (last_us) song.end_of_track_us = std::max(song.end_of_track_us, *last_us);
  return song;
}

uint64_t PlaybackEndUs(const MidiSong& song, uint32_t tail_ms) {
  return song.last_sound_us + uint64_t(tail_ms) * 1000;
}

}  // namespace qfm3play
