// Driver frame of the synthesizer. The render entry runs at codec-interrupt time and may land
// between any two steps of a service, so the send page is unpublished before it is freed and
// published only once it is valid; without a page the entry writes silence and reports idle.
#include "platform/control_messages.h"
#include "platform/platform.h"
#include "vtone/vtone.h"

#include <algorithm>

#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "vtone/builtin_bank.h"

namespace vtone {

namespace api = shared::vtone;

static_assert(SYNTH_OK == api::kOk && SYNTH_FAILED == api::kFailed && SYNTH_WRONG_STATE == api::kWrongState &&
              SYNTH_ALREADY == api::kAlready && SYNTH_BUSY == api::kBusy && SYNTH_HANDLE == api::kHandle);

namespace {
constexpr uint32_t kIdleRenders = 400;  // about 2 s of reverb tail with 5 ms mixer blocks
constexpr uint32_t kReverbType = 2;
constexpr uint32_t kOpenReverbRate = 22050;
constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo
// The renderer may read one byte past the last wave; the image is followed by zeros for it.
constexpr uint32_t kBankReadBeyond = 1;
const uint32_t kBuiltinBankBytes = kVtoneBuiltinBankSize + kBankReadBeyond;
}  // namespace

std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat) { return std::make_unique<Vtone>(plat); }

constexpr std::array<Vtone::ServiceEntry, api::kServiceCount> Vtone::kServiceTable = {{
    {"VTONE_Get_Version", &Vtone::VTONE_Get_Version},
    {"VTONE_Reserved_1", &Vtone::VTONE_Reserved},
    {"VTONE_Open", &Vtone::VTONE_Open},
    {"VTONE_Close", &Vtone::VTONE_Close},
    {"VTONE_Set_Param", &Vtone::VTONE_Set_Param},
    {"VTONE_Set_Rate", &Vtone::VTONE_Set_Rate},
    {"VTONE_Set_Master_Volume", &Vtone::VTONE_Set_Master_Volume},
    {"VTONE_Render", &Vtone::VTONE_Render},
    {"VTONE_Reserved_8", &Vtone::VTONE_Reserved},
    {"VTONE_Reserved_9", &Vtone::VTONE_Reserved},
    {"VTONE_Reserved_10", &Vtone::VTONE_Reserved},
    {"VTONE_Start", &Vtone::VTONE_Start},
    {"VTONE_Stop", &Vtone::VTONE_Stop},
    {"VTONE_Set_Polyphony", &Vtone::VTONE_Set_Polyphony},
    {"VTONE_Reset", &Vtone::VTONE_Reset},
    {"VTONE_Short_Msg", &Vtone::VTONE_Short_Msg},
    {"VTONE_Long_Msg", &Vtone::VTONE_Long_Msg},
}};

Vtone::Vtone(platform::Platform& plat)
    : plat_(plat), engine_(plat.memory), reverb_(plat.memory, plat.cpu, fpu_) {
  PlaceBuiltinBank();
  ddb_.device_id = api::kDeviceId;
  ddb_.major = uint8_t(api::kVersion >> 16);
  ddb_.minor = uint8_t(api::kVersion);
  ddb_.flags = 0;
  ddb_.name = "VTONE   ";
  ddb_.init_order = 0x80000000u;
  ddb_.control_proc = plat.code.Register("VtoneControl", [this](platform::Regs& r) { VtoneControl(r); });
  for (const ServiceEntry& s : kServiceTable)
    ddb_.services.push_back(plat.code.Register(s.name, [this, fn = s.fn](platform::Regs& r) { (this->*fn)(r); }));
  fetch_entry_ = plat.code.Register("SynthFetchCallback", [this](platform::Regs& r) { SynthFetchCallback(r); });
}

// The bank is part of the driver's locked data: its pages are taken when the driver loads and it
// is relocated in place by its first load. The image is written into them only when an open first
// needs it, so a machine that never opens the synthesizer does not copy a megabyte at boot.
void Vtone::PlaceBuiltinBank() {
  const uint32_t pages = (kBuiltinBankBytes + platform::kPageSize - 1) / platform::kPageSize;
  const platform::PageAllocation block =
      plat_.vmm.PageAllocate(pages, platform::kPgSys, 0, 0, 0, 0xFFFFF, platform::kPageFixed);
  if (block.handle == 0) return;  // every open then fails on the missing bank
  builtin_bank_ = block.linear;
}

void Vtone::WriteBuiltinBank() {
  if (bank_written_ || !builtin_bank_) return;
  const uint32_t pages = (kBuiltinBankBytes + platform::kPageSize - 1) / platform::kPageSize;
  plat_.memory.WriteBytes(builtin_bank_, kVtoneBuiltinBank, kBuiltinBankBytes);
  plat_.memory.Fill(builtin_bank_ + kBuiltinBankBytes, 0, pages * platform::kPageSize - kBuiltinBankBytes);
  bank_written_ = true;
}

bool Vtone::AllocPages(uint32_t count, Pages* out) {
  const platform::PageAllocation block =
      plat_.vmm.PageAllocate(count, platform::kPgSys, 0, 0, 0, 0xFFFF, platform::kPageFixed);
  if (block.handle == 0) return false;
  *out = {block.handle, block.linear, count * platform::kPageSize};
  return true;
}

bool Vtone::FreePages(uint32_t handle) { return handle != 0 && plat_.vmm.PageFree(handle, 0); }

void Vtone::VtoneControl(platform::Regs& r) {
  bool fail = false;
  if (r.eax == platform::msg::kSysCriticalInit) {
    settings_.ControlBlockOffset = plat_.vmm.AllocateDeviceCbArea(4, 0);
    fail = settings_.ControlBlockOffset == 0;
  }
  r.set_carry(fail);
}

void Vtone::VTONE_Get_Version(platform::Regs& r) { r.eax = api::kVersion; }

void Vtone::VTONE_Reserved(platform::Regs& r) { r.eax = 0; }

void Vtone::VTONE_Open(platform::Regs& r) {
  Pages page;
  if (!AllocPages(1, &page)) {
    r.eax = api::kFailed;
    return;
  }
  WriteBuiltinBank();
  settings_.BankAddress = builtin_bank_;
  if (engine_.SynthLoad(settings_.BankAddress) != SYNTH_OK) {
    FreePages(page.handle);
    r.eax = api::kFailed;
    return;
  }
  settings_.SendPageHandle = page.handle;
  settings_.SendPageBytes = page.bytes;
  settings_.SendPage = page.linear;
  reverb_.ReverbReset(kOpenReverbRate, 0, kReverbType);
  r.eax = api::kHandle;
}

void Vtone::VTONE_Close(platform::Regs& r) {
  const uint32_t handle = settings_.SendPageHandle;
  settings_.SendPage = 0;  // first, so that no render reaches the page once it is freed
  settings_.SendPageBytes = 0;
  settings_.SendPageHandle = 0;
  FreePages(handle);  // a close without a page frees nothing
  r.eax = api::kOk;
}

void Vtone::VTONE_Set_Param(platform::Regs& r) {
  switch (r.eax) {
    case api::kParamInterpolation:
      settings_.Interpolation = r.ecx;
      engine_.SynthSetMode(r.ecx);  // refused while stopped: the start applies it
      r.eax = api::kOk;
      break;
    case api::kParamRenderEntry:
      r.eax = fetch_entry_;
      break;
    case api::kParamSend:
      settings_.SendFlags = r.ecx;
      r.eax = engine_.SynthSetSend(r.ecx);
      break;
    default:
      r.eax = api::kFailed;
      break;
  }
}

void Vtone::VTONE_Set_Rate(platform::Regs& r) {
  settings_.StartRate = r.eax;
  r.eax = api::kOk;
}

void Vtone::VTONE_Set_Master_Volume(platform::Regs& r) {
  settings_.MasterVolume = r.eax;
  r.eax = engine_.SynthSetVolume(r.eax);
}

void Vtone::VTONE_Render(platform::Regs& r) { r.eax = ServiceRender(r.ebx, r.ecx); }

void Vtone::SynthFetchCallback(platform::Regs& r) { r.eax = ServiceRender(r.ebx, r.ecx); }

void Vtone::VTONE_Start(platform::Regs& r) {
  const uint32_t result = engine_.SynthStart(settings_.StartRate, settings_.Polyphony);
  if (result != SYNTH_OK) {
    r.eax = result;
    return;
  }
  reverb_.ReverbReset(settings_.StartRate, 0, kReverbType);
  engine_.SynthSetVolume(settings_.MasterVolume);
  engine_.SynthSetMode(settings_.Interpolation);
  engine_.SynthSetSend(settings_.SendFlags);
  r.eax = api::kHandle;
}

void Vtone::VTONE_Stop(platform::Regs& r) { r.eax = engine_.SynthStop(); }

// A count that the voice records cannot serve is refused here, so that the next start still
// uses the last good count instead of failing.
void Vtone::VTONE_Set_Polyphony(platform::Regs& r) {
  if (r.eax != api::kPolyphonyKey || engine_.SynthCheckPolyphony(r.ecx) != SYNTH_OK) {
    r.eax = api::kFailed;
    return;
  }
  settings_.Polyphony = r.ecx;
  r.eax = api::kOk;
}

void Vtone::VTONE_Reset(platform::Regs& r) { r.eax = engine_.SynthReset(); }

void Vtone::VTONE_Short_Msg(platform::Regs& r) { r.eax = engine_.SynthShortMsg(r.eax); }

void Vtone::VTONE_Long_Msg(platform::Regs& r) { r.eax = engine_.SynthLongMsg(r.esi, r.ecx); }

// A request beyond the send page's 1024 frames is served in passes that each fit it.
uint32_t Vtone::ServiceRender(uint32_t buffer, uint32_t frames) {
  if (settings_.SendPage == 0) {
    plat_.memory.Fill(buffer, 0, frames * kFrameBytes);
    return api::kRenderIdle;
  }
  uint32_t answer;
  uint32_t done = 0;
  do {
    const uint32_t pass = std::min(frames - done, api::kMaxRenderFrames);
    answer = RenderPass(buffer + done * kFrameBytes, pass);
    done += pass;
  } while (done < frames);
  return answer;
}

uint32_t Vtone::RenderPass(uint32_t buffer, uint32_t frames) {
  const uint32_t send = settings_.SendPage;
  if (engine_.state().RenderMode == 0) {
    // A stopped engine writes nothing; the mixer needs silence, and the reverb no stale sends.
    plat_.memory.Fill(buffer, 0, frames * kFrameBytes);
    plat_.memory.Fill(send, 0, frames * 4);
  }
  const uint32_t result = engine_.SynthRender(buffer, int32_t(frames), send);
  if (result == 0) settings_.IdleCountdown = kIdleRenders;
  if (settings_.IdleCountdown == 0) {
    reverb_.ReverbReset(settings_.StartRate, 0, kReverbType);
    return api::kRenderIdle;
  }
  --settings_.IdleCountdown;
  if (settings_.SendFlags & api::kSendReverb) reverb_.ReverbProcess(buffer, frames, send);
  return api::kRenderMore;
}

}  // namespace vtone
