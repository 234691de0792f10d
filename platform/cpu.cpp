/*
 * Decides when a pending interrupt is taken. Setting the flag or passing a named point ends in the
 * delivery routine, which runs the acceptor while the line is high and then the enabled work.
 * Armed actions run just before, so a line they raise is seen at the delivery that follows.
 */
#include "platform/cpu.h"

#include <stdexcept>
#include <utility>

namespace platform {

void Cpu::Sti() {
  if_ = true;
  DeliveryPoint();
}

void Cpu::RestoreInterruptFlag(bool on) noexcept {
  if (!on) {
    if_ = false;
    return;
  }
  try {
    Sti();
  } catch (...) {
    // Only the first exception is kept until it has been thrown; later ones are dropped.
    if (!deferred_) deferred_ = std::current_exception();
  }
}

void Cpu::DeliveryPoint() {
  // Comes before the flag test, so a held exception is thrown even with interrupts disabled.
  if (deferred_) [[unlikely]] {
    std::rethrow_exception(std::exchange(deferred_, nullptr));
  }
  if (!if_ || in_delivery_) return;
  in_delivery_ = true;
  // A line that stays high after its handler returns is taken again, as a real processor would.
  // A model that never lowers it is a fault in the model; stop rather than spin forever.
  for (int taken = 0; intr_ && if_ && acceptor_; ++taken) {
    if (taken == 100000) {
      in_delivery_ = false;
      throw std::logic_error("interrupt line never drops");
    }
    if_ = false;
    // Cleared around the call so that a handler which sets the flag can be interrupted in turn,
    // and one that throws does not leave delivery blocked.
    in_delivery_ = false;
    acceptor_();
    in_delivery_ = true;
    if_ = true;
  }
  if (enabled_work_ && if_) {
    in_delivery_ = false;
    enabled_work_();
    return;
  }
  in_delivery_ = false;
}

void Cpu::NamedPoint(const char* name) {
  if (!named_.empty()) {
    auto it = named_.find(name);
    if (it != named_.end()) {
      for (auto a = it->second.begin(); a != it->second.end();) {
        if (--a->remaining == 0) {
          auto action = std::move(a->action);
          a = it->second.erase(a);
          action();
        } else {
          ++a;
        }
      }
      if (it->second.empty()) named_.erase(it);
    }
  }
  DeliveryPoint();
}

void Cpu::ArmAtNamedPoint(const std::string& name, std::function<void()> action, int nth) {
  named_[name].push_back({nth, std::move(action)});
}

void Cpu::ArmAtPortAccess(uint64_t nth, std::function<void()> action) {
  // After 10 accesses, an nth of 3 is stored under 13 and fires on the third access from now.
  port_hooks_.emplace(port_accesses_ + nth, std::move(action));
}

void Cpu::OnPortAccess() {
  ++port_accesses_;
  while (!port_hooks_.empty() && port_hooks_.begin()->first <= port_accesses_) {
    auto action = std::move(port_hooks_.begin()->second);
    port_hooks_.erase(port_hooks_.begin());
    action();
  }
}

}  // namespace platform
