// The chip's ISA plug-and-play interface: key detection, the state machine and the logical
// devices' configuration registers.
#include "hw/isa_pnp_chip.h"

#include "platform/port_bus.h"

namespace hw {

namespace {
// What each logical device implements: I/O ranges, interrupt selects, DMA selects.
struct DeviceShape {
  int ranges, irqs, dmas;
};
// Indexed by logical device number. These counts, not the larger arrays in LogicalDevice, decide
// which registers exist: five ranges make 0x60 to 0x69 valid for audio, one range makes 0x60 and
// 0x61 valid for the gameport.
constexpr DeviceShape kShapes[2] = {{5, 2, 2}, {1, 0, 0}};

// The codec's decoder skips the four ports below its registers at this one base.
constexpr uint16_t kCodecShiftedBase = 0x604;
constexpr uint16_t kCodecShift = 4;
}  // namespace

IsaPnpChip::IsaPnpChip(platform::PortBus& bus, const std::array<uint8_t, 32>& key)
    : bus_(bus), key_(key) {
  bus_.Attach(pnp::kAddressPort, 1, &address_port_);
  bus_.Attach(pnp::kWriteDataPort, 1, &write_port_);
  PowerOnReset();
}

IsaPnpChip::~IsaPnpChip() {
  bus_.Detach(&address_port_);
  bus_.Detach(&write_port_);
  bus_.Detach(&read_data_port_);
}

// The access record and the guest error count survive a reset. SetReadPort(0) takes the read-data
// port off the bus until register 0x00 is written again.
void IsaPnpChip::PowerOnReset() {
  state_ = State::WaitForKey;
  key_matched_ = 0;
  address_ = 0;
  logical_device_ = 0;
  SetReadPort(0);
  ResetDevices();
}

void IsaPnpChip::ResetDevices() {
  for (LogicalDevice& ld : devices_) ld = LogicalDevice{};
}

void IsaPnpChip::SetReadPort(uint16_t port) {
  bus_.Detach(&read_data_port_);
  read_port_ = port;
  if (port) bus_.Attach(port, 1, &read_data_port_);
}

IsaPnpChip::LogicalDevice* IsaPnpChip::Selected() {
  // The register 0x07 value is kept as written, so it can be out of range; callers must handle
  // nullptr before they index kShapes with it.
  return logical_device_ < devices_.size() ? &devices_[logical_device_] : nullptr;
}
const IsaPnpChip::LogicalDevice* IsaPnpChip::Selected() const {
  return logical_device_ < devices_.size() ? &devices_[logical_device_] : nullptr;
}

uint16_t IsaPnpChip::FunctionBase(Range range) const {
  const LogicalDevice& audio = devices_[pnp::kAudioDevice];
  if (!audio.active) return 0;
  const uint16_t base = audio.io_base[size_t(range)];
  // Only the reported address moves; io_base keeps 0x604, so the configuration registers read back
  // what was written.
  if (range == Range::Codec && base == kCodecShiftedBase) return base + kCodecShift;
  return base;
}

uint16_t IsaPnpChip::GamePortBase() const {
  const LogicalDevice& game = devices_[pnp::kGamePortDevice];
  return game.active ? game.io_base[0] : 0;
}

void IsaPnpChip::WriteAddress(uint8_t value) {
  // The address is latched even while the key is awaited, so after a match it holds the last key
  // byte until the next address write.
  address_ = value;
  if (state_ != State::WaitForKey) return;
  // A byte out of sequence starts the comparison over (it may itself begin the key).
  if (value == key_[key_matched_]) {
    ++key_matched_;
  } else {
    // With the default key, 0xB9 0xB9 0xDC still counts: the second 0xB9 fails against 0xDC but
    // leaves one byte matched, and 0xDC then makes two.
    key_matched_ = value == key_[0] ? 1 : 0;
  }
  if (key_matched_ == key_.size()) {
    key_matched_ = 0;
    state_ = State::Sleep;
    traffic_.push_back({Access::Key, 0, 0});
  }
}

void IsaPnpChip::WriteData(uint8_t value) {
  // Recorded before the state check, so writes that the chip ignores appear in the record too.
  traffic_.push_back({Access::Write, address_, value});
  if (state_ == State::WaitForKey) return;  // the chip is not listening
  switch (address_) {
    case pnp::kSetReadDataPort:
      // A value of 0x80 gives port 0x203. The result is never 0, so a write here always attaches
      // the port somewhere.
      SetReadPort(uint16_t((value << 2) | 3));  // port bits 9..2; bits 1..0 are always 1
      return;
    case pnp::kConfigControl:
      // Both bits may be set in one write: 0x03 clears the devices and then returns to waiting for
      // the key. The reset does not call on_activate.
      if (value & pnp::kResetDevices) ResetDevices();
      if (value & pnp::kWaitForKey) state_ = State::WaitForKey;
      // kResetCsn: the card select number is wired and stays.
      return;
    case pnp::kWake:
      state_ = value == pnp::kCsn ? State::Config : State::Sleep;
      return;
    default:
      break;
  }
  // The card control registers above work in sleep as well; everything from here on needs the
  // configuration state.
  if (state_ != State::Config) {
    ++guest_errors_;
    return;
  }
  if (address_ == pnp::kLogicalDevice) {
    // An unknown number is stored all the same. It reads back from register 0x07, while later
    // device register writes count as guest errors.
    logical_device_ = value;
    if (!Selected()) ++guest_errors_;
    return;
  }
  WriteDeviceRegister(value);
}

void IsaPnpChip::WriteDeviceRegister(uint8_t value) {
  LogicalDevice* ld = Selected();
  if (!ld) {
    ++guest_errors_;
    return;
  }
  const DeviceShape& shape = kShapes[logical_device_];
  if (address_ == pnp::kActivate) {
    ld->active = value & 1;
    // Runs after the flag is stored, so the callback sees the new state through FunctionBase and
    // GamePortBase. It also runs on deactivation and on a repeated write of the same value; base,
    // interrupt and DMA writes do not call it.
    if (on_activate) on_activate(logical_device_);
    return;
  }
  if (address_ >= pnp::kIoBaseHigh0 && address_ < pnp::kIoBaseHigh0 + 2 * shape.ranges) {
    const int offset = address_ - pnp::kIoBaseHigh0;
    uint16_t& base = ld->io_base[offset / 2];
    // Each half keeps the other, so the order of the two writes does not matter: 0x02 to 0x60 and
    // 0x20 to 0x61 give 0x0220.
    base = (offset % 2 == 0) ? uint16_t((base & 0x00FF) | (value << 8)) : uint16_t((base & 0xFF00) | value);
    return;
  }
  // Two registers per select, level then type, so audio accepts 0x70 to 0x73 and the gameport
  // none.
  if (address_ >= pnp::kIrqSelect0 && address_ < pnp::kIrqSelect0 + 2 * shape.irqs) {
    ld->irq[address_ - pnp::kIrqSelect0] = value;
    return;
  }
  if (address_ >= pnp::kDmaSelect0 && address_ < pnp::kDmaSelect0 + shape.dmas) {
    ld->dma[address_ - pnp::kDmaSelect0] = value;
    return;
  }
  ++guest_errors_;  // a register this device does not implement
}

uint8_t IsaPnpChip::ReadDeviceRegister() const {
  // These two belong to the card, so they answer even when no valid logical device is selected.
  switch (address_) {
    case pnp::kCardSelectNumber:
      return pnp::kCsn;
    case pnp::kLogicalDevice:
      return logical_device_;
    default:
      break;
  }
  const LogicalDevice* ld = Selected();
  if (!ld) return 0;
  const DeviceShape& shape = kShapes[logical_device_];
  if (address_ == pnp::kActivate) return ld->active ? 1 : 0;
  if (address_ >= pnp::kIoBaseHigh0 && address_ < pnp::kIoBaseHigh0 + 2 * shape.ranges) {
    const int offset = address_ - pnp::kIoBaseHigh0;
    const uint16_t base = ld->io_base[offset / 2];
    return offset % 2 == 0 ? uint8_t(base >> 8) : uint8_t(base);
  }
  if (address_ >= pnp::kIrqSelect0 && address_ < pnp::kIrqSelect0 + 2 * shape.irqs)
    return ld->irq[address_ - pnp::kIrqSelect0];
  if (address_ >= pnp::kDmaSelect0 && address_ < pnp::kDmaSelect0 + shape.dmas)
    return ld->dma[address_ - pnp::kDmaSelect0];
  return 0;
}

uint8_t IsaPnpChip::ReadData() {
  const uint8_t value = ReadDeviceRegister();
  traffic_.push_back({Access::Read, address_, value});
  return value;
}

uint8_t IsaPnpChip::Port::Read(uint16_t) { return role == ReadData ? chip->ReadData() : 0xFF; }

void IsaPnpChip::Port::Write(uint16_t, uint8_t value) {
  // A write that arrives at the read-data port matches neither role and is dropped without a
  // record.
  if (role == Address) chip->WriteAddress(value);
  if (role == WriteData) chip->WriteData(value);
}

// The chip drives the read-data port only while it is being configured.
bool IsaPnpChip::Port::ClaimsRead(uint16_t) {
  return role == ReadData && chip->state_ == State::Config;
}

}  // namespace hw
