// The first-generation configuration port: four registers behind an index port (+0) and a data
// port (+1), guarded by an access byte that must precede every register index.
//
// Modelled: the lock (the index port takes the access byte, then the index; one data access
// uses the selected register up and locks the port again), registers 1 to 4 as plain storage
// with the bit layout below, a switch that takes the port off the bus (reads float to 0xFF), and
// a record of every register access, in order.
// Not modelled: the effect of the bits on the chip's functions (the function models are placed
// by their tests), reads of the index port (not driven: 0xFF).
// Pinned down: a data access without a fresh index, an index outside 1..4 or an index-port
// write that is not the access byte while locked is a guest error: reads float, writes drop.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace hw {

namespace first_gen {
// Where the index port decodes; the data port is the next one.
inline constexpr uint16_t kDefaultBase = 0xF86;
// Written to the index port before every register index; any other byte leaves the port locked.
inline constexpr uint8_t kAccessByte = 0xE2;

// Registers 1 to 4, each followed by its fields as the driver codes them (the model stores them
// and does not act on them).
inline constexpr uint8_t kFirst = 1;
inline constexpr uint8_t kLast = 4;

inline constexpr uint8_t kCodec = 1;              // codec enable and base select
inline constexpr uint8_t kCodecBaseMask = 0x18;   // 0x530, 0xE80, 0xF40, 0x604
inline constexpr uint8_t kCodecBaseCoded = 0x20;  // clear for a base outside the table

inline constexpr uint8_t kSoundBlaster = 2;  // Sound Blaster enable, base, line and channel
inline constexpr uint8_t kSbDmaMask = 0x03;  // 1: channel 0, 2: 1, 3: 3
inline constexpr uint8_t kSbIrqMask = 0x1C;  // 1..5: lines 5, 7, 9, 10, 11
inline constexpr uint8_t kSbBaseAlt = 0x20;  // 0x240 instead of 0x220
inline constexpr uint8_t kSbBaseCoded = 0x40;

inline constexpr uint8_t kFmMpu = 3;  // FM enable; MPU-401 enable, base and line
inline constexpr uint8_t kFm = 0x02;
inline constexpr uint8_t kMpuIrqMask = 0x1C;   // 1..4: lines 5, 7, 9, 10
inline constexpr uint8_t kMpuBaseMask = 0x60;  // 0x330, 0x332, 0x334, 0x300
inline constexpr uint8_t kMpuBaseCoded = 0x80;

inline constexpr uint8_t kMisc = 4;  // read by the driver's presence probe
}  // namespace first_gen

class FirstGenPort : public Device, public platform::PortDevice {
 public:
  struct Access {
    uint8_t index;
    uint8_t value;
    bool write;
    bool operator==(const Access&) const = default;
  };
  // Power-on values of registers 1 to 4.
  using Registers = std::array<uint8_t, 4>;
  static constexpr Registers kResetValues = {0x00, 0x00, 0x00, 0x00};

  explicit FirstGenPort(platform::PortBus& bus, uint16_t base = first_gen::kDefaultBase,
                        Registers reset = kResetValues);
  ~FirstGenPort() override;
  FirstGenPort(const FirstGenPort&) = delete;
  FirstGenPort& operator=(const FirstGenPort&) = delete;

  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  bool ClaimsRead(uint16_t offset) override;

  // Fault switch: the chip does not answer at all; reads float to 0xFF and writes are lost.
  void set_absent(bool absent) { absent_ = absent; }

  // Register i (1..4) as the chip holds it.
  uint8_t reg(uint8_t index) const { return regs_[index - first_gen::kFirst]; }
  void set_reg(uint8_t index, uint8_t value) { regs_[index - first_gen::kFirst] = value; }
  const std::vector<Access>& traffic() const { return traffic_; }
  void ClearTraffic() { traffic_.clear(); }
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  enum class Lock { Locked, AwaitIndex, Selected };
  bool TakeSelection(uint8_t& index);

  platform::PortBus& bus_;
  uint16_t base_;
  Registers reset_;
  Registers regs_{};
  Lock lock_ = Lock::Locked;
  uint8_t index_ = 0;
  bool absent_ = false;
  std::vector<Access> traffic_;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
