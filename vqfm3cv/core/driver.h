// The hardware driver's state: one object per loaded driver, owned by the machine. Every
// subsystem's routines are free functions that take it; what the platform or ring 3 reads by
// address (trap tables, the instance record, buffers) lives in simulated memory.
// The subsystems' states are owned by the composition root (vqfm3cv/vqfm3cv.cpp) and named here
// by reference, so a file includes the state headers of only the subsystems it touches; core
// reaches the subsystems' code only through the entry points the root hands over.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "platform/driver_base.h"
#include "shared/qfm3cv_api.h"

namespace platform {
class CodeTable;
class Cpu;
class Memory;
class ProfileCalls;
class Services;
class SystemTime;
class Vdmad;
class Vmm;
class Vpicd;
struct Ddb;
struct Platform;
struct Regs;
}  // namespace platform

namespace vqfm3cv {

struct CodecState;
struct DeviceInstance;
struct DiscoveryState;
struct EntryPoints;
struct HardwareConfig;
struct InterruptState;
struct LegacyState;
struct LinkState;
struct OptionFlags;
struct PowerState;
struct RingState;
struct StreamState;

inline constexpr uint16_t kDeviceId = shared::qfm3cv::kDeviceId;
inline constexpr uint32_t kInitOrder = 0xB0000001;

// Own services.
inline constexpr uint16_t kServiceGetVersion = 0;
inline constexpr uint16_t kServiceReserved1 = 1;
inline constexpr uint16_t kServiceNotify = 2;
inline constexpr uint16_t kServiceSetNotifyDelay = 3;

// An IoTrapTable in simulated memory: word count, then packed {word port, dword handler}.
struct TrapTable {
  uint32_t address = 0;
  uint16_t count = 0;
};

struct CoreState {
  uint32_t InstanceList = 0;
  uint32_t VmControlBlock = 0;  // offset of the 0x18-byte area in each VM's control block
  uint32_t CurrentInstance = 0;
  uint16_t VmInitCount = 0;
  uint8_t SuspendRemembered = 0;
  uint32_t NotifyDelays[2] = {0, 0};
  uint16_t ClaimedFirstGenPort = 0;
  uint8_t ControlAddressClaimed = 0;
  uint8_t SavedCtl3 = 0;  // MPU-401 routing as API 8 found it; 0 = nothing saved
  uint8_t ApiFlagA = 0;
  uint8_t ApiFlagB = 0;
  uint8_t SbAuxSave[2] = {0, 0};  // codec I4, I5 at the last Sound Blaster acquisition
  uint32_t Ring3Callback = 0;     // 16:16 address kept for ring 3 (API 62); nothing calls it
};

// Trap tables the driver owns (placed in memory when the driver loads).
struct TrapTables {
  TrapTable control;    // absolute once installed
  TrapTable first_gen;  // absolute once installed
  TrapTable fm;         // offsets between uses
  TrapTable fm_alias;   // absolute ports, written before each use
  TrapTable mpu;
  TrapTable codec;
  TrapTable sb;
};

class Vqfm3cv : public platform::Driver {
 public:
  // What the composition root hands over: the subsystems' states, which it owns and which
  // outlive the driver object, and the subsystems' entry points.
  struct Parts {
    DiscoveryState& discovery;
    HardwareConfig& config;
    OptionFlags& options;
    InterruptState& interrupts;
    CodecState& codec;
    RingState& ring;
    StreamState& stream;
    LinkState& link;
    LegacyState& legacy;
    PowerState& power;
    const EntryPoints& entry;
    platform::Ddb& ddb;
  };
  // Registers the frame's own code (control procedure, API entry, services); the root registers
  // the rest after it, in the order that fixes the code addresses.
  Vqfm3cv(platform::Platform& plat, const Parts& parts);
  ~Vqfm3cv() override;
  const platform::Ddb& ddb() const override { return ddb_; }

  // The platform's services the driver calls, named one by one so that a file includes the
  // header of only the services it reaches.
  platform::Platform& plat;
  platform::Memory& mem;
  platform::Vmm& vmm;
  platform::SystemTime& time;
  platform::ProfileCalls& profile;
  platform::Cpu& cpu;
  platform::CodeTable& code_table;
  platform::Services& services;
  platform::Vpicd& vpicd;
  platform::Vdmad& vdmad;
  const EntryPoints& entry;

  DiscoveryState& discovery;
  CoreState core;
  TrapTables traps;
  InterruptState& interrupts;  // the hardware-interrupt dispatcher
  CodecState& codec;           // codec function and register layers
  RingState& ring;             // mixer DMA ring
  StreamState& stream;         // wave-output stream
  LinkState& link;             // synthesizer link
  LegacyState& legacy;
  PowerState& power;

  // Code addresses of the driver's routines that the platform calls back.
  struct {
    uint32_t control = 0, api = 0;
    uint32_t ctl_index_trap = 0, ctl_data_trap = 0;
    uint32_t ctl1_port_trap = 0;
    uint32_t power_idle_timeout = 0;
  } code;

  DeviceInstance& Instance(uint32_t address);
  HardwareConfig& config() { return config_; }
  OptionFlags& options() { return options_; }

  uint8_t In8(uint16_t port);
  void Out8(uint16_t port, uint8_t value);

  // A VxD service call through the platform's dispatch (hooks see it).
  platform::Regs CallService(uint32_t service, platform::Regs regs);

 private:
  HardwareConfig& config_;
  OptionFlags& options_;
  platform::Ddb& ddb_;  // the root's
};

// Makes a trap table in memory from {port, handler} pairs.
TrapTable MakeTrapTable(Vqfm3cv& d, std::initializer_list<std::pair<uint16_t, uint32_t>> entries);

}  // namespace vqfm3cv
