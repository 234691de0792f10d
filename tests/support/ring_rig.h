// The simulated PC for the playback tests: a configuration-mode chip with the three drivers,
// the card's ring-3 driver in the system VM calling the wave-stream API, its done callback at
// a ring-3 address, and helpers that queue wave headers and let simulated time run.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/client_regs.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tests/support/machine_rig.h"
#include "vqfm3cv/core/driver.h"

namespace ringtest {

namespace api = shared::qfm3cv;

inline constexpr uint16_t kCallbackSegment = 0x4000, kCallbackOffset = 0x0100;
inline constexpr uint32_t kFullVolume = 0xFFFFFFFF;

// A wave header and its data in the caller's memory.
using Buffer = machine::CardDriver::WaveBuffer;

class RingPc {
 public:
  // `fail_pages` makes chosen page allocations of the boot fail.
  explicit RingPc(const std::string& extra_ini = "", uint8_t generation = 3,
                  std::function<bool(const platform::PageRequest&)> fail_pages = {});

  vqfm3cv::Vqfm3cv& d() { return machine_.hardware(); }
  machine::Pc& pc() { return machine_.pc(); }
  hw::Codec& codec() { return machine_.codec(); }
  hw::ControlBlock& control() { return machine_.control(); }
  const machine::ConfigModeChip& chip() const { return machine_.chip(); }
  machine::Ring3Client& client() { return machine_.card().client(); }
  machine::CardDriver& card() { return machine_.card(); }
  vqfm3cv::DeviceInstance& Inst() { return machine_.instance(); }
  uint32_t key() { return machine_.key(); }

  platform::ClientRegs Call(uint16_t fn, platform::ClientRegs in = {}) { return card().Call(fn, in); }
  uint16_t CallAx(uint16_t fn, platform::ClientRegs in = {}) { return uint16_t(Call(fn, in).eax); }
  // Acquires wave out for the system VM with the codec's line unmasked there (as the ring-3
  // driver's interrupt setup leaves it) or still masked, and opens the stream.
  uint16_t Open(bool with_callback = true, bool unmask_line = true);
  void SetLineMasked(bool masked);
  uint16_t Start(uint32_t rate, uint8_t format, uint8_t expand = 0) { return card().StreamStart(key(), rate, format, expand); }
  uint16_t SetVolume(uint32_t volume) { return card().StreamSetVolume(volume); }
  // Opens and starts at full volume; the test fails if any step does.
  void OpenAndStart(uint32_t rate, uint8_t format, uint8_t expand = 0);

  // A header of the 24 bytes the stream reads, of length `data.size()`, with its flags
  // (in-queue added) and loop count.
  Buffer MakeBuffer(const std::vector<uint8_t>& data, uint32_t flags = 0, uint32_t loops = 0);
  uint16_t Queue(const Buffer& b) { return card().Queue(key(), b); }
  Buffer QueueBytes(const std::vector<uint8_t>& data, uint32_t flags = 0, uint32_t loops = 0);
  uint32_t Flags(const Buffer& b) { return card().Flags(b); }
  bool Done(const Buffer& b) { return card().Done(b); }

  uint32_t Position(uint16_t unit);
  void RunMs(uint64_t ms) { machine_.RunMs(ms); }
  void RunUs(uint64_t us) { machine_.RunUs(us); }

  // Done callbacks as ring 3 received them: the reference pushed for each.
  std::vector<uint32_t> callbacks;

 private:
  rig::MachineRig machine_;
};

// 16-bit stereo frames as bytes.
std::vector<uint8_t> Stereo16(const std::vector<int16_t>& samples);
// A ramp of `frames` 16-bit stereo frames, distinct in every sample.
std::vector<int16_t> Ramp(uint32_t frames, int16_t start = 1);
// The DAC's samples after the leading run of silence.
std::vector<int16_t> AfterSilence(const std::vector<int16_t>& dac, size_t* lead_frames = nullptr);

}  // namespace ringtest
