// Byte-exact, little-endian writing and reading of the bank image.
#include "tools/bankbuilder/bank_image.h"

#include <bit>
#include <cstring>

namespace bankbuilder {

// Copies a bank between its separate vectors and one flat block of bytes. Where the wave records
// and the PCM area begin depends on the record counts, so Serialize and Parse both take these
// places from the same offset functions. Parse compares the sizes with the bytes given before it
// copies a table, but does not judge the contents; CheckBank does that.
static_assert(std::endian::native == std::endian::little, "the image is written in host order");

uint32_t BankImage::TotalBytes() const {
  return vtone::PcmAreaOffset(uint32_t(Instruments.size()), uint32_t(Waves.size())) +
         uint32_t(Pcm.size());
}

std::vector<uint8_t> Serialize(const BankImage& bank) {
  // The vector starts zeroed, so bytes that no copy below covers are 0.
  std::vector<uint8_t> out(bank.TotalBytes());
  vtone::BankHeader header{};
  header.TotalBytes = bank.TotalBytes();
  header.InstrumentCount = uint16_t(bank.Instruments.size());
  header.WaveCount = uint16_t(bank.Waves.size());
  header.Reserved1 = 18;
  header.PcmBytes = uint32_t(bank.Pcm.size());
  std::memcpy(out.data(), &header, sizeof header);
  // Copies as many entries as the vector holds, so the maps must keep the length BankImage gives
  // them.
  std::memcpy(out.data() + vtone::kDrumMapOffset, bank.DrumMap.data(), bank.DrumMap.size() * 4);
  std::memcpy(out.data() + vtone::kProgramMapOffset, bank.ProgramMap.data(),
              bank.ProgramMap.size() * 4);
  std::memcpy(out.data() + vtone::kInstrumentsOffset, bank.Instruments.data(),
              bank.Instruments.size() * sizeof(vtone::InstrumentRecord));
  const uint32_t waves = vtone::WaveRecordsOffset(uint32_t(bank.Instruments.size()));
  std::memcpy(out.data() + waves, bank.Waves.data(), bank.Waves.size() * sizeof(vtone::WaveRecord));
  const uint32_t pcm = vtone::PcmAreaOffset(uint32_t(bank.Instruments.size()), uint32_t(bank.Waves.size()));
  std::memcpy(out.data() + pcm, bank.Pcm.data(), bank.Pcm.size());
  return out;
}

std::optional<BankImage> Parse(std::span<const uint8_t> bytes, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<BankImage> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (bytes.size() < vtone::kInstrumentsOffset) return fail("shorter than the header and maps");
  vtone::BankHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  // Summed in 64 bits: an offset of 100 plus PcmBytes 0xFFFFFFFF would wrap to 99 in 32 bits and
  // pass the test.
  const uint64_t end = uint64_t(vtone::PcmAreaOffset(header.InstrumentCount, header.WaveCount)) +
                       header.PcmBytes;
  // Extra bytes behind the image are accepted, so trailing zeros do no harm.
  if (end > bytes.size()) return fail("counts reach beyond the image");
  BankImage bank;
  std::memcpy(bank.DrumMap.data(), bytes.data() + vtone::kDrumMapOffset, bank.DrumMap.size() * 4);
  std::memcpy(bank.ProgramMap.data(), bytes.data() + vtone::kProgramMapOffset,
              bank.ProgramMap.size() * 4);
  bank.Instruments.resize(header.InstrumentCount);
  std::memcpy(bank.Instruments.data(), bytes.data() + vtone::kInstrumentsOffset,
              bank.Instruments.size() * sizeof(vtone::InstrumentRecord));
  bank.Waves.resize(header.WaveCount);
  std::memcpy(bank.Waves.data(), bytes.data() + vtone::WaveRecordsOffset(header.InstrumentCount),
              bank.Waves.size() * sizeof(vtone::WaveRecord));
  bank.Pcm.resize(header.PcmBytes);
  std::memcpy(bank.Pcm.data(), bytes.data() + vtone::PcmAreaOffset(header.InstrumentCount, header.WaveCount),
              bank.Pcm.size());
  return bank;
}

}  // namespace bankbuilder
