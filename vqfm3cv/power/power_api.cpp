// The API's power functions: 50 requests a mode, 53 reports the mode, the idle delay or the state,
// 63 stores a mode and delay without applying them.
#include "vqfm3cv/power/power_api.h"

#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"
#include "vqfm3cv/core/interrupts_off.h"
#include "vqfm3cv/power/power.h"

namespace vqfm3cv {
namespace {

// The power functions need a chip with power control.
uint32_t PoweredInstance(ApiCall& call) { return KeyedInstance(call, 2); }

}  // namespace

bool ApiSetPowerMode(ApiCall& call) {
  const uint32_t instance = PoweredInstance(call);
  if (!instance) return false;
  InterruptsOff off(call.d.cpu);
  return SetPowerMode(call.d, instance, int32_t(call.client.eax), call.client.ebx);
}

bool ApiGetPowerState(ApiCall& call) {
  const uint32_t instance = PoweredInstance(call);
  if (!instance) return false;
  const DeviceInstance& inst = call.d.Instance(instance);
  switch (call.client.eax) {
    case 1:
      SetDxAx(call.client, uint32_t(inst.PowerMode));
      return true;
    case 2:
      SetDxAx(call.client, inst.IdleDelayMs);
      return true;
    case 3:
      SetDxAx(call.client, PowerState53(call.d, instance));
      return true;
    default:
      return false;
  }
}

bool ApiStorePowerMode(ApiCall& call) {
  const uint32_t instance = PoweredInstance(call);
  if (!instance) return false;
  StorePowerMode(call.d, instance, int32_t(call.client.eax), call.client.ebx);
  return true;
}

}  // namespace vqfm3cv
