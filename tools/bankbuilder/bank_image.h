// The sound bank as the builder holds it: header counts, the two maps, the instrument and wave
// records and the PCM area, in stored form (indexes and offsets). Serialize gives the byte image
// the engine loads; Parse reads such an image back so that a finished image can be checked.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vtone/bank_format.h"

namespace bankbuilder {

struct BankImage {
  // Map entries hold an instrument index, or vtone::kNoInstrument.
  std::vector<uint32_t> DrumMap = std::vector<uint32_t>(vtone::kDrumMapEntries, vtone::kNoInstrument);
  std::vector<uint32_t> ProgramMap =
      std::vector<uint32_t>(vtone::kProgramMapEntries, vtone::kNoInstrument);
  std::vector<vtone::InstrumentRecord> Instruments;
  std::vector<vtone::WaveRecord> Waves;
  std::vector<int8_t> Pcm;

  uint32_t& ProgramEntry(uint32_t program, uint32_t layer, uint32_t key) {
    return ProgramMap[(program * vtone::kLayers + layer) * vtone::kKeys + key];
  }
  uint32_t ProgramEntry(uint32_t program, uint32_t layer, uint32_t key) const {
    return ProgramMap[(program * vtone::kLayers + layer) * vtone::kKeys + key];
  }
  uint32_t TotalBytes() const;
};

// Zeros written behind the image: the renderer may read one byte past the last guard sample.
inline constexpr uint32_t kTrailingZeros = 16;

// The image bytes, TotalBytes long (the trailing zeros are not included).
std::vector<uint8_t> Serialize(const BankImage& bank);

// Reads an image; nullopt (with a reason) when the counts do not fit the bytes given.
std::optional<BankImage> Parse(std::span<const uint8_t> bytes, std::string* why);

}  // namespace bankbuilder
