// State of the link to the software synthesizer.
#pragma once
#include <cstdint>

namespace vqfm3cv {

struct LinkState {};

}  // namespace vqfm3cv
