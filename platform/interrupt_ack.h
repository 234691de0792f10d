// The processor's interrupt-acknowledge cycle (INTA). Taking an interrupt means asking the
// controller on INTR which vector it grants; the controller model connects itself here, and
// whoever takes interrupts (VPICD) runs the cycle. With nothing connected the bus floats high.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

class InterruptAck {
 public:
  void Connect(std::function<uint8_t()> controller) { controller_ = std::move(controller); }
  void Disconnect() { controller_ = nullptr; }
  bool connected() const { return bool(controller_); }
  // One acknowledge cycle: the vector the controller puts on the bus.
  uint8_t Acknowledge() { return controller_ ? controller_() : 0xFF; }

 private:
  std::function<uint8_t()> controller_;
};

}  // namespace platform
