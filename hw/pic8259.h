// The PC/AT pair of 8259A programmable interrupt controllers: the master at 0x20/0x21 drives the
// processor's INTR, the slave at 0xA0/0xA1 is wired to the master's IR2.
//
// Modelled: the ICW1-ICW4 initialization sequence, OCW1 (mask), OCW2 (non-specific, specific
// and rotating EOIs, set priority, automatic-EOI rotation), OCW3 (read IRR/ISR, poll, special
// mask mode), automatic EOI, special fully nested mode, edge and level triggering, cascade
// through the master's ICW3, and the acknowledge cycle that hands out the vector.
// Not modelled: 8080/8085 call mode (an ICW4 without the x86 bit is taken as x86 mode and
// counted as a guest error), buffered mode (stored only), the address mirrors above each pair
// of ports.
// Pinned down: until its first ICW1 a controller asserts nothing; in edge mode a request whose
// line falls before the acknowledge is lost, and an acknowledge that finds no request answers
// IR7's vector without setting ISR (the spurious interrupt); a device raising line 2 reaches
// the slave's IR1 (line 9), as on the AT bus; the sound chip's functions that share a line
// are joined onto it, so it stays high while any of them holds it.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace platform {
class Cpu;
class InterruptAck;
}  // namespace platform

namespace hw {

namespace pic {
inline constexpr uint16_t kMasterBase = 0x20;
inline constexpr uint16_t kSlaveBase = 0xA0;
inline constexpr int kCascadeLine = 2;  // the master's input that the slave drives

// Offsets from a controller's base.
inline constexpr uint16_t kCommand = 0;  // ICW1, OCW2, OCW3; reads IRR, ISR or the poll word
inline constexpr uint16_t kData = 1;     // ICW2-ICW4, OCW1; reads IMR

inline constexpr uint8_t kIcw1 = 0x10;  // marks ICW1 on the command port
inline constexpr uint8_t kIcw1NeedIcw4 = 0x01;
inline constexpr uint8_t kIcw1Single = 0x02;
inline constexpr uint8_t kIcw1Level = 0x08;
inline constexpr uint8_t kIcw4X86 = 0x01;
inline constexpr uint8_t kIcw4AutoEoi = 0x02;
inline constexpr uint8_t kIcw4Buffered = 0x0C;
inline constexpr uint8_t kIcw4FullyNested = 0x10;
inline constexpr uint8_t kOcw3 = 0x08;  // marks OCW3 (bit 4 clear)
inline constexpr uint8_t kOcw3ReadRegister = 0x02;
inline constexpr uint8_t kOcw3ReadIsr = 0x01;
inline constexpr uint8_t kOcw3Poll = 0x04;
inline constexpr uint8_t kOcw3SetSpecialMask = 0x20;
inline constexpr uint8_t kOcw3EnableSpecialMask = 0x40;

// OCW2 commands (bits 7-5).
inline constexpr uint8_t kOcw2RotateAutoEoiClear = 0x00;
inline constexpr uint8_t kOcw2NonSpecificEoi = 0x20;
inline constexpr uint8_t kOcw2Nop = 0x40;
inline constexpr uint8_t kOcw2SpecificEoi = 0x60;
inline constexpr uint8_t kOcw2RotateAutoEoiSet = 0x80;
inline constexpr uint8_t kOcw2RotateNonSpecificEoi = 0xA0;
inline constexpr uint8_t kOcw2SetPriority = 0xC0;
inline constexpr uint8_t kOcw2RotateSpecificEoi = 0xE0;
inline constexpr uint8_t kOcw2CommandMask = 0xE0;
inline constexpr uint8_t kLevelMask = 0x07;
}  // namespace pic

class Pic8259Pair : public Device {
 public:
  // Connects itself to the processor's INTR and acknowledge cycle and attaches to the bus.
  Pic8259Pair(platform::PortBus& bus, platform::Cpu& cpu, platform::InterruptAck& ack);
  ~Pic8259Pair() override;
  Pic8259Pair(const Pic8259Pair&) = delete;
  Pic8259Pair& operator=(const Pic8259Pair&) = delete;

  void PowerOnReset() override;

  // A device drives interrupt line 0-15 to `level`.
  void SetIrq(int line, bool level);
  // One of several outputs that the chip joins onto one line (its functions share a pin): the
  // line is high while any of them holds it.
  void SetIrq(int line, bool level, const void* source);
  // The acknowledge cycle: the granted vector; ISR and IRR change as the 8259A's INTA pulses
  // change them.
  uint8_t Acknowledge();

  // Contents without side effects, for tests: index 0 master, 1 slave.
  uint8_t irr(int chip) const { return chips_[chip].irr; }
  uint8_t isr(int chip) const { return chips_[chip].isr; }
  uint8_t imr(int chip) const { return chips_[chip].imr; }
  bool initialized(int chip) const { return chips_[chip].initialized; }
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  enum class Expect : uint8_t { Ocw, Icw2, Icw3, Icw4 };

  struct Chip {
    uint8_t irr = 0;        // interrupt request register
    uint8_t isr = 0;        // in-service register
    uint8_t imr = 0xFF;     // interrupt mask register
    uint8_t lines = 0;      // input levels, as the devices drive them
    uint8_t vector_base = 0;
    uint8_t icw1 = 0, icw3 = 0, icw4 = 0;
    uint8_t lowest = 7;     // priority rotation: the line with the lowest priority
    Expect expect = Expect::Ocw;
    bool initialized = false;
    bool read_isr = false;  // OCW3 RR/RIS: which register the command port reads
    bool poll = false;      // the next command-port read is a poll
    bool special_mask = false;
    bool rotate_on_auto_eoi = false;
  };

  class Port : public platform::PortDevice {
   public:
    Port(Pic8259Pair& pair, int chip) : pair_(pair), chip_(chip) {}
    uint8_t Read(uint16_t offset) override { return pair_.ReadPort(chip_, offset); }
    void Write(uint16_t offset, uint8_t value) override { pair_.WritePort(chip_, offset, value); }

   private:
    Pic8259Pair& pair_;
    int chip_;
  };

  uint8_t ReadPort(int chip, uint16_t offset);
  void WritePort(int chip, uint16_t offset, uint8_t value);
  void WriteCommand(Chip& c, uint8_t value);
  void WriteData(Chip& c, uint8_t value);
  void Eoi(Chip& c, int line, bool rotate);

  // Highest-priority line that would be granted now, or -1.
  int PendingLine(const Chip& c) const;
  int HighestInService(const Chip& c) const;
  // Grants the chip's best request as the first INTA pulse does; -1 when there is none.
  int Grant(Chip& c);
  void SetLine(Chip& c, int line, bool level);
  bool SlaveOnCascade() const;
  // Recomputes the slave's output onto IR2 and the master's onto INTR.
  void UpdateIrq();

  platform::PortBus& bus_;
  platform::Cpu& cpu_;
  platform::InterruptAck& ack_;
  std::array<Chip, 2> chips_;
  Port master_port_{*this, 0};
  Port slave_port_{*this, 1};
  std::array<std::vector<const void*>, 16> holders_;  // the shared-line outputs holding each line
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
