#include "platform/clock.h"

namespace platform {

Clock::EventId Clock::Schedule(uint64_t at_us, std::function<void()> fn) {
  if (at_us < now_) at_us = now_;
  const EventId id = next_seq_++;
  events_.emplace(std::make_pair(at_us, id), std::move(fn));
  when_.emplace(id, at_us);
  return id;
}

void Clock::Cancel(EventId id) {
  auto it = when_.find(id);
  if (it == when_.end()) return;
  events_.erase({it->second, id});
  when_.erase(it);
}

void Clock::RunDueEvents(uint64_t at_us) {
  if (advancing_) {
    // An event handler spent time (a port access inside a device event): the outer loop
    // carries on to the later of the two targets.
    if (at_us > pending_target_) pending_target_ = at_us;
    return;
  }
  advancing_ = true;
  pending_target_ = at_us;
  while (!events_.empty() && events_.begin()->first.first <= pending_target_) {
    auto it = events_.begin();
    now_ = std::max(now_, it->first.first);
    auto fn = std::move(it->second);
    when_.erase(it->first.second);
    events_.erase(it);
    fn();
  }
  if (pending_target_ > now_) now_ = pending_target_;
  advancing_ = false;
}

}  // namespace platform
