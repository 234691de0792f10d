#include "vqfm3cv/legacy/mpu.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Will claim the MPU-401 ports and line and trap the ports in every VM.
void MpuBringUp(Vqfm3cv&, uint32_t) {}
// Will undo the bring-up.
void MpuTeardown(Vqfm3cv&, uint32_t) {}
// Will quiet the MPU-401 before a suspend.
void MpuSuspend(Vqfm3cv&, uint32_t) {}
// Will put the MPU-401 back in UART mode after a resume.
void MpuResume(Vqfm3cv&, uint32_t) {}

// Will let that VM reach MPU+0 and MPU+1 directly.
void MpuDisableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
// Will trap MPU+0 and MPU+1 in that VM again.
void MpuEnableLocalTraps(Vqfm3cv&, uint32_t, uint32_t) {}
// Will send All Notes Off on every MIDI channel.
void MidiAllNotesOff(Vqfm3cv&, uint32_t) {}
}  // namespace vqfm3cv
