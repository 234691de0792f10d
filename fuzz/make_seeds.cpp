// Writes the fuzzers' starting corpora into a directory, one folder per fuzzer: byte strings of
// a few lengths for the step-driven machine fuzzers, MIDI streams, SYSTEM.INI variants (as whole
// files and as byte strings for its dictionary form), and small WAV files (some at rates the
// codec lacks) and a MIDI file for the readers. Deterministic, so every build starts the same.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}
void Put(const fs::path& dir, const std::string& name, const std::string& text) {
  Put(dir, name, Bytes(text.begin(), text.end()));
}

Bytes Random(std::mt19937& random, size_t size) {
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(random());
  return out;
}

void Le(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Be(Bytes& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

Bytes Wav(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t frames) {
  const uint32_t block = channels * bits / 8, data = frames * block;
  Bytes w = {'R', 'I', 'F', 'F'};
  Le(w, 36 + data, 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Le(w, 16, 4), Le(w, 1, 2), Le(w, channels, 2), Le(w, rate, 4), Le(w, rate * block, 4), Le(w, block, 2), Le(w, bits, 2);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  Le(w, data, 4);
  for (uint32_t i = 0; i < data; ++i) w.push_back(uint8_t(i * 37));
  return w;
}

Bytes Smf(const Bytes& track) {
  Bytes m = {'M', 'T', 'h', 'd'};
  Be(m, 6, 4), Be(m, 0, 2), Be(m, 1, 2), Be(m, 96, 2);
  m.insert(m.end(), {'M', 'T', 'r', 'k'});
  Be(m, uint32_t(track.size()), 4);
  m.insert(m.end(), track.begin(), track.end());
  return m;
}

// MIDI streams as a sender plays them: notes with running status, controllers, a program
// change, pitch bend, a GM reset in System Exclusive, and real-time bytes in between.
const Bytes kMidiStream = {0xC0, 0x00, 0x90, 0x3C, 0x64, 0x40, 0x64, 0x43, 0x64, 0xB0, 0x07, 0x7F, 0xE0, 0x00,
                           0x50, 0xF8, 0x80, 0x3C, 0x00, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x99, 0x24, 0x7F,
                           0xB0, 0x79, 0x00, 0xB0, 0x7B, 0x00};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path top = argv[1];
  std::mt19937 random(20250101);
  for (const char* fuzzer : {"api", "dos_ports", "firmware"}) {
    for (size_t size : {16, 64, 256, 1024, 4096}) Put(top / fuzzer, "random_" + std::to_string(size), Random(random, size));
  }
  // Firmware inputs whose BIOS32 directory, or whose PCI BIOS entry in it, names an address
  // with no code behind it: the boot must go on without Type-F routing.
  Put(top / "firmware", "bios32_entry_without_code",
      Bytes{0x39, 0x1C, 0xFA, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB7, 0x82, 0x15, 0x15, 0x00, 0x00, 0x00,
            0x00, 0x00, 0xB7});
  Put(top / "firmware", "pci_entry_without_code",
      Bytes{0x93, 0x00, 0xBF, 0x36, 0xFA, 0xFE, 0x84, 0xF2, 0xF9, 0x99, 0x9D, 0x36, 0x45, 0xB2, 0xCB, 0x54,
            0x64, 0x72, 0x11, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x84, 0xFF, 0x82, 0xAD});
  // The MIDI fuzzer: both paths, then chunks of a played stream.
  for (int path = 0; path < 2; ++path) {
    Bytes seed = {uint8_t(path)};
    for (int chunk = 0; chunk < 4; ++chunk) seed.insert(seed.end(), kMidiStream.begin(), kMidiStream.end());
    Put(top / "midi", "stream_" + std::to_string(path), seed);
    Put(top / "midi", "random_" + std::to_string(path), Random(random, 512));
  }
  // The SYSTEM.INI fuzzer takes a whole file when the input's last byte is even.
  const auto whole = [](std::string text) { return text + '\0'; };
  Put(top / "system_ini", "default", whole("[386Enh]\n[QFM3CV.DRV]\n[TAVREN]\n"));
  Put(top / "system_ini", "hooked", whole("[TAVREN]\nHookService=1\n"));
  Put(top / "system_ini", "resources",
      whole("[QFM3CV.DRV]\nWSSAddress=1328\nWSSInterrupt=7\nWSSDMADAC=1\nWSSDMAADC=0\nSBAddress=544\nSBInterrupt=5\n"
            "SBDMA=1\nSBEnable=1\nMPUAddress=816\nMPUInterrupt=9\nMPUEnable=1\nTonegenRate=44100\nTonegenVoices=32\n"
            "TonegenEffect=1\n[TAVREN]\nPowerIdleTimeOut=0\nVolumeToLinear=1\nForceCV2=1\n[FDMA]\nFDMA=1\n"));
  Put(top / "system_ini", "empty", whole(""));
  for (size_t size : {64, 256, 1024}) {
    Bytes keys = Random(random, size);
    keys.back() |= 1;
    Put(top / "system_ini", "keys_" + std::to_string(size), keys);
  }
  Put(top / "readers", "mono8.wav", Wav(1, 8, 11025, 64));
  Put(top / "readers", "stereo16.wav", Wav(2, 16, 44100, 64));
  Put(top / "readers", "mono8_12000.wav", Wav(1, 8, 12000, 96));
  Put(top / "readers", "stereo16_7000.wav", Wav(2, 16, 7000, 48));
  Put(top / "readers", "mono16_96000.wav", Wav(1, 16, 96000, 200));
  Bytes track = {0x00};
  for (size_t i = 0; i < kMidiStream.size(); ++i) {
    if (kMidiStream[i] == 0xF0) break;  // a stream's System Exclusive is not a file's
    track.push_back(kMidiStream[i]);
  }
  track.insert(track.end(), {0x60, 0xFF, 0x2F, 0x00});
  Put(top / "readers", "song.mid", Smf(track));
  return 0;
}
