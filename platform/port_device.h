// What a port-mapped device offers the bus. Device models see only this and a name for the bus
// they attach to, so a change to the bus rebuilds the bus's users, not every device's.
#pragma once
#include <cstdint>

namespace platform {

class PortBus;

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t Read(uint16_t offset) = 0;
  virtual void Write(uint16_t offset, uint8_t value) = 0;
  // Whether a read of `offset` is answered by this device now (shared ports).
  virtual bool ClaimsRead(uint16_t /*offset*/) { return true; }
  // Brought up to the current time before each access (DMA devices move their data here).
  virtual void Sync() {}
};

}  // namespace platform
