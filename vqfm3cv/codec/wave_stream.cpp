#include "vqfm3cv/codec/wave_stream.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

void RegisterStreamCode(Vqfm3cv&) {}

}  // namespace vqfm3cv
