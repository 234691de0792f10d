// A device's one pending clock event, kept at the earliest time the device next needs to catch
// up: asking for the time it already holds keeps it, another time replaces it, Clock::kNever
// drops it. Devices compute their state lazily and schedule only the next moment it matters.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/clock.h"

namespace hw {

class NextEvent {
 public:
  NextEvent(platform::Clock& clock, std::function<void()> fire)
      : clock_(clock), fire_(std::move(fire)) {}
  ~NextEvent() { Cancel(); }
  NextEvent(const NextEvent&) = delete;
  NextEvent& operator=(const NextEvent&) = delete;

  void At(uint64_t at_us) {
    if (id_ && at_us == at_us_) return;
    Cancel();
    if (at_us == platform::Clock::kNever) return;
    at_us_ = at_us;
    id_ = clock_.Schedule(at_us, [this] {
      id_ = 0;
      fire_();
    });
  }

 private:
  void Cancel() {
    if (id_) clock_.Cancel(id_);
    id_ = 0;
  }

  platform::Clock& clock_;
  std::function<void()> fire_;
  platform::Clock::EventId id_ = 0;
  uint64_t at_us_ = 0;
};

}  // namespace hw
