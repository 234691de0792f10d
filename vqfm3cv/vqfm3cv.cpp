#include "vqfm3cv/vqfm3cv.h"

#include "platform/platform.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat) {
  return std::make_unique<Vqfm3cv>(plat);
}

std::optional<StartupReport> ReportOf(const platform::Driver& driver) {
  if (driver.ddb().device_id != kDeviceId) return std::nullopt;
  const DiscoveryState& found = static_cast<const Vqfm3cv&>(driver).discovery;
  StartupReport report;
  report.route = StartupReport::Route(found.config.ConfigRoute);
  report.resources_from_pnp = found.ResourcesFromPnp != 0;
  for (const DiscoveryState::RefusedBase& r : found.RefusedBases) {
    using Reason = StartupReport::Reason;
    const Reason reason = r.why == BaseRefusal::kWraps     ? Reason::kWraps
                          : r.why == BaseRefusal::kPcPorts ? Reason::kPcPorts
                          : r.why == BaseRefusal::kFunction ? Reason::kOtherFunction
                                                            : Reason::kNotAccepted;
    report.refused.push_back({r.key, r.function, reason, r.base, r.ports});
  }
  return report;
}

}  // namespace vqfm3cv
