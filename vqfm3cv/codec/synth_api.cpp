#include "vqfm3cv/codec/synth_api.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Not built yet: refused with the carry.
bool ApiSynthOpen(ApiCall&) { return false; }
bool ApiSynthGet(ApiCall&) { return false; }
bool ApiSynthSetRate(ApiCall&) { return false; }
bool ApiSynthSetVoices(ApiCall&) { return false; }
bool ApiSynthSetEffect(ApiCall&) { return false; }
bool ApiSynthStart(ApiCall&) { return false; }
bool ApiSynthStop(ApiCall&) { return false; }
bool ApiSynthReset(ApiCall&) { return false; }
bool ApiSynthShortMsg(ApiCall&) { return false; }
bool ApiSynthLongMsg(ApiCall&) { return false; }
bool ApiSynthSetVolume(ApiCall&) { return false; }
bool ApiSynthClose(ApiCall&) { return false; }
bool ApiSynthSetMpuOutMode(ApiCall&) { return false; }
bool ApiSynthPeak(ApiCall&) { return false; }

}  // namespace vqfm3cv
