// Helpers for the player's tests: Standard MIDI Files built from bytes, songs described as
// text for table comparisons, and a scratch directory per test.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/qfm3play/smf.h"

namespace qfm3play::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Chunk(const char* id, const Bytes& body) {
  Bytes chunk(id, id + 4);
  const uint32_t n = uint32_t(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(n >> shift));
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
  return Chunk("MThd", {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                        uint8_t(division >> 8), uint8_t(division)});
}

// A file whose header declares exactly the tracks given; each track body gets its MTrk chunk.
inline Bytes Smf(uint16_t format, uint16_t division, std::initializer_list<Bytes> tracks) {
  Bytes file = Header(format, uint16_t(tracks.size()), division);
  for (const Bytes& track : tracks) {
    const Bytes chunk = Chunk("MTrk", track);
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  return file;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// All of the song's events at once, for checks that look back and forth.
inline std::vector<MidiEvent> EventsOf(const MidiSong& song) {
  std::vector<MidiEvent> events;
  for (const MidiEvent& event : SongEvents(song)) events.push_back(event);
  return events;
}

// "time:HEX BYTES" per event, joined by " | ".
inline std::string Describe(const MidiSong& song) {
  std::string text;
  for (const MidiEvent& event : SongEvents(song)) {
    if (!text.empty()) text += " | ";
    text += std::to_string(event.time_us) + ":";
    const uint8_t* bytes = event.is_sysex() ? event.sysex.data() : event.message.data();
    const size_t size = event.is_sysex() ? event.sysex.size() : event.size;
    for (size_t i = 0; i < size; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
      text += hex;
    }
  }
  return text;
}

inline std::string JoinWarnings(const MidiSong& song) {
  std::string text;
  for (const std::string& warning : song.warnings) text += warning + "\n";
  return text;
}

// What every song the reader returns must satisfy, whatever the input was.
inline void ExpectWellFormed(const MidiSong& song) {
  uint64_t previous = 0;
  for (const MidiEvent& event : SongEvents(song)) {
    ASSERT_GE(event.time_us, previous);
    ASSERT_LE(event.time_us, kMaxSongUs);
    previous = event.time_us;
    if (event.is_sysex()) {
      ASSERT_GE(event.sysex.size(), 2u);
      ASSERT_EQ(event.sysex.front(), 0xF0);
      ASSERT_EQ(event.sysex.back(), 0xF7);
      for (size_t i = 1; i + 1 < event.sysex.size(); ++i) ASSERT_LT(event.sysex[i], 0x80);
    } else {
      ASSERT_GE(event.message[0], 0x80);
      ASSERT_LT(event.message[0], 0xF0);
      ASSERT_EQ(event.size, 1 + ChannelDataBytes(event.message[0]));
      for (int i = 1; i < event.size; ++i) ASSERT_LT(event.message[i], 0x80);
    }
  }
  ASSERT_LE(song.warnings.size(), kMaxWarnings);
  ASSERT_LE(song.last_sound_us, song.end_of_track_us);
}

// A fresh directory for one test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qfm3play-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  size_t EntryCount() const {
    return size_t(std::distance(std::filesystem::directory_iterator(path_), std::filesystem::directory_iterator()));
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qfm3play::test
