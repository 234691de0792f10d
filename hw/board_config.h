// The board's configuration device beside the sound chip: an index port (+0) and a data port
// (+1), at 0x370 on the standard board, where the chip's control block decodes by default.
//
// Modelled: a configuration mode entered by writing the enter key twice in a row to the index
// port and left by writing the exit key twice in a row; inside it the index port selects a
// register, register 7 selects the logical device, registers 0x00-0x2F are global and 0x30-0xFF
// belong to the selected logical device (storage). Every index and data write made inside the
// mode is logged in order, the key writes that enter and leave it included.
// Not modelled: what a logical device does with its registers (logical device 8's register 0xE4
// among them), activation, resources.
// Pinned down: outside the mode the device takes no action on writes other than watching for the
// enter key and claims no read, so a control block on the same ports answers alone; inside it
// the device answers reads itself (the index port reads the index, the data port the register).
// A key byte counts only when its two writes follow each other on the index port; any other
// write there starts the count again. Power-on: outside the mode, logical device 0, all zero.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace hw {

namespace board {
inline constexpr uint16_t kDefaultBase = 0x370;
inline constexpr uint8_t kEnterKey = 0x6D;  // written twice
inline constexpr uint8_t kExitKey = 0xD6;   // written twice
inline constexpr uint8_t kLogicalDeviceSelect = 0x07;
inline constexpr uint8_t kFirstDeviceRegister = 0x30;
inline constexpr int kLogicalDevices = 16;
}  // namespace board

class BoardConfig : public Device, public platform::PortDevice {
 public:
  struct Access {
    bool data;      // false: an index-port write
    uint8_t device; // logical device selected at the time
    uint8_t index;  // register selected at the time (the value written, for an index write)
    uint8_t value;
    bool operator==(const Access&) const = default;
  };

  BoardConfig(platform::PortBus& bus, uint16_t base = board::kDefaultBase);
  ~BoardConfig() override;
  BoardConfig(const BoardConfig&) = delete;
  BoardConfig& operator=(const BoardConfig&) = delete;

  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  bool ClaimsRead(uint16_t) override { return configuring_; }

  bool configuring() const { return configuring_; }
  // A register as the device holds it: global below 0x30, else of `device`.
  uint8_t reg(uint8_t device, uint8_t index) const;
  const std::vector<Access>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Data writes while no logical device 0-15 is selected.
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  void WriteIndex(uint8_t value);

  platform::PortBus& bus_;
  uint16_t base_;
  bool configuring_ = false;
  uint8_t last_index_write_ = 0;  // the key byte being counted
  uint8_t key_count_ = 0;         // consecutive writes of that byte
  uint8_t index_ = 0;
  std::array<uint8_t, board::kFirstDeviceRegister> global_{};
  std::array<std::array<uint8_t, 256>, board::kLogicalDevices> devices_{};
  std::vector<Access> log_;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
