// A fault of the simulated machine itself, not of the program running on it: a jump or call to
// an address that holds no code the simulation can run, or through a selector that names
// nothing. A real PC would crash there; the simulation stops what it was doing and says so.
#pragma once
#include <stdexcept>

namespace platform {

struct MachineFault : std::logic_error {
  using std::logic_error::logic_error;
};

}  // namespace platform
