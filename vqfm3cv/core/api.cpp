#include "vqfm3cv/core/api.h"

#include <iterator>

#include "platform/memory.h"
#include "platform/regs.h"
#include "vqfm3cv/codec/stream_api.h"
#include "vqfm3cv/codec/synth_api.h"
#include "vqfm3cv/core/api_board.h"
#include "vqfm3cv/core/api_codec.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"

namespace vqfm3cv {

namespace {

// The size is taken from the list, so a slot left out shows as a short table rather than a null entry.
constexpr ApiFunction kApiTable[] = {
    ApiGetVersion,         // 0
    ApiCopyInstance,       // 1
    ApiAcquire,            // 2
    ApiRelease,            // 3
    ApiGetEvents,          // 4
    ApiClearEvents,        // 5
    ApiMidiInRead,         // 6
    ApiMidiInFlush,        // 7
    ApiIrqRoutingOff,      // 8
    ApiIrqRoutingRestore,  // 9
    ApiWriteDmaBuffer,     // 10
    ApiReadDmaBuffer,      // 11
    ApiGetDmaPosition,     // 12
    ApiGetVmCount,         // 13
    ApiSetFlag,            // 14
    ApiClearFlag,          // 15
    ApiNop,                // 16
    ApiGetFlag,            // 17
    ApiStreamOpen,         // 18
    ApiStreamStart,        // 19
    ApiStreamStop,         // 20
    ApiStreamAddBuffer,    // 21
    ApiStreamPause,        // 22
    ApiStreamResume,       // 23
    ApiStreamReset,        // 24
    ApiStreamBreakLoop,    // 25
    ApiStreamGetPosition,  // 26
    ApiStreamSetVolume,    // 27
    ApiStreamClose,        // 28
    ApiSynthOpen,          // 29
    ApiSynthGet,           // 30
    ApiSynthSetRate,       // 31
    ApiSynthSetVoices,     // 32
    ApiSynthSetEffect,     // 33
    ApiSynthStart,         // 34
    ApiSynthStop,          // 35
    ApiSynthReset,         // 36
    ApiSynthShortMsg,      // 37
    ApiSynthLongMsg,       // 38
    ApiSynthSetVolume,     // 39
    ApiSynthClose,         // 40
    ApiSynthSetMpuOutMode, // 41
    ApiGetTicks,           // 42
    ApiDecTicks,           // 43
    ApiDirectCodecBegin,   // 44
    ApiDirectCodecEnd,     // 45
    ApiStreamPeak,         // 46
    ApiSynthPeak,          // 47
    ApiZvOn,               // 48
    ApiZvOff,              // 49
    ApiSetPowerMode,       // 50
    ApiWriteCtlReg,        // 51
    ApiBoardSwitch,        // 52
    ApiGetPowerState,      // 53
    ApiNotify,             // 54
    ApiSetUserValue,       // 55
    ApiMicBoost,           // 56
    ApiMixerVersion,       // 57
    ApiSynthVersion,       // 58
    ApiSetReg2Bits45,      // 59
    ApiSynthRunning,       // 60
    ApiGetOptions,         // 61
    ApiSetRing3Callback,   // 62
    ApiStorePowerMode,     // 63
};
static_assert(std::size(kApiTable) == shared::qfm3cv::kFunctionCount);

}  // namespace

void ApiEntry(Vqfm3cv& d, platform::Regs& regs) {
  auto& client = d.mem.View<platform::ClientRegs>(regs.ebp);
  const uint32_t function = Lo16(client.edx);
  bool ok = false;
  if (function < std::size(kApiTable)) {
    ApiCall call{d, regs.ebx, client};
    ok = kApiTable[function](call);
  }
  // The dispatcher writes only the carry of the client flags.
  client.eflags = ok ? (client.eflags & ~platform::kFlagCarry) : (client.eflags | platform::kFlagCarry);
}

uint32_t KeyedInstance(ApiCall& call, uint8_t min_generation) {
  const uint32_t instance = FindInstance(call.d, call.client.ecx, kRowInstanceKey);
  if (!instance || call.d.Instance(instance).ChipGeneration < min_generation) return 0;
  return instance;
}

}  // namespace vqfm3cv
