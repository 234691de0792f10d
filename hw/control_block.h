// The chip's block of indexed control registers (second generation on), behind an index port
// (+0) and a data port (+1).
//
// Modelled: 32 eight-bit registers selected by the index port; the interrupt status registers 4
// and 5 fed by the Sound Blaster and control-status sources and routed by register 3; register 7
// whose read acknowledges the control-status interrupt; register 0x0A whose generation bits are
// wired; the power register 1 and the partial power-down register 0x12, which stop the codec's
// DAC, the FM synthesizer and the Sound Blaster DSP (see Powered()). Every data-port access is
// recorded, in order, for tests.
// Power: register 1 bit 0 switches the analog section off, bit 1 the clocks and references, bit
// 2 halts the functions; any of the three stops all three functions. Register 0x12 powers one
// function down per bit: bit 1 the DAC, bit 2 the FM synthesizer, bit 3 the Sound Blaster DSP.
// The functions sample their power when they catch up, and each is brought up to date just
// before a write that can change it, so what played before the write is unaffected.
// Not modelled: the interrupt output (the function models drive their own lines), the effect of
// the ZV bits, the settling times after power comes back, the other bits of registers 1 and
// 0x12 and the whole of register 0x13 (storage).
// Pinned down: an index above 0x1F selects nothing (reads 0xFF, writes are dropped); writes to
// the status registers are dropped; the control-status source shows in register 4 only; the
// index port reads back the last index written; a function runs again as soon as its power bits
// are clear (register 1 bit 6, the wake's restart strobe, has no modelled effect); registers 1
// and 0x12 are 0 at power-on, so everything is powered.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace hw {

namespace ctl {
inline constexpr uint8_t kPower = 0x01;
inline constexpr uint8_t kZv = 0x02;            // bit 0: ZV port on
inline constexpr uint8_t kIrqRouting = 0x03;
inline constexpr uint8_t kPrimaryStatus = 0x04;  // sources on the codec's line
inline constexpr uint8_t kOtherStatus = 0x05;    // sources on the other line
inline constexpr uint8_t kDmaConfig = 0x06;
inline constexpr uint8_t kControlStatus = 0x07;  // reading acknowledges the control-status interrupt
inline constexpr uint8_t kOutputLevel = 0x08;
inline constexpr uint8_t kGeneration = 0x0A;     // bits 0..2: generation - 1, read-only
inline constexpr uint8_t kPartialPower0 = 0x12;
inline constexpr uint8_t kPartialPower1 = 0x13;
inline constexpr uint8_t kFeature17 = 0x17;
inline constexpr uint8_t kCount = 0x20;
}  // namespace ctl

// Power bits (register 1): a set bit powers down.
inline constexpr uint8_t kPowerAnalogOff = 0x01;
inline constexpr uint8_t kPowerClocksOff = 0x02;
inline constexpr uint8_t kPowerHalt = 0x04;
inline constexpr uint8_t kPowerDownBits = 0x07;
inline constexpr uint8_t kPowerRestart = 0x40;  // strobe
// Partial power-down bits (register 0x12): a set bit powers that function down.
inline constexpr uint8_t kPartialDac = 0x02;
inline constexpr uint8_t kPartialFm = 0x04;
inline constexpr uint8_t kPartialSb = 0x08;

// The functions whose power the block controls.
enum class PowerBlock : uint8_t { Dac, Fm, SbDsp };

// Interrupt routing bits (register 3): per function, to the codec's line or to the other one.
inline constexpr uint8_t kRouteSbPrimary = 0x02;
inline constexpr uint8_t kRouteSbOther = 0x20;
inline constexpr uint8_t kRouteMpuPrimary = 0x04;
inline constexpr uint8_t kRouteMpuOther = 0x40;
// DMA configuration bits (register 6): the Sound Blaster's requests routed.
inline constexpr uint8_t kDmaSbRouted = 0x44;
// Status bits (registers 4 and 5).
inline constexpr uint8_t kStatusSb = 0x08;
inline constexpr uint8_t kStatusControl = 0x40;  // shown in register 4 only
inline constexpr uint8_t kGenerationMask = 0x07;

class ControlBlock : public Device, public platform::PortDevice {
 public:
  struct Access {
    uint8_t index;
    uint8_t value;
    bool write;
    bool operator==(const Access&) const = default;
  };

  // `generation` is what register 0x0A reports: 1 to 8.
  ControlBlock(platform::PortBus& bus, uint16_t base, uint8_t generation = 3);
  ~ControlBlock() override;
  ControlBlock(const ControlBlock&) = delete;
  ControlBlock& operator=(const ControlBlock&) = delete;

  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

  // Moves the block to a new index port (configuration reprogrammed).
  void MoveTo(uint16_t base);
  uint16_t base() const { return base_; }

  // Interrupt sources, driven by the other parts of the chip (or by tests).
  void SetSbRequest(bool on) { sb_request_ = on; }
  void RaiseControlStatus() { control_request_ = true; }
  bool control_status_pending() const { return control_request_; }

  // Whether a function runs now: neither register 1 nor register 0x12 powers it down.
  bool Powered(PowerBlock block) const;
  // Function models that depend on the power: caught up (Sync) before a power write.
  void AddPowerWatcher(platform::PortDevice* device);
  void RemovePowerWatcher(platform::PortDevice* device);

  // Register contents as the chip holds them, without side effects.
  uint8_t reg(uint8_t index) const;
  const std::vector<Access>& traffic() const { return traffic_; }
  void ClearTraffic() { traffic_.clear(); }
  // The records above are for tests; a machine that runs for long turns them off, or they grow
  // without end.
  void set_recording(bool on) { recording_ = on; }
  // Data-port accesses through an index that selects no register.
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  uint8_t StatusFor(uint8_t index) const;

  platform::PortBus& bus_;
  uint16_t base_;
  uint8_t generation_bits_;
  uint8_t index_ = 0;                  // "index register"
  std::array<uint8_t, ctl::kCount> regs_{};
  bool sb_request_ = false;
  bool control_request_ = false;
  std::vector<Access> traffic_;
  bool recording_ = true;
  std::vector<platform::PortDevice*> power_watchers_;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
