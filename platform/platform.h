// One machine's ring-0 platform: memory, time, the processor, the port bus, the code table,
// service dispatch, the VMM with its system time and profile calls, VPICD and VDMAD. Drivers get
// a Platform& when they load; nothing here is global, so a process can hold several machines.
// The parts live out of line and are named here by reference, so a file includes the headers of
// only the parts it uses.
#pragma once
#include <cstdint>
#include <memory>

namespace platform {

class Clock;
class CodeTable;
class Cpu;
class InterruptAck;
class Memory;
class PortBus;
class ProfileCalls;
class Services;
class SystemTime;
class Vdmad;
class Vmm;
class Vpicd;

struct Platform {
 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;  // first, so that it is built before the references into it

 public:
  explicit Platform(uint32_t physical_bytes = 48u << 20);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Memory& memory;
  Clock& clock;
  Cpu& cpu;
  InterruptAck& intack;
  PortBus& bus;
  CodeTable& code;
  Services& services;
  Vmm& vmm;
  SystemTime& time;
  ProfileCalls& profile;
  Vpicd& vpicd;
  Vdmad& vdmad;

  // Ring-0 port access by a driver.
  uint8_t In8(uint16_t port);
  void Out8(uint16_t port, uint8_t value);
};

}  // namespace platform
