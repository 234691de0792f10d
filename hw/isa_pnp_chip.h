// The chip's ISA plug-and-play configuration interface, as reached through the address port
// (0x279), the write-data port (0xA79) and the read-data port that register 0x00 sets.
//
// Modelled: the standard's states (wait for key, sleep, configuration) with the chip's own
// initiation key and its fixed card select number; configuration control (reset, return to wait
// for key); wake; logical devices 0 (audio: five I/O ranges, two interrupt and two DMA selects)
// and 1 (gameport: one range) with their activate registers; reads of those registers; a record
// of every register access, in order, and of each accepted key.
// Not modelled: isolation and the serial identifier (the CSN is wired), resource data, I/O range
// check, interrupt type registers beyond storage.
// Pinned down: the read-data port is taken in any state past the key (the chip's protocol sets
// it before the wake); unimplemented registers read 0; a logical device number above 1 selects
// nothing. The codec's range programmed at 0x604 decodes at 0x608, where the driver expects it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace hw {

namespace pnp {
// Configuration ports, fixed on the PC platform; the read-data port is where register 0x00 puts
// it.
inline constexpr uint16_t kAddressPort = 0x279;
inline constexpr uint16_t kWriteDataPort = 0xA79;

// Card control registers, selected by the last value written to the address port.
inline constexpr uint8_t kSetReadDataPort = 0x00;  // read-data port bits 9..2; bits 1..0 are 1
inline constexpr uint8_t kSerialIsolation = 0x01;
inline constexpr uint8_t kConfigControl = 0x02;
inline constexpr uint8_t kWake = 0x03;  // takes a CSN: ours enters configuration, any other sleep
inline constexpr uint8_t kResourceData = 0x04;
inline constexpr uint8_t kStatus = 0x05;
inline constexpr uint8_t kCardSelectNumber = 0x06;
inline constexpr uint8_t kLogicalDevice = 0x07;
// Logical device registers, of the device register 0x07 selects.
inline constexpr uint8_t kActivate = 0x30;  // bit 0
inline constexpr uint8_t kIoRangeCheck = 0x31;
inline constexpr uint8_t kIoBaseHigh0 = 0x60;  // range i: 0x60 + 2i (bits 15..8), 0x61 + 2i (7..0)
inline constexpr uint8_t kIrqSelect0 = 0x70;   // select i: 0x70 + 2i (level), 0x71 + 2i (type)
inline constexpr uint8_t kIrqSelect1 = 0x72;
inline constexpr uint8_t kDmaSelect0 = 0x74;
inline constexpr uint8_t kDmaSelect1 = 0x75;

// Configuration control (register 0x02).
inline constexpr uint8_t kResetDevices = 0x01;
inline constexpr uint8_t kWaitForKey = 0x02;
inline constexpr uint8_t kResetCsn = 0x04;  // no effect: the CSN is wired

// The card select number, wired above the numbers the platform's enumeration hands out (1 up).
inline constexpr uint8_t kCsn = 0x81;

// Logical devices.
inline constexpr uint8_t kAudioDevice = 0;
inline constexpr uint8_t kGamePortDevice = 1;

// The initiation key, in the order it is written to the address port: the standard's
// shift-register sequence started from 0xB9 instead of 0x6A, so the platform's enumeration key
// does not wake the chip.
inline constexpr std::array<uint8_t, 32> kInitiationKey = {
    0xB9, 0xDC, 0x6E, 0xB7, 0x5B, 0x2D, 0x96, 0xCB, 0x65, 0xB2, 0xD9, 0xEC, 0x76, 0xBB, 0x5D, 0xAE,
    0xD7, 0x6B, 0x35, 0x9A, 0xCD, 0xE6, 0xF3, 0x79, 0xBC, 0x5E, 0xAF, 0x57, 0x2B, 0x15, 0x8A, 0xC5};
}  // namespace pnp

class IsaPnpChip : public Device {
 public:
  enum class State { WaitForKey, Sleep, Config };

  // The audio device's I/O ranges, in register order.
  enum class Range { Sb = 0, Codec = 1, Fm = 2, Mpu = 3, Control = 4 };

  struct LogicalDevice {
    std::array<uint16_t, 8> io_base{};  // "I/O port base address descriptors" 0x60..0x6F
    std::array<uint8_t, 4> irq{};       // 0x70..0x73: level 0, type 0, level 1, type 1
    std::array<uint8_t, 2> dma{};       // 0x74, 0x75
    bool active = false;
  };

  struct Access {
    enum Kind { Write, Read, Key } kind;
    uint8_t index;  // register (0 for a key)
    uint8_t value;
    bool operator==(const Access&) const = default;
  };

  explicit IsaPnpChip(platform::PortBus& bus,
                      const std::array<uint8_t, 32>& key = pnp::kInitiationKey);
  ~IsaPnpChip() override;
  IsaPnpChip(const IsaPnpChip&) = delete;
  IsaPnpChip& operator=(const IsaPnpChip&) = delete;

  void PowerOnReset() override;

  State state() const { return state_; }
  uint16_t read_port() const { return read_port_; }  // 0 until register 0x00 is written
  const LogicalDevice& device(int n) const { return devices_[n]; }

  // Where the audio device's functions answer once it is active; 0 while inactive or unset.
  uint16_t FunctionBase(Range range) const;
  uint8_t IrqLine(int select) const { return devices_[pnp::kAudioDevice].irq[2 * select]; }
  uint8_t DmaChannel(int select) const { return devices_[pnp::kAudioDevice].dma[select]; }
  uint16_t GamePortBase() const;

  // Called after each write of an activate register, with the device number.
  std::function<void(int device)> on_activate;

  const std::vector<Access>& traffic() const { return traffic_; }
  void ClearTraffic() { traffic_.clear(); }
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  // One bus attachment per port: the three ports are far apart.
  struct Port : platform::PortDevice {
    enum Role { Address, WriteData, ReadData } role;
    IsaPnpChip* chip;
    Port(Role r, IsaPnpChip* c) : role(r), chip(c) {}
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;
    bool ClaimsRead(uint16_t offset) override;
  };

  void WriteAddress(uint8_t value);
  void WriteData(uint8_t value);
  uint8_t ReadData();
  void WriteDeviceRegister(uint8_t value);
  uint8_t ReadDeviceRegister() const;
  void SetReadPort(uint16_t port);
  void ResetDevices();
  LogicalDevice* Selected();
  const LogicalDevice* Selected() const;

  platform::PortBus& bus_;
  std::array<uint8_t, 32> key_;
  Port address_port_{Port::Address, this};
  Port write_port_{Port::WriteData, this};
  Port read_data_port_{Port::ReadData, this};

  State state_ = State::WaitForKey;
  size_t key_matched_ = 0;    // key bytes seen in order so far
  uint8_t address_ = 0;       // "ADDRESS" register
  uint16_t read_port_ = 0;
  uint8_t logical_device_ = 0;
  std::array<LogicalDevice, 2> devices_{};
  std::vector<Access> traffic_;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
