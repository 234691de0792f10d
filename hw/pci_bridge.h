// The PCI configuration space of bus 0, reached through configuration mechanism 1 (address
// register at 0xCF8, data window at 0xCFC), and the functions on it: among them a PCI-to-ISA
// bridge with its two DMA routing registers, which give an ISA DMA channel Type-F timing.
//
// Modelled: the address register (enable bit, bus, device, function, register); the data window's
// four bytes onto the addressed dword; functions with a 256-byte header whose bytes are read-only
// unless marked writable; absent functions reading all ones; a record of every data write, in order.
// Not modelled: bus numbers other than 0, configuration cycles of type 1, the bridge's decoding,
// interrupt routing or any timing effect of the routing registers.
// Pinned down: the bus is byte-wide, so the address register is taken byte by byte, each byte as
// it is written; the data window answers only while the enable bit is set, 0xFF otherwise; a
// write to a read-only byte is recorded and has no effect.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace hw {

namespace pci {
inline constexpr uint16_t kConfigAddressPort = 0xCF8;  // dword, bytes 0xCF8..0xCFB
inline constexpr uint16_t kConfigDataPort = 0xCFC;     // dword window, bytes 0xCFC..0xCFF
inline constexpr uint16_t kConfigPorts = 8;

// The address register.
inline constexpr uint32_t kConfigEnable = 0x80000000u;  // bit 31
inline constexpr int kBusShift = 16;                    // bits 23..16
inline constexpr int kDevFnShift = 8;                   // bits 15..8: device 15..11, function 10..8
inline constexpr uint32_t kRegisterMask = 0xFC;         // bits 7..2: the dword's register number

// Header bytes every function has.
inline constexpr uint8_t kVendorId = 0x00;    // word
inline constexpr uint8_t kDeviceId = 0x02;    // word
inline constexpr uint8_t kCommand = 0x04;     // word
inline constexpr uint8_t kRevisionId = 0x08;
inline constexpr uint8_t kClassCode = 0x09;   // three bytes: programming interface, sub-class, class
inline constexpr uint8_t kHeaderType = 0x0E;
inline constexpr uint8_t kMultiFunction = 0x80;  // in kHeaderType: functions 1-7 may exist

// The ISA bridge's DMA routing registers: bits 2..0 the routed channel, 4 there = free. The other
// bits are stored as written.
inline constexpr uint8_t kDmaRoute0 = 0x76;
inline constexpr uint8_t kDmaRoute1 = 0x77;
inline constexpr uint8_t kRouteChannel = 0x07;
inline constexpr uint8_t kRouteFree = 0x04;

inline constexpr uint32_t kIsaBridgeClass = 0x060100;  // bridge, ISA, no programming interface
inline constexpr uint32_t kHostBridgeClass = 0x060000;

// device 0..31, function 0..7 as the device/function byte.
constexpr uint8_t DevFn(uint8_t device, uint8_t function) { return uint8_t(device << 3 | (function & 7)); }
}  // namespace pci

class PciConfigSpace : public Device, public platform::PortDevice {
 public:
  explicit PciConfigSpace(platform::PortBus& bus);
  ~PciConfigSpace() override;
  PciConfigSpace(const PciConfigSpace&) = delete;
  PciConfigSpace& operator=(const PciConfigSpace&) = delete;

  // A function of bus 0 with its identity; every other header byte reads 0 and is read-only.
  void AddFunction(uint8_t devfn, uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision,
                   bool multi_function = false);
  // The PCI-to-ISA bridge: the routing registers writable and free at power-on.
  void AddIsaBridge(uint8_t devfn, uint16_t vendor, uint16_t device, uint8_t revision);
  // A byte's power-on value (test set-up: a routing register another agent already uses).
  void SetPowerOnValue(uint8_t devfn, uint8_t offset, uint8_t value);
  void SetWritable(uint8_t devfn, uint8_t offset, bool writable);

  // A header byte as it stands (0xFF for an absent function).
  uint8_t Config8(uint8_t devfn, uint8_t offset) const;

  struct ConfigWrite {
    uint8_t devfn, offset, value;
    bool operator==(const ConfigWrite&) const = default;
  };
  // Every byte written through the data window while enabled, in order.
  const std::vector<ConfigWrite>& writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  uint32_t guest_errors() const { return guest_errors_; }

  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

 private:
  struct Function {
    uint8_t devfn;
    std::array<uint8_t, 256> power_on{};
    std::array<uint8_t, 256> config{};
    std::array<bool, 256> writable{};
  };
  Function* Find(uint8_t devfn);
  const Function* Find(uint8_t devfn) const;
  // The function and byte the data window's `byte` reaches now; nullptr when none answers.
  Function* Addressed(uint16_t byte, uint8_t* offset);

  platform::PortBus& bus_;
  uint32_t address_ = 0;  // the address register ("CONFIG_ADDRESS")
  std::vector<Function> functions_;
  std::vector<ConfigWrite> writes_;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
