/*
 * Builds the driver object around the platform's services and the subsystem states it is given,
 * and fills the device descriptor the platform reads. Control procedure and API entry are
 * registered before the descriptor, which stores their code addresses. The remaining routines are
 * thin passages to ports, memory and services, plus the builder for trap tables in simulated
 * memory.
 */
#include "vqfm3cv/core/driver.h"

#include "platform/code_table.h"
#include "platform/ddb.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/api.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/frame.h"

namespace vqfm3cv {

using platform::Regs;

Vqfm3cv::Vqfm3cv(platform::Platform& p, const Parts& parts)
    : plat(p),
      mem(p.memory),
      vmm(p.vmm),
      time(p.time),
      profile(p.profile),
      cpu(p.cpu),
      code_table(p.code),
      services(p.services),
      vpicd(p.vpicd),
      vdmad(p.vdmad),
      entry(parts.entry),
      discovery(parts.discovery),
      interrupts(parts.interrupts),
      codec(parts.codec),
      ring(parts.ring),
      stream(parts.stream),
      link(parts.link),
      legacy(parts.legacy),
      power(parts.power),
      config_(parts.config),
      options_(parts.options),
      ddb_(parts.ddb) {
  // The registered routines capture this object's address, so it must not move while the code
  // table can still call them.
  code.control = code_table.Register("Vqfm3cvControl", [this](Regs& r) { Vqfm3cvControl(*this, r); });
  code.api = code_table.Register("ApiEntry", [this](Regs& r) { ApiEntry(*this, r); });

  ddb_.sdk_version = 0x030A;
  ddb_.device_id = kDeviceId;
  ddb_.major = 3;
  ddb_.minor = 4;
  ddb_.flags = 0;
  ddb_.name = "VQFM3CV ";
  ddb_.init_order = kInitOrder;
  ddb_.control_proc = code.control;
  ddb_.v86_api_proc = code.api;
  // V86 and protected-mode callers share one API entry.
  ddb_.pm_api_proc = code.api;
  // Position in this list is the service number, so the order must match the kService constants.
  ddb_.services = {
      code_table.Register("VQFM3CV_Get_Version", [](Regs& r) {
        // Major 3 in the high byte and minor 4 in the low one, matching the descriptor's fields
        // above.
        r.eax = 0x0304;
        r.set_carry(false);
      }),
      code_table.Register("VQFM3CV_Reserved_1", [](Regs& r) { r.set_carry(false); }),
      // Exists to be hooked: the body changes nothing, flags included.
      code_table.Register("VQFM3CV_Notify", [](Regs&) {}),
      code_table.Register("VQFM3CV_Set_Notify_Delay", [this](Regs& r) {
        // EBX 1 or 2 picks slot 0 or 1; with other values both delays stay as they are.
        if (r.ebx == 1) core.NotifyDelays[0] = r.eax;
        if (r.ebx == 2) core.NotifyDelays[1] = r.eax;
      }),
  };
}

Vqfm3cv::~Vqfm3cv() = default;

// The reference looks straight into simulated memory, so writes through it change the record
// itself.
DeviceInstance& Vqfm3cv::Instance(uint32_t address) { return mem.View<DeviceInstance>(address); }

uint8_t Vqfm3cv::In8(uint16_t port) { return plat.In8(port); }
void Vqfm3cv::Out8(uint16_t port, uint8_t value) { plat.Out8(port, value); }

// Works on a copy: the caller's registers stay as they were and the results are in the returned
// set.
Regs Vqfm3cv::CallService(uint32_t service, Regs regs) {
  services.Call(service, regs);
  return regs;
}

TrapTable MakeTrapTable(Vqfm3cv& d, std::initializer_list<std::pair<uint16_t, uint32_t>> entries) {
  TrapTable t;
  t.count = uint16_t(entries.size());
  // Two bytes for the count and six per entry: two entries take 14 bytes, with ports at offsets 2
  // and 8 and handlers at 4 and 10.
  t.address = d.vmm.HeapAllocate(2 + 6u * t.count, platform::kHeapZeroInit);
  // A failed allocation gives a table with address 0 and count 0.
  if (!t.address) return {};
  d.mem.Write16(t.address, t.count);
  uint32_t entry = t.address + 2;
  for (const auto& [port, handler] : entries) {
    d.mem.Write16(entry, port);
    d.mem.Write32(entry + 2, handler);
    entry += 6;
  }
  return t;
}

}  // namespace vqfm3cv
