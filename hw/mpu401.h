// The chip's MPU-401 in UART mode: a data port (+0) and a status/command port (+1).
//
// Modelled: command mode after power-on and after the reset command (0xFF); the UART command
// (0x3F) in command mode; an acknowledgement (0xFE) queued in the input FIFO for each of the two
// and for any other command in command mode; in UART mode every data-port write is a MIDI byte
// sent on the wire, logged in order with its time, and keeps the transmitter busy (status bit 6)
// for the wire time of one byte; MIDI input injected by tests lands in a 64-byte input FIFO
// (status bit 7 clear while it holds data) and asserts the interrupt output while it holds data.
// The output goes where the board wires it (the chip's routing, hw/chip_routing.h).
// Not modelled: the intelligent-mode features (tracks, timers, the conductor), the wire time of
// input. A line it shares with the chip's other functions stays high while any of them holds it.
// Pinned down: a reset is acknowledged in either mode; commands other than the reset are ignored
// in UART mode; a data-port read of an empty FIFO answers the byte read last; a byte written
// while the transmitter is busy or outside UART mode is lost and counted as a guest error; input
// beyond the FIFO's size is lost; the output is set whenever the MPU-401's state changes or one
// of its ports is accessed.
#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "hw/device.h"
#include "hw/irq_output.h"
#include "platform/clock.h"
#include "platform/port_device.h"

namespace hw {

namespace mpu401 {
// Port offsets.
inline constexpr uint16_t kData = 0;
inline constexpr uint16_t kStatus = 1;   // read
inline constexpr uint16_t kCommand = 1;  // write
inline constexpr uint16_t kPortCount = 2;

// Status bits.
inline constexpr uint8_t kNothingToRead = 0x80;  // "DSR": the input FIFO is empty
inline constexpr uint8_t kBusy = 0x40;           // "DRR": the transmitter cannot take a byte

// Commands and their answer.
inline constexpr uint8_t kReset = 0xFF;
inline constexpr uint8_t kUartMode = 0x3F;
inline constexpr uint8_t kAck = 0xFE;

// One byte on the MIDI wire: start bit, eight data bits, stop bit at 31250 baud.
inline constexpr uint64_t kByteWireUs = 320;
inline constexpr size_t kInputFifoBytes = 64;
}  // namespace mpu401

class Mpu401 : public Device, public platform::PortDevice {
 public:
  struct Faults {
    bool absent = false;  // nothing answers: every read 0xFF, writes and input lost, no interrupt
    bool stuck = false;   // receive-ready stuck active: status bit 7 reads 0, interrupt held
    bool busy = false;    // transmitter never ready: status bit 6 reads 1, every byte lost
  };
  struct Sent {
    uint8_t byte;
    uint64_t at_us;
    bool operator==(const Sent&) const = default;
  };

  Mpu401(platform::PortBus& bus, platform::Clock& clock, uint16_t base);
  ~Mpu401() override;
  Mpu401(const Mpu401&) = delete;
  Mpu401& operator=(const Mpu401&) = delete;

  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  void Sync() override { UpdateIrq(); }

  // Base 0 takes the ports off the bus.
  void MoveTo(uint16_t base);
  uint16_t base() const { return base_; }

  // The interrupt output's wiring; none drives nothing.
  void ConnectIrq(IrqOutput* output);

  // MIDI arriving at the input.
  void ReceiveMidi(std::span<const uint8_t> bytes);

  Faults& faults() { return faults_; }

  // What went out on the MIDI wire, in order.
  const std::vector<Sent>& sent() const { return sent_; }
  std::vector<uint8_t> sent_bytes() const;
  void ClearSent() { sent_.clear(); }
  // Commands written, in order.
  const std::vector<uint8_t>& commands() const { return commands_; }
  // The records above are for tests; a machine that runs for long turns them off, or they grow
  // without end.
  void set_recording(bool on) { recording_ = on; }

  bool uart_mode() const { return uart_; }
  size_t input_pending() const { return fifo_.size(); }
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  bool Busy() const;
  uint8_t Status() const;
  void Queue(uint8_t byte);
  void UpdateIrq();

  platform::PortBus& bus_;
  platform::Clock& clock_;
  uint16_t base_;
  IrqOutput* irq_ = nullptr;

  bool uart_ = false;
  std::deque<uint8_t> fifo_;
  uint8_t data_latch_ = mpu401::kAck;    // what a read of an empty FIFO answers
  uint64_t busy_until_us_ = 0;          // the transmitter takes a byte again from here
  Faults faults_;
  std::vector<Sent> sent_;
  std::vector<uint8_t> commands_;
  bool recording_ = true;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
