// The reader over every file of the public MIDI conformance suite: each is read (or refused
// where it is meant to be unreadable), and the files about framing give the music they promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/tools/qfm3play/test_support.h"
#include "tools/qfm3play/smf.h"

namespace qfm3play::test {
namespace {

// Checks ReadSmf against a directory of .mid files whose path is fixed at compile time by the
// QFM3_MIDI_CONFORMANCE_DIR macro. One test sweeps the directory through SuiteFiles and checks how
// each file is accepted or refused. The others load files by name through ReadSuiteFile, reduce
// the song to note-on keys and times with SongEvents, and compare those with a reference, or look
// at the warnings and end times. The tests share only constants, so they can run in any order.
const std::filesystem::path kSuite = QFM3_MIDI_CONFORMANCE_DIR;

// A missing directory gives an empty list instead of an exception from the iterator, so callers
// must check for emptiness themselves. The extension comparison is case-sensitive.
std::vector<std::filesystem::path> SuiteFiles() {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(kSuite)) {
    for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
      if (entry.path().extension() == ".mid") files.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order; sorting makes the sweep visit files alike on every
  // machine.
  std::sort(files.begin(), files.end());
  return files;
}

// A failed read is recorded without stopping the test, and the caller gets an empty song to go on
// with. ASSERT_TRUE cannot be used here because the function returns a value.
MidiSong ReadSuiteFile(const std::string& name) {
  std::string error;
  auto song = ReadSmf(ReadFile((kSuite / name).string()), error);
  EXPECT_TRUE(song) << name << ": " << error;
  return song ? std::move(*song) : MidiSong{};
}

// Keys of the note-ons with a velocity, in order.
std::vector<int> NoteOnKeys(const MidiSong& song) {
  std::vector<int> keys;
  for (const MidiEvent& event : SongEvents(song)) {
    // The mask drops the channel, so 0x93 counts as 0x90. A note-on with velocity 0 is a note-off
    // in MIDI and is left out.
    if (!event.is_sysex() && (event.message[0] & 0xF0) == 0x90 && event.message[2] != 0) keys.push_back(event.message[1]);
  }
  return keys;
}

// Uses the same filter as NoteOnKeys, so index i in both results means the same note. Times are in
// microseconds.
std::vector<uint64_t> NoteOnTimes(const MidiSong& song) {
  std::vector<uint64_t> times;
  for (const MidiEvent& event : SongEvents(song)) {
    if (!event.is_sysex() && (event.message[0] & 0xF0) == 0x90 && event.message[2] != 0) times.push_back(event.time_us);
  }
  return times;
}

// MIDI key numbers for one octave upwards from middle C (60), both ends included.
const std::vector<int> kCMajor = {60, 62, 64, 65, 67, 69, 71, 72};

TEST(SmfConformanceTest, SuiteIsPresent) {
  ASSERT_TRUE(std::filesystem::is_directory(kSuite))
      << kSuite << " is missing; set QFM3_MIDI_CONFORMANCE_DIR to the MIDI conformance suite";
  // A lower bound, so a suite with more files still passes while a partly copied one fails.
  EXPECT_GE(SuiteFiles().size(), 70u);
}

TEST(SmfConformanceTest, EveryFileReadsOrIsRefusedAsMeant) {
  // Maps a file name to a fragment its error text must contain; a file not listed here has to be
  // readable.
  const std::map<std::string, std::string> refused = {
      {"test-empty-file.mid", "empty"},
      {"test-not-a-midi-file.mid", "no MThd header"},
  };
  const auto files = SuiteFiles();
  // Without this, an empty list would skip the loop and the test would pass having checked
  // nothing.
  ASSERT_FALSE(files.empty()) << "no .mid files in " << kSuite;
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    std::string error;
    const auto song = ReadSmf(ReadFile(path.string()), error);
    if (auto it = refused.find(name); it != refused.end()) {
      EXPECT_FALSE(song) << name;
      EXPECT_NE(error.find(it->second), std::string::npos) << name << ": " << error;
      continue;
    }
    // Fatal because the song is dereferenced next; it ends the whole sweep, so later files are not
    // visited.
    ASSERT_TRUE(song) << name << ": " << error;
    ExpectWellFormed(*song);
    // Only these hold nothing but meta events.
    const bool silent = name == "test-empty.mid" || name == "test-silence-end-of-track.mid" ||
                        name == "test-silence-text-metaevent.mid";
    if (!silent) {
      // One event of any kind is enough, System Exclusive included.
      EXPECT_TRUE(SongEvents(*song).Next()) << name;
    }
  }
}

// Files whose text says "You must hear a C-Major scale", read despite what each one tests.
TEST(SmfConformanceTest, ScaleFilesGiveTheScale) {
  const char* names[] = {
      "test-c-major-scale.mid",         "test-running-status-metaevent.mid", "test-running-status-sysex.mid",
      "test-corrupt-file-extra-byte.mid", "test-corrupt-file-missing-byte.mid", "test-non-midi-track.mid",
      "test-vlq-2-byte.mid",            "test-vlq-3-byte.mid",               "test-vlq-4-byte.mid",
      "test-illegal-message-all.mid",   "test-illegal-message-f1-xx.mid",    "test-illegal-message-f2-xx-xx.mid",
      "test-illegal-message-f3-xx.mid", "test-illegal-message-f4.mid",       "test-illegal-message-f5.mid",
      "test-illegal-message-f6.mid",    "test-illegal-message-f8.mid",       "test-illegal-message-f9.mid",
      "test-illegal-message-fa.mid",    "test-illegal-message-fb.mid",       "test-illegal-message-fc.mid",
      "test-illegal-message-fd.mid",    "test-illegal-message-fe.mid",
  };
  const std::vector<uint64_t> reference = NoteOnTimes(ReadSuiteFile("test-c-major-scale.mid"));
  // ReadSuiteFile returns an empty song on failure, so this stops the test before files are
  // compared with an empty reference.
  ASSERT_EQ(reference.size(), kCMajor.size());
  for (const char* name : names) {
    const MidiSong song = ReadSuiteFile(name);
    EXPECT_EQ(NoteOnKeys(song), kCMajor) << name;
    // Equal keys would not reveal a lost delta time: if the delta before a skipped message were
    // dropped, the right notes would come too early.
    EXPECT_EQ(NoteOnTimes(song), reference) << name;
  }
}

TEST(SmfConformanceTest, FrameworkDamageIsWarnedNotHidden) {
  const std::pair<const char*, const char*> cases[] = {
      {"test-running-status-metaevent.mid", "running status across"},
      {"test-running-status-sysex.mid", "running status across"},
      {"test-corrupt-file-extra-byte.mid", "trailing data"},
      {"test-corrupt-file-missing-byte.mid", "truncated"},
      {"test-non-midi-track.mid", "'Junk' is not a track"},
      {"test-illegal-message-f4.mid", "illegal message F4"},
      {"test-2-tracks-type-0.mid", "format 0 file with 2 tracks"},
  };
  for (const auto& [name, warning] : cases) {
    const std::string warnings = JoinWarnings(ReadSuiteFile(name));
    EXPECT_NE(warnings.find(warning), std::string::npos) << name << ":\n" << warnings;
  }
  // The converse case: an undamaged file must give no warning at all.
  EXPECT_EQ(JoinWarnings(ReadSuiteFile("test-c-major-scale.mid")), "");
}

TEST(SmfConformanceTest, TwoTracksTogetherInFormat1AndInTurnInFormat2) {
  const MidiSong together = ReadSuiteFile("test-2-tracks-type-1.mid");
  const MidiSong in_turn = ReadSuiteFile("test-2-tracks-type-2.mid");
  const auto together_times = NoteOnTimes(together);
  const auto in_turn_times = NoteOnTimes(in_turn);
  ASSERT_EQ(together_times.size(), in_turn_times.size());
  // Two empty lists would also have equal sizes, so the comparison above needs at least one note
  // to mean anything.
  ASSERT_FALSE(together_times.empty());
  // Same notes; in format 2 the second track starts when the first has ended.
  EXPECT_EQ(NoteOnKeys(in_turn).size(), NoteOnKeys(together).size());
  // Multiplying before dividing keeps the factor at 1.5 in integer arithmetic: if the format 1
  // file ended at 4 s, the format 2 file would have to end after 6 s.
  EXPECT_GT(in_turn.last_sound_us, together.last_sound_us * 3 / 2);
}

TEST(SmfConformanceTest, SilentEndsFollowTheLastSound) {
  // A late End of Track does not lengthen playback; a late All Notes Off is a channel message.
  const MidiSong end_of_track = ReadSuiteFile("test-silence-end-of-track.mid");
  EXPECT_GE(end_of_track.end_of_track_us, 5000000u);
  // The last sound stays under 1 s although the track runs to at least 5 s, so the two times must
  // be tracked separately.
  EXPECT_LT(end_of_track.last_sound_us, 1000000u);
  const MidiSong all_notes_off = ReadSuiteFile("test-silence-all-notes-off.mid");
  EXPECT_GE(all_notes_off.last_sound_us, 5000000u);
  const MidiSong track_length = ReadSuiteFile("test-track-length.mid");
  EXPECT_LT(track_length.last_sound_us, track_length.end_of_track_us);
}

}  // namespace
}  // namespace qfm3play::test
