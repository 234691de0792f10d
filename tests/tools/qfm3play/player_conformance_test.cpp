// The public MIDI conformance suite through `qfm3play` on the simulated machine: every file plays
// (or is refused) as it is meant to, judged from the audio: pitches and onsets measured from the
// output, each General MIDI program and percussion key heard, silence where the file wants it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "tests/tools/qfm3play/e2e_support.h"

namespace qfm3play::e2e {
namespace {

constexpr int kAudible = 64;           // a sample level that is sound, not rounding noise
constexpr double kSoundingRms = 100;   // about -50 dBFS: a song that was heard
constexpr int kSoundingPeak = 200;     // a note or drum hit that was heard, about -44 dBFS
constexpr const char* kShortTail = "300";
constexpr double kLeadInSeconds = 0.021;  // from a message to the DAC: the ring's first block

std::string SuiteFile(const std::string& name) { return std::string(QFM3_MIDI_CONFORMANCE_DIR) + "/" + name; }

enum class Outcome {
  kRefused,  // not a MIDI file: a clear error, no output
  kScale,    // the C major scale of test-c-major-scale.mid, same pitches at the same spacing
  kSilent,   // no note in it: only the message the file is about (a mode, a System Exclusive)
  kSounds,   // plays; what the file is about has its own test below, or is an extension
             // (GS, XG, GM2, master and scale tuning, portamento) the synthesizer does not have
};

// Every file of the suite; a file not listed fails the table test, so none goes unjudged.
const std::map<std::string, Outcome> kSuite = {
    {"test-2-tracks-type-0.mid", Outcome::kSounds},
    {"test-2-tracks-type-1.mid", Outcome::kSounds},
    {"test-2-tracks-type-2.mid", Outcome::kSounds},
    {"test-all-gm-percussion.mid", Outcome::kSounds},
    {"test-all-gm-sounds.mid", Outcome::kSounds},
    {"test-all-gm2-sounds.mid", Outcome::kSounds},
    {"test-all-gs-sounds.mid", Outcome::kSounds},
    {"test-all-microsoft-gs-wavetable-synth-sounds.mid", Outcome::kSounds},
    {"test-all-xg-sounds.mid", Outcome::kSounds},
    {"test-c-major-scale.mid", Outcome::kScale},
    {"test-control-00-20-bank-select.mid", Outcome::kSounds},
    {"test-control-40-damper.mid", Outcome::kSounds},
    {"test-control-41-portamento.mid", Outcome::kSounds},
    {"test-control-54-portamento-control.mid", Outcome::kSounds},
    {"test-control-7c-omni-mode-off.mid", Outcome::kSilent},
    {"test-control-7d-omni-mode-on.mid", Outcome::kSilent},
    {"test-control-7e-mono-mode-on.mid", Outcome::kSilent},
    {"test-control-7f-poly-mode-on.mid", Outcome::kSilent},
    {"test-corrupt-file-extra-byte.mid", Outcome::kScale},
    {"test-corrupt-file-missing-byte.mid", Outcome::kScale},  // only the End of Track is cut
    {"test-empty-file.mid", Outcome::kRefused},
    {"test-empty.mid", Outcome::kSilent},
    {"test-gm2-doggy-78-00-38-4c.mid", Outcome::kSounds},
    {"test-gm2-doggy-79-01-7b.mid", Outcome::kSounds},
    {"test-gs-doggy-01-00-7b.mid", Outcome::kSounds},
    {"test-illegal-message-all.mid", Outcome::kScale},
    {"test-illegal-message-f1-xx.mid", Outcome::kScale},
    {"test-illegal-message-f2-xx-xx.mid", Outcome::kScale},
    {"test-illegal-message-f3-xx.mid", Outcome::kScale},
    {"test-illegal-message-f4.mid", Outcome::kScale},
    {"test-illegal-message-f5.mid", Outcome::kScale},
    {"test-illegal-message-f6.mid", Outcome::kScale},
    {"test-illegal-message-f8.mid", Outcome::kScale},
    {"test-illegal-message-f9.mid", Outcome::kScale},
    {"test-illegal-message-fa.mid", Outcome::kScale},
    {"test-illegal-message-fb.mid", Outcome::kScale},
    {"test-illegal-message-fc.mid", Outcome::kScale},
    {"test-illegal-message-fd.mid", Outcome::kScale},
    {"test-illegal-message-fe.mid", Outcome::kScale},
    {"test-karaoke-kar.mid", Outcome::kSounds},
    {"test-multichannel-chords-0.mid", Outcome::kSounds},
    {"test-multichannel-chords-1.mid", Outcome::kSounds},
    {"test-multichannel-chords-2.mid", Outcome::kSounds},
    {"test-multichannel-chords-3.mid", Outcome::kSounds},
    {"test-non-midi-track.mid", Outcome::kScale},
    {"test-not-a-midi-file.mid", Outcome::kRefused},
    {"test-note-on-velocity.mid", Outcome::kSounds},
    {"test-rpn-00-00-pitch-bend-range.mid", Outcome::kSounds},
    {"test-rpn-00-01-fine-tuning.mid", Outcome::kSounds},
    {"test-rpn-00-02-coarse-tuning.mid", Outcome::kScale},
    {"test-rpn-00-05-modulation-depth-range.mid", Outcome::kSounds},
    {"test-running-status-metaevent.mid", Outcome::kScale},
    {"test-running-status-sysex.mid", Outcome::kScale},
    {"test-silence-all-notes-off.mid", Outcome::kSilent},
    {"test-silence-end-of-track.mid", Outcome::kSilent},
    {"test-silence-text-metaevent.mid", Outcome::kSilent},
    {"test-smpte-offset.mid", Outcome::kSounds},
    {"test-sysex-7e-06-01-id-request.mid", Outcome::kSilent},
    {"test-sysex-7e-09-01-gm1-enable.mid", Outcome::kSilent},
    {"test-sysex-7e-09-02-gm-disable.mid", Outcome::kSilent},
    {"test-sysex-7e-09-03-gm2-enable.mid", Outcome::kSilent},
    {"test-sysex-7f-04-03-master-fine-tuning.mid", Outcome::kSounds},
    {"test-sysex-7f-04-04-master-coarse-tuning.mid", Outcome::kSounds},
    {"test-sysex-7x-08-0x-scale-tuning.mid", Outcome::kSounds},
    {"test-sysex-gs-40-1x-15-drum-part-change.mid", Outcome::kSounds},
    {"test-sysex-gs-40-1x-4x-scale-tuning.mid", Outcome::kSounds},
    {"test-track-length.mid", Outcome::kSounds},
    {"test-vlq-2-byte.mid", Outcome::kScale},
    {"test-vlq-3-byte.mid", Outcome::kScale},
    {"test-vlq-4-byte.mid", Outcome::kScale},
    {"test-xg-doggy-40-00-30.mid", Outcome::kSounds},
    {"test-xg-doggy-7e-00-00-54.mid", Outcome::kSounds},
};

// Where the song's time 0 is in the output: the first note's onset less its time in the song.
std::optional<size_t> SongStart(const Audio& audio, const MidiSong& song) {
  const std::vector<Note> notes = NotesOf(song);
  const auto onset = FirstFrameAbove(audio, kAudible);
  if (notes.empty() || !onset) return std::nullopt;
  const size_t first = audio.FrameAt(notes.front().on_us);
  return *onset >= first ? std::optional(*onset - first) : std::nullopt;
}

// The key heard over the middle half of each note (onsets relative to the first note).
struct HeardNote {
  double key;
  uint64_t on_us;  // after the first note
};
std::vector<HeardNote> HearNotes(const Audio& audio, size_t song_start, const std::vector<Note>& notes) {
  std::vector<HeardNote> heard;
  for (const Note& n : notes) {
    const uint64_t length = n.off_us - n.on_us;
    const size_t from = song_start + audio.FrameAt(n.on_us + length / 4);
    const size_t to = song_start + audio.FrameAt(n.on_us + 3 * length / 4);
    heard.push_back({KeyOf(PitchHz(audio, from, to)), n.on_us - notes.front().on_us});
  }
  return heard;
}

std::string Describe(const std::vector<HeardNote>& notes) {
  std::string text;
  for (const HeardNote& n : notes) text += std::to_string(n.key).substr(0, 5) + "@" + std::to_string(n.on_us / 1000) + "ms ";
  return text;
}

class ConformanceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(std::filesystem::is_directory(QFM3_MIDI_CONFORMANCE_DIR))
        << "the MIDI conformance suite is missing: " << QFM3_MIDI_CONFORMANCE_DIR
        << " (set QFM3_MIDI_CONFORMANCE_DIR)";
  }
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(QFM3_MIDI_CONFORMANCE_DIR)) << QFM3_MIDI_CONFORMANCE_DIR;
  }

  // The scale as test-c-major-scale.mid plays it: the reference the scale files are held to.
  const std::vector<HeardNote>& ReferenceScale() {
    if (reference_.empty()) {
      const std::string path = SuiteFile("test-c-major-scale.mid");
      const PlayResult run = Play(dir_, {path, "--tail-ms", kShortTail});
      EXPECT_EQ(run.code, 0) << run.err;
      if (!run.audio) return reference_;
      const MidiSong song = ReadSong(path);
      const auto start = SongStart(*run.audio, song);
      EXPECT_TRUE(start);
      if (start) reference_ = HearNotes(*run.audio, *start, NotesOf(song));
    }
    return reference_;
  }

  ScratchDir dir_;
  std::vector<HeardNote> reference_;
};

TEST_F(ConformanceTest, TheReferenceScaleIsHeardAsWritten) {
  const std::vector<HeardNote>& scale = ReferenceScale();
  const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
  ASSERT_EQ(scale.size(), std::size(keys)) << Describe(scale);
  for (size_t i = 0; i < scale.size(); ++i) {
    EXPECT_NEAR(scale[i].key, keys[i], 0.15) << Describe(scale);  // a sampled piano, within 15 cents
    EXPECT_EQ(scale[i].on_us, i * 500000) << Describe(scale);
  }
}

// What is wrong with one file's playback, as lines of text; empty when it played as meant.
std::string Judge(const std::filesystem::path& path, Outcome outcome, const std::vector<HeardNote>& reference,
                  const ScratchDir& dir) {
  std::ostringstream wrong;
  const PlayResult run = Play(dir, {path.string(), "--tail-ms", kShortTail, "--quiet"}, path.filename().string() + ".wav");
  if (outcome == Outcome::kRefused) {
    if (run.code != 1) wrong << "exit " << run.code << " for a file that is not MIDI\n";
    if (run.audio) wrong << "an output was written\n";
    if (run.err.find("qfm3play: " + path.string() + ": ") == std::string::npos) wrong << "unclear error: " << run.err;
    return wrong.str();
  }
  if (run.code != 0 || !run.audio) return "exit " + std::to_string(run.code) + ": " + run.err;
  const Audio& audio = *run.audio;
  if (audio.rate != 22050) wrong << "rate " << audio.rate << "\n";
  if (const size_t run_length = LongestFullScaleRun(audio); run_length > 4) wrong << run_length << " samples at full scale\n";
  // The song ends with its last sound plus the tail; the stop after it lets releases finish.
  const MidiSong song = ReadSong(path.string());
  const uint64_t end_us = PlaybackEndUs(song, 300);
  if (audio.frames() + audio.rate / 50 < audio.FrameAt(end_us) || audio.frames() > audio.FrameAt(end_us + 1'100'000)) {
    wrong << audio.Seconds() << " s of output for a song that ends at " << end_us / 1e6 << " s\n";
  }
  switch (outcome) {
    case Outcome::kSilent:
      if (const int peak = PeakAbs(audio, 0, audio.frames())) wrong << "sound (peak " << peak << ") in a silent file\n";
      break;
    case Outcome::kSounds:
      if (const double rms = Rms(audio, 0, audio.frames()); rms <= kSoundingRms) wrong << "too quiet: RMS " << rms << "\n";
      break;
    case Outcome::kScale: {
      const auto start = SongStart(audio, song);
      if (!start) return wrong.str() + "no onset\n";
      const std::vector<HeardNote> heard = HearNotes(audio, *start, NotesOf(song));
      bool same = heard.size() == reference.size();
      for (size_t i = 0; same && i < heard.size(); ++i) {
        same = std::abs(heard[i].key - reference[i].key) < 0.1 && heard[i].on_us == reference[i].on_us;
      }
      if (!same) wrong << "heard " << Describe(heard) << "\nwant  " << Describe(reference) << "\n";
      // The first note starts where the reader puts it: skipped messages take no time.
      const double onset_s = double(*FirstFrameAbove(audio, kAudible)) / audio.rate;
      const double want_s = double(NotesOf(song).front().on_us) / 1e6 + kLeadInSeconds;
      if (std::abs(onset_s - want_s) > 0.006) wrong << "first onset at " << onset_s << " s, want " << want_s << " s\n";
      break;
    }
    case Outcome::kRefused:
      break;
  }
  return wrong.str();
}

// Every file of the suite, judged by the outcome the table gives it.
TEST_F(ConformanceTest, EveryFilePlaysAsItIsMeantTo) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QFM3_MIDI_CONFORMANCE_DIR)) {
    if (entry.path().extension() == ".mid") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files.size(), kSuite.size()) << "the suite and the table differ";
  const std::vector<HeardNote> reference = ReferenceScale();
  std::vector<std::string> verdicts(files.size());
  ParallelFor(files.size(), [&](size_t i) {
    const auto listed = kSuite.find(files[i].filename().string());
    verdicts[i] = listed == kSuite.end() ? "a file the table does not judge" : Judge(files[i], listed->second, reference, dir_);
  });
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(verdicts[i], "") << files[i].filename();
}


// The song without the note-ons (and their note-offs) that `drop` picks, at the same times.
Bytes WithoutNotes(const MidiSong& song, const std::function<bool(const MidiEvent&, int program)>& drop) {
  std::vector<MidiEvent> kept;
  int program[16] = {};
  for (const MidiEvent& e : SongEvents(song)) {
    const uint8_t kind = e.message[0] & 0xF0, channel = e.message[0] & 0x0F;
    if (e.is_channel_voice() && kind == 0xC0) program[channel] = e.message[1];
    if (e.is_channel_voice() && (kind == 0x80 || kind == 0x90) && drop(e, program[channel])) continue;
    kept.push_back(e);
  }
  return SmfFromEvents(kept);
}

// A program (or key) sounds when, with the one before it left out, its window rises well above
// the previous one's leftover tail: two renders, each missing every other program, judge all.
template <typename Slot>
void ExpectEachSlotSounds(const ScratchDir& dir, const MidiSong& song, const std::vector<Slot>& slots,
                          const std::function<bool(const MidiEvent&, int program, size_t slot_parity)>& drop,
                          const char* what) {
  for (size_t parity = 0; parity < 2; ++parity) {
    const Bytes file = WithoutNotes(song, [&](const MidiEvent& e, int program) { return drop(e, program, parity); });
    const PlayResult run = Play(dir, {WriteInput(dir, "half.mid", file), "--tail-ms", kShortTail, "--quiet"});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.audio);
    const Audio& audio = *run.audio;
    const size_t lead = audio.FrameAt(uint64_t(kLeadInSeconds * 1e6));
    for (size_t i = parity; i < slots.size(); i += 2) {
      const size_t from = lead + audio.FrameAt(slots[i].on_us), to = lead + audio.FrameAt(slots[i].off_us);
      // Peaks, not RMS: a hit of a short drum is a small part of its slot.
      const int peak = PeakAbs(audio, from, to);
      const int before = i ? PeakAbs(audio, from - audio.rate / 4, from) : 0;
      EXPECT_GT(peak, kSoundingPeak) << what << " " << slots[i].id << " is silent";
      EXPECT_GT(peak, 3 * before) << what << " " << slots[i].id << " does not rise above the tail before it";
    }
  }
}

struct Slot {
  int id;  // program or key
  uint64_t on_us, off_us;
};

TEST_F(ConformanceTest, EveryGeneralMidiProgramSounds) {
  const MidiSong song = ReadSong(SuiteFile("test-all-gm-sounds.mid"));
  std::vector<Slot> slots;
  int program = -1;
  for (const MidiEvent& e : SongEvents(song)) {
    if (!e.is_channel_voice()) continue;
    if ((e.message[0] & 0xF0) == 0xC0) program = e.message[1];
    if ((e.message[0] & 0xF0) == 0x90 && e.message[2] && (slots.empty() || slots.back().id != program))
      slots.push_back({program, e.time_us, 0});
    if ((e.message[0] & 0xF0) == 0x80 || ((e.message[0] & 0xF0) == 0x90 && !e.message[2])) slots.back().off_us = e.time_us;
  }
  ASSERT_EQ(slots.size(), 128u);
  for (int p = 0; p < 128; ++p) ASSERT_EQ(slots[size_t(p)].id, p);
  ExpectEachSlotSounds(dir_, song, slots, [](const MidiEvent&, int p, size_t parity) { return size_t(p % 2) != parity; },
                       "program");
}

TEST_F(ConformanceTest, PercussionKeys35To81SoundAndOthersStaySilent) {
  const std::string path = SuiteFile("test-all-gm-percussion.mid");
  const MidiSong song = ReadSong(path);
  std::vector<Slot> slots;  // keys 35..81, each from its first hit to the next key's
  for (const Note& n : NotesOf(song)) {
    ASSERT_EQ(n.channel, 9);
    if (slots.empty() || slots.back().id != n.key) {
      if (!slots.empty()) slots.back().off_us = n.on_us;
      slots.push_back({n.key, n.on_us, n.off_us});
    }
  }
  ASSERT_EQ(slots.front().id, 27);
  ASSERT_EQ(slots.back().id, 87);
  slots.back().off_us = song.last_sound_us;
  const auto outside = [](int key) { return key < 35 || key > 81; };
  // Keys outside the drum map make no sound: those before the first mapped key leave silence,
  // those after the last one only the tail of key 81 dying away.
  const PlayResult run = Play(dir_, {path, "--tail-ms", kShortTail, "--quiet"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.audio);
  const Audio& audio = *run.audio;
  const size_t lead = audio.FrameAt(uint64_t(kLeadInSeconds * 1e6));
  for (const Slot& s : slots) {
    if (!outside(s.id)) continue;
    const size_t from = lead + audio.FrameAt(s.on_us), to = lead + audio.FrameAt(s.off_us);
    if (s.id < 35) {
      EXPECT_EQ(PeakAbs(audio, from, to), 0) << "key " << s.id;
    } else {
      EXPECT_LE(PeakAbs(audio, from, to), PeakAbs(audio, from - audio.rate / 4, from)) << "key " << s.id;
    }
  }
  std::vector<Slot> mapped;
  for (const Slot& s : slots)
    if (!outside(s.id)) mapped.push_back(s);
  ASSERT_EQ(mapped.size(), 47u);
  ExpectEachSlotSounds(dir_, song, mapped,
                       [](const MidiEvent& e, int, size_t parity) { return size_t((e.message[1] - 35) % 2) != parity; },
                       "key");
}

// The synthesizer ignores bank selects: the file sounds exactly as it does without them (so
// channel 1 keeps its melodic program and channel 10 its drums).
TEST_F(ConformanceTest, BankSelectsAreIgnored) {
  const std::string path = SuiteFile("test-control-00-20-bank-select.mid");
  const MidiSong song = ReadSong(path);
  std::vector<MidiEvent> kept;
  size_t dropped = 0;
  for (const MidiEvent& e : SongEvents(song)) {
    const bool bank = e.is_channel_voice() && (e.message[0] & 0xF0) == 0xB0 && (e.message[1] == 0 || e.message[1] == 32);
    if (bank) ++dropped;
    else kept.push_back(e);
  }
  ASSERT_EQ(dropped, 8u);
  const PlayResult with = Play(dir_, {path, "--tail-ms", kShortTail});
  const PlayResult without = Play(dir_, {WriteInput(dir_, "no-banks.mid", SmfFromEvents(kept)), "--tail-ms", kShortTail});
  ASSERT_TRUE(with.audio && without.audio) << with.err << without.err;
  EXPECT_GT(Rms(*with.audio, 0, with.audio->frames()), kSoundingRms);
  EXPECT_TRUE(with.audio->samples == without.audio->samples);
}

// Each section sets a range by RPN 0,0 and bends one held note to the bottom and the top: the
// pitch heard there, against the same note unbent, is the range the file set (data entry MSB
// semitones, LSB 1/128 semitone, which makes the file's "half semitone" 0 and 64).
TEST_F(ConformanceTest, PitchBendRangeFollowsRpn0) {
  const std::string path = SuiteFile("test-rpn-00-00-pitch-bend-range.mid");
  const MidiSong song = ReadSong(path);
  const PlayResult run = Play(dir_, {path, "--tail-ms", kShortTail, "--no-reverb"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.audio);
  const Audio& audio = *run.audio;
  const size_t lead = audio.FrameAt(uint64_t(kLeadInSeconds * 1e6));
  // Walk the song: the range in force, and each stretch where the bend stays at one value.
  double range = 2, unbent = 0;
  std::optional<uint64_t> note_on;
  int msb = 2, bend = 0x2000, rpn_msb = 127, rpn_lsb = 127;
  uint64_t since = 0;
  std::vector<double> ranges_checked;
  for (const MidiEvent& e : test::EventsOf(song)) {
    if (!e.is_channel_voice()) continue;
    const uint8_t kind = e.message[0] & 0xF0;
    if (kind == 0xE0) {
      // A bend held at either end for at least 200 ms: measure its middle.
      const int value = bend;
      const bool held = e.time_us - since >= 200'000;
      const uint64_t middle = (since + e.time_us) / 2;
      const auto heard = [&](uint64_t from_us, uint64_t to_us) {
        // Down to 12 Hz: three octaves under an organ's 16' C is 16 Hz.
        return KeyOf(PitchHz(audio, lead + audio.FrameAt(from_us), lead + audio.FrameAt(to_us), 12));
      };
      const double offset = range * (value - 0x2000) / 8192.0;
      if (note_on) {  // the first bend of a note: before it, the note as the range leaves it
        unbent = heard(*note_on + 150'000, e.time_us - 50'000) - offset;
        note_on.reset();
      }
      if (held && (value == 0 || value >= 0x3F80)) {
        // The synthesizer keeps 1/128 of the range (8 bits of the 14) for the bend.
        const uint64_t half = std::min<uint64_t>(150'000, (e.time_us - since) / 2 - 20'000);
        EXPECT_NEAR(heard(middle - half, middle + half) - unbent, offset, 0.1 + range / 128)
            << "range " << range << " bend " << value << " at " << e.time_us / 1000 << " ms";
        ranges_checked.push_back(range);
      }
      bend = e.message[1] | e.message[2] << 7;
      since = e.time_us;
    } else if (kind == 0x90 && e.message[2]) {
      note_on = e.time_us;
    } else if (kind == 0xB0) {
      if (e.message[1] == 101) rpn_msb = e.message[2];
      if (e.message[1] == 100) rpn_lsb = e.message[2];
      if (rpn_msb == 0 && rpn_lsb == 0 && e.message[1] == 6) msb = e.message[2], range = msb;
      if (rpn_msb == 0 && rpn_lsb == 0 && e.message[1] == 38) range = msb + e.message[2] / 128.0;
    }
  }
  const std::vector<double> want = {2, 2, 0.5, 0.5, 12, 12, 24, 24, 36, 36};
  EXPECT_EQ(ranges_checked, want);
}

// Channel 2 is tuned 50 cents up by RPN 0,1: the two channels alternate a quarter tone apart.
TEST_F(ConformanceTest, FineTuningMakesAQuarterToneScale) {
  const std::string path = SuiteFile("test-rpn-00-01-fine-tuning.mid");
  const MidiSong song = ReadSong(path);
  const PlayResult run = Play(dir_, {path, "--tail-ms", kShortTail, "--no-reverb"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.audio);
  const auto start = SongStart(*run.audio, song);
  ASSERT_TRUE(start);
  const std::vector<Note> notes = NotesOf(song);
  const std::vector<HeardNote> heard = HearNotes(*run.audio, *start, notes);
  ASSERT_EQ(heard.size(), 25u);
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_NEAR(heard[i].key, notes[i].key + (notes[i].channel == 1 ? 0.5 : 0.0), 0.15) << Describe(heard);
  }
  for (size_t i = 1; i < heard.size(); ++i) EXPECT_NEAR(heard[i].key - heard[i - 1].key, 0.5, 0.1) << Describe(heard);
}

// Format 1 plays its two tracks together; format 2 one after the other, each note at pitch.
TEST_F(ConformanceTest, TwoTracksPlayTogetherInFormat1AndInTurnInFormat2) {
  const MidiSong together = ReadSong(SuiteFile("test-2-tracks-type-1.mid"));
  const MidiSong in_turn = ReadSong(SuiteFile("test-2-tracks-type-2.mid"));
  EXPECT_EQ(together.last_sound_us, 4'500'000u);
  EXPECT_EQ(in_turn.last_sound_us, 9'000'000u);
  const PlayResult run = Play(dir_, {SuiteFile("test-2-tracks-type-2.mid"), "--tail-ms", kShortTail});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(run.audio);
  const auto start = SongStart(*run.audio, in_turn);
  ASSERT_TRUE(start);
  const std::vector<Note> notes = NotesOf(in_turn);
  const std::vector<HeardNote> heard = HearNotes(*run.audio, *start, notes);
  ASSERT_EQ(heard.size(), 16u);
  for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i].key, notes[i].key, 0.15) << Describe(heard);
  EXPECT_GT(Rms(*run.audio, *start + run.audio->FrameAt(5'000'000), *start + run.audio->FrameAt(8'500'000)), kSoundingRms);
}

}  // namespace
}  // namespace qfm3play::e2e
