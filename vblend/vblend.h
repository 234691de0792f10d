// The software mixer driver: its device descriptor block, the control procedure that acts on
// the boot-time messages, and the ten register-based services over the channel operations.
// Services answer in EAX and keep EBX, ESI, EDI and EBP; the carry flag carries nothing.
#pragma once
#include <memory>
#include <array>
#include <cstdint>

#include "platform/ddb.h"
#include "shared/vblend_api.h"
#include "vblend/mixer.h"

namespace platform {
struct Platform;
struct Regs;
}  // namespace platform

namespace vblend {

class Vblend : public platform::Driver {
 public:
  explicit Vblend(platform::Platform& plat);
  const platform::Ddb& ddb() const override { return ddb_; }

 private:
  using Service = void (Vblend::*)(platform::Regs&);
  struct ServiceEntry {
    const char* name;
    Service fn;
  };
  static const std::array<ServiceEntry, shared::vblend::kServiceCount> kServiceTable;

  void VblendControl(platform::Regs& r);
  void VBLEND_Get_Version(platform::Regs& r);
  void VBLEND_Reserved_1(platform::Regs& r);
  void VBLEND_Open(platform::Regs& r);
  void VBLEND_Close(platform::Regs& r);
  void VBLEND_Set_Volume(platform::Regs& r);
  void VBLEND_Run(platform::Regs& r);
  void VBLEND_Pause(platform::Regs& r);
  void VBLEND_Render(platform::Regs& r);
  void VBLEND_Set_Format(platform::Regs& r);
  void VBLEND_Get_Peak(platform::Regs& r);

  platform::Platform& plat_;
  Mixer mixer_;
  bool RenderBusy = false;
  uint32_t cb_offset_ = 0;  // reserved in every VM's control block, otherwise unused
  platform::Ddb ddb_;
};

// The mixer as the machine loads it.
std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat);

}  // namespace vblend
