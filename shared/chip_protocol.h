// The chip's configuration protocols as the driver speaks them: the ISA plug-and-play register
// set with the chip's own initiation key and card select number, and the first-generation
// control port with its access byte. The hardware models keep their own copy of each value, so
// a wrong one here shows as a chip that does not answer.
#pragma once
#include <array>
#include <cstdint>

namespace chip {

// ---- ISA plug-and-play configuration ports (fixed on the PC platform)
inline constexpr uint16_t kPnpAddressPort = 0x279;
inline constexpr uint16_t kPnpWriteDataPort = 0xA79;
inline constexpr uint16_t kPnpReadDataPort = 0x203;
// Register 0x00 takes read-port bits 9..2; bits 1..0 of the port are always 1.
inline constexpr uint8_t kPnpReadDataPortCode = uint8_t(kPnpReadDataPort >> 2);

// The chip answers at a fixed card select number, out of reach of the platform's enumeration,
// which hands out CSNs from 1 upwards.
inline constexpr uint8_t kConfigModeCsn = 0x81;

namespace pnp_reg {
inline constexpr uint8_t kSetReadDataPort = 0x00;
inline constexpr uint8_t kSerialIsolation = 0x01;
inline constexpr uint8_t kConfigControl = 0x02;
inline constexpr uint8_t kWake = 0x03;
inline constexpr uint8_t kResourceData = 0x04;
inline constexpr uint8_t kStatus = 0x05;
inline constexpr uint8_t kCardSelectNumber = 0x06;
inline constexpr uint8_t kLogicalDevice = 0x07;
inline constexpr uint8_t kActivate = 0x30;
inline constexpr uint8_t kIoRangeCheck = 0x31;
inline constexpr uint8_t kIoBaseHigh0 = 0x60;  // range i: 0x60 + 2i (high byte), 0x61 + 2i (low)
inline constexpr uint8_t kIrqSelect0 = 0x70;   // select i: 0x70 + 2i (level), 0x71 + 2i (type)
inline constexpr uint8_t kIrqSelect1 = 0x72;
inline constexpr uint8_t kDmaSelect0 = 0x74;
inline constexpr uint8_t kDmaSelect1 = 0x75;
}  // namespace pnp_reg

// Configuration-control bits (register 0x02).
inline constexpr uint8_t kPnpResetDevices = 0x01;
inline constexpr uint8_t kPnpWaitForKey = 0x02;
inline constexpr uint8_t kPnpResetCsn = 0x04;

// The chip's logical devices.
inline constexpr uint8_t kPnpAudioDevice = 0;
inline constexpr uint8_t kPnpGamePortDevice = 1;
inline constexpr uint16_t kGamePortBase = 0x201;

// The initiation key: 32 bytes from the standard's shift-register rule, started from the chip's
// own seed instead of the standard's 0x6A, so the platform's enumeration key does not wake it.
inline constexpr uint8_t kPnpKeySeed = 0xB9;
inline constexpr std::array<uint8_t, 32> MakePnpKey(uint8_t seed) {
  std::array<uint8_t, 32> key{};
  uint8_t x = seed;
  for (uint8_t& byte : key) {
    byte = x;
    x = uint8_t((x >> 1) | (((x ^ (x >> 1)) & 1) << 7));
  }
  return key;
}
inline constexpr std::array<uint8_t, 32> kPnpInitiationKey = MakePnpKey(kPnpKeySeed);

// ---- First-generation control port: index port, data port = index port + 1
inline constexpr uint16_t kFirstGenPortDefault = 0xF86;
// Written to the index port before every register index; any other byte leaves the port locked.
inline constexpr uint8_t kFirstGenAccessByte = 0xE2;

namespace first_gen_reg {
inline constexpr uint8_t kCodec = 1;         // codec enable and base select
inline constexpr uint8_t kSoundBlaster = 2;  // Sound Blaster enable, base, line and channel
inline constexpr uint8_t kFmMpu = 3;         // FM enable; MPU-401 enable, base and line
inline constexpr uint8_t kMisc = 4;          // read by the presence probe
inline constexpr uint8_t kFirst = 1;
inline constexpr uint8_t kLast = 4;
}  // namespace first_gen_reg

}  // namespace chip
