// The chip's FM synthesizer: two banks of 256 eight-bit registers, each behind an index port and
// a data port (+0/+1 bank 0, +2/+3 bank 1), and the same ports again inside the Sound Blaster's
// range (SB+0/+1 and SB+8/+9 bank 0, SB+2/+3 bank 1).
//
// Modelled: every register reads back at the data port of its bank (the index port of that bank
// selects it); the status byte at the index ports, with the two timer flags and their summary
// bit; timer 1 (register 2, 80 us per count) and timer 2 (register 3, 320 us per count) that run
// in simulated time from their start bit in register 4, overflow every (256 - count) ticks and
// set their flag unless register 4 masks them; a write of register 4 with bit 7 set resets both
// flags. Every register write is recorded, in order, for tests. The output's power comes from
// the chip's control block (ConnectPower): while it is powered down no channel sounds, whatever
// the key-on bits say; the registers take writes and the timers run on.
// Not modelled: the synthesis itself (no sound is produced), the interrupt output (not wired on
// this chip), the composite-sine mode of register 8.
// Pinned down: each bank has its own index latch; the bank-1 index port reads the status too;
// bits 0-4 of the status read 0; a flag-reset write of register 4 changes nothing else and is
// not stored, so register 4 reads back the last control value; a masked timer overflows
// without setting its flag; a new count takes effect at the next overflow; bank-1 registers are
// plain storage whatever the two-bank mode bit (bit 0 of register 0x105) says.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "hw/device.h"
#include "platform/clock.h"
#include "platform/port_device.h"

namespace hw {

class ControlBlock;

namespace fm {
// Port offsets from the FM base (and from the Sound Blaster base for SB+0..+3).
inline constexpr uint16_t kIndex0 = 0;  // write: bank-0 index; read: status
inline constexpr uint16_t kData0 = 1;
inline constexpr uint16_t kIndex1 = 2;  // write: bank-1 index; read: status
inline constexpr uint16_t kData1 = 3;
inline constexpr uint16_t kPortCount = 4;
// The second bank-0 pair in the Sound Blaster's range.
inline constexpr uint16_t kSbAliasHigh = 8;  // SB+8 index, SB+9 data
inline constexpr uint16_t kSbAliasHighCount = 2;

// Registers (bank 1 at + 0x100).
inline constexpr uint16_t kTimer1Count = 0x02;
inline constexpr uint16_t kTimer2Count = 0x03;
inline constexpr uint16_t kTimerControl = 0x04;
inline constexpr uint16_t kCompositeSine = 0x08;
inline constexpr uint16_t kRhythm = 0xBD;
inline constexpr uint16_t kFourOperator = 0x104;
inline constexpr uint16_t kMode = 0x105;
inline constexpr uint16_t kKeyOnBlock = 0xB0;  // + channel 0..8
inline constexpr int kChannels = 9;
inline constexpr int kRegisterCount = 512;

// Register 4.
inline constexpr uint8_t kResetFlags = 0x80;
inline constexpr uint8_t kMaskTimer1 = 0x40;
inline constexpr uint8_t kMaskTimer2 = 0x20;
inline constexpr uint8_t kStartTimer2 = 0x02;
inline constexpr uint8_t kStartTimer1 = 0x01;
// Register 0x105.
inline constexpr uint8_t kTwoBankMode = 0x01;
// Registers 0xB0 + n.
inline constexpr uint8_t kKeyOn = 0x20;

// Status.
inline constexpr uint8_t kStatusIrq = 0x80;  // either flag set
inline constexpr uint8_t kStatusTimer1 = 0x40;
inline constexpr uint8_t kStatusTimer2 = 0x20;

inline constexpr uint32_t kTimer1TickUs = 80;
inline constexpr uint32_t kTimer2TickUs = 320;
}  // namespace fm

class FmChip : public Device {
 public:
  struct Faults {
    bool absent = false;      // nothing answers: reads float to 0xFF, writes are lost
    bool dead_timer = false;  // the timers never set their flags
  };
  struct RegisterWrite {
    uint16_t reg;  // 0x000-0x1FF
    uint8_t value;
    bool operator==(const RegisterWrite&) const = default;
  };

  // `sb_base` 0: no aliases decoded.
  FmChip(platform::PortBus& bus, platform::Clock& clock, uint16_t base, uint16_t sb_base);
  ~FmChip() override;
  FmChip(const FmChip&) = delete;
  FmChip& operator=(const FmChip&) = delete;

  // Ports reprogrammed by configuration; 0 takes that range off the bus.
  void MoveTo(uint16_t base);
  void MoveAliasesTo(uint16_t sb_base);
  uint16_t base() const { return base_; }
  uint16_t sb_base() const { return sb_base_; }

  // Registers, index latches, flags and timers back to 0; the write record is kept.
  void PowerOnReset() override;

  Faults& faults() { return faults_; }

  // The block whose power bits switch the output (nullptr: always powered).
  void ConnectPower(const ControlBlock* control) { power_ = control; }
  bool Powered() const;

  // Without side effects, for tests. SoundingChannels counts keyed channels of a powered chip.
  uint8_t reg(uint16_t r) const { return regs_[r & (fm::kRegisterCount - 1)]; }
  uint8_t status();
  bool KeyOn(int bank, int channel) const { return reg(uint16_t(bank << 8 | (fm::kKeyOnBlock + channel))) & fm::kKeyOn; }
  int SoundingChannels() const;
  const std::vector<RegisterWrite>& writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  // The records above are for tests; a machine that runs for long turns them off, or they grow
  // without end.
  void set_recording(bool on) { recording_ = on; }

 private:
  // One bus attachment per range: the FM ports and the two alias pairs sit apart.
  struct Port : platform::PortDevice {
    FmChip* chip;
    explicit Port(FmChip* c) : chip(c) {}
    uint8_t Read(uint16_t offset) override { return chip->Read(offset); }
    void Write(uint16_t offset, uint8_t value) override { chip->Write(offset, value); }
    bool ClaimsRead(uint16_t) override { return !chip->faults_.absent; }
  };
  struct Timer {
    uint16_t count_reg;
    uint32_t tick_us;
    uint8_t start_bit, mask_bit, flag;
    bool running = false;
    uint64_t next_us = 0;  // the next overflow
  };

  // Offsets within any attachment: bit 1 the bank, bit 0 data.
  uint8_t Read(uint16_t offset);
  void Write(uint16_t offset, uint8_t value);
  void WriteRegister(uint16_t r, uint8_t value);
  uint64_t Period(const Timer& t) const;
  void CatchUp();

  platform::PortBus& bus_;
  platform::Clock& clock_;
  uint16_t base_;
  uint16_t sb_base_;
  Port fm_port_{this}, sb_low_port_{this}, sb_high_port_{this};

  std::array<uint8_t, fm::kRegisterCount> regs_{};
  std::array<uint8_t, 2> index_{};  // "address latch" of each bank
  uint8_t flags_ = 0;               // timer flags as the status shows them
  std::array<Timer, 2> timers_;
  Faults faults_;
  const ControlBlock* power_ = nullptr;
  std::vector<RegisterWrite> writes_;
  bool recording_ = true;
};

}  // namespace hw
