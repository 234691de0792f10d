// The plug-and-play configuration manager as drivers reach it: a VxD (device id 0x34) with two
// services. CM_GetVersion answers its version in EAX; CM_GetConfig fills the 240-byte device
// configuration record at EDI for the device index in EBX, from the table of devices the machine
// is given, and answers EAX 0, or a non-zero result past the last device. Without one no VxD
// answers, and a call comes back with EAX 0 and the carry set.
//
// Modelled: the two services, the record's bus, id, I/O, interrupt and DMA fields (the rest 0),
// a record of every CM_GetConfig index asked for.
// Switches for the faults discovery must survive: a manager that reports version 0, one whose
// device indexes never end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct Platform;
struct Regs;

inline constexpr uint16_t kConfigManagerId = 0x34;
inline constexpr uint16_t kCmGetVersion = 0;
inline constexpr uint16_t kCmGetConfig = 1;
inline constexpr uint32_t kCmVersion = 0x0400;
inline constexpr uint32_t kCmSuccess = 0;
inline constexpr uint32_t kCmNoSuchDevice = 0x0D;

// Bus types of the record (its low byte counts): none, ISA plug-and-play; anything else is
// another bus.
inline constexpr uint32_t kCmBusNone = 0;
inline constexpr uint32_t kCmBusIsaPnp = 0x10;

#pragma pack(push, 1)
struct CmConfigRecord {
  uint32_t BusType;
  uint32_t BusNumber;
  uint32_t DeviceNumber;
  uint32_t DeviceId;  // EISA-compressed
  uint16_t MemCount;
  uint32_t MemBase[9];
  uint32_t MemLength[9];
  uint16_t MemAttrib[9];
  uint8_t Reserved1[8];
  uint16_t IoCount;
  uint16_t IoBase[20];
  uint16_t IoLength[20];
  uint16_t IrqCount;
  uint8_t IrqList[7];
  uint8_t IrqAttrib[7];
  uint16_t DmaCount;
  uint8_t DmaList[7];
  uint16_t DmaAttrib[7];
  uint8_t Reserved2[3];
};
#pragma pack(pop)
static_assert(sizeof(CmConfigRecord) == 240);
static_assert(offsetof(CmConfigRecord, DeviceId) == 0x0C);
static_assert(offsetof(CmConfigRecord, IoCount) == 0x74);
static_assert(offsetof(CmConfigRecord, IoBase) == 0x76);
static_assert(offsetof(CmConfigRecord, IrqCount) == 0xC6);
static_assert(offsetof(CmConfigRecord, IrqList) == 0xC8);
static_assert(offsetof(CmConfigRecord, DmaCount) == 0xD6);
static_assert(offsetof(CmConfigRecord, DmaList) == 0xD8);
static_assert(offsetof(CmConfigRecord, DmaAttrib) == 0xDF);

// One device as the manager knows it. The counts are the lists' sizes; a list longer than the
// record's places is cut to them, a count can be forced to say otherwise.
struct CmDevice {
  uint32_t bus_type = kCmBusIsaPnp;
  uint32_t device_id = 0;
  std::vector<uint16_t> io;
  std::vector<uint8_t> irqs;
  std::vector<uint8_t> dmas;
  int io_count = -1;  // -1: the number of ranges listed
};

class ConfigManager {
 public:
  // Registers the VxD; it is gone again when this goes.
  ConfigManager(Platform& plat, std::vector<CmDevice> devices);
  ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  std::vector<CmDevice>& devices() { return devices_; }
  // Fault switches.
  bool reports_version_zero = false;
  bool indexes_never_end = false;  // every index past the table answers its last device again

  // CM_GetConfig device indexes in the order asked.
  const std::vector<uint32_t>& get_config_calls() const { return get_config_calls_; }

  // The record a device fills in.
  static CmConfigRecord Record(const CmDevice& device);

 private:
  void GetVersion(Regs& regs);
  void GetConfig(Regs& regs);

  Platform& plat_;
  std::vector<CmDevice> devices_;
  std::vector<uint32_t> get_config_calls_;
};

}  // namespace platform
