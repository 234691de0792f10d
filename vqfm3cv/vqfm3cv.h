// The hardware driver as the machine loads it.
#pragma once
#include <memory>

#include "platform/ddb.h"
#include "platform/platform.h"

namespace vqfm3cv {

std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat);

}  // namespace vqfm3cv
