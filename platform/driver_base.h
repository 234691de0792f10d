// What the machine loads: a driver builds its device descriptor block (and registers its code)
// when constructed. Only the block's name is needed here, so a driver's state header that
// derives from this does not carry the block's layout to every file of the driver.
#pragma once

namespace platform {

struct Ddb;

class Driver {
 public:
  virtual ~Driver() = default;
  virtual const Ddb& ddb() const = 0;
};

}  // namespace platform
