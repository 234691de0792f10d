// The MPU-401 function.
#pragma once
#include <cstdint>

namespace vqfm3cv {

// References need no complete type, so this header stays independent of core/driver.h and whatever
// that pulls in.
class Vqfm3cv;

void MpuBringUp(Vqfm3cv& d, uint32_t instance);
void MpuTeardown(Vqfm3cv& d, uint32_t instance);
void MpuSuspend(Vqfm3cv& d, uint32_t instance);
void MpuResume(Vqfm3cv& d, uint32_t instance);

void MpuDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void MpuEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void MidiAllNotesOff(Vqfm3cv& d, uint32_t instance);
}  // namespace vqfm3cv
