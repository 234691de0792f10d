// The chip's codec: eight ports at its base (+0..+3 configuration, +4 index, +5 indexed data,
// +6 status, +7 programmed-I/O data) in front of 32 indexed registers I0-I31.
//
// Modelled: INIT after power-on, MCE (the format registers I8, I28 and the configuration bits
// of I9 change only while it is set), TRD (no DMA requests while an interrupt is pending),
// autocalibration (ACAL in I9: clearing MCE starts it, I11's ACI rises and falls again), the
// interrupt status in the status register and in I24 (any write to the status register
// acknowledges everything), the interrupt pin gated by IEN in I10, and the playback and capture
// engines: frames move through the 8237 at the rate of I8's clock select (two crystals and a
// divider, exactly), in the format of I8 (capture: I28 in mode 2), one DMA transfer per data
// byte (on a 16-bit channel a word per byte, the byte in its low half), and an interrupt after
// the last frame of every I14/I15 + 1 (capture: I30/I31 + 1) frames has been transferred. The
// counters load when the upper count byte is written and reload at each interrupt. The timer of
// I16 (enable 0x40) interrupts every (I21:I20) x 10 us. What reaches the DAC, after the I6/I7
// attenuation and mute, is kept as 16-bit stereo PCM with the rate it played at. The DAC's
// power comes from the chip's control block (ConnectPower): while it is powered down the
// playback engine runs on (DMA, counters, interrupts) and the DAC holds silence.
// Everything runs lazily from the clock: the engine catches up before every access to its own
// ports and the 8237's, and schedules only its next block end or timer tick.
// Not modelled: companded and ADPCM formats (they play silence, counted as guest errors), the
// single-channel mode of I9, programmed-I/O transfers (+7 reads 0, writes are dropped), the
// analog mixer (I0-I5, I13, I16-I19, I26 are storage), the meaning of +0..+3 (storage: the
// machine wires the line and the channels).
// Pinned down: power-on values follow what the drivers expect (outputs unmuted at 0 dB, IEN
// set, mode 1, 8 kHz 8-bit mono); while INIT is set the index and data ports read 0x80 and
// ignore writes; an underrun (DMA not granted) plays silence and sets PUR in I11, a capture
// overrun sets COR; the status write also clears PUR and COR.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "hw/device.h"
#include "hw/dma8237.h"
#include "hw/next_event.h"
#include "platform/clock.h"
#include "platform/port_device.h"

namespace hw {

class ControlBlock;
class Pic8259Pair;

namespace codec {
// Port offsets.
inline constexpr uint16_t kConfig = 0;  // +0..+3
inline constexpr uint16_t kIndex = 4;
inline constexpr uint16_t kData = 5;
inline constexpr uint16_t kStatus = 6;
inline constexpr uint16_t kPio = 7;
inline constexpr uint16_t kPortCount = 8;

// Index register.
inline constexpr uint8_t kIndexInit = 0x80;
inline constexpr uint8_t kIndexMce = 0x40;
inline constexpr uint8_t kIndexTrd = 0x20;
inline constexpr uint8_t kIndexMask = 0x1F;

// Indexed registers.
inline constexpr uint8_t kLeftDac = 6;
inline constexpr uint8_t kRightDac = 7;
inline constexpr uint8_t kFormat = 8;
inline constexpr uint8_t kInterface = 9;
inline constexpr uint8_t kPinControl = 10;
inline constexpr uint8_t kErrorInit = 11;
inline constexpr uint8_t kModeId = 12;
inline constexpr uint8_t kPlaybackUpper = 14;
inline constexpr uint8_t kPlaybackLower = 15;
inline constexpr uint8_t kFeature1 = 16;
inline constexpr uint8_t kTimerLow = 20;
inline constexpr uint8_t kTimerHigh = 21;
inline constexpr uint8_t kIrqStatus = 24;
inline constexpr uint8_t kVersion = 25;
inline constexpr uint8_t kCaptureFormat = 28;
inline constexpr uint8_t kCaptureUpper = 30;
inline constexpr uint8_t kCaptureLower = 31;
inline constexpr int kRegisterCount = 32;

// I8 / I28.
inline constexpr uint8_t kClockMask = 0x0F;
inline constexpr uint8_t kStereo = 0x10;
inline constexpr uint8_t kFormatMask = 0xE0;
inline constexpr uint8_t kLinear8 = 0x00;
inline constexpr uint8_t kLinear16 = 0x40;
// I9.
inline constexpr uint8_t kPlaybackEnable = 0x01;
inline constexpr uint8_t kCaptureEnable = 0x02;
inline constexpr uint8_t kAutoCalibrate = 0x08;
inline constexpr uint8_t kInterfaceAnyTime = 0x03;  // the bits writable without MCE
// I10.
inline constexpr uint8_t kInterruptEnable = 0x02;
// I11.
inline constexpr uint8_t kCalibrating = 0x20;  // ACI
inline constexpr uint8_t kPlaybackUnderrun = 0x40;
inline constexpr uint8_t kCaptureOverrun = 0x80;
// I12.
inline constexpr uint8_t kMode2 = 0x40;
inline constexpr uint8_t kModeIdFixed = 0x80;
inline constexpr uint8_t kRevision = 0x0A;
// I6/I7.
inline constexpr uint8_t kDacMute = 0x80;
inline constexpr uint8_t kDacAttenuation = 0x3F;  // 1.5 dB steps
// I16.
inline constexpr uint8_t kTimerEnable = 0x40;
// I24 (mode 2).
inline constexpr uint8_t kPlaybackIrq = 0x10;
inline constexpr uint8_t kTimerIrq = 0x20;
inline constexpr uint8_t kCaptureIrq = 0x40;
inline constexpr uint8_t kIrqBits = 0x70;
inline constexpr uint8_t kVersionId = 0x8A;
// Status register.
inline constexpr uint8_t kStatusInt = 0x01;
inline constexpr uint8_t kStatusOverrun = 0x10;  // SOUR: PUR or COR

// Calibration timing: ACI rises this long after MCE is cleared and stays up this long.
inline constexpr uint64_t kCalibrationDelayUs = 100;
inline constexpr uint64_t kCalibrationUs = 4000;
inline constexpr uint64_t kInitUs = 100;  // INIT after power-on
inline constexpr uint32_t kTimerTickUs = 10;

// The codec's clock: crystal (bit 0 of the clock select) and divider (bits 1-3).
inline constexpr std::array<uint32_t, 2> kCrystalHz = {24576000, 16934400};
inline constexpr std::array<uint32_t, 8> kDivider = {3072, 1536, 896, 768, 448, 384, 512, 2560};
// The nominal rate of a clock-select code, rounded to the hertz.
constexpr uint32_t RateOf(uint8_t clock_select) {
  const uint32_t xtal = kCrystalHz[clock_select & 1], div = kDivider[(clock_select >> 1) & 7];
  return (xtal + div / 2) / div;
}
}  // namespace codec

class Codec : public Device, public platform::PortDevice, public DmaClient {
 public:
  struct Faults {
    bool init_stuck = false;               // INIT never clears
    bool calibration_never_ends = false;   // ACI rises and stays up
    bool absent = false;                   // nothing answers at the ports
  };
  // Where the rate changed in the captured DAC output.
  struct RateSegment {
    size_t first_frame;
    uint32_t rate;
  };

  Codec(platform::PortBus& bus, platform::Clock& clock, uint16_t base);
  ~Codec() override;
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Wiring: the interrupt line and the playback and capture channels (-1: none).
  void ConnectIrq(Pic8259Pair* pic, int line);
  void ConnectDma(Dma8237Pair* dma, int playback_channel, int capture_channel);
  // The block whose power bits switch the DAC (nullptr: always powered). It must outlive the
  // codec or be disconnected first.
  void ConnectPower(ControlBlock* control);
  void MoveTo(uint16_t base);
  uint16_t base() const { return base_; }

  void PowerOnReset() override;
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;
  bool ClaimsRead(uint16_t) override { return !faults_.absent; }
  void Sync() override { CatchUp(); }
  void CatchUp() override;

  Faults& faults() {
    quiet_until_ = 0;
    return faults_;
  }

  // The DAC output: interleaved left/right 16-bit samples, and the rate of each stretch.
  const std::vector<int16_t>& dac_samples() const { return dac_; }
  size_t dac_frames() const { return dac_.size() / 2; }
  const std::vector<RateSegment>& dac_rates() const { return rates_; }
  uint32_t dac_rate() const {
    return rates_.empty() ? codec::RateOf(regs_[codec::kFormat]) : rates_.back().rate;
  }
  void ClearDac();
  // The analog input that capture digitizes: interleaved stereo, repeated; empty is silence.
  void SetAdcInput(std::vector<int16_t> stereo) { adc_ = std::move(stereo), adc_pos_ = 0; }

  // Register contents without side effects, for tests.
  uint8_t reg(uint8_t index) const { return regs_[index & codec::kIndexMask]; }
  uint8_t irq_status() const { return irq_bits_; }
  bool irq_out() const { return irq_out_; }
  uint64_t frames_played() const { return streams_[0].total; }
  uint64_t frames_captured() const { return streams_[1].total; }
  bool DacPowered() const;  // the control block does not power the DAC down
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  struct Stream {
    bool running = false;
    int channel = -1;
    uint64_t anchor_us = 0;  // frames are counted from here, at the current rate
    uint64_t done = 0;       // frames handled since the anchor
    uint32_t left = 1;       // frames until the block's interrupt
    uint64_t total = 0;
  };

  bool Initializing() const;
  bool Mode2() const { return regs_[codec::kModeId] & codec::kMode2; }
  uint8_t SelectedIndex() const;
  uint8_t ReadRegister(uint8_t index) const;
  void WriteRegister(uint8_t index, uint8_t value);
  uint8_t Status() const;

  uint64_t FramesDue(const Stream& s, uint64_t now) const;
  uint64_t FrameTime(const Stream& s, uint64_t frames) const;  // when `frames` have been handled
  // Both divide by the rate, and every port access catches up and asks them again: each stream
  // keeps its last answers, FrameTime's for its argument and FramesDue's for the stretch of time
  // [from, until) in which the count of frames due stays the same.
  struct TimeMemo {
    uint64_t anchor_us = ~uint64_t(0), frames = ~uint64_t(0), at_us = 0;
    uint8_t clock = 0xFF;
  };
  struct DueMemo {
    uint64_t anchor_us = ~uint64_t(0), from_us = 0, until_us = 0, frames = 0;
    uint8_t clock = 0xFF;
  };
  mutable std::array<TimeMemo, 2> time_memo_;
  mutable std::array<DueMemo, 2> due_memo_;
  uint32_t BlockFrames(int stream) const;
  void StartStream(int stream);
  void Reanchor();
  void Advance(int stream, uint64_t target);
  void Play(uint64_t frames);
  void Capture(uint64_t frames);
  void EmitDac(const uint8_t* data, uint64_t frames, uint8_t format, uint32_t stride);
  void EmitSilence(uint64_t frames);
  void RaiseIrq(uint8_t bits);
  void ConfigureTimer();
  void ScheduleNext();
  void UpdateIrq();

  platform::PortBus& bus_;
  platform::Clock& clock_;
  uint16_t base_;
  Pic8259Pair* pic_ = nullptr;
  int irq_line_ = -1;
  ControlBlock* power_ = nullptr;
  Dma8237Pair* dma_ = nullptr;

  std::array<uint8_t, codec::kRegisterCount> regs_{};
  std::array<uint8_t, 4> config_{};
  uint8_t index_ = 0;     // the index register as written (INIT is never stored)
  uint8_t irq_bits_ = 0;  // PI, TI, CI
  bool irq_out_ = false;
  uint64_t init_until_us_ = 0;
  uint64_t calibration_start_us_ = platform::Clock::kNever;  // ACI rises here
  std::array<Stream, 2> streams_;  // playback, capture
  std::array<uint16_t, 2> counter_{};  // current counters as loaded: frames - 1
  uint64_t timer_next_us_ = platform::Clock::kNever;
  uint32_t timer_period_us_ = 0;
  NextEvent next_event_{clock_, [this] {
    CatchUp();
    ScheduleNext();
  }};
  bool catching_up_ = false;
  // Until this time a catch-up finds no frame due and no interrupt: every port access is one,
  // and most fall between frames. 0 when not known; what changes the codec's state clears it.
  uint64_t quiet_until_ = 0;
  Faults faults_;

  std::array<int32_t, 64> gain_{};  // Q16 per attenuation step
  std::vector<uint8_t> scratch_;
  std::vector<int16_t> dac_;
  std::vector<RateSegment> rates_;
  std::vector<int16_t> adc_;
  size_t adc_pos_ = 0;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
