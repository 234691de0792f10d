/*
 * Routes byte accesses to the devices attached at a port, looked up in blocks of 256 ports that
 * are made when first needed. Begin counts each access and advances the clock before a device sees
 * it. The first device to claim a read supplies the value, while a write reaches every device on
 * the port.
 */
#include "platform/port_bus.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/cpu.h"

namespace platform {

PortBus::PortBus(Clock& clock, Cpu& cpu) : clock_(clock), cpu_(cpu) {}

void PortBus::Attach(uint16_t base, uint16_t count, PortDevice* device) {
  // Cut at the end of the port space: 16 ports at 0xFFF8 become 8.
  const uint32_t end = std::min<uint32_t>(uint32_t(base) + count, 0x10000);
  if (end <= base) return;
  ranges_.push_back({device, base, end});
  for (uint32_t p = base; p < end; ++p) {
    std::unique_ptr<Block>& block = blocks_[p >> 8];
    if (!block) block = std::make_unique<Block>();
    (*block)[p & 0xFF].push_back({device, base});
  }
}

void PortBus::Detach(PortDevice* device) {
  const auto theirs = [device](const Range& r) { return r.device == device; };
  for (const Range& r : ranges_) {
    if (!theirs(r)) continue;
    for (uint32_t p = r.base; p < r.end; ++p) {
      // Attach made a block for every port in a recorded range, so the lookup cannot be null.
      List& list = (*blocks_[p >> 8])[p & 0xFF];
      list.erase(std::remove_if(list.begin(), list.end(),
                                [device](const Attachment& a) { return a.device == device; }),
                 list.end());
    }
  }
  ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), theirs), ranges_.end());
}

// Drops all the device's ranges, not just one, and puts it last in its new ports' lists, so
// devices already there are asked first on reads.
void PortBus::Move(PortDevice* device, uint16_t new_base, uint16_t count) {
  Detach(device);
  Attach(new_base, count, device);
}

void PortBus::Begin() {
  ++accesses_;
  cpu_.OnPortAccess();
  clock_.Advance(1);
}

uint8_t PortBus::Read(uint16_t port) {
  Begin();
  // What a read returns when no device claims it.
  uint8_t value = 0xFF;
  if (const List* list = Find(port)) {
    for (const Attachment& a : *list) {
      a.device->Sync();
      const uint16_t offset = uint16_t(port - a.base);
      if (a.device->ClaimsRead(offset)) {
        value = a.device->Read(offset);
        break;
      }
    }
  }
  return value;
}

void PortBus::Write(uint16_t port, uint8_t value) {
  Begin();
  // By index and by value: a write may reprogram where devices sit.
  for (size_t i = 0;; ++i) {
    const List* list = Find(port);
    if (!list || i >= list->size()) break;
    const Attachment a = (*list)[i];
    a.device->Sync();
    a.device->Write(uint16_t(port - a.base), value);
  }
}

uint8_t PortBus::In8(uint16_t port) {
  const uint8_t value = Read(port);
  Tell({port, 1, false, value});
  // After the access is complete and told, so an interrupt delivered here cannot change the value
  // returned.
  cpu_.DeliveryPoint();
  return value;
}

void PortBus::Out8(uint16_t port, uint8_t value) {
  Write(port, value);
  Tell({port, 1, true, value});
  cpu_.DeliveryPoint();
}

}  // namespace platform
