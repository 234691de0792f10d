// The control-register block: an index latch in front of 32 registers, two of them a view of
// the chip's interrupt sources.
#include "hw/control_block.h"

#include "platform/port_bus.h"

#include <algorithm>

namespace hw {

namespace {
constexpr uint16_t kIndexPort = 0;
constexpr uint16_t kDataPort = 1;
}  // namespace

// The generation is stored as the value register 0x0A shows, one less than the argument: 3 gives
// bits 2, and 8 gives 7, the largest the mask holds.
ControlBlock::ControlBlock(platform::PortBus& bus, uint16_t base, uint8_t generation)
    : bus_(bus), base_(base), generation_bits_(uint8_t((generation - 1) & kGenerationMask)) {
  // Registers are set before the ports are attached; no watcher is registered yet, so this first
  // reset syncs nothing.
  PowerOnReset();
  bus_.Attach(base_, 2, this);
}

ControlBlock::~ControlBlock() { bus_.Detach(this); }

// Watchers sync while the old power bits are still in place, because clearing the registers powers
// every function up. The recorded accesses, the error count and the watcher list survive.
void ControlBlock::PowerOnReset() {
  for (platform::PortDevice* device : power_watchers_) device->Sync();
  regs_.fill(0);
  index_ = 0;
  sb_request_ = false;
  control_request_ = false;
}

void ControlBlock::MoveTo(uint16_t base) {
  base_ = base;
  bus_.Move(this, base_, 2);
}

// Status is worked out from the source flags on each call, so a routing change shows at once. With
// the Sound Blaster request up and routing 0x22, both registers show 0x08; with 0x20 just register
// 5 does.
uint8_t ControlBlock::StatusFor(uint8_t index) const {
  const uint8_t routing = regs_[ctl::kIrqRouting];
  uint8_t status = 0;
  if (index == ctl::kPrimaryStatus) {
    if (sb_request_ && (routing & kRouteSbPrimary)) status |= kStatusSb;
    if (control_request_) status |= kStatusControl;
  } else if (sb_request_ && (routing & kRouteSbOther)) {
    status |= kStatusSb;
  }
  return status;
}

// Example: register 1 at 0x40 and register 0x12 at 0x04 stop the FM synthesizer and leave the
// other two running.
bool ControlBlock::Powered(PowerBlock block) const {
  if (regs_[ctl::kPower] & kPowerDownBits) return false;
  const uint8_t partial = regs_[ctl::kPartialPower0];
  switch (block) {
    case PowerBlock::Dac:
      return !(partial & kPartialDac);
    case PowerBlock::Fm:
      return !(partial & kPartialFm);
    case PowerBlock::SbDsp:
      return !(partial & kPartialSb);
  }
  return true;
}

void ControlBlock::AddPowerWatcher(platform::PortDevice* device) {
  // A device is held once however often it is added, so one removal is enough. The list keeps bare
  // pointers: a watcher must be removed before it is destroyed.
  if (std::find(power_watchers_.begin(), power_watchers_.end(), device) == power_watchers_.end())
    power_watchers_.push_back(device);
}

void ControlBlock::RemovePowerWatcher(platform::PortDevice* device) {
  std::erase(power_watchers_, device);
}

uint8_t ControlBlock::reg(uint8_t index) const {
  if (index >= ctl::kCount) return 0xFF;
  switch (index) {
    case ctl::kPrimaryStatus:
    case ctl::kOtherStatus:
      return StatusFor(index);
    case ctl::kGeneration:
      // With generation 3, a stored 0x50 reads as 0x52.
      return uint8_t((regs_[index] & ~kGenerationMask) | generation_bits_);
    default:
      return regs_[index];
  }
}

uint8_t ControlBlock::Read(uint16_t offset) {
  if (offset == kIndexPort) return index_;
  if (offset != kDataPort) return 0xFF;
  if (index_ >= ctl::kCount) {
    ++guest_errors_;
    if (recording_) traffic_.push_back({index_, 0xFF, false});
    return 0xFF;
  }
  // The value is fetched before the acknowledgement below, which drops the flag behind bit 0x40 of
  // register 4 and leaves the Sound Blaster request alone.
  const uint8_t value = reg(index_);
  if (index_ == ctl::kControlStatus) control_request_ = false;  // reading acknowledges
  if (recording_) traffic_.push_back({index_, value, false});
  return value;
}

void ControlBlock::Write(uint16_t offset, uint8_t value) {
  if (offset == kIndexPort) {
    index_ = value;
    return;
  }
  if (offset != kDataPort) return;
  // Recorded ahead of the checks, so dropped writes appear too, with the value as written rather
  // than as stored.
  if (recording_) traffic_.push_back({index_, value, true});
  if (index_ >= ctl::kCount) {
    ++guest_errors_;
    return;
  }
  switch (index_) {
    case ctl::kPrimaryStatus:
    case ctl::kOtherStatus:
      break;  // status is read-only; restores write it back harmlessly
    case ctl::kGeneration:
      regs_[index_] = uint8_t(value & ~kGenerationMask);  // the generation bits are wired
      break;
    case ctl::kPower:
    case ctl::kPartialPower0:
      // The functions finish what they played under the old power before it changes.
      for (platform::PortDevice* device : power_watchers_) device->Sync();
      regs_[index_] = value;
      break;
    default:
      regs_[index_] = value;
      break;
  }
}

}  // namespace hw
