// The FM function: port virtualization with a register shadow.
#pragma once
#include <cstdint>

namespace vqfm3cv {

// Naming the class is enough, since these functions take the driver by reference; source files
// that use its members include core/driver.h themselves.
class Vqfm3cv;

void FmBringUp(Vqfm3cv& d, uint32_t instance);
void FmTeardown(Vqfm3cv& d, uint32_t instance);
void FmSuspend(Vqfm3cv& d, uint32_t instance);
void FmResume(Vqfm3cv& d, uint32_t instance);

void FmDisableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void FmEnableLocalTraps(Vqfm3cv& d, uint32_t instance, uint32_t vm);
void FmSilence(Vqfm3cv& d, uint32_t instance);
void FmStopTimers(Vqfm3cv& d, uint32_t instance);
void FmKeyOffAll(Vqfm3cv& d, uint32_t instance);
}  // namespace vqfm3cv
