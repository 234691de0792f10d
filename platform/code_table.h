// Code addresses. Every routine whose address a driver passes or stores (trap handlers, interrupt
// procedures, time-out and event callbacks, fetch callbacks, services) is registered here and known
// by a 32-bit address; calling an address goes through the table.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <deque>

namespace platform {

struct Regs;

using CodeFn = std::function<void(Regs&)>;

class CodeTable {
 public:
  // Code addresses sit in a linear region that holds no data.
  static constexpr uint32_t kBase = 0xC0001000u;
  static constexpr uint32_t kStride = 16;

  uint32_t Register(std::string name, CodeFn fn);
  // Calls the routine at `address`; an address that holds no routine is a MachineFault (a jump
  // into nowhere is a fault in the caller, not something to carry on from).
  void Call(uint32_t address, Regs& regs) const;
  bool Contains(uint32_t address) const;
  const std::string& NameOf(uint32_t address) const;

 private:
  struct Entry {
    std::string name;
    CodeFn fn;
  };
  std::deque<Entry> entries_;  // stable references: calls may register more code
};

}  // namespace platform
