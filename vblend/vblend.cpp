// Driver frame of the mixer. Open, close and reformat mask interrupts so that the codec
// interrupt's render never sees a channel half changed; the render is guarded by its busy bit.
#include "platform/control_messages.h"
#include "platform/platform.h"
#include "vblend/vblend.h"

#include <utility>

#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"

namespace vblend {

namespace api = shared::vblend;

// Unpacks registers into Mixer calls and puts each answer back in EAX. The constructor registers
// one closure per row of this table, in row order, and callers reach a service by its position, so
// moving a row renumbers services. The control procedure brings the mixer up and down on system
// messages. Volume, run, pause and peak calls go straight through without masking interrupts.
constexpr std::array<Vblend::ServiceEntry, api::kServiceCount> Vblend::kServiceTable = {{
    {"VBLEND_Get_Version", &Vblend::VBLEND_Get_Version},
    {"VBLEND_Reserved_1", &Vblend::VBLEND_Reserved_1},
    {"VBLEND_Open", &Vblend::VBLEND_Open},
    {"VBLEND_Close", &Vblend::VBLEND_Close},
    {"VBLEND_Set_Volume", &Vblend::VBLEND_Set_Volume},
    {"VBLEND_Run", &Vblend::VBLEND_Run},
    {"VBLEND_Pause", &Vblend::VBLEND_Pause},
    {"VBLEND_Render", &Vblend::VBLEND_Render},
    {"VBLEND_Set_Format", &Vblend::VBLEND_Set_Format},
    {"VBLEND_Get_Peak", &Vblend::VBLEND_Get_Peak},
}};

Vblend::Vblend(platform::Platform& plat) : plat_(plat), mixer_(plat) {
  ddb_.device_id = api::kDeviceId;
  // Major comes from bits 16-23 and minor from bits 0-7, so a version of 0x00010002 would give 1
  // and 2.
  ddb_.major = uint8_t(api::kVersion >> 16);
  ddb_.minor = uint8_t(api::kVersion);
  ddb_.flags = platform::kDdbDynamic;
  // Padded with spaces to the eight characters of a device name.
  ddb_.name = "VBLEND  ";
  ddb_.init_order = 0x80000000u;
  ddb_.control_proc = plat.code.Register("VblendControl", [this](platform::Regs& r) { VblendControl(r); });
  // The closure copies the method pointer but keeps this, so the driver must stay at its address
  // while the services can be called.
  for (const ServiceEntry& s : kServiceTable)
    ddb_.services.push_back(plat.code.Register(s.name, [this, fn = s.fn](platform::Regs& r) { (this->*fn)(r); }));
}

// Carry set reports failure, and only the control block allocation can cause it. MixerInit's
// result is dropped, and messages not handled here answer success.
void Vblend::VblendControl(platform::Regs& r) {
  bool fail = false;
  switch (r.eax) {
    case platform::msg::kSysCriticalInit:
      cb_offset_ = plat_.vmm.AllocateDeviceCbArea(4, 0);
      fail = cb_offset_ == 0;
      break;
    case platform::msg::kDeviceInit:
      mixer_.MixerInit();  // slots left without pages are refused later
      break;
    case platform::msg::kSysCriticalExit:
      mixer_.MixerExit();
      break;
    default:
      break;
  }
  r.set_carry(fail);
}

void Vblend::VBLEND_Get_Version(platform::Regs& r) { r.eax = api::kVersion; }

// Holds position 1 so that the services after it keep their numbers; it leaves the registers as
// they were.
void Vblend::VBLEND_Reserved_1(platform::Regs&) {}

void Vblend::VBLEND_Open(platform::Regs& r) {
  platform::InterruptGuard masked(plat_.cpu);
  r.eax = mixer_.OpenChannel(r.eax, r.ebx, r.ecx, r.edx, r.edi);
}

void Vblend::VBLEND_Close(platform::Regs& r) {
  platform::InterruptGuard masked(plat_.cpu);
  r.eax = mixer_.CloseChannel(r.edx);
}

void Vblend::VBLEND_Set_Volume(platform::Regs& r) { r.eax = mixer_.SetChannelVolume(r.edx, r.eax); }

void Vblend::VBLEND_Run(platform::Regs& r) { r.eax = mixer_.RunChannel(r.edx); }

void Vblend::VBLEND_Pause(platform::Regs& r) { r.eax = mixer_.PauseChannel(r.edx); }

void Vblend::VBLEND_Render(platform::Regs& r) {
  // Tests and sets the flag in one step. A nested call returns before ClearBusy exists, so it
  // can't clear the flag while the outer render is still running.
  if (std::exchange(RenderBusy, true)) {
    r.eax = api::kRenderMixed;  // a nested render writes nothing
    return;
  }
  // Clears the flag on leaving the scope, after RenderMix has returned, whatever path leads out.
  struct ClearBusy {
    bool& busy;
    ~ClearBusy() { busy = false; }
  } clear{RenderBusy};
  r.eax = mixer_.RenderMix(r.ebx, r.ecx);
}

void Vblend::VBLEND_Set_Format(platform::Regs& r) {
  platform::InterruptGuard masked(plat_.cpu);
  // The handle comes in EDI here, not in EDX as for the other channel services, because EDX
  // carries the user value.
  r.eax = mixer_.SetChannelFormat(r.edi, r.eax, r.ebx, r.ecx, r.edx);
}

void Vblend::VBLEND_Get_Peak(platform::Regs& r) { r.eax = mixer_.ReadChannelPeak(r.edx); }

std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat) { return std::make_unique<Vblend>(plat); }

}  // namespace vblend
