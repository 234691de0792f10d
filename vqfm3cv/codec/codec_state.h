// State of the codec function and its two register layers.
#pragma once
#include <cstdint>

namespace vqfm3cv {

struct CodecState {};

}  // namespace vqfm3cv
