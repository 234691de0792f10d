// First load of the sound bank: turns every map entry, wave index and PCM offset into an address
// in place, checking indexes and offsets as it goes. A bank error stops the rewrite where it is;
// the bank is then unusable for this boot, as the engine never loads a bank twice.
#include <algorithm>

#include "platform/byte_order.h"
#include "vtone/engine.h"

namespace vtone {

int Engine::BankInit(uint32_t bank) {
  if (bank == 0) return kErrNullOrIllegal;
  const int r = LoadBank(bank);
  pool_.ResetVoices(1);
  channels_ = {};
  for (int ch = 0; ch < kChannels; ++ch) ResetChannel(ch, true);
  return r;
}

int Engine::LoadBank(uint32_t bank) {
  const BankHeader& header = mem_.View<BankHeader>(bank);
  const uint32_t instrument_count = header.InstrumentCount;
  const uint32_t wave_count = header.WaveCount;
  const uint32_t pcm_bytes = header.PcmBytes;
  header_ = bank;
  drum_map_ = bank + kDrumMapOffset;
  program_map_ = bank + kProgramMapOffset;
  instruments_ = bank + kInstrumentsOffset;
  waves_ = bank + WaveRecordsOffset(instrument_count);
  pcm_ = bank + PcmAreaOffset(instrument_count, wave_count);
  instrument_count_ = instrument_count;

  auto relocate_map = [&](uint32_t map, uint32_t entries) {
    auto bytes = mem_.Span(map, entries * 4);
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t* entry = bytes.data() + i * 4;
      const uint32_t index = platform::LoadLe32(entry) & 0xFFFF;
      platform::StoreLe32(entry, index < instrument_count ? instruments_ + index * kInstrumentRecordBytes : 0);
    }
  };
  relocate_map(drum_map_, kDrumMapEntries);
  relocate_map(program_map_, kProgramMapEntries);

  for (uint32_t i = 0; i < instrument_count; ++i) {
    InstrumentRecord& in = Instrument(instruments_ + i * kInstrumentRecordBytes);
    const uint32_t wave = uint32_t(in.Wave) & 0xFFFF;
    if (wave >= wave_count) return kErrBank;
    in.Wave = int32_t(waves_ + wave * kWaveRecordBytes);
    in.AttackIndex = std::clamp(in.AttackIndex, 0, 15);
    in.Decay1Index = std::clamp(in.Decay1Index, 0, 15);
    in.Decay2Index = std::clamp(in.Decay2Index, 0, 15);
    in.ReleaseIndex = std::clamp(in.ReleaseIndex, 0, 15);
  }
  for (uint32_t i = 0; i < wave_count; ++i) {
    WaveRecord& w = Wave(waves_ + i * kWaveRecordBytes);
    if (w.PcmOffset < 0 || uint32_t(w.PcmOffset) >= pcm_bytes) return kErrBank;
    w.PcmOffset = int32_t(pcm_ + uint32_t(w.PcmOffset));
  }
  return 0;
}

uint32_t Engine::DrumEntry(int key) const { return mem_.Read32(drum_map_ + uint32_t(key) * 4); }

uint32_t Engine::ProgramEntry(int program, int layer, int key) const {
  return mem_.Read32(header_ + ProgramMapEntryOffset(uint32_t(program), uint32_t(layer), uint32_t(key)));
}

}  // namespace vtone
