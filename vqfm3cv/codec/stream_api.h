// The wave-stream functions of the ring-3 API.
#pragma once

#include "vqfm3cv/core/api.h"

namespace vqfm3cv {

// Entry points that take and answer through the client registers in ApiCall and return true even
// on failure; open comes first, then start, then buffers.
bool ApiStreamOpen(ApiCall& call);
bool ApiStreamStart(ApiCall& call);
bool ApiStreamStop(ApiCall& call);
bool ApiStreamAddBuffer(ApiCall& call);
bool ApiStreamPause(ApiCall& call);
bool ApiStreamResume(ApiCall& call);
bool ApiStreamReset(ApiCall& call);
bool ApiStreamBreakLoop(ApiCall& call);
bool ApiStreamGetPosition(ApiCall& call);
bool ApiStreamSetVolume(ApiCall& call);
bool ApiStreamClose(ApiCall& call);
bool ApiStreamPeak(ApiCall& call);

}  // namespace vqfm3cv
