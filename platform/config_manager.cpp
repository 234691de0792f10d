/*
 * Answers two register-based services from a table of devices. The constructor puts both routines
 * in the code table and publishes their addresses under one device id, which the destructor
 * withdraws. A configuration call picks a device by index, builds its record on the host and
 * copies it into simulated memory.
 */
#include "platform/config_manager.h"

#include <algorithm>
#include <cstring>

#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"

namespace platform {

ConfigManager::ConfigManager(Platform& plat, std::vector<CmDevice> devices)
    : plat_(plat), devices_(std::move(devices)) {
  const uint32_t version = plat_.code.Register("CM_GetVersion", [this](Regs& r) { GetVersion(r); });
  const uint32_t config = plat_.code.Register("CM_GetConfig", [this](Regs& r) { GetConfig(r); });
  // The list position is the service number, so this order must match kCmGetVersion and
  // kCmGetConfig.
  plat_.services.RegisterDevice(kConfigManagerId, {version, config});
}

ConfigManager::~ConfigManager() { plat_.services.UnregisterDevice(kConfigManagerId); }

void ConfigManager::GetVersion(Regs& regs) {
  regs.eax = reports_version_zero ? 0 : kCmVersion;
  regs.set_carry(false);
}

CmConfigRecord ConfigManager::Record(const CmDevice& device) {
  CmConfigRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.BusType = device.bus_type;
  rec.DeviceId = device.device_id;
  const size_t io = std::min<size_t>(device.io.size(), std::size(rec.IoBase));
  for (size_t i = 0; i < io; ++i) rec.IoBase[i] = device.io[i];
  // With 25 ranges listed and io_count at -1 this says 20, the number copied; a forced count
  // changes only this field.
  rec.IoCount = uint16_t(device.io_count >= 0 ? device.io_count : int(io));
  const size_t irqs = std::min<size_t>(device.irqs.size(), std::size(rec.IrqList));
  for (size_t i = 0; i < irqs; ++i) rec.IrqList[i] = device.irqs[i];
  rec.IrqCount = uint16_t(irqs);
  const size_t dmas = std::min<size_t>(device.dmas.size(), std::size(rec.DmaList));
  for (size_t i = 0; i < dmas; ++i) rec.DmaList[i] = device.dmas[i];
  rec.DmaCount = uint16_t(dmas);
  return rec;
}

void ConfigManager::GetConfig(Regs& regs) {
  const uint32_t index = regs.ebx;
  // Noted before the range check, so refused indexes are in the record too.
  get_config_calls_.push_back(index);
  regs.set_carry(false);
  const bool past_end = index >= devices_.size();
  // An empty table is refused even with the switch on, as there is no last device to repeat.
  if (devices_.empty() || (past_end && !indexes_never_end)) {
    // Failure shows in EAX alone: the carry stays clear and the buffer at EDI is not written.
    regs.eax = kCmNoSuchDevice;
    return;
  }
  const CmConfigRecord rec = Record(devices_[past_end ? devices_.size() - 1 : index]);
  plat_.memory.WriteBytes(regs.edi, &rec, sizeof rec);
  regs.eax = kCmSuccess;
}

}  // namespace platform
