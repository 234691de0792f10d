// The Standard MIDI File reader on hand-built files: framing (variable-length quantities,
// running status, System Exclusive packets), damage that is skipped, the tempo map in each
// format, refusals, and where playback ends.
#include <gtest/gtest.h>

#include "tests/tools/qfm3play/test_support.h"
#include "tools/qfm3play/smf.h"

namespace qfm3play::test {
namespace {

// At 500 ticks per quarter note and the default tempo, one tick is exactly one millisecond.
constexpr uint16_t kMs = 500;
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};
const Bytes kTempo250000 = {0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90};  // twice the default speed

struct ReadCase {
  const char* name;
  Bytes file;
  const char* events;   // as Describe() writes them
  const char* warning;  // part of a warning, or "" when the file is clean
};

class SmfReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(SmfReadTest, ReadsEventsAndWarnings) {
  const ReadCase& c = GetParam();
  std::string error;
  const auto song = ReadSmf(c.file, error);
  ASSERT_TRUE(song) << error;
  ExpectWellFormed(*song);
  EXPECT_EQ(Describe(*song), c.events);
  const std::string warnings = JoinWarnings(*song);
  if (*c.warning) {
    EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
  } else {
    EXPECT_EQ(warnings, "");
  }
}

const ReadCase kReadCases[] = {
    {"NoteOnAndOff", Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x64, 0x80, 0x3C, 0x40}, kEnd})}),
     "0:90 3C 7F | 100000:80 3C 40", ""},
    // Variable-length quantities at the edges of each length.
    {"VlqOneByteMax", Smf(0, kMs, {Concat({{0x7F, 0x90, 0x3C, 0x7F}, kEnd})}), "127000:90 3C 7F", ""},
    {"VlqTwoBytesMin", Smf(0, kMs, {Concat({{0x81, 0x00, 0x90, 0x3C, 0x7F}, kEnd})}), "128000:90 3C 7F", ""},
    {"VlqTwoBytesMax", Smf(0, kMs, {Concat({{0xFF, 0x7F, 0x90, 0x3C, 0x7F}, kEnd})}), "16383000:90 3C 7F", ""},
    {"VlqThreeBytesMin", Smf(0, kMs, {Concat({{0x81, 0x80, 0x00, 0x90, 0x3C, 0x7F}, kEnd})}),
     "16384000:90 3C 7F", ""},
    {"VlqPaddedZero", Smf(0, kMs, {Concat({{0x80, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x7F}, kEnd})}), "0:90 3C 7F", ""},
    // 0x0FFFFFFF ticks of 500000/32767 us each, rounded down.
    {"VlqFourBytesMax", Smf(0, 0x7FFF, {Concat({{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x7F}, kEnd})}),
     "4096124988:90 3C 7F", ""},
    {"VlqFiveBytesEndsTrack",
     Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x81, 0x80, 0x80, 0x80, 0x00, 0x80, 0x3C, 0x40}, kEnd})}),
     "0:90 3C 7F", "longer than four bytes"},
    // Running status, also for one-data-byte messages.
    {"RunningStatus",
     Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x0A, 0x3E, 0x7F, 0x0A, 0xC5, 0x10, 0x00, 0x11}, kEnd})}),
     "0:90 3C 7F | 10000:90 3E 7F | 20000:C5 10 | 20000:C5 11", ""},
    // A conforming file restates the status after a meta event or System Exclusive; one that
    // does not is still read as meant, with a warning.
    {"RunningStatusAcrossMeta",
     Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x00, 0xFF, 0x01, 0x01, 0x41, 0x0A, 0x3E, 0x7F}, kEnd})}),
     "0:90 3C 7F | 10000:90 3E 7F", "running status across"},
    {"RunningStatusAcrossSysex",
     Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x0A, 0x3E, 0x7F}, kEnd})}),
     "0:90 3C 7F | 0:F0 7E 7F F7 | 10000:90 3E 7F", "running status across"},
    // Damage that is skipped while the framing holds.
    {"DataBytesWithoutStatus", Smf(0, kMs, {Concat({{0x00, 0x3C, 0x7F, 0x00, 0x90, 0x3E, 0x7F}, kEnd})}),
     "0:90 3E 7F", "without a status byte"},
    {"StatusByteInsideMessage", Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x80, 0x3C, 0x40}, kEnd})}),
     "0:80 3C 40", "status byte 80 inside a 90 message"},
    {"IllegalMessagesSkipped",
     Smf(0, kMs, {Concat({{0x00, 0xF1, 0x7F, 0x00, 0xF2, 0x7F, 0x7F, 0x00, 0xF3, 0x7F, 0x00, 0xF4, 0x00, 0xF5,
                           0x00, 0xF6, 0x00, 0xF8, 0x00, 0xF9, 0x00, 0xFD, 0x00, 0xFE, 0x0A, 0x90, 0x3C, 0x7F},
                          kEnd})}),
     "10000:90 3C 7F", "illegal message F4"},
    // System Exclusive: packets, escapes and broken messages.
    {"SysexInTwoPackets", Smf(0, kMs, {Concat({{0x00, 0xF0, 0x02, 0x7E, 0x7F, 0x0A, 0xF7, 0x02, 0x09, 0xF7}, kEnd})}),
     "10000:F0 7E 7F 09 F7", ""},
    {"SysexWithoutEndDropped",
     Smf(0, kMs, {Concat({{0x00, 0xF0, 0x02, 0x7E, 0x7F, 0x0A, 0x90, 0x3C, 0x7F}, kEnd})}), "10000:90 3C 7F",
     "without its end"},
    {"SysexWithStatusInsideDropped", Smf(0, kMs, {Concat({{0x00, 0xF0, 0x03, 0x7E, 0x90, 0xF7}, kEnd})}), "",
     "status byte inside"},
    {"EscapeWithChannelMessages",
     Smf(0, kMs, {Concat({{0x00, 0xF7, 0x06, 0x90, 0x3C, 0x7F, 0x3E, 0x7F, 0xFA}, kEnd})}),
     "0:90 3C 7F | 0:90 3E 7F", "system message FA"},
    {"EscapeWithSysex", Smf(0, kMs, {Concat({{0x00, 0xF7, 0x04, 0xF0, 0x7E, 0x7F, 0xF7}, kEnd})}), "0:F0 7E 7F F7",
     ""},
    // The tempo map.
    {"TempoChangeMidSong",
     Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x64}, kTempo250000, {0x00, 0x80, 0x3C, 0x40, 0x64, 0x90, 0x3E, 0x7F},
                          kEnd})}),
     "0:90 3C 7F | 100000:80 3C 40 | 150000:90 3E 7F", ""},
    {"TempoFromAnotherTrack",
     Smf(1, kMs, {Concat({{0x64}, kTempo250000, kEnd}),
                  Concat({{0x00, 0x90, 0x3C, 0x7F, 0x64, 0x80, 0x3C, 0x40, 0x64, 0x90, 0x3E, 0x7F}, kEnd})}),
     "0:90 3C 7F | 100000:80 3C 40 | 150000:90 3E 7F", ""},
    // Three ticks of a third of a second each, split by tempo events: exactly one second, where
    // rounding per segment would give 999999.
    {"TempoSegmentsDoNotRound",
     Smf(0, 3, {Concat({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x01, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x01, 0xFF,
                         0x51, 0x03, 0x0F, 0x42, 0x40, 0x01, 0x90, 0x3C, 0x7F},
                        kEnd})}),
     "1000000:90 3C 7F", ""},
    {"TempoOfWrongLengthIgnored", Smf(0, kMs, {Concat({{0x00, 0xFF, 0x51, 0x02, 0x03, 0xD0, 0x64, 0x90, 0x3C, 0x7F}, kEnd})}),
     "100000:90 3C 7F", "unusable tempo"},
    // Of tempo changes at one tick in several tracks, the last track's holds: 100 ticks at 1 ms,
    // then 100 at 2 ms.
    {"SameTickTempoOfTheLaterTrackHolds",
     Smf(1, kMs, {Concat({{0x64}, kTempo250000, kEnd}), Concat({{0x64, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, kEnd}),
                  Concat({{0x81, 0x48, 0x90, 0x3C, 0x7F}, kEnd})}),
     "300000:90 3C 7F", ""},
    // The messages of an escape packet stay together, before a later track's at the same tick.
    {"EscapeKeepsItsPlaceAmongTracks",
     Smf(1, kMs, {Concat({{0x00, 0xF7, 0x05, 0x90, 0x3C, 0x7F, 0x3E, 0x7F, 0x0A, 0x80, 0x3C, 0x40}, kEnd}),
                  Concat({{0x00, 0xC0, 0x05, 0x0A, 0x90, 0x40, 0x7F}, kEnd})}),
     "0:90 3C 7F | 0:90 3E 7F | 0:C0 05 | 10000:80 3C 40 | 10000:90 40 7F", ""},
    {"SameTickKeepsTrackOrder",
     Smf(1, kMs, {Concat({{0x0A, 0x90, 0x3C, 0x7F, 0x00, 0x80, 0x3C, 0x40}, kEnd}),
                  Concat({{0x00, 0xC0, 0x05, 0x0A, 0x90, 0x3E, 0x7F}, kEnd})}),
     "0:C0 05 | 10000:90 3C 7F | 10000:80 3C 40 | 10000:90 3E 7F", ""},
    // Format 2: one track after the other, each at its own tempo; a track lasts to its End of Track.
    {"Format2Sequential",
     Smf(2, kMs, {Concat({{0x00}, kTempo250000, {0x00, 0x90, 0x3C, 0x7F, 0x64, 0x80, 0x3C, 0x40}, kEnd}),
                  Concat({{0x00, 0x90, 0x3E, 0x7F, 0x64, 0x80, 0x3E, 0x40, 0x64, 0xFF, 0x2F, 0x00}})}),
     "0:90 3C 7F | 50000:80 3C 40 | 50000:90 3E 7F | 150000:80 3E 40", ""},
    {"Format2EscapeThenNextTrack",
     Smf(2, kMs, {Concat({{0x00, 0xF7, 0x05, 0x90, 0x3C, 0x7F, 0x3E, 0x7F, 0x0A, 0xFF, 0x2F, 0x00}}),
                  Concat({{0x00, 0x90, 0x40, 0x7F}, kEnd})}),
     "0:90 3C 7F | 0:90 3E 7F | 10000:90 40 7F", ""},
    {"Format0WithTwoTracksPlaysTogether",
     Smf(0, kMs, {Concat({{0x0A, 0x90, 0x3C, 0x7F}, kEnd}), Concat({{0x05, 0x90, 0x3E, 0x7F}, kEnd})}),
     "5000:90 3E 7F | 10000:90 3C 7F", "format 0 file with 2 tracks"},
    // SMPTE time: 25 frames of 40 ticks make 1000 ticks a second, whatever the tempo says.
    {"Smpte25",
     Smf(0, 0xE728, {Concat({{0x00}, kTempo250000, {0x00, 0x90, 0x3C, 0x7F, 0x87, 0x68, 0x80, 0x3C, 0x40}, kEnd})}),
     "0:90 3C 7F | 1000000:80 3C 40", ""},
    // 29.97 frames (30000/1001) of 30 ticks: 1000 ticks are 1.112222 s.
    {"Smpte2997", Smf(0, 0xE31E, {Concat({{0x87, 0x68, 0x90, 0x3C, 0x7F}, kEnd})}), "1112222:90 3C 7F", ""},
    // The container.
    {"TruncatedTrackPlaysItsValidPart",
     Concat({Header(0, 1, kMs), {'M', 'T', 'r', 'k', 0, 0, 0, 100, 0x00, 0x90, 0x3C, 0x7F, 0x0A, 0x80, 0x3C}}),
     "0:90 3C 7F", "truncated: 7 of its 100 bytes"},
    {"UnknownChunkSkipped",
     Concat({Header(0, 1, kMs), Chunk("Junk", {1, 2, 3}), Chunk("MTrk", Concat({{0x00, 0x90, 0x3C, 0x7F}, kEnd}))}),
     "0:90 3C 7F", "'Junk' is not a track"},
    {"TrailingByteIgnored", Concat({Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F}, kEnd})}), {0x2A}}), "0:90 3C 7F",
     "trailing data (1 bytes)"},
    {"MissingTracksWarned",
     Concat({Header(1, 2, kMs), Chunk("MTrk", Concat({{0x00, 0x90, 0x3C, 0x7F}, kEnd}))}), "0:90 3C 7F",
     "declares 2 tracks but the file holds 1"},
    {"LongerHeaderSkipped",
     Concat({Chunk("MThd", {0, 0, 0, 1, 0x01, 0xF4, 0xAA, 0xBB}), Chunk("MTrk", Concat({{0x00, 0x90, 0x3C, 0x7F}, kEnd}))}),
     "0:90 3C 7F", ""},
    {"EventsAfterEndOfTrackIgnored", Smf(0, kMs, {Concat({kEnd, {0x00, 0x90, 0x3C, 0x7F}})}), "", ""},
    {"TrackWithoutEndOfTrack", Smf(0, kMs, {{0x00, 0x90, 0x3C, 0x7F}}), "0:90 3C 7F", "no End of Track"},
    {"TrackEndsInsideMessage", Smf(0, kMs, {{0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3C}}), "0:90 3C 7F",
     "ends inside a 90 message"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SmfReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

struct RefusalCase {
  const char* name;
  Bytes file;
  const char* error;
};

class SmfRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(SmfRefusalTest, RefusesWithMessage) {
  std::string error;
  EXPECT_FALSE(ReadSmf(GetParam().file, error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

const RefusalCase kRefusalCases[] = {
    {"Empty", {}, "empty"},
    {"NotMidi", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "no MThd header"},
    {"HeaderCut", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "MThd header is truncated"},
    {"HeaderTooShort", Chunk("MThd", {0, 0, 0, 1, 0x01}), "MThd header is truncated"},
    {"ZeroTracks", Header(1, 0, 96), "declares no tracks"},
    {"ZeroDivision", Concat({Header(0, 1, 0), Chunk("MTrk", kEnd)}), "division is zero"},
    {"UnknownSmpteRate", Concat({Header(0, 1, 0xE628), Chunk("MTrk", kEnd)}), "not a known frame rate"},
    {"NoTrackChunk", Concat({Header(0, 1, 96), Chunk("Junk", {1, 2})}), "no track (MTrk) chunk"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SmfRefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(SmfEndTest, SongEndsAtLastSoundNotAtLateEndOfTrack) {
  // The last note ends at 100 ms; text and System Exclusive follow at 200 ms, and a second,
  // idle track ends only at 5 s.
  const Bytes file = Smf(1, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x64, 0x80, 0x3C, 0x40, 0x64, 0xFF, 0x01, 0x01,
                                           0x41, 0x00, 0xF0, 0x02, 0x7E, 0xF7},
                                          kEnd}),
                                  {0xA7, 0x08, 0xFF, 0x2F, 0x00}});
  std::string error;
  const auto song = ReadSmf(file, error);
  ASSERT_TRUE(song) << error;
  EXPECT_EQ(song->last_sound_us, 100000u);
  EXPECT_EQ(song->end_of_track_us, 5000000u);
  EXPECT_EQ(PlaybackEndUs(*song, 2000), 2100000u);
  EXPECT_EQ(PlaybackEndUs(*song, 0), 100000u);
}

TEST(SmfEndTest, SongWithoutChannelMessagesIsOnlyItsTail) {
  const Bytes file = Smf(0, kMs, {Concat({{0x00, 0xF0, 0x02, 0x7E, 0xF7, 0xA7, 0x08, 0xFF, 0x2F, 0x00}})});
  std::string error;
  const auto song = ReadSmf(file, error);
  ASSERT_TRUE(song) << error;
  EXPECT_EQ(song->last_sound_us, 0u);
  EXPECT_EQ(PlaybackEndUs(*song, 1500), 1500000u);
}

TEST(SmfLimitTest, EventsPastTheSongLimitAreDropped) {
  // Two deltas of 0x0FFFFFFF ms each put the second note about 149 hours in.
  const Bytes file = Smf(0, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3E, 0x7F, 0xFF,
                                           0xFF, 0xFF, 0x7F, 0x90, 0x40, 0x7F},
                                          kEnd})});
  std::string error;
  const auto song = ReadSmf(file, error);
  ASSERT_TRUE(song) << error;
  EXPECT_EQ(Describe(*song), "0:90 3C 7F");
  EXPECT_NE(JoinWarnings(*song).find("after 24 hours"), std::string::npos) << JoinWarnings(*song);
  EXPECT_LE(song->end_of_track_us, kMaxSongUs);
}

TEST(SmfLimitTest, Format2StopsAtTheTrackThatPassesTheLimit) {
  // The first track lasts 1 s; the second's second note lies about 75 hours after its start.
  const Bytes file = Smf(2, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x87, 0x68, 0xFF, 0x2F, 0x00}}),
                                  Concat({{0x00, 0x90, 0x3E, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x40, 0x7F}, kEnd}),
                                  Concat({{0x00, 0x90, 0x43, 0x7F}, kEnd})});
  std::string error;
  const auto song = ReadSmf(file, error);
  ASSERT_TRUE(song) << error;
  EXPECT_EQ(Describe(*song), "0:90 3C 7F | 1000000:90 3E 7F");
  EXPECT_NE(JoinWarnings(*song).find("after 24 hours"), std::string::npos) << JoinWarnings(*song);
  EXPECT_EQ(song->last_sound_us, 1000000u);
  EXPECT_EQ(song->end_of_track_us, 1000000u);
}

TEST(SmfLimitTest, WarningsAreCappedAndCounted) {
  Bytes track;
  for (int i = 0; i < 100; ++i) track.insert(track.end(), {0x00, 0xF4});
  std::string error;
  const auto song = ReadSmf(Smf(0, kMs, {Concat({track, kEnd})}), error);
  ASSERT_TRUE(song) << error;
  EXPECT_EQ(song->warnings.size(), kMaxWarnings);
  EXPECT_EQ(song->warnings_dropped, 100 - kMaxWarnings);
}

// The song decodes its events from its own copy of the file, as often as it is asked, and two
// readers of one song do not disturb each other.
TEST(SmfEventsTest, EventsComeFromTheSongsOwnBytesEachTimeAlike) {
  Bytes file = Smf(1, kMs, {Concat({{0x00, 0x90, 0x3C, 0x7F, 0x0A, 0xF0, 0x02, 0x7E, 0xF7, 0x0A, 0x80, 0x3C, 0x40}, kEnd}),
                            Concat({{0x05, 0x90, 0x3E, 0x7F, 0x0A, 0x80, 0x3E, 0x40}, kEnd})});
  const char* const expected = "0:90 3C 7F | 5000:90 3E 7F | 10000:F0 7E F7 | 15000:80 3E 40 | 20000:80 3C 40";
  std::string error;
  const auto song = ReadSmf(file, error);
  ASSERT_TRUE(song) << error;
  std::fill(file.begin(), file.end(), 0);
  EXPECT_EQ(Describe(*song), expected);
  EXPECT_EQ(Describe(*song), expected);

  const MidiSong copy = *song;
  SongEvents first(copy), second(copy);
  std::vector<uint64_t> first_times, second_times;
  while (const MidiEvent* e = first.Next()) {
    first_times.push_back(e->time_us);
    if (const MidiEvent* other = second.Next()) second_times.push_back(other->time_us);
  }
  EXPECT_EQ(first_times, (std::vector<uint64_t>{0, 5000, 10000, 15000, 20000}));
  EXPECT_EQ(second_times, first_times);
  EXPECT_EQ(second.Next(), nullptr);
}

}  // namespace
}  // namespace qfm3play::test
