// A device model's interrupt output: the one pin it raises and lowers. Which of the PC's lines
// the pin drives is the board's wiring (hw/chip_routing.h), not the model's; a pin that nothing
// is wired to drives nothing.
#pragma once

namespace hw {

class IrqOutput {
 public:
  virtual ~IrqOutput() = default;
  // The pin's level now. Set whenever the model's state changes or one of its ports is
  // accessed, so that the wiring may sample the routing at those moments.
  virtual void Set(bool level) = 0;
};

}  // namespace hw
