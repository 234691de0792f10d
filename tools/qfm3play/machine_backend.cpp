// The player's backend on the simulated PC: boots it, acts as the card's ring-3 driver through
// the hardware driver's API from the system VM, and hands what the codec's DAC played to the sink.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "hw/codec.h"
#include "hw/sb_dsp.h"
#include "machine/card_driver.h"
#include "machine/dos_program.h"
#include "machine/ring3_client.h"
#include "machine/standard_pc.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/vpicd.h"
#include "platform/vmm.h"
#include "shared/qfm3cv_api.h"
#include "tools/qfm3play/backend.h"
#include "tools/qfm3play/options.h"

namespace qfm3play {
namespace {

namespace api = shared::qfm3cv;
using machine::CardDriver;

constexpr uint32_t kInstanceKey = 0;

// The rates the wave stream takes; the codec plays them at its own crystal-derived rates
// (5510 is 5512.5 Hz, 27420 is 27428.6 Hz, ...), which is what the player resamples to.
constexpr uint32_t kStreamRates[] = {5510, 6620, 8000, 9600, 11025, 16000, 18900, 22050,
                                     27420, 32000, 33075, 37800, 44100, 48000};

uint32_t StreamRateFor(uint32_t codec_rate) {
  uint32_t best = kStreamRates[0];
  for (uint32_t r : kStreamRates)
    if (std::abs(int64_t(r) - codec_rate) < std::abs(int64_t(best) - codec_rate)) best = r;
  return best;
}

bool SameRate(uint32_t a, uint32_t b) { return std::abs(int64_t(a) - b) * 200 <= int64_t(b); }

constexpr uint32_t kBufferBytes = 16384;
constexpr uint32_t kBuffers = 4;
constexpr uint64_t kStepUs = 5000;  // how far simulated time runs between looks at the machine

// A DOS program playing MIDI on the MPU-401 in UART mode: the reset and UART commands with their
// acknowledgements, then each message byte by byte, with running status as MIDI players send it.
class MpuProgram {
 public:
  MpuProgram(machine::Pc& pc, uint32_t vm, uint16_t base) : pc_(pc), vm_(vm), data_(base), status_(uint16_t(base + 1)) {}

  // True when both commands were acknowledged.
  bool EnterUartMode() { return Command(kReset) && Command(kUartMode); }

  void Send(const MidiEvent& e) {
    if (e.is_sysex()) {
      for (uint8_t b : e.sysex) Write(b);
      running_ = 0;
      return;
    }
    const uint8_t status = e.message[0];
    if (status != running_ || status >= 0xF0) Write(status);
    running_ = status < 0xF0 ? status : 0;
    for (uint8_t i = 1; i < e.size; ++i) Write(e.message[i]);
  }

 private:
  static constexpr uint8_t kReset = 0xFF, kUartMode = 0x3F, kAck = 0xFE;
  static constexpr uint8_t kNothingToRead = 0x80, kBusy = 0x40;
  static constexpr int kPolls = 1000;  // far longer than an MPU-401 takes

  bool Command(uint8_t command) {
    pc_.DosOut(vm_, status_, command);
    for (int i = 0; i < kPolls; ++i) {
      if (!(pc_.DosIn(vm_, status_) & kNothingToRead)) return pc_.DosIn(vm_, data_) == kAck;
    }
    return false;
  }
  void Write(uint8_t b) {
    for (int i = 0; i < kPolls && (pc_.DosIn(vm_, status_) & kBusy); ++i) {
    }
    pc_.DosOut(vm_, data_, b);
  }

  machine::Pc& pc_;
  uint32_t vm_;
  uint16_t data_, status_;
  uint8_t running_ = 0;
};

// A DOS program playing 8-bit sound on the Sound Blaster: the DSP reset, for stereo the mixer's
// stereo bit (register 0x0E bit 1) and a time constant of twice the frame rate, the speaker on,
// the time constant, its 8237 channel programmed for auto-init over a buffer of two halves, the
// block size of one half and auto-init output (high-speed above the 23 kHz byte rate this DSP
// plays in its normal mode); its interrupt handler acknowledges the DSP, fills the half that has
// just played and sends the EOI. After the last data it exits auto-init (a high-speed transfer
// listens to no command: a reset ends it), and at its end it turns the speaker off and clears the
// stereo bit again. Stereo data goes out as the file holds it, left and right bytes interleaved.
class SbProgram {
 public:
  static constexpr uint32_t kHalfBytes = 2048;

  SbProgram(machine::Pc& pc, uint32_t vm, uint16_t base, uint8_t irq, uint8_t channel, bool stereo, WaveSource& data)
      : pc_(pc), vm_(vm), base_(base), irq_(irq), channel_(channel), stereo_(stereo), data_(data) {}

  static uint8_t TimeConstantFor(uint32_t rate) {
    const int64_t period = (1000000 + int64_t(rate) / 2) / std::max<uint32_t>(rate, 1);
    return uint8_t(256 - std::clamp<int64_t>(period, 1, 256));
  }

  // False when the DSP did not answer its reset or the buffer could not be placed.
  bool Start(uint8_t time_constant) {
    if (!ResetDsp()) return false;
    machine::Ring3Client memory(pc_, vm_, machine::Ring3Client::Mode::V86);
    // The 8237 cannot cross a 64 KB page: a buffer that would is given up for the next one.
    for (int tries = 0; tries < 4; ++tries) {
      buffer_ = memory.Alloc(2 * kHalfBytes);
      if ((buffer_.linear >> 16) == ((buffer_.linear + 2 * kHalfBytes - 1) >> 16)) break;
    }
    address_ = uint32_t(buffer_.segment) * 16 + buffer_.offset;
    if ((address_ >> 16) != ((address_ + 2 * kHalfBytes - 1) >> 16)) return false;
    Fill(0), Fill(1);
    if (stereo_) SetMixerStereo(true);
    machine::CardDriver(pc_, vm_, machine::Ring3Client::Mode::V86).UnmaskLine(irq_);
    pc_.plat().vpicd.SetVmHandler(vm_, [this](uint32_t, int, uint8_t) { OnInterrupt(); });
    Dsp(0xD1);  // speaker on
    Dsp(0x40), Dsp(time_constant);
    constexpr uint8_t kAutoInitRead = 0x58;  // single mode, auto-initialize, memory to device
    machine::RunDosProgram(pc_, vm_, machine::DmaProgramSteps(channel_, address_, 2 * kHalfBytes, kAutoInitRead));
    high_speed_ = hw::sb_dsp::RateOf(time_constant) > kNormalModeMaxByteRate;
    Dsp(0x48), Dsp(uint8_t(kHalfBytes - 1)), Dsp(uint8_t((kHalfBytes - 1) >> 8));
    Dsp(high_speed_ ? 0x90 : 0x1C);
    return true;
  }

  // Every byte of the data has been played (the DSP has left auto-init after the last half).
  bool done() const { return halves_played_ >= halves_with_data_ + (high_speed_ ? 0 : 1); }
  uint64_t halves_played() const { return halves_played_; }

  void Stop() {
    if (high_speed_) ResetDsp();  // out of the reset that ended the transfer
    Dsp(0xD3);  // speaker off
    if (stereo_) SetMixerStereo(false);
    pc_.plat().vpicd.SetVmHandler(vm_, {});
  }

 private:
  static constexpr uint8_t kMixerOutput = 0x0E, kMixerStereo = 0x02;
  static constexpr uint32_t kNormalModeMaxByteRate = 23000;

  // Read, change, write back: the register's other bits stay as they were.
  void SetMixerStereo(bool on) {
    pc_.DosOut(vm_, uint16_t(base_ + 4), kMixerOutput);
    const uint8_t output = pc_.DosIn(vm_, uint16_t(base_ + 5));
    pc_.DosOut(vm_, uint16_t(base_ + 4), kMixerOutput);
    pc_.DosOut(vm_, uint16_t(base_ + 5), uint8_t(on ? output | kMixerStereo : output & ~kMixerStereo));
  }

  bool ResetDsp() {
    pc_.DosOut(vm_, uint16_t(base_ + 6), 1);
    pc_.RunFor(10);
    pc_.DosOut(vm_, uint16_t(base_ + 6), 0);
    for (int i = 0; i < 1000; ++i) {
      if (pc_.DosIn(vm_, uint16_t(base_ + 0xE)) & 0x80) return pc_.DosIn(vm_, uint16_t(base_ + 0xA)) == 0xAA;
    }
    return false;
  }
  void Dsp(uint8_t b) {
    for (int i = 0; i < 1000 && (pc_.DosIn(vm_, uint16_t(base_ + 0xC)) & 0x80); ++i) {
    }
    pc_.DosOut(vm_, uint16_t(base_ + 0xC), b);
  }
  // One half of the buffer: the next data, then silence once it runs out.
  void Fill(int half) {
    std::vector<uint8_t> bytes(kHalfBytes, 0x80);
    const size_t n = data_.Read(bytes);
    if (n) ++halves_with_data_;
    pc_.memory().WriteBytes(buffer_.linear + uint32_t(half) * kHalfBytes, bytes.data(), kHalfBytes);
  }
  void OnInterrupt() {
    pc_.DosIn(vm_, uint16_t(base_ + 0xE));  // acknowledges the DSP's interrupt
    const int played = int(halves_played_ % 2);
    ++halves_played_;
    if (halves_played_ == halves_with_data_) {
      // The last data has played: a high-speed transfer stops at the reset, another leaves
      // auto-init after the half it has begun.
      if (high_speed_) pc_.DosOut(vm_, uint16_t(base_ + 6), 1);
      else Dsp(0xDA);
    } else if (halves_played_ < halves_with_data_) Fill(played);
    if (irq_ >= 8) pc_.DosOut(vm_, 0xA0, 0x20);
    pc_.DosOut(vm_, 0x20, 0x20);
  }

  machine::Pc& pc_;
  uint32_t vm_;
  uint16_t base_;
  uint8_t irq_, channel_;
  bool stereo_;
  bool high_speed_ = false;
  WaveSource& data_;
  machine::Ring3Client::Far buffer_{};
  uint32_t address_ = 0;
  uint64_t halves_with_data_ = 0, halves_played_ = 0;
};

class MachineBackend : public PlaybackBackend {
 public:
  explicit MachineBackend(const PlayerOptions& options)
      : ini_(options.system_ini ? *options.system_ini : machine::DefaultSystemIni()) {}

  bool PlayWave(WaveSource& wave, const WaveOptions& options, WaveSink& sink) override {
    if (!BootMachine()) return false;
    if (options.via == Via::kSb) return PlayWaveOnSb(wave, sink);
    if (!TakeWaveOut()) return false;
    CardDriver& card = *card_;
    // The done callback: ring-3 code of the system VM, reached by nested execution.
    const auto code = card.client().Alloc(16);
    pc_->vmm().RegisterRing3Code(card.vm(), code.segment, code.offset, [this, &wave](uint32_t) { Refill(wave); });
    if (card.StreamOpen(CardDriver::FarAddress(code)) != api::kOk) return Fail("the wave stream could not be opened");
    card.StreamSetVolume(options.volume.dword());
    const WaveFormat& format = wave.format();
    if (card.StreamStart(kInstanceKey, StreamRateFor(format.rate), FormatOf(format)) != api::kOk) {
      return Fail("the wave stream did not start");
    }

    for (uint32_t i = 0; i < kBuffers; ++i) buffers_.push_back({card.AllocBuffer(kBufferBytes), false});
    staging_.resize(kBufferBytes - kBufferBytes % format.frame_bytes());
    wave_ended_ = false;
    last_return_us_ = pc_->plat().clock.now_us();
    Refill(wave);
    const uint64_t total_us = wave.frames().value_or(0) * 1000000 / format.rate;
    sink_rate_ = format.rate;
    if (!sink.Start(sink_rate_)) return Fail("the output could not be started");
    // Play until every buffer came back, then let the ring run out its silent countdown. A
    // buffer holds at most three seconds, so a longer wait for one means the stream stopped.
    while (!wave_ended_ || InFlight()) {
      if (pc_->plat().clock.now_us() > last_return_us_ + 10'000'000) return Fail("the wave stream stopped returning buffers");
      pc_->RunFor(kStepUs);
      if (!Drain(sink)) return false;
      if (!wave.error().empty()) return Fail("the input could not be read");
      sink.Progress(played_us(), total_us);
    }
    pc_->RunFor(50'000);
    if (!Drain(sink)) return false;
    for (int tries = 0; card.StreamStop(kInstanceKey) == api::kBufferCurrent && tries < 100; ++tries) {
      pc_->RunFor(kStepUs);
    }
    card.StreamClose();
    return true;
  }

  bool PlayMidi(const MidiSong& song, const MidiOptions& options, WaveSink& sink) override {
    if (!BootMachine()) return false;
    if (!TakeWaveOut()) return false;
    CardDriver& card = *card_;
    if (card.SynthOpen() != api::kOk) return Fail("the synthesizer could not be opened");
    card.SynthSetRate(options.synth_rate);
    if (card.SynthSetVoices(options.voices) != api::kOk) return Fail("the synthesizer refused the voice count");
    card.SynthSetEffect(options.reverb ? 1 : 0);
    std::optional<MpuProgram> dos;
    uint32_t dos_vm = 0;
    if (options.via == Via::kMpu) {
      // The DOS program's first touch of the ports starts the synthesizer for it.
      if (!mpu_base_) return Fail("the sound device has no MPU-401");
      if (card.SynthSetMpuOutMode(1) != api::kOk) return Fail("the synthesizer refused to play the MPU-401's output");
      dos_vm = pc_->CreateVm();
      if (!dos_vm) return Fail("the DOS virtual machine could not be created");
      dos.emplace(*pc_, dos_vm, mpu_base_);
      if (!dos->EnterUartMode()) return Fail("the MPU-401 did not acknowledge the reset and UART commands");
    } else if (card.SynthStart(kInstanceKey) != api::kOk) {
      return Fail("the synthesizer did not start");
    }
    if (options.volume) card.SynthSetVolume(options.volume->dword());

    const uint64_t start = pc_->plat().clock.now_us();
    timeline_start_us_ = start;
    timeline_rate_ = options.synth_rate;
    keep_timeline_ = true;
    for (const MidiEvent& e : SongEvents(song)) {
      if (e.time_us > options.end_us) break;
      if (!RunUntil(start + e.time_us, sink, options.end_us)) return false;
      if (dos) {
        dos->Send(e);
      } else if (e.is_sysex()) {
        card.SynthLongMsg(kInstanceKey, e.sysex);
      } else {
        // An illegal message is refused and the song goes on.
        card.SynthShortMsg(kInstanceKey, uint32_t(e.message[0]) | uint32_t(e.message[1]) << 8 | uint32_t(e.message[2]) << 16);
      }
    }
    if (!RunUntil(start + options.end_us, sink, options.end_us)) return false;
    keep_timeline_ = false;  // the song has ended; what the stop below drains is its last output
    if (!sink_rate_) return Fail("the synthesizer produced no output");
    // Both paths end alike: the ring-3 driver stops the synthesizer once its voices have faded,
    // whoever started it. The DOS program's end would reset it first, cutting notes that sound.
    for (int tries = 0; card.SynthStop() == api::kVoicesSounding && tries < 200; ++tries) {
      pc_->RunFor(kStepUs);
      if (!Drain(sink)) return false;
    }
    if (dos) pc_->EndVm(dos_vm);
    card.SynthClose();
    return true;
  }

  // As a DOS program plays sound on the Sound Blaster; the output is what the DSP's DAC played,
  // at the rate of its time constant (half that rate in stereo, where each frame takes two bytes).
  bool PlayWaveOnSb(WaveSource& wave, WaveSink& sink) {
    card_ = std::make_unique<CardDriver>(*pc_, pc_->vmm().sys_vm());
    const auto instance = card_->CopyInstance(kInstanceKey);
    if (!instance) return Fail("the sound driver has no device");
    const uint16_t base = instance->U16(api::instance::kSbBase);
    const uint8_t irq = instance->U8(api::instance::kSbIrq), channel = instance->U8(api::instance::kSbDma);
    if (!base || irq > 15 || channel > 3) return Fail("the sound device has no Sound Blaster");
    const uint32_t vm = pc_->CreateVm();
    if (!vm) return Fail("the DOS virtual machine could not be created");
    const WaveFormat& format = wave.format();
    dsp_stereo_ = format.channels == 2;
    SbProgram program(*pc_, vm, base, irq, channel, dsp_stereo_, wave);
    const uint8_t tc = SbProgram::TimeConstantFor(format.rate * format.channels);
    if (!program.Start(tc)) return Fail("the Sound Blaster's DSP did not answer its reset");
    const uint32_t rate = hw::sb_dsp::RateOf(tc) / format.channels;
    if (!sink.Start(rate)) return Fail("the output could not be started");
    sink_rate_ = rate;
    const uint64_t total_us = wave.frames().value_or(0) * 1000000 / rate;
    // A half of the buffer plays in well under a second at any time constant.
    uint64_t halves = program.halves_played(), last_interrupt_us = pc_->plat().clock.now_us();
    while (!program.done()) {
      if (program.halves_played() != halves) halves = program.halves_played(), last_interrupt_us = pc_->plat().clock.now_us();
      if (pc_->plat().clock.now_us() > last_interrupt_us + 2'000'000) return Fail("the Sound Blaster stopped interrupting");
      pc_->RunFor(kStepUs);
      if (!DrainDsp(sink)) return false;
      if (!wave.error().empty()) return Fail("the input could not be read");
      sink.Progress(played_us(), total_us);
    }
    pc_->RunFor(2 * kStepUs);
    if (!DrainDsp(sink)) return false;
    program.Stop();
    pc_->EndVm(vm);
    return true;
  }

  // The DSP's 8-bit unsigned bytes as 16-bit stereo frames: a mono byte on both sides, stereo
  // bytes in pairs, left first (a step may end between the two).
  bool DrainDsp(WaveSink& sink) {
    auto sample = [](uint8_t b) { return int16_t((int(b) - 128) * 256); };
    std::vector<int16_t> frames;
    for (uint8_t b : dsp_->dac_samples()) {
      if (!dsp_stereo_) {
        frames.insert(frames.end(), 2, sample(b));
      } else if (dsp_left_) {
        frames.insert(frames.end(), {sample(*dsp_left_), sample(b)});
        dsp_left_.reset();
      } else {
        dsp_left_ = b;
      }
    }
    played_frames_ += frames.size() / 2;
    dsp_->ClearDac();
    if (!frames.empty() && !sink.Write(frames)) return Fail("the output could not be written");
    return true;
  }

  const std::string& error() const override { return error_; }

  std::vector<std::string> SettingsWarnings() override {
    auto pc = machine::MakeStandardPc(ini_);
    if (!pc->Boot()) return {};
    return machine::SettingsWarnings(*pc);
  }

 private:
  struct Buffer {
    CardDriver::WaveBuffer wave;
    bool in_flight;
  };

  bool BootMachine() {
    pc_ = std::make_unique<machine::Pc>(ini_);
    const machine::ConfigModeChip chip = machine::AddConfigModeChip(*pc_);
    machine::StopRecording(chip);
    codec_ = chip.codec;
    dsp_ = chip.dsp;
    machine::AddDrivers(*pc_);
    if (!pc_->Boot() && !pc_->boot_fault().empty()) return Fail("the simulated PC faulted during the boot: " + pc_->boot_fault());
    if (!pc_->IsLoaded(api::kDeviceId)) return Fail("the sound driver did not start on the simulated PC");
    card_ = std::make_unique<CardDriver>(*pc_, pc_->vmm().sys_vm());
    return true;
  }

  // As the card's ring-3 driver does: learn the codec's port and line from the instance,
  // unmask the line in its own VM, then acquire wave out.
  bool TakeWaveOut() {
    CardDriver& card = *card_;
    const auto instance = card.CopyInstance(kInstanceKey);
    if (!instance) return Fail("the sound driver has no device");
    wss_base_ = instance->U16(api::instance::kWssBase);
    mpu_base_ = instance->U16(api::instance::kMpuBase);
    const uint8_t irq = instance->U8(api::instance::kWssIrq);
    if (!wss_base_ || irq > 15) return Fail("the sound device has no codec");
    card.UnmaskLine(irq);
    const uint16_t r = card.Acquire(wss_base_, api::kResWaveOut);
    if (r != api::kOk && r != api::kAcquiredNew) return Fail("wave output is owned by another virtual machine");
    return true;
  }

  static uint32_t FormatOf(const WaveFormat& w) {
    return (w.bits == 16 ? 2u : 0u) + (w.channels == 2 ? 1u : 0u);
  }

  bool InFlight() const {
    return std::any_of(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return b.in_flight; });
  }

  // Returned buffers (done set) are filled with what the input holds next and queued again.
  void Refill(WaveSource& wave) {
    CardDriver& card = *card_;
    for (Buffer& b : buffers_) {
      if (b.in_flight && card.Done(b.wave)) {
        b.in_flight = false;
        last_return_us_ = pc_->plat().clock.now_us();
      }
      if (b.in_flight || wave_ended_) continue;
      if (!staged_) staged_ = wave.Read(staging_);
      if (staged_ == 0) {
        wave_ended_ = true;
        continue;
      }
      card.FillBuffer(b.wave, std::span<const uint8_t>(staging_).first(staged_), 0, 1);
      if (card.Queue(kInstanceKey, b.wave) != api::kOk) return;  // kept in staging_ for the next try
      staged_ = 0;
      b.in_flight = true;
    }
  }

  bool RunUntil(uint64_t at_us, WaveSink& sink, uint64_t total_us) {
    auto& clock = pc_->plat().clock;
    while (clock.now_us() < at_us) {
      pc_->RunFor(std::min<uint64_t>(kStepUs, at_us - clock.now_us()));
      if (!Drain(sink)) return false;
      sink.Progress(played_us(), total_us);
    }
    return true;
  }

  // Hands the DAC's new samples to the sink and forgets them. Only what played at the output's
  // rate goes out (the ring's silence at another rate before the stream set the codec's does
  // not); a MIDI song's output takes the rate the codec first plays at.
  bool Drain(WaveSink& sink) {
    const auto& samples = codec_->dac_samples();
    const auto& segments = codec_->dac_rates();
    if (samples.empty()) return !keep_timeline_ || FillSilence(sink, 0);
    // The codec started again within this step: the part of the step before it was idle.
    if (keep_timeline_ && idle_ && !FillSilence(sink, samples.size() / 2)) return false;
    idle_ = false;
    if (!sink_rate_) {
      sink_rate_ = segments.empty() ? codec_->dac_rate() : segments.front().rate;
      if (!sink.Start(sink_rate_)) return Fail("the output could not be started");
    }
    const size_t frames = samples.size() / 2;
    bool ok = true;
    for (size_t i = 0; i < segments.size() && ok; ++i) {
      const size_t first = segments[i].first_frame;
      const size_t end = i + 1 < segments.size() ? segments[i + 1].first_frame : frames;
      if (!SameRate(segments[i].rate, sink_rate_) || end <= first) continue;
      ok = sink.Write(std::span<const int16_t>(samples).subspan(2 * first, 2 * (end - first)));
      played_frames_ += end - first;
    }
    codec_->ClearDac();
    if (!ok) return Fail("the output could not be written");
    return true;
  }

  // The mixer stops the codec when it has nothing to play (before a song's first message, in a
  // long rest, in a silent tail), but the song's clock runs on: a step in which the DAC played
  // nothing becomes silence up to the present, so rests keep their length, and a step in which it
  // starts again gets silence before the `coming` frames it played. The inside of played audio
  // is never touched.
  bool FillSilence(WaveSink& sink, uint64_t coming) {
    idle_ = true;
    if (!sink_rate_) {
      sink_rate_ = timeline_rate_;
      if (!sink.Start(sink_rate_)) return Fail("the output could not be started");
    }
    uint64_t due = (pc_->plat().clock.now_us() - timeline_start_us_) * sink_rate_ / 1000000;
    if (due <= played_frames_ + coming) return true;
    due -= coming;
    const std::vector<int16_t> silence(2 * (due - played_frames_), 0);
    played_frames_ = due;
    if (!sink.Write(silence)) return Fail("the output could not be written");
    return true;
  }

  uint64_t played_us() const {
    return sink_rate_ ? played_frames_ * 1000000 / sink_rate_ : 0;
  }

  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  std::string ini_;
  std::string error_;
  std::unique_ptr<machine::Pc> pc_;
  hw::Codec* codec_ = nullptr;
  hw::SbDsp* dsp_ = nullptr;
  bool dsp_stereo_ = false;
  std::optional<uint8_t> dsp_left_;  // a stereo frame's left byte, its right one still to come
  std::unique_ptr<CardDriver> card_;
  uint16_t wss_base_ = 0;
  uint16_t mpu_base_ = 0;
  std::vector<Buffer> buffers_;
  std::vector<uint8_t> staging_;  // the input's next piece, on its way into a buffer
  size_t staged_ = 0;
  bool wave_ended_ = false;
  uint64_t last_return_us_ = 0;
  uint64_t played_frames_ = 0;  // frames handed to the sink
  uint32_t sink_rate_ = 0;
  bool keep_timeline_ = false;  // a MIDI song: idle time of the codec is silence in the output
  uint64_t timeline_start_us_ = 0;
  uint32_t timeline_rate_ = 0;
  bool idle_ = false;  // the codec played nothing in the last step  // the synthesizer's rate, which the codec plays at once it runs
};

}  // namespace

std::unique_ptr<PlaybackBackend> MakeMachineBackend(const PlayerOptions& options) {
  return std::make_unique<MachineBackend>(options);
}

}  // namespace qfm3play
