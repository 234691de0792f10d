// The wavetable processor behind the FM base: a data port (+6) and a status/control port (+7).
//
// Modelled: the framed requests (identify, version, status) and their replies; sleep (0xFD), which
// leaves the processor deaf and not ready until the control port sees 0x85 then 0x05; the state
// save (0xE0) of its state block and the escaped state restore (0xE1 0x00 ...), which replaces the
// block only when every byte and the check byte arrive; a record of every byte written to it.
// Not modelled: busy time (the processor is never busy while powered), sound.
// Fault switches: absent (nothing decodes, reads float to 0xFF), a state save announcing a length
// of the test's choice, and an endless stream (a byte is always available).
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace hw {

namespace wtp {
inline constexpr uint16_t kDataOffset = 6;  // from the FM base
inline constexpr uint16_t kPortCount = 2;
inline constexpr uint8_t kStatusAvailable = 0x01, kStatusBusy = 0x02, kStatusReady = 0x04;
inline constexpr uint8_t kFrame = 0x80;
inline constexpr uint8_t kIdentify = 0x00, kVersion = 0x01, kStatus = 0x02;
inline constexpr uint8_t kSleep = 0xFD, kSave = 0xE0, kRestore = 0xE1;
inline constexpr uint8_t kWake1 = 0x85, kWake2 = 0x05;
inline constexpr size_t kStateSize = 4100;
using Identity = std::array<uint8_t, 10>;
inline constexpr Identity kIdentity = {'W', 'T', 'P', '_', 'Q', 'F', 'M', '4', 0x00, 0x0E};
}  // namespace wtp

class Wtp : public Device, public platform::PortDevice {
 public:
  // `fm_base` 0 leaves it off the bus until MoveTo.
  Wtp(platform::PortBus& bus, uint16_t fm_base);
  ~Wtp() override;
  Wtp(const Wtp&) = delete;
  Wtp& operator=(const Wtp&) = delete;

  void MoveTo(uint16_t fm_base);
  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  bool ClaimsRead(uint16_t offset) override { return !absent_ && offset < wtp::kPortCount; }

  void set_absent(bool absent) { absent_ = absent; }
  // The state save announces (and sends) this many bytes instead of the block's size.
  void set_announced_length(std::optional<uint16_t> length) { announced_ = length; }
  void set_endless_stream(bool endless) { endless_ = endless; }
  void set_identity(const wtp::Identity& identity) { identity_ = identity; }
  void set_version(std::array<uint8_t, 3> version) { version_ = version; }

  // The state block a save reads out and a complete restore replaces.
  const std::vector<uint8_t>& state() const { return state_; }
  void set_state(std::vector<uint8_t> state) { state_ = std::move(state); }
  bool asleep() const { return asleep_; }
  // Every byte written to the data port, in order, and every control-port write.
  const std::vector<uint8_t>& received() const { return received_; }
  const std::vector<uint8_t>& controls() const { return controls_; }
  void ClearLog() {
    received_.clear();
    controls_.clear();
  }
  uint32_t restores() const { return restores_; }
  // Data reads with nothing to give, and restores whose check byte did not match.
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  enum class Input { Idle, Command, Check, RestoreZero, RestoreData, RestoreEscaped, RestoreHigh };
  void Reply(uint8_t command);
  void QueueSave();
  void TakeRestoreByte(uint8_t decoded);
  void Data(uint8_t value);

  platform::PortBus& bus_;
  uint16_t fm_base_ = 0;
  bool absent_ = false, endless_ = false, asleep_ = false;
  std::optional<uint16_t> announced_;
  wtp::Identity identity_ = wtp::kIdentity;
  std::array<uint8_t, 3> version_ = {2, 0, 0};
  std::vector<uint8_t> state_;
  std::deque<uint8_t> out_;
  Input input_ = Input::Idle;
  uint8_t command_ = 0, wake_ = 0, restore_sum_ = 0;
  std::vector<uint8_t> incoming_;
  std::vector<uint8_t> received_, controls_;
  uint32_t restores_ = 0, guest_errors_ = 0;
};

}  // namespace hw
