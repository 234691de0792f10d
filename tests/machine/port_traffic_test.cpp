// The driver's port traffic while a song plays: every access of boot and of a song's first
// seconds through the synthesizer (port, width, direction, value and the simulated time it was
// made at) folds into one digest, recorded from the machine as its steps make it. A change that
// makes accesses cheaper leaves the digest as it is; one that adds, drops, reorders or retimes
// an access changes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "hw/codec.h"
#include "machine/card_driver.h"
#include "machine/pc.h"
#include "machine/standard_pc.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/port_bus.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tools/qfm3play/smf.h"

namespace {

namespace api = shared::qfm3cv;

// FNV-1a over the accesses' fields.
struct Digest {
  uint64_t hash = 0xCBF29CE484222325ull;
  uint64_t accesses = 0;

  void Add(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash ^= uint8_t(v >> (8 * i));
      hash *= 0x100000001B3ull;
    }
  }
  void Add(const platform::PortBus::Access& a, uint64_t now_us) {
    ++accesses;
    Add(now_us, 8);
    Add(a.port, 2);
    Add(a.width, 1);
    Add(a.write ? 1 : 0, 1);
    Add(a.value, 2);
  }
};

struct Case {
  const char* file;  // of the conformance suite
  uint32_t rate;
  uint32_t voices;
  bool reverb;
  uint64_t seconds;
  uint64_t accesses;  // as recorded
  uint64_t digest;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.file << " at " << c.rate << " Hz, " << c.voices << " voices" << (c.reverb ? ", reverb" : "") << ", "
      << c.seconds << " s";
}

class PortTraffic : public testing::TestWithParam<Case> {};

// As the player plays a song through the card's ring-3 driver: wave out acquired, the
// synthesizer set up and started, each message at its time, simulated time run in 5 ms steps
// and the DAC's output taken at each.
Digest PlaySongStart(const Case& c, const qfm3play::MidiSong& song) {
  Digest digest;
  machine::Pc pc(machine::DefaultSystemIni());
  const machine::ConfigModeChip chip = machine::AddConfigModeChip(pc);
  machine::StopRecording(chip);
  machine::AddDrivers(pc);
  platform::Clock& clock = pc.plat().clock;
  pc.plat().bus.set_observer([&](const platform::PortBus::Access& a) { digest.Add(a, clock.now_us()); });
  EXPECT_TRUE(pc.Boot());
  machine::CardDriver card(pc, pc.vmm().sys_vm());
  const auto instance = card.CopyInstance(0);
  EXPECT_TRUE(instance.has_value());
  if (!instance) return digest;
  const uint16_t wss = instance->U16(api::instance::kWssBase);
  card.UnmaskLine(instance->U8(api::instance::kWssIrq));
  const uint16_t acquired = card.Acquire(wss, api::kResWaveOut);
  EXPECT_TRUE(acquired == api::kOk || acquired == api::kAcquiredNew);
  EXPECT_EQ(card.SynthOpen(), api::kOk);
  card.SynthSetRate(c.rate);
  EXPECT_EQ(card.SynthSetVoices(c.voices), api::kOk);
  card.SynthSetEffect(c.reverb ? 1 : 0);
  EXPECT_EQ(card.SynthStart(0), api::kOk);
  card.SynthSetVolume(0xFFFFFFFF);

  const uint64_t start = clock.now_us(), end = start + c.seconds * 1000000;
  auto run_until = [&](uint64_t at) {
    while (clock.now_us() < at) {
      pc.RunFor(std::min<uint64_t>(5000, at - clock.now_us()));
      chip.codec->ClearDac();
    }
  };
  for (const qfm3play::MidiEvent& e : qfm3play::SongEvents(song)) {
    if (start + e.time_us > end) break;
    run_until(start + e.time_us);
    if (e.is_sysex())
      card.SynthLongMsg(0, e.sysex);
    else
      card.SynthShortMsg(0, uint32_t(e.message[0]) | uint32_t(e.message[1]) << 8 | uint32_t(e.message[2]) << 16);
  }
  run_until(end);
  return digest;
}

TEST_P(PortTraffic, SequenceOfASongsFirstSecondsIsAsRecorded) {
  const Case& c = GetParam();
  const std::string path = std::string(QFM3_MIDI_CONFORMANCE_DIR) + "/" + c.file;
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << "no " << path;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::string error;
  const auto song = qfm3play::ReadSmf(bytes, error);
  ASSERT_TRUE(song.has_value()) << error;

  const Digest d = PlaySongStart(c, *song);
  EXPECT_EQ(d.accesses, c.accesses);
  EXPECT_EQ(d.hash, c.digest) << "digest now 0x" << std::hex << d.hash;
}

// The MIDI suite's songs at the rates and voice counts the comparison plays them at.
INSTANTIATE_TEST_SUITE_P(Songs, PortTraffic,
                         testing::Values(Case{"test-all-gm-sounds.mid", 22050, 32, false, 10, 56123, 0xe6fb0f968aa1b003},
                                         Case{"test-all-gm-sounds.mid", 22050, 32, true, 6, 38022, 0xe8a87a584cea17fd},
                                         Case{"test-all-gm-sounds.mid", 44100, 32, false, 6, 39011, 0x7bbc6745dd926e43}));

}  // namespace
