// The hardware driver as the machine loads it, and the one report of its start-up that code
// outside the driver may read.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/driver_base.h"

namespace platform {
struct Platform;
}  // namespace platform

namespace vqfm3cv {

std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat);

// The driver's own SYSTEM.INI section and every key it reads there.
inline constexpr const char* kDriverSection = "QFM3CV.DRV";
std::span<const char* const> DriverSectionKeys();

// What the start-up decided about the chip, as a copy: the route that configured it, whether
// its resources came from plug and play, and every resource it would not take, in the order
// judged, with the function that went without and why.
struct StartupReport {
  enum class Route : uint8_t {
    kFirstGen = 0,    // the first-generation port at 0xF86
    kConfigMode = 1,  // the configuration-mode chip at CSN 0x81
    kFromPnp = 2,     // resources from plug and play, no port programming
  };
  enum class Function : uint8_t {
    kCodec,
    kMpu,
    kSoundBlaster,
    kControl,       // taken as absent
    kFm,            // only a base the firmware gave
    kFirstGenPort,  // only a base the firmware gave; taken as not reported
  };
  enum class Reason : uint8_t {
    kWraps,          // a base whose last ports lie past 0xFFFF
    kPcPorts,        // a base on the PC's own ports
    kOtherFunction,  // a base on the ports of a function placed before it
    kNotAccepted,    // a line or channel the function cannot use
  };
  struct Refusal {
    const char* key;  // the [QFM3CV.DRV] key that gave the value; nullptr when firmware gave it
    Function function;  // switched off (the control registers: taken as absent)
    Reason reason;
    uint32_t value;  // the base, line or channel as judged
    uint32_t ports;  // the ports a base spans; 0 for a line or channel
  };

  Route route = Route::kFromPnp;
  bool resources_from_pnp = false;
  std::vector<Refusal> refused;
};

// The report of the hardware driver; nullopt for any other driver.
std::optional<StartupReport> ReportOf(const platform::Driver& driver);

}  // namespace vqfm3cv
