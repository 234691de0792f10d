// The ZV, control-register, board, notification, version and option functions of the ring-3
// API. Each that touches an index/data pair or state the interrupt code reads does so with
// interrupts disabled; none reads or writes ring-3 memory.
#include "vqfm3cv/core/api_board.h"

#include "platform/regs.h"
#include "platform/service_number.h"
#include "shared/vblend_api.h"
#include "shared/vtone_api.h"
#include "vqfm3cv/core/config.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupts_off.h"

namespace vqfm3cv {

namespace {

constexpr uint8_t kReg2KeptBits = 0xCF;  // all but bits 4-5

void BoardOut(Vqfm3cv& d, uint8_t index, uint8_t value) {
  d.Out8(board::kConfigPort, index);
  d.Out8(uint16_t(board::kConfigPort + 1), value);
}

// A version as major << 16 | minor, answered as major << 8 | minor in AX.
bool AnswerVersion(ApiCall& call, uint32_t service) {
  const platform::Regs r = call.d.CallService(service, {});
  SetAx(call.client, uint16_t((r.eax >> 16 & 0xFF) << 8 | (r.eax & 0xFF)));
  return true;
}

namespace opt = shared::qfm3cv::option;
struct OptionRow {
  uint8_t OptionFlags::*field;
  uint8_t value;
  uint32_t bit;
};
constexpr OptionRow kOptionRows[] = {
    {&OptionFlags::ZvDisabled, 1, opt::kZvDisabled},
    {&OptionFlags::ZvEnabled, 1, opt::kZvEnabled},
    {&OptionFlags::CPLMPUBoth, 1, opt::kCplMpuBoth},
    {&OptionFlags::ForceCV2, 1, opt::kForceCv2},
    {&OptionFlags::ForceCV3A, 1, opt::kForceCv3A},
    {&OptionFlags::OnlyFM, 1, opt::kOnlyFm},
    {&OptionFlags::POTSVideo, 1, opt::kPotsVideo},
    {&OptionFlags::HookService, 1, opt::kHookService},
    {&OptionFlags::Enable3DBox, 1, opt::kEnable3DBox},
    {&OptionFlags::DelFM, 1, opt::kDelFm},
    {&OptionFlags::DelMPU, 1, opt::kDelMpu},
    {&OptionFlags::DelTonegen, 1, opt::kDelTonegen},
    {&OptionFlags::EnableSRS, 1, opt::kEnableSrs},
    {&OptionFlags::MIC20db, 1, opt::kMic20db},
    {&OptionFlags::Wide3DLRDisable, 1, opt::k3DWideLrDisable},
    {&OptionFlags::VolumeToLinear, 1, opt::kVolumeToLinear1},
    {&OptionFlags::VolumeToLinear, 2, opt::kVolumeToLinear2},
    {&OptionFlags::MicLRMute, 1, opt::kMicLrMute1},
    {&OptionFlags::MicLRMute, 2, opt::kMicLrMute2},
};

// A bit is set when its option byte holds exactly the row's value.
uint32_t OptionBits(const OptionFlags& o) {
  uint32_t bits = 0;
  for (const OptionRow& row : kOptionRows)
    if (o.*row.field == row.value) bits |= row.bit;
  return bits;
}

}  // namespace

bool ApiZvOn(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call);
  if (!instance) return false;
  InterruptsOff off(d.cpu);
  // Nothing may go on sounding from the synthesizers once the ZV port has the output.
  d.entry.legacy.fm_key_off_all(d, instance);
  if (d.entry.power.wtp_present(d)) d.entry.legacy.midi_all_notes_off(d, instance);
  if (const uint16_t base = d.Instance(instance).ControlBase) ZvOn(d, base);
  return true;
}

bool ApiZvOff(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call);
  if (!instance) return false;
  InterruptsOff off(d.cpu);
  if (const uint16_t base = d.Instance(instance).ControlBase) ZvOff(d, base);
  return true;
}

bool ApiWriteCtlReg(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call, 3);
  if (!instance) return false;
  InterruptsOff off(d.cpu);
  CtlWrite(d, d.Instance(instance).ControlBase, uint8_t(call.client.eax >> 8), uint8_t(call.client.eax));
  return true;
}

bool ApiBoardSwitch(ApiCall& call) {
  Vqfm3cv& d = call.d;
  if (!KeyedInstance(call, 2)) return false;
  InterruptsOff off(d.cpu);
  d.Out8(board::kConfigPort, board::kEnterKey);
  d.Out8(board::kConfigPort, board::kEnterKey);
  BoardOut(d, board::kLogicalDeviceSelect, board::kSwitchDevice);
  BoardOut(d, board::kSwitchRegister, Lo16(call.client.eax) == 0 ? 2 : 0);
  d.Out8(board::kConfigPort, board::kExitKey);
  d.Out8(board::kConfigPort, board::kExitKey);
  return true;
}

// Sent whatever HookService says: the caller asked for it.
bool ApiNotify(ApiCall& call) {
  platform::Regs r;
  r.eax = call.client.eax;
  r.ebx = call.client.ebx;
  call.d.CallService(platform::ServiceNumber(kDeviceId, kServiceNotify), r);
  return true;
}

bool ApiSetUserValue(ApiCall& call) {
  const uint32_t instance = KeyedInstance(call);
  if (!instance) return false;
  call.d.Instance(instance).UserValue = call.client.eax;
  return true;
}

bool ApiMixerVersion(ApiCall& call) {
  return AnswerVersion(call, shared::vblend::ServiceNumber(shared::vblend::kGetVersion));
}

bool ApiSynthVersion(ApiCall& call) {
  return AnswerVersion(call, shared::vtone::ServiceNumber(shared::vtone::kGetVersion));
}

bool ApiSetReg2Bits45(ApiCall& call) {
  Vqfm3cv& d = call.d;
  const uint32_t instance = KeyedInstance(call, 4);
  if (!instance) return false;
  InterruptsOff off(d.cpu);
  const uint16_t base = d.Instance(instance).ControlBase;
  const uint8_t value = CtlRead(d, base, ctl::kZv);
  CtlWrite(d, base, ctl::kZv, uint8_t((value & kReg2KeptBits) | ((call.client.eax << 4) & 0xFF)));
  return true;
}

bool ApiGetOptions(ApiCall& call) {
  SetDxAx(call.client, OptionBits(call.d.options()));
  return true;
}

bool ApiSetRing3Callback(ApiCall& call) {
  call.d.core.Ring3Callback = call.client.eax;
  return true;
}

}  // namespace vqfm3cv
