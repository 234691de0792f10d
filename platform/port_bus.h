// The I/O port bus. Devices attach at a base and decode offsets from it; the bus owns absolute
// ports. Two devices may share a port, as on the real board: a write reaches both, a read is
// answered by the first device that claims it at that moment. Unclaimed reads float high (0xFF).
// Every access costs 1 us of simulated time and is a delivery point.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/port_device.h"

namespace platform {

class Clock;
class Cpu;

class PortBus {
 public:
  PortBus(Clock& clock, Cpu& cpu);

  void Attach(uint16_t base, uint16_t count, PortDevice* device);
  void Detach(PortDevice* device);
  // Moves a device to a new base (ports reprogrammed by configuration).
  void Move(PortDevice* device, uint16_t new_base, uint16_t count);

  uint8_t In8(uint16_t port);
  void Out8(uint16_t port, uint8_t value);

  uint64_t accesses() const { return accesses_; }

  // Each access as its caller made it, told once it is done (before its delivery point): for
  // tests that pin the traffic a driver makes.
  struct Access {
    uint16_t port;
    uint8_t width;  // bytes: 1 or 2
    bool write;
    uint16_t value;
  };
  void set_observer(std::function<void(const Access&)> fn) { observer_ = std::move(fn); }

 private:
  struct Attachment {
    PortDevice* device;
    uint16_t base;
  };
  using List = std::vector<Attachment>;
  // Ports in blocks of 256, a block made when a device first attaches in it: a machine uses a
  // handful of blocks, and building or tearing one down touches only those.
  using Block = std::array<List, 256>;
  struct Range {
    PortDevice* device;
    uint16_t base;
    uint32_t end;  // one past the last port
  };

  void Begin();
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);
  void Tell(const Access& access) {
    if (observer_) [[unlikely]]
      observer_(access);
  }
  const List* Find(uint16_t port) const {
    const Block* block = blocks_[port >> 8].get();
    return block ? &(*block)[port & 0xFF] : nullptr;
  }

  Clock& clock_;
  Cpu& cpu_;
  uint64_t accesses_ = 0;
  std::array<std::unique_ptr<Block>, 256> blocks_;
  std::vector<Range> ranges_;  // every Attach not yet detached, so Detach visits only its ports
  std::function<void(const Access&)> observer_;
};

}  // namespace platform
