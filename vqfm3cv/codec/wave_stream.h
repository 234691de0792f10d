// The wave-output stream of ring-3 wave headers.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// The stream's fill routine and done event. Registered once, from the driver's constructor.
void RegisterStreamCode(Vqfm3cv& d);

}  // namespace vqfm3cv
