// What discovery finds and what the settings say: the start-up configuration of the chip,
// the [TAVREN] options and the synthesizer profile. Resident; read by the rest of the driver.
#pragma once
#include <cstdint>
#include <vector>

#include "vqfm3cv/core/config.h"

namespace vqfm3cv {

struct SynthProfile {
  uint32_t TonegenMPUOutMode = 0;
  uint32_t TonegenRate = 0;
  uint32_t TonegenVoices = 0;
  uint32_t TonegenEffect = 0;
  bool operator==(const SynthProfile&) const = default;
};

// A 16:32 far pointer: 32-bit offset, 16-bit selector.
struct FarPointer {
  uint32_t offset = 0;
  uint16_t selector = 0;
};

// Why a base (of [QFM3CV.DRV] or of the firmware) could not be placed, or a line or channel
// not taken.
enum class BaseRefusal : uint8_t {
  kNone,
  kWraps,        // its last ports lie past 0xFFFF
  kPcPorts,      // it meets the PC's own ports
  kFunction,     // it meets the ports of a function placed before it
  kNotAccepted,  // a line or channel the function cannot use (no ports)
};

// The function a refused value switches off.
enum class RefusedFunction : uint8_t {
  kCodec,
  kMpu,
  kSoundBlaster,
  kControl,       // taken as absent
  kFm,            // only a base the firmware gave
  kFirstGenPort,  // only a base the firmware gave; taken as not reported
};

struct DiscoveryState {
  HardwareConfig config;
  uint8_t ResourcesFromPnp = 0;
  OptionFlags options;
  SynthProfile synth;
  uint16_t PlaybackDisabled = 0;
  uint16_t CaptureDisabled = 0;
  // The PCI BIOS as the Type-F DMA routing reaches it.
  uint32_t PciBiosEntry = 0;        // linear: the directory's entry, then the PCI BIOS's
  uint16_t IsaBridgeAddress = 0;    // bus (high byte), device/function (low byte)
  uint8_t FdmaCaptureRegister = 0;  // the routing register the capture channel was taken out of
  // Bases of [QFM3CV.DRV] or of the firmware whose ports could not be placed, and lines and
  // channels that are none the function can use, so that their function was switched off (the
  // control block taken as absent, the first-generation port as not reported), in the order
  // read; the tools tell the user through the start-up report.
  struct RefusedBase {
    const char* key;  // nullptr for a value the firmware gave
    uint32_t base, ports;  // a line or channel: its value, 0 ports
    BaseRefusal why;
    RefusedFunction function;
  };
  std::vector<RefusedBase> RefusedBases;
  // Start-up data of the configuration-manager and PnP BIOS paths, in one heap block that the
  // end of discovery frees (0 while there is none): NodeArea, then ConfigBuffer, NodeCountArea
  // and the stack of the BIOS calls.
  uint32_t StartupData = 0;
  uint32_t ConfigBuffer = 0;
  uint32_t NodeArea = 0;  // node number at +0, the device node from +1
  uint32_t NodeCountArea = 0;
  uint32_t BiosCallStack = 0;  // top of the stack
  // Start-up data of the PnP BIOS path.
  uint32_t PnpBiosHeader = 0;  // linear address of the installation structure
  FarPointer PnpBiosEntry;
  FarPointer PnpBiosContinuation;
  uint16_t PnpBiosCallSelectors[4] = {0, 0, 0, 0};  // BIOS code, BIOS data, result buffer, return stub
  uint8_t ItemCounters[3] = {0, 0, 0};               // I/O ranges, interrupt lines, DMA channels
  // Code addresses of the BIOS calls' return stubs and finish routines (0 until first needed).
  struct {
    uint32_t node_count_return = 0, node_count_finish = 0;
    uint32_t get_node_return = 0, get_node_finish = 0;
  } pnp_code;
};

}  // namespace vqfm3cv
