// The first-generation configuration port: the access-byte lock and four registers.
#include "hw/first_gen_port.h"

#include "platform/port_bus.h"

namespace hw {

namespace {
constexpr uint16_t kIndexPort = 0;
constexpr uint16_t kDataPort = 1;
}  // namespace

FirstGenPort::FirstGenPort(platform::PortBus& bus, uint16_t base, Registers reset)
    : bus_(bus), base_(base), reset_(reset) {
  PowerOnReset();
  bus_.Attach(base_, 2, this);
}

FirstGenPort::~FirstGenPort() { bus_.Detach(this); }

void FirstGenPort::PowerOnReset() {
  regs_ = reset_;
  lock_ = Lock::Locked;
  index_ = 0;
}

bool FirstGenPort::ClaimsRead(uint16_t offset) { return !absent_ && offset == kDataPort; }

// A data access uses the selection up: the access byte must come again before the next one.
bool FirstGenPort::TakeSelection(uint8_t& index) {
  const bool selected = lock_ == Lock::Selected;
  lock_ = Lock::Locked;
  if (!selected) {
    ++guest_errors_;
    return false;
  }
  index = index_;
  return true;
}

uint8_t FirstGenPort::Read(uint16_t offset) {
  uint8_t index = 0;
  if (offset != kDataPort || !TakeSelection(index)) return 0xFF;
  const uint8_t value = reg(index);
  traffic_.push_back({index, value, false});
  return value;
}

void FirstGenPort::Write(uint16_t offset, uint8_t value) {
  if (absent_) return;
  if (offset == kIndexPort) {
    switch (lock_) {
      case Lock::Locked:
      case Lock::Selected:  // an unused selection is given up by a new access byte
        if (value == first_gen::kAccessByte) {
          lock_ = Lock::AwaitIndex;
        } else {
          lock_ = Lock::Locked;
          ++guest_errors_;
        }
        break;
      case Lock::AwaitIndex:
        if (value >= first_gen::kFirst && value <= first_gen::kLast) {
          index_ = value;
          lock_ = Lock::Selected;
        } else {
          lock_ = Lock::Locked;
          ++guest_errors_;
        }
        break;
    }
    return;
  }
  uint8_t index = 0;
  if (offset != kDataPort || !TakeSelection(index)) return;
  traffic_.push_back({index, value, true});
  set_reg(index, value);
}

}  // namespace hw
