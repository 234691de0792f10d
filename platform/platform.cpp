#include "platform/platform.h"

#include "platform/clock.h"
#include "platform/code_table.h"
#include "platform/cpu.h"
#include "platform/interrupt_ack.h"
#include "platform/memory.h"
#include "platform/port_bus.h"
#include "platform/profile_calls.h"
#include "platform/services.h"
#include "platform/system_time.h"
#include "platform/vdmad.h"
#include "platform/vmm.h"
#include "platform/vpicd.h"

namespace platform {

// Built in this order and torn down in the reverse: each part is made after those it uses.
struct Platform::Parts {
  explicit Parts(uint32_t physical_bytes)
      : memory(physical_bytes), bus(clock, cpu), services(code, cpu), vmm(memory, cpu, bus, code),
        time(clock, cpu, code, vmm),
        profile(cpu),
        vpicd(memory, cpu, bus, code, vmm, intack),
        vdmad(memory, cpu, bus, code, vmm) {}

  Memory memory;
  Clock clock;
  Cpu cpu;
  InterruptAck intack;
  PortBus bus;
  CodeTable code;
  Services services;
  Vmm vmm;
  SystemTime time;  // after the VMM, whose current VM a time-out sees; before VPICD and VDMAD
  ProfileCalls profile;
  Vpicd vpicd;
  Vdmad vdmad;
};

Platform::Platform(uint32_t physical_bytes)
    : parts_(std::make_unique<Parts>(physical_bytes)),
      memory(parts_->memory),
      clock(parts_->clock),
      cpu(parts_->cpu),
      intack(parts_->intack),
      bus(parts_->bus),
      code(parts_->code),
      services(parts_->services),
      vmm(parts_->vmm),
      time(parts_->time),
      profile(parts_->profile),
      vpicd(parts_->vpicd),
      vdmad(parts_->vdmad) {}

Platform::~Platform() = default;

uint8_t Platform::In8(uint16_t port) { return bus.In8(port); }
void Platform::Out8(uint16_t port, uint8_t value) { bus.Out8(port, value); }

}  // namespace platform
