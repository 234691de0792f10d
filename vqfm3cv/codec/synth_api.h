// The synthesizer functions of the ring-3 API.
#pragma once

#include "vqfm3cv/core/api.h"

namespace vqfm3cv {

bool ApiSynthOpen(ApiCall& call);
bool ApiSynthGet(ApiCall& call);
bool ApiSynthSetRate(ApiCall& call);
bool ApiSynthSetVoices(ApiCall& call);
bool ApiSynthSetEffect(ApiCall& call);
bool ApiSynthStart(ApiCall& call);
bool ApiSynthStop(ApiCall& call);
bool ApiSynthReset(ApiCall& call);
bool ApiSynthShortMsg(ApiCall& call);
bool ApiSynthLongMsg(ApiCall& call);
bool ApiSynthSetVolume(ApiCall& call);
bool ApiSynthClose(ApiCall& call);
bool ApiSynthSetMpuOutMode(ApiCall& call);
bool ApiSynthPeak(ApiCall& call);
bool ApiSynthRunning(ApiCall& call);

}  // namespace vqfm3cv
