#include "vqfm3cv/vqfm3cv.h"

#include "platform/platform.h"
#include "vqfm3cv/core/driver.h"

namespace vqfm3cv {

std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat) {
  return std::make_unique<Vqfm3cv>(plat);
}

}  // namespace vqfm3cv
