// The board's configuration device: a key-locked index/data pair in front of global registers
// and sixteen logical devices' register files.
#include "hw/board_config.h"

#include "platform/port_bus.h"

namespace hw {

namespace {
constexpr uint16_t kIndexPort = 0;
constexpr uint16_t kDataPort = 1;
}  // namespace

BoardConfig::BoardConfig(platform::PortBus& bus, uint16_t base) : bus_(bus), base_(base) {
  PowerOnReset();
  bus_.Attach(base_, 2, this);
}

BoardConfig::~BoardConfig() { bus_.Detach(this); }

// Registers and mode are cleared, but the log and the guest error count carry over a reset.
void BoardConfig::PowerOnReset() {
  configuring_ = false;
  last_index_write_ = 0;
  key_count_ = 0;
  index_ = 0;
  global_.fill(0);
  for (auto& device : devices_) device.fill(0);
}

uint8_t BoardConfig::reg(uint8_t device, uint8_t index) const {
  if (index < board::kFirstDeviceRegister) return global_[index];
  return device < board::kLogicalDevices ? devices_[device][index] : 0xFF;
}

void BoardConfig::WriteIndex(uint8_t value) {
  // After power-on the first 0x6D gives count 1, the second 2. Data-port writes leave the count
  // alone, so one between two key bytes does not break the pair.
  key_count_ = value == last_index_write_ ? uint8_t(key_count_ + 1) : 1;
  last_index_write_ = value;
  const uint8_t device = global_[board::kLogicalDeviceSelect];
  if (!configuring_) {
    if (value != board::kEnterKey || key_count_ < 2) return;
    configuring_ = true;
    key_count_ = 0;  // the next pair is counted afresh
    // The first key byte passed unlogged, as nothing yet showed it began a pair, so both are
    // logged here.
    log_.push_back({false, device, value, value});
    log_.push_back({false, device, value, value});
    return;
  }
  log_.push_back({false, device, value, value});
  // A single 0xD6 is an ordinary register select; after the pair index_ still holds 0xD6.
  index_ = value;
  if (value == board::kExitKey && key_count_ >= 2) {
    configuring_ = false;
    key_count_ = 0;
  }
}

uint8_t BoardConfig::Read(uint16_t offset) {
  if (!configuring_) return 0xFF;
  if (offset == kIndexPort) return index_;
  if (offset != kDataPort) return 0xFF;
  return reg(global_[board::kLogicalDeviceSelect], index_);
}

void BoardConfig::Write(uint16_t offset, uint8_t value) {
  if (offset == kIndexPort) return WriteIndex(value);
  if (offset != kDataPort || !configuring_) return;
  // Read before the store, so a write to register 7 is logged under the old device: selecting 8
  // from 0 logs device 0, value 8.
  const uint8_t device = global_[board::kLogicalDeviceSelect];
  log_.push_back({true, device, index_, value});
  if (index_ < board::kFirstDeviceRegister) {
    global_[index_] = value;
    return;
  }
  // Register 7 accepts any byte, so this keeps the array index below 16.
  if (device >= board::kLogicalDevices) {
    ++guest_errors_;  // no such logical device: the write is dropped
    return;
  }
  devices_[device][index_] = value;
}

}  // namespace hw
