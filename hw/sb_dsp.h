// The chip's Sound Blaster DSP: reset (+6), read data (+0xA), command/data and write status
// (+0xC), read-buffer status and interrupt acknowledgement (+0xE), at offsets from the Sound
// Blaster base. The FM aliases (+0..+3, +8, +9) and the mixer (+4, +5) are other devices.
//
// Modelled: the reset handshake (1 then 0 at +6; 0xAA in the read buffer a short while after the
// release, once the pulse was long enough), the read buffer (+0xE bit 7 set while it holds
// bytes), the write status (+0xC bit 7 set for a few microseconds after each byte), the command
// collector with the length of every command of the DSP's table, and the commands: version
// (0xE1), test register (0xE4/0xE8), invert (0xE0), speaker (0xD1/0xD3/0xD8), time constant
// (0x40), direct output (0x10), block size (0x48), 8-bit single-cycle (0x14) and auto-init
// (0x1C) output by DMA, exit auto-init (0xDA), pause/continue (0xD0/0xD4), silence (0x80),
// forced interrupt (0xF2), a lone 0x00 reply (0xF8), high-speed auto-init and single-cycle
// output (0x90/0x91). Output moves one byte per (256 - time constant) us through the 8237
// channel, and the 8-bit interrupt rises after each block; a read of +0xE acknowledges it. What
// reaches the DAC (0x80 while the speaker is off) is kept as 8-bit unsigned PCM with the byte
// rate it played at; a stereo program's bytes stay interleaved as the DMA delivered them.
// The interrupt shows in control register 4 or 5 bit 3 and goes where the board wires the
// output (the chip's routing, hw/chip_routing.h). DMA moves only while the chip's routing
// passes the Sound Blaster's requests, to the channel the routing names.
// Not modelled: input (ADC, 0x20 answers 0x80 and 0x24 records nothing), ADPCM and 16-bit
// transfers (accepted, no output), the DSP's own MIDI port (0x30-0x38 are accepted and dropped;
// the driver emulates Sound Blaster MIDI on the MPU-401). A line it shares with the chip's other
// functions (the MPU-401's, the codec's) stays high while any of them holds it.
// Pinned down: version 3.02; a byte written while busy, during reset or during a high-speed
// transfer is lost (counted as a guest error except in high-speed mode, where the real DSP does
// not listen); high-speed auto-init ends only by a reset, high-speed single-cycle also at the
// end of its block; a reset pulse shorter than 3 us resets nothing; a read of +0xA with the
// buffer empty answers the byte read last; the output is set and the DMA routing sampled whenever
// the DSP catches up (its own ports, the 8237's, its events), so a transfer waiting for the
// routing stalls and resumes one byte period after the routing is back. Power: while the control block powers the DSP down
// (register 1 or register 0x12 bit 3) the DSP still takes commands, but its output stalls as it
// does without routing (no DMA, no bytes, no block interrupt) and a direct-output byte is lost;
// the control block brings the DSP up to date before each power change.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "hw/device.h"
#include "hw/dma8237.h"
#include "hw/dma_route.h"
#include "hw/irq_output.h"
#include "hw/next_event.h"
#include "platform/clock.h"
#include "platform/port_device.h"

namespace hw {

class ControlBlock;

namespace sb_dsp {
// Port offsets from the Sound Blaster base.
inline constexpr uint16_t kReset = 0x06;
inline constexpr uint16_t kReadData = 0x0A;
inline constexpr uint16_t kWrite = 0x0C;       // write: command/data; read: write status
inline constexpr uint16_t kReadStatus = 0x0E;  // read: buffer status; acknowledges the interrupt
inline constexpr uint16_t kPortCount = 0x10;

inline constexpr uint8_t kBusy = 0x80;           // +0xC: the DSP takes no byte now
inline constexpr uint8_t kDataAvailable = 0x80;  // +0xE: the read buffer holds a byte
inline constexpr uint8_t kResetReply = 0xAA;
inline constexpr uint8_t kVersionMajor = 3;
inline constexpr uint8_t kVersionMinor = 2;

// Timing.
inline constexpr uint64_t kResetPulseUs = 3;     // shortest reset pulse that resets
inline constexpr uint64_t kResetReplyUs = 100;   // 0xAA in the buffer this long after the release
inline constexpr uint64_t kWriteBusyUs = 4;      // +0xC busy after each byte

// Commands.
inline constexpr uint8_t kDirectOutput = 0x10;
inline constexpr uint8_t kSingleCycle = 0x14;
inline constexpr uint8_t kAutoInit = 0x1C;
inline constexpr uint8_t kDirectInput = 0x20;
inline constexpr uint8_t kTimeConstant = 0x40;
inline constexpr uint8_t kBlockSize = 0x48;
inline constexpr uint8_t kSilence = 0x80;
inline constexpr uint8_t kHighSpeedAuto = 0x90;
inline constexpr uint8_t kHighSpeedSingle = 0x91;
inline constexpr uint8_t kPause = 0xD0;
inline constexpr uint8_t kSpeakerOn = 0xD1;
inline constexpr uint8_t kSpeakerOff = 0xD3;
inline constexpr uint8_t kContinue = 0xD4;
inline constexpr uint8_t kSpeakerStatus = 0xD8;
inline constexpr uint8_t kExitAutoInit = 0xDA;
inline constexpr uint8_t kInvert = 0xE0;
inline constexpr uint8_t kVersion = 0xE1;
inline constexpr uint8_t kWriteTest = 0xE4;
inline constexpr uint8_t kReadTest = 0xE8;
inline constexpr uint8_t kForceIrq = 0xF2;
inline constexpr uint8_t kZeroReply = 0xF8;  // outside the documented set: answers one 0x00

// Bytes of a command, the command byte included: the DSP's own table (0 for a byte it ignores).
constexpr uint8_t CommandLength(uint8_t command) {
  switch (command & 0xF0) {
    case 0xB0:
    case 0xC0:
      return 4;
    default:
      break;
  }
  switch (command) {
    case 0x10: case 0x38: case 0x40: case 0xE0: case 0xE2: case 0xE4:
      return 2;
    case 0x14: case 0x16: case 0x17: case 0x24: case 0x41: case 0x42: case 0x48: case 0x74:
    case 0x75: case 0x76: case 0x77: case 0x80:
      return 3;
    case 0x1C: case 0x1F: case 0x20: case 0x2C: case 0x30: case 0x31: case 0x34: case 0x35:
    case 0x36: case 0x37: case 0x7D: case 0x7F: case 0x90: case 0x91: case 0xA0: case 0xA8:
    case 0xD0: case 0xD1: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD8: case 0xD9:
    case 0xDA: case 0xE1: case 0xE8: case 0xF2: case 0xF8:
      return 1;
    default:
      return 0;
  }
}

// The byte rate of a time constant.
constexpr uint32_t PeriodUs(uint8_t time_constant) { return 256u - time_constant; }
constexpr uint32_t RateOf(uint8_t time_constant) { return 1000000u / PeriodUs(time_constant); }

}  // namespace sb_dsp

class SbDsp : public Device, public platform::PortDevice, public DmaClient {
 public:
  struct Faults {
    bool absent = false;        // no DSP: nothing answers, every read floats to 0xFF
    bool busy_forever = false;  // +0xC stays busy: every command byte is lost
  };
  enum class Output { None, SingleCycle, AutoInit, HighSpeedSingle, HighSpeedAuto, Silence };
  // Where the byte rate changed in the captured DAC output.
  struct RateSegment {
    size_t first_byte;
    uint32_t rate;
    bool operator==(const RateSegment&) const = default;
  };

  SbDsp(platform::PortBus& bus, platform::Clock& clock, uint16_t base);
  ~SbDsp() override;
  SbDsp(const SbDsp&) = delete;
  SbDsp& operator=(const SbDsp&) = delete;

  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  bool ClaimsRead(uint16_t offset) override;
  void Sync() override { CatchUp(); }
  void CatchUp() override;

  // Base 0 takes the ports off the bus.
  void MoveTo(uint16_t base);
  uint16_t base() const { return base_; }

  // Wiring: the 8237 and the channel the machine gives; the control block of a later chip,
  // which powers the DSP and shows its interrupt; the board's routing of its DMA requests (none:
  // the given channel, always passed) and its interrupt output (none drives nothing).
  void ConnectDma(Dma8237Pair* dma, int channel = -1);
  void ConnectControl(ControlBlock* control);
  void RouteDma(const DmaRoute* route);
  void ConnectIrq(IrqOutput* output);

  Faults& faults() { return faults_; }

  // The DAC output: 8-bit unsigned samples and the byte rate of each stretch.
  const std::vector<uint8_t>& dac_samples() const { return dac_; }
  const std::vector<RateSegment>& dac_rates() const { return rates_; }
  void ClearDac();

  // State without side effects, for tests.
  Output output() const { return output_; }
  bool paused() const { return paused_; }
  bool speaker_on() const { return speaker_; }
  bool in_reset() const { return reset_asserted_; }
  bool irq_pending() const { return irq_pending_; }
  uint8_t time_constant() const { return time_constant_; }
  uint16_t block_size() const { return block_size_; }  // the 0x48 value: bytes - 1
  uint8_t test_register() const { return test_register_; }
  size_t replies_pending() const { return replies_.size(); }
  // The channel it would use.
  int channel() const { return Channel(); }
  // Every command completed, command byte first, in order.
  const std::vector<std::vector<uint8_t>>& commands() const { return commands_; }
  // The records above are for tests; a machine that runs for long turns them off, or they grow
  // without end.
  void set_recording(bool on) { recording_ = on; }
  uint64_t bytes_played() const { return played_; }
  bool Powered() const;  // the control block does not power the DSP down
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  void Reset();
  void TakeByte(uint8_t value);
  void Execute();
  void StartOutput(Output kind, uint32_t bytes);
  void EndBlock();
  bool RoutingOn() const;
  int Channel() const;
  void Emit(const uint8_t* data, uint64_t count, bool rated);
  uint64_t ByteTime(uint64_t n) const { return anchor_us_ + n * sb_dsp::PeriodUs(time_constant_); }
  void ScheduleNext();
  void UpdateIrq();

  platform::PortBus& bus_;
  platform::Clock& clock_;
  uint16_t base_;
  IrqOutput* irq_ = nullptr;
  ControlBlock* control_ = nullptr;
  const DmaRoute* dma_route_ = nullptr;
  Dma8237Pair* dma_ = nullptr;
  int channel_ = -1;

  bool reset_asserted_ = false;
  uint64_t reset_since_us_ = 0;
  uint64_t reply_at_us_ = platform::Clock::kNever;  // 0xAA joins the buffer here
  uint64_t busy_until_us_ = 0;
  std::deque<uint8_t> replies_;
  uint8_t read_latch_ = 0xFF;  // what a read of an empty buffer answers
  std::array<uint8_t, 4> collected_{};
  uint8_t collected_count_ = 0;
  uint8_t command_length_ = 0;

  bool speaker_ = false;
  uint8_t time_constant_ = 0;
  uint16_t block_size_ = 0x07FF;
  uint8_t test_register_ = 0;
  Output output_ = Output::None;
  bool paused_ = false;
  bool exit_auto_ = false;   // 0xDA given: the current block is the last
  uint32_t queued_ = 0;      // bytes of a single-cycle output given during auto-init
  uint32_t block_left_ = 0;  // bytes until the block's interrupt
  uint64_t anchor_us_ = 0;   // bytes are due from here, one per period
  uint64_t done_ = 0;        // bytes handled since the anchor
  bool irq_pending_ = false;
  bool catching_up_ = false;
  NextEvent next_event_{clock_, [this] { CatchUp(); }};

  Faults faults_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> dac_;
  std::vector<RateSegment> rates_;
  std::vector<std::vector<uint8_t>> commands_;
  bool recording_ = true;
  uint64_t played_ = 0;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
