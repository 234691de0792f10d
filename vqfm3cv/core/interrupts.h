// The shared hardware-interrupt dispatcher of the chip's lines: one procedure for the codec,
// MPU-401 and Sound Blaster lines that polls every source until none is pending, refills the
// mixer ring, collects MIDI input and reflects interrupts to the owning VMs; and the VPICD
// virtual-EOI and mask-change procedures. Their code addresses are in d.interrupts.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

inline constexpr uint32_t kIrqPassLimit = 100;
inline constexpr uint32_t kStormQuietMs = 10000;
// Bytes one MPU-401 interrupt drains at most: hardware that never reports empty cannot hold
// the dispatcher.
inline constexpr uint32_t kMpuDrainLimit = 256;

// A virtual interrupt on `handle` for `vm`, unless one is pending there already.
void ReflectIrq(Vqfm3cv& d, uint32_t handle, uint32_t vm);

// The VPICD descriptor at `descriptor` for `irq`, naming the dispatcher's procedures: the form in
// which each function's line is virtualized.
void WriteIrqDescriptor(Vqfm3cv& d, uint32_t descriptor, uint8_t irq);

// The interrupt procedures handed to VPICD. Registered once, from the driver's constructor.
void RegisterInterruptCode(Vqfm3cv& d);

}  // namespace vqfm3cv
