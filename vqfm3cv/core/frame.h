// The driver frame: control messages, the four own services, suspend, resume and shut-down.
#pragma once
#include <cstdint>

namespace platform {
struct Regs;
}  // namespace platform

namespace vqfm3cv {

class Vqfm3cv;

void Vqfm3cvControl(Vqfm3cv& d, platform::Regs& regs);
void SuspendAll(Vqfm3cv& d);
void ResumeAll(Vqfm3cv& d);
void CriticalExit(Vqfm3cv& d);

// Raises VQFM3CV_Notify through the service dispatch when HookService is set.
void Notify(Vqfm3cv& d, uint32_t event, uint32_t phase);

}  // namespace vqfm3cv
