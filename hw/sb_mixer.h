// The chip's Sound Blaster mixer: an index port (+0) and a data port (+1), placed at the Sound
// Blaster base + 4.
//
// Modelled: the registers the drivers and DOS programs use, as storage that reads back what was
// written: 0x04 voice volume, 0x0A microphone, 0x0C input select, 0x0E output (bit 1 stereo,
// bit 5 output filter off), 0x22 master, 0x26 FM, 0x28 CD, 0x2E line; the volume registers hold
// a left volume in bits 5-7 and a right one in bits 1-3. A write to register 0x00 puts every
// register back to its reset value. Every data-port access is recorded, in order, for tests.
// Not modelled: the effect of the volumes on any output (the DSP's captured output and the
// codec's inputs are not scaled by them; the driver maps them onto the codec itself).
// Pinned down: reset values 0x99 for voice, master and FM, 0x11 for CD and line, 0 for the
// rest; register 0x00 reads 0; an index outside the list reads 0xFF and drops writes (a guest
// error); the index port reads back the last index written.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace hw {

namespace sb_mixer {
// Port offsets from the mixer's base (the Sound Blaster base + 4).
inline constexpr uint16_t kIndex = 0;
inline constexpr uint16_t kData = 1;
inline constexpr uint16_t kPortCount = 2;
inline constexpr uint16_t kSbOffset = 4;

// Registers.
inline constexpr uint8_t kReset = 0x00;
inline constexpr uint8_t kVoice = 0x04;
inline constexpr uint8_t kMic = 0x0A;
inline constexpr uint8_t kInputSelect = 0x0C;
inline constexpr uint8_t kOutput = 0x0E;
inline constexpr uint8_t kMaster = 0x22;
inline constexpr uint8_t kFm = 0x26;
inline constexpr uint8_t kCd = 0x28;
inline constexpr uint8_t kLine = 0x2E;

inline constexpr uint8_t kOutputStereo = 0x02;  // register 0x0E
inline constexpr uint8_t kOutputNoFilter = 0x20;

struct Register {
  uint8_t index;
  uint8_t reset;
};
inline constexpr std::array<Register, 8> kRegisters = {{{kVoice, 0x99},
                                                        {kMic, 0x00},
                                                        {kInputSelect, 0x00},
                                                        {kOutput, 0x00},
                                                        {kMaster, 0x99},
                                                        {kFm, 0x99},
                                                        {kCd, 0x11},
                                                        {kLine, 0x11}}};
}  // namespace sb_mixer

class SbMixer : public Device, public platform::PortDevice {
 public:
  struct Access {
    uint8_t index;
    uint8_t value;
    bool write;
    bool operator==(const Access&) const = default;
  };

  // `sb_base`: the Sound Blaster base; the mixer decodes at +4 and +5. 0: off the bus.
  SbMixer(platform::PortBus& bus, uint16_t sb_base);
  ~SbMixer() override;
  SbMixer(const SbMixer&) = delete;
  SbMixer& operator=(const SbMixer&) = delete;

  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

  void MoveTo(uint16_t sb_base);
  uint16_t sb_base() const { return sb_base_; }

  // Register contents without side effects (0xFF for an index outside the list).
  uint8_t reg(uint8_t index) const;
  bool stereo() const { return reg(sb_mixer::kOutput) & sb_mixer::kOutputStereo; }
  const std::vector<Access>& traffic() const { return traffic_; }
  void ClearTraffic() { traffic_.clear(); }
  // The records above are for tests; a machine that runs for long turns them off, or they grow
  // without end.
  void set_recording(bool on) { recording_ = on; }
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  static int Slot(uint8_t index);

  platform::PortBus& bus_;
  uint16_t sb_base_;
  uint8_t index_ = 0;
  std::array<uint8_t, sb_mixer::kRegisters.size()> regs_{};
  std::vector<Access> traffic_;
  bool recording_ = true;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
