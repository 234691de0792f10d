// What a DMA device model asks of the board about its requests: which 8237 channel they go to
// and whether the chip passes them now. The routing is the board's (hw/chip_routing.h).
#pragma once

namespace hw {

class DmaRoute {
 public:
  virtual ~DmaRoute() = default;
  // The channel the requests go to, given the one the machine wired (-1: none).
  virtual int Channel(int wired) const = 0;
  // Whether the chip lets the requests through now.
  virtual bool Passes() const = 0;
};

}  // namespace hw
