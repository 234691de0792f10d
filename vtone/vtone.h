// The software synthesizer driver: its device descriptor block, the control procedure, the 17
// register-based services over the engine, the render entry that the mixer calls as a fetch
// callback, and the send page. The built-in bank is copied into simulated memory at load.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "platform/ddb.h"
#include "shared/vtone_api.h"
#include "vtone/engine.h"
#include "vtone/fp_context.h"
#include "vtone/reverb.h"

namespace platform {
struct Platform;
struct Regs;
}  // namespace platform

namespace vtone {

// The driver as the machine loads it.
std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat);

// What the services keep between calls; the engine forgets its settings at every start.
struct SynthServiceSettings {
  uint32_t ControlBlockOffset = 0;  // reserved in every VM's control block, otherwise unused
  uint32_t Polyphony = 16;
  uint32_t StartRate = 22050;
  uint32_t SendFlags = 0;  // bit 0: reverb pass; the whole value is the engine's send enable
  uint32_t Interpolation = 1;
  uint32_t MasterVolume = 0xFFFFFFFFu;
  uint32_t SendPageHandle = 0;
  uint32_t SendPage = 0;  // linear address; 0 while no page is held
  uint32_t SendPageBytes = 0;
  uint32_t BankAddress = 0;
  uint32_t IdleCountdown = 0;  // render passes left before the synthesizer reports itself idle
};

class Vtone : public platform::Driver {
 public:
  explicit Vtone(platform::Platform& plat);
  const platform::Ddb& ddb() const override { return ddb_; }

 private:
  using Service = void (Vtone::*)(platform::Regs&);
  struct ServiceEntry {
    const char* name;
    Service fn;
  };
  static const std::array<ServiceEntry, shared::vtone::kServiceCount> kServiceTable;

  void VtoneControl(platform::Regs& r);
  void VTONE_Get_Version(platform::Regs& r);
  void VTONE_Reserved(platform::Regs& r);
  void VTONE_Open(platform::Regs& r);
  void VTONE_Close(platform::Regs& r);
  void VTONE_Set_Param(platform::Regs& r);
  void VTONE_Set_Rate(platform::Regs& r);
  void VTONE_Set_Master_Volume(platform::Regs& r);
  void VTONE_Render(platform::Regs& r);
  void VTONE_Start(platform::Regs& r);
  void VTONE_Stop(platform::Regs& r);
  void VTONE_Set_Polyphony(platform::Regs& r);
  void VTONE_Reset(platform::Regs& r);
  void VTONE_Short_Msg(platform::Regs& r);
  void VTONE_Long_Msg(platform::Regs& r);
  void SynthFetchCallback(platform::Regs& r);

  void PlaceBuiltinBank();
  void WriteBuiltinBank();
  struct Pages {
    uint32_t handle, linear, bytes;
  };
  bool AllocPages(uint32_t count, Pages* out);
  bool FreePages(uint32_t handle);
  uint32_t ServiceRender(uint32_t buffer, uint32_t frames);
  uint32_t RenderPass(uint32_t buffer, uint32_t frames);

  platform::Platform& plat_;
  FpUnit fpu_;
  Engine engine_;
  Reverb reverb_;
  SynthServiceSettings settings_;
  uint32_t builtin_bank_ = 0;  // where the image was placed at load; 0 if it could not be
  bool bank_written_ = false;
  uint32_t fetch_entry_ = 0;
  platform::Ddb ddb_;
};

}  // namespace vtone
