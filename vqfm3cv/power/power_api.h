// The power functions of the ring-3 API.
#pragma once

#include "vqfm3cv/core/api.h"

namespace vqfm3cv {

bool ApiSetPowerMode(ApiCall& call);
bool ApiGetPowerState(ApiCall& call);
bool ApiStorePowerMode(ApiCall& call);

}  // namespace vqfm3cv
