// The shared hardware-interrupt dispatcher of the chip's lines.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// The interrupt procedures handed to VPICD. Registered once, from the driver's constructor.
void RegisterInterruptCode(Vqfm3cv& d);

}  // namespace vqfm3cv
