// One machine's ring-0 platform: memory, time, the processor, the port bus, the code table,
// service dispatch, the VMM, VPICD and VDMAD. Drivers get a Platform& when they load; nothing
// here is global, so a process can hold several machines.
#pragma once
#include <cstdint>

#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/ddb.h"
#include "platform/interrupt_ack.h"
#include "platform/memory.h"
#include "platform/port_bus.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"

namespace platform {

struct Platform {
  explicit Platform(uint32_t physical_bytes = 48u << 20)
      : memory(physical_bytes), bus(clock, cpu), services(code, cpu), vmm(memory, clock, cpu, bus, code),
        vpicd(memory, cpu, bus, code, vmm, intack),
        vdmad(memory, cpu, bus, code, vmm) {}
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Memory memory;
  Clock clock;
  Cpu cpu;
  InterruptAck intack;
  PortBus bus;
  CodeTable code;
  Services services;
  Vmm vmm;
  Vpicd vpicd;
  Vdmad vdmad;

  // Ring-0 port access by a driver.
  uint8_t In8(uint16_t port) { return bus.In8(port); }
  void Out8(uint16_t port, uint8_t value) { bus.Out8(port, value); }
};

}  // namespace platform
