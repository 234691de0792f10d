// The hardware driver as the machine loads it.
#pragma once
#include <memory>

#include "platform/driver_base.h"

namespace platform {
struct Platform;
}  // namespace platform

namespace vqfm3cv {

std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat);

}  // namespace vqfm3cv
