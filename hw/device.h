// What every simulated hardware device offers the machine: a return to its power-on state.
// Port-mapped devices also derive from platform::PortDevice and attach to the bus themselves.
#pragma once

namespace hw {

class Device {
 public:
  virtual ~Device() = default;
  // Power switched off and on again: every register back to its reset value.
  virtual void PowerOnReset() = 0;
};

}  // namespace hw
