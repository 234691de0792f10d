// The one test machine: a whole simulated PC, built as a test needs it (the PC's interrupt and
// DMA controllers, the chip on the configuration-mode route, the three drivers) and booted as
// the machine boots; its lone-driver form is in lone_driver.h. Both are driven as their callers drive them: control messages, service
// calls by register, the card's ring-3 driver in the system VM, DOS port steps and idle time.
// The area rigs (playback, synthesizer link, codec, mixer, synthesizer) add their own terms.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "machine/card_driver.h"
#include "machine/pc.h"
#include "machine/standard_pc.h"

namespace platform {
struct PageRequest;
struct Platform;
struct Regs;
}  // namespace platform

namespace vqfm3cv {
class Vqfm3cv;
struct DeviceInstance;
}  // namespace vqfm3cv

namespace rig {

struct MachineOptions {
  std::string system_ini = machine::DefaultSystemIni();
  uint8_t generation = 3;  // of the configuration-mode chip
  // Makes chosen page allocations of the boot fail (nothing fails afterwards).
  std::function<bool(const platform::PageRequest&)> fail_boot_pages;
};

class MachineRig {
 public:
  // Builds and boots; a failed boot throws, so that a test never runs on half a machine.
  explicit MachineRig(MachineOptions options = {});
  ~MachineRig();
  MachineRig(const MachineRig&) = delete;
  MachineRig& operator=(const MachineRig&) = delete;

  machine::Pc& pc() { return *pc_; }
  platform::Platform& plat() { return pc_->plat(); }
  hw::Codec& codec() { return *chip_.codec; }
  hw::ControlBlock& control() { return *chip_.control; }
  hw::Dma8237Pair& dma() { return *controllers_.dma; }
  hw::Pic8259Pair& pic() { return *controllers_.pic; }
  const machine::PcControllers& controllers() const { return controllers_; }
  const machine::ConfigModeChip& chip() const { return chip_; }

  // The hardware driver and its one device instance.
  vqfm3cv::Vqfm3cv& hardware() { return *hardware_; }
  vqfm3cv::DeviceInstance& instance();
  uint32_t key();

  // The card's ring-3 driver in the system VM.
  machine::CardDriver& card() { return *card_; }

  // A service call by number, registers in and out, as a VxD makes it.
  platform::Regs Service(uint32_t number);
  platform::Regs Service(uint32_t number, platform::Regs in);

  void RunMs(uint64_t ms) { pc_->RunFor(ms * 1000); }
  void RunUs(uint64_t us) { pc_->RunFor(us); }

 private:
  std::unique_ptr<machine::Pc> pc_;
  machine::PcControllers controllers_{};
  machine::ConfigModeChip chip_{};
  vqfm3cv::Vqfm3cv* hardware_ = nullptr;
  std::unique_ptr<machine::CardDriver> card_;
};

// The client registers of a keyed API call: the instance key in ECX, the arguments in EAX and EBX.
inline platform::ClientRegs KeyedRegs(uint32_t key, uint32_t eax = 0, uint32_t ebx = 0) {
  platform::ClientRegs in{};
  in.ecx = key;
  in.eax = eax;
  in.ebx = ebx;
  return in;
}

}  // namespace rig
