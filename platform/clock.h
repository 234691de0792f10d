// Simulated time. One clock per machine, in microseconds since power-on. Time moves only when
// something spends it: a port access (1 us), a read of the system time (a fixed quantum), or the
// harness advancing idle time to the next scheduled event. Devices schedule their own events;
// events fire in time order (then in scheduling order) as time passes them.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

namespace platform {

class Clock {
 public:
  using EventId = uint64_t;
  static constexpr uint64_t kNever = ~0ull;

  uint64_t now_us() const { return now_; }

  // Schedules `fn` at absolute time `at_us` (not before now). Returns an id for Cancel.
  EventId Schedule(uint64_t at_us, std::function<void()> fn);
  void Cancel(EventId id);
  uint64_t next_event_us() const { return events_.empty() ? kNever : events_.begin()->first.first; }

  // Moves time forward by `us`, firing every event that falls inside.
  void Advance(uint64_t us) { AdvanceTo(now_ + us); }
  void AdvanceTo(uint64_t at_us) {
    // Every port access advances the clock; mostly no event falls due, and time only moves.
    if (!advancing_ && (events_.empty() || events_.begin()->first.first > at_us)) {
      if (at_us > now_) now_ = at_us;
      return;
    }
    RunDueEvents(at_us);
  }

 private:
  void RunDueEvents(uint64_t at_us);

  uint64_t now_ = 0;
  uint64_t next_seq_ = 1;
  bool advancing_ = false;
  uint64_t pending_target_ = 0;
  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events_;  // (time, seq)
  std::unordered_map<EventId, uint64_t> when_;
};

}  // namespace platform
