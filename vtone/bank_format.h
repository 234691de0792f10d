// Layout of the synthesizer's sound bank: header, drum map, two-layer program map, instrument
// and wave records, then signed 8-bit PCM. Stored with indexes and offsets (what the bank
// builder writes); the engine's first load rewrites them in place into 32-bit addresses.
// All fields are little-endian; offsets are from the start of the bank.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtone {

inline constexpr uint32_t kBankHeaderBytes = 16;
inline constexpr uint32_t kDrumMapOffset = 0x10;
inline constexpr uint32_t kDrumMapEntries = 128;
inline constexpr uint32_t kProgramMapOffset = 0x210;
inline constexpr uint32_t kPrograms = 128;
inline constexpr uint32_t kLayers = 2;
inline constexpr uint32_t kKeys = 128;
inline constexpr uint32_t kProgramMapEntries = kPrograms * kLayers * kKeys;
inline constexpr uint32_t kInstrumentsOffset = 0x20210;
inline constexpr uint32_t kInstrumentRecordBytes = 60;
inline constexpr uint32_t kWaveRecordBytes = 20;

// Drum-map keys the engine looks at (MIDI channel 10).
inline constexpr uint32_t kFirstDrumKey = 35;
inline constexpr uint32_t kLastDrumKey = 81;

// Stored map entry meaning "no instrument" (any index at or above InstrumentCount does too).
inline constexpr uint32_t kNoInstrument = 0xFFFFFFFFu;

// Fixed-point unit of positions, spans and steps (20.12).
inline constexpr int32_t kPositionOne = 4096;

// Byte offset of a program-map entry.
constexpr uint32_t ProgramMapEntryOffset(uint32_t program, uint32_t layer, uint32_t key) {
  return kProgramMapOffset + program * 1024 + layer * 512 + key * 4;
}
constexpr uint32_t DrumMapEntryOffset(uint32_t key) { return kDrumMapOffset + key * 4; }

#pragma pack(push, 1)

struct BankHeader {
  uint32_t TotalBytes;       // whole bank including the header; not read by the loader
  uint16_t Reserved0;        // 0
  uint16_t InstrumentCount;  // number of InstrumentRecords
  uint16_t WaveCount;        // number of WaveRecords
  uint16_t Reserved1;        // 18 in the built-in bank; not read
  uint32_t PcmBytes;         // size of the PCM area
};

struct InstrumentRecord {
  int32_t Wave;          // wave index; after loading, the WaveRecord's address
  int32_t PitchRoot;     // >= 0: pitch of the wave at SourceRate (Hz x 16); < 0: fixed pitch
  int32_t Decay2Index;   // 0..15
  int32_t ReleaseIndex;  // 0..15
  int32_t AttackIndex;   // 0..15
  int32_t Decay1Index;   // 0..15
  int32_t SustainIndex;  // 0..15: 3 dB x index below the peak; other values: no attenuation
  int32_t PitchDivisor;  // run-time, written at every engine start
  uint32_t Decay2Mul;    // run-time envelope multipliers for the current rate
  uint32_t ReleaseMul;
  uint32_t AttackMul;
  uint32_t Decay1Mul;
  int32_t SustainSelect;  // run-time copy of SustainIndex
  uint8_t VelocityGain;   // peak level = 2 x velocity^2 x VelocityGain
  int8_t Pan;             // default pan shift (negative: left)
  uint8_t Reserved;       // 0
  uint8_t LfoOn;          // non-zero: vibrato and tremolo LFO
  uint8_t LfoRate;        // 0..7 (low 3 bits)
  uint8_t VibratoIndex;   // 0..7 (low 3 bits)
  uint8_t TremoloIndex;   // 0..7 (low 3 bits)
  uint8_t LayerFlag;      // non-zero: the key also sounds its layer-1 instrument
};

struct WaveRecord {
  uint32_t SourceRate;     // Hz, never 0
  int32_t StartPosition;   // 20.12, relative to the loop start, <= 0
  int32_t LoopSpan;        // 20.12; 0: one-shot
  int32_t StepLimit;       // 20.12, largest playback step
  int32_t PcmOffset;       // byte offset of the loop start in the PCM area; after loading, its address
};

#pragma pack(pop)

static_assert(sizeof(BankHeader) == kBankHeaderBytes);
static_assert(offsetof(BankHeader, TotalBytes) == 0x00);
static_assert(offsetof(BankHeader, Reserved0) == 0x04);
static_assert(offsetof(BankHeader, InstrumentCount) == 0x06);
static_assert(offsetof(BankHeader, WaveCount) == 0x08);
static_assert(offsetof(BankHeader, Reserved1) == 0x0A);
static_assert(offsetof(BankHeader, PcmBytes) == 0x0C);

static_assert(sizeof(InstrumentRecord) == kInstrumentRecordBytes);
static_assert(offsetof(InstrumentRecord, Wave) == 0x00);
static_assert(offsetof(InstrumentRecord, PitchRoot) == 0x04);
static_assert(offsetof(InstrumentRecord, Decay2Index) == 0x08);
static_assert(offsetof(InstrumentRecord, ReleaseIndex) == 0x0C);
static_assert(offsetof(InstrumentRecord, AttackIndex) == 0x10);
static_assert(offsetof(InstrumentRecord, Decay1Index) == 0x14);
static_assert(offsetof(InstrumentRecord, SustainIndex) == 0x18);
static_assert(offsetof(InstrumentRecord, PitchDivisor) == 0x1C);
static_assert(offsetof(InstrumentRecord, Decay2Mul) == 0x20);
static_assert(offsetof(InstrumentRecord, ReleaseMul) == 0x24);
static_assert(offsetof(InstrumentRecord, AttackMul) == 0x28);
static_assert(offsetof(InstrumentRecord, Decay1Mul) == 0x2C);
static_assert(offsetof(InstrumentRecord, SustainSelect) == 0x30);
static_assert(offsetof(InstrumentRecord, VelocityGain) == 0x34);
static_assert(offsetof(InstrumentRecord, Pan) == 0x35);
static_assert(offsetof(InstrumentRecord, Reserved) == 0x36);
static_assert(offsetof(InstrumentRecord, LfoOn) == 0x37);
static_assert(offsetof(InstrumentRecord, LfoRate) == 0x38);
static_assert(offsetof(InstrumentRecord, VibratoIndex) == 0x39);
static_assert(offsetof(InstrumentRecord, TremoloIndex) == 0x3A);
static_assert(offsetof(InstrumentRecord, LayerFlag) == 0x3B);

static_assert(sizeof(WaveRecord) == kWaveRecordBytes);
static_assert(offsetof(WaveRecord, SourceRate) == 0x00);
static_assert(offsetof(WaveRecord, StartPosition) == 0x04);
static_assert(offsetof(WaveRecord, LoopSpan) == 0x08);
static_assert(offsetof(WaveRecord, StepLimit) == 0x0C);
static_assert(offsetof(WaveRecord, PcmOffset) == 0x10);

static_assert(kInstrumentsOffset == kProgramMapOffset + kProgramMapEntries * 4);
static_assert(kProgramMapOffset == kDrumMapOffset + kDrumMapEntries * 4);
static_assert(ProgramMapEntryOffset(127, 1, 127) + 4 == kInstrumentsOffset);

// Byte offsets of the record arrays and the PCM area of a bank with the given counts.
constexpr uint32_t WaveRecordsOffset(uint32_t instrument_count) {
  return kInstrumentsOffset + instrument_count * kInstrumentRecordBytes;
}
constexpr uint32_t PcmAreaOffset(uint32_t instrument_count, uint32_t wave_count) {
  return WaveRecordsOffset(instrument_count) + wave_count * kWaveRecordBytes;
}

}  // namespace vtone
