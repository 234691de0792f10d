// State of the wave-output stream of ring-3 wave headers.
#pragma once
#include <cstdint>

namespace vqfm3cv {

struct StreamState {};

}  // namespace vqfm3cv
