#include "vqfm3cv/codec/stream_api.h"

#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

// Not built yet: refused with the carry.
bool ApiStreamOpen(ApiCall&) { return false; }
bool ApiStreamStart(ApiCall&) { return false; }
bool ApiStreamStop(ApiCall&) { return false; }
bool ApiStreamAddBuffer(ApiCall&) { return false; }
bool ApiStreamPause(ApiCall&) { return false; }
bool ApiStreamResume(ApiCall&) { return false; }
bool ApiStreamReset(ApiCall&) { return false; }
bool ApiStreamBreakLoop(ApiCall&) { return false; }
bool ApiStreamGetPosition(ApiCall&) { return false; }
bool ApiStreamSetVolume(ApiCall&) { return false; }
bool ApiStreamClose(ApiCall&) { return false; }
bool ApiStreamPeak(ApiCall&) { return false; }

}  // namespace vqfm3cv
