// State of the shared hardware-interrupt dispatcher.
#pragma once
#include <cstdint>

namespace vqfm3cv {

struct InterruptState {};

}  // namespace vqfm3cv
