// State of the legacy device emulation (FM, MPU-401, Sound Blaster).
#pragma once
#include <cstdint>

namespace vqfm3cv {

struct LegacyState {
  // The FM function: its trap handler's code address, and the DOS owner that the suspend held
  // (0: none), so that the resume restores registers and resumes a VM only for that owner.
  uint32_t FmPortTrapCode = 0;
  uint32_t FmSuspendedVm = 0;
  // The virtual MPU: what a routed DOS program's MPU-401 accesses see, and the MIDI parser's
  // message in assembly (status in bits 0-7, data bytes above; status 0xF0: System Exclusive).
  uint32_t SysExPageHandle = 0;
  uint32_t SysExBuffer = 0;    // linear; 0 while no page is held
  uint32_t SysExCapacity = 0;  // bytes
  uint32_t MidiMessage = 0;
  uint32_t DataExpected = 0;
  uint32_t DataReceived = 0;
  uint32_t SysExLength = 0;
  uint32_t MpuState = 0;  // kMpuCommandMode..kMpuUartMode
  uint32_t MpuStateAtRealAccess = 0;
  // The synthesizer link start at a DOS VM's first touch: 0 when it was started for that VM.
  uint32_t LinkStartResult = 1;
  uint8_t MpuDataByte = 0xFE;
  uint8_t MpuStatusByte = 0x80;
  // The MPU-401 function's code addresses and its interrupt descriptor in simulated memory.
  uint32_t MpuIrqDescriptor = 0;
  uint32_t MpuDataTrapCode = 0;
  uint32_t MpuCommandTrapCode = 0;
  // The Sound Blaster function's code addresses (the port trap, the DMA callback and each DSP
  // shadow handler in its registration order), its interrupt descriptor in simulated memory, and the
  // owner that the suspend held (0: none), so that the resume resumes only a VM it suspended.
  uint32_t SbPortTrapCode = 0;
  uint32_t SbDmaCallbackCode = 0;
  uint32_t SbIrqDescriptor = 0;
  uint32_t SbSuspendedVm = 0;
  uint32_t DspHandlerCodes[16] = {};
};

}  // namespace vqfm3cv
