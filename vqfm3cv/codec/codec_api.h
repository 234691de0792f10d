// The codec functions of the ring-3 API: the codec timer's tick counter (42, 43), direct use of
// the codec by ring 3 (44, 45) and the microphone boost (56).
#pragma once

#include "vqfm3cv/core/api.h"

namespace vqfm3cv {

bool ApiGetTicks(ApiCall& call);
bool ApiDecTicks(ApiCall& call);
bool ApiDirectCodecBegin(ApiCall& call);
bool ApiDirectCodecEnd(ApiCall& call);
bool ApiMicBoost(ApiCall& call);

}  // namespace vqfm3cv
