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
#include "platform/port_bus.h"
#include "shared/chip_protocol.h"

namespace hw {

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
                      const std::array<uint8_t, 32>& key = chip::kPnpInitiationKey);
  ~IsaPnpChip() override;
  IsaPnpChip(const IsaPnpChip&) = delete;
  IsaPnpChip& operator=(const IsaPnpChip&) = delete;

  void PowerOnReset() override;

  State state() const { return state_; }
  uint16_t read_port() const { return read_port_; }  // 0 until register 0x00 is written
  const LogicalDevice& device(int n) const { return devices_[n]; }

  // Where the audio device's functions answer once it is active; 0 while inactive or unset.
  uint16_t FunctionBase(Range range) const;
  uint8_t IrqLine(int select) const { return devices_[chip::kPnpAudioDevice].irq[2 * select]; }
  uint8_t DmaChannel(int select) const { return devices_[chip::kPnpAudioDevice].dma[select]; }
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
