// The synthesizer heard through the codec: a note from the API in the DAC output, mixed with the
// wave stream, the stop that waits for the voices to fade, idle detection that pauses the input
// and stops the output, the close of a sounding synthesizer, and the stop owed at a DOS VM's end.
#include <cmath>

#include "platform/platform.h"
#include "tests/support/synth_rig.h"

#include "hw/codec.h"
#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vpicd.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/legacy/legacy_state.h"

namespace synthlink_test {
namespace {

constexpr uint64_t kMs = 1000;

// One call of the render entry as the mixer made it.
struct Render {
  uint32_t answer;
  bool silent;  // every sample it wrote is 0
};

class Audio : public SynthRig {
 protected:
  void SetUp() override {
    SynthRig::SetUp();
    WrapRenderEntry();
    // The ring-3 driver's interrupt setup: the codec's line unmasked in its VM, wave out acquired.
    pc->plat().vpicd.SetVirtualMask(sys->vm(), Val(Inst().WssIrq), false);
    ClientRegs in{};
    in.eax = Val(Inst().WssBase);
    in.ebx = api::kResWaveOut;
    sys->Call(api::kAcquire, in);
    ASSERT_FALSE(sys->carry());
    log.clear();
  }

  // The render entry handed to the link becomes a wrapper that records every call.
  void WrapRenderEntry() {
    auto& plat = pc->plat();
    auto chained = std::make_shared<uint32_t>(0);
    auto entry = std::make_shared<uint32_t>(0);
    const uint32_t wrapper = plat.code.Register("RenderWrapper", [this, &plat, entry](Regs& r) {
      const uint32_t buffer = r.ebx, frames = r.ecx;
      plat.code.Call(*entry, r);
      bool silent = true;
      for (uint32_t i = 0; i < frames * 2 && silent; ++i) silent = plat.memory.Read16(buffer + 2 * i) == 0;
      renders.push_back({r.eax, silent});
    });
    const uint32_t hook = plat.code.Register("RenderEntryHook", [&plat, chained, entry, wrapper](Regs& r) {
      const uint32_t selector = r.eax;
      plat.code.Call(*chained, r);
      if (selector == tone::kParamRenderEntry) {
        *entry = r.eax;
        r.eax = wrapper;
      }
    });
    *chained = plat.services.Hook(Tone(tone::kSetParam), hook);
  }


  // Sum of squares of the DAC samples from frame `from` on, per sample.
  double MeanSquare(size_t from = 0) const {
    const auto& s = chip.codec->dac_samples();
    double sum = 0;
    size_t n = 0;
    for (size_t i = from * 2; i < s.size(); ++i, ++n) sum += double(s[i]) * s[i];
    return n ? sum / double(n) : 0;
  }
  // Energy of the left channel at `hz` (Goertzel), normalised by length.
  double EnergyAt(double hz, size_t from, size_t frames) const {
    const auto& s = chip.codec->dac_samples();
    const double w = 2 * M_PI * hz / chip.codec->dac_rate();
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + frames; ++i) {
      const double s0 = s[2 * i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / double(frames);
  }
  // The wave stream opened and started at full volume, 16-bit stereo at 22050 Hz.
  void StartWaveStream() {
    ASSERT_EQ(Ax(api::kStreamOpen, 0), 0);
    ASSERT_EQ(Api(api::kStreamSetVolume, 0xFFFFFFFF).eax, 0u);
    ASSERT_EQ(Ax(api::kStreamStart, 22050, 3, Key()), 0);
  }
  // Queues `frames` of a sine of `hz` and `amplitude` on both channels.
  void QueueTone(double hz, double amplitude, uint32_t frames) {
    std::vector<uint8_t> pcm(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
      const auto v = uint16_t(int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 22050))));
      for (int c = 0; c < 2; ++c) {
        pcm[4 * i + 2 * c] = uint8_t(v);
        pcm[4 * i + 2 * c + 1] = uint8_t(v >> 8);
      }
    }
    machine::CardDriver& card = machine_->card();
    const machine::CardDriver::WaveBuffer buffer = card.AllocBuffer(uint32_t(pcm.size()), api::kWaveHdrBytes);
    card.FillBuffer(buffer, pcm, api::kWhdrInQueue);  // in queue, as the ring-3 driver marks it
    ASSERT_EQ(card.Queue(Key(), buffer), 0);
    ASSERT_FALSE(card.carry());
  }
  static constexpr uint32_t kToneFrames = 8192;  // 16-bit offsets: one buffer stays below 64 KB

  bool DmaRunning() const { return d->ring.MixStateFlags & vqfm3cv::kMixDmaRunning; }
  bool LinkRunning() const { return d->ring.MixStateFlags & vqfm3cv::kMixSynthRunning; }
  bool StopPending() const { return d->ring.MixRequestFlags & vqfm3cv::kMixSynthStopPending; }

  // Runs in steps of `step_ms` until API 35 answers 0; its answers, in order.
  std::vector<uint16_t> StopUntilStopped(uint64_t step_ms, uint64_t limit_ms) {
    std::vector<uint16_t> answers;
    for (uint64_t t = 0; t <= limit_ms; t += step_ms) {
      answers.push_back(Ax(api::kSynthStop));
      if (answers.back() == 0) break;
      pc->RunFor(step_ms * kMs);
    }
    return answers;
  }

  std::vector<Render> renders;
};

TEST_F(Audio, NoteFromTheApiIsHeardAtItsPitch) {
  OpenAndStart();
  pc->RunFor(50 * kMs);
  EXPECT_EQ(chip.codec->dac_frames(), 0u) << "no message yet: the output has not started";
  ASSERT_EQ(Ax(api::kSynthShortMsg, 0x000000C0), 0);  // program 0
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(69, 120)), 0);  // A4, 440 Hz
  pc->RunFor(400 * kMs);
  // 400 ms at the codec's 22050 Hz, less the ring's first blocks of silence.
  ASSERT_GT(chip.codec->dac_frames(), 8000u);
  EXPECT_EQ(chip.codec->dac_rate(), 22050u);
  EXPECT_GT(MeanSquare(), 1e4) << "the note is heard";
  const size_t from = 2000, frames = 4096;
  const double at = EnergyAt(440, from, frames);
  for (double other : {330.0, 392.0, 494.0, 587.0})
    EXPECT_GT(at, 10 * EnergyAt(other, from, frames)) << other << " Hz";
}

TEST_F(Audio, LongMessageNoteIsHeard) {
  OpenAndStart();
  const machine::Ring3Client::Far midi = sys->Alloc(3);
  sys->Write(midi, {0x90, 64, 110});
  ASSERT_EQ(Ax(api::kSynthLongMsg, uint32_t(midi.segment) << 16 | midi.offset, 3), 0);
  EXPECT_TRUE(DmaRunning());
  pc->RunFor(200 * kMs);
  EXPECT_GT(MeanSquare(), 1e4);
}

TEST_F(Audio, StopAnswers65WhileVoicesSoundAnd0OnceTheyHaveFaded) {
  OpenAndStart();
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(60, 100)), 0);
  pc->RunFor(100 * kMs);
  EXPECT_EQ(Ax(api::kSynthStop), tone::kBusy);
  EXPECT_TRUE(LinkRunning()) << "a refused stop changes nothing";
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOff(60)), 0);
  const std::vector<uint16_t> answers = StopUntilStopped(20, 5000);
  ASSERT_EQ(answers.back(), 0) << "the release ends";
  for (size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], tone::kBusy);
  EXPECT_FALSE(LinkRunning());
  EXPECT_EQ(Describe(Last(Blend(blend::kClose))), "vblend.Close(" + Hex(Input()) + ")->0");
  EXPECT_EQ(Describe(log.back()), "Notify(5,2)");
}

TEST_F(Audio, WaveStreamAndSynthesizerAreMixed) {
  OpenAndStart();
  StartWaveStream();
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(69, 120)), 0);
  QueueTone(1000, 6000, kToneFrames);
  pc->RunFor(300 * kMs);
  ASSERT_GT(chip.codec->dac_frames(), 6000u);
  EXPECT_EQ(chip.codec->dac_rate(), 22050u);
  const size_t from = 1500, frames = 4096;
  const double tone_energy = EnergyAt(1000, from, frames), note_energy = EnergyAt(440, from, frames);
  const double between = EnergyAt(700, from, frames);
  EXPECT_GT(tone_energy, 10 * between) << "the wave stream is heard";
  // At unity gain: a sine of amplitude A over N frames has A^2 N / 4 here.
  EXPECT_NEAR(tone_energy / (6000.0 * 6000.0 * frames / 4), 1.0, 0.1);
  EXPECT_GT(note_energy, 10 * between) << "the synthesizer is heard";
}

TEST_F(Audio, PeaksOfTheSoundingInputAreReadAndReset) {
  OpenAndStart();
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(60, 127)), 0);
  pc->RunFor(100 * kMs);
  const ClientRegs first = Api(api::kSynthPeak);
  EXPECT_GT(int16_t(first.eax), 0);
  EXPECT_GT(int16_t(first.ebx), 0);
  EXPECT_EQ(Last(Blend(blend::kGetPeak)).in.edx, Input());
  // Nothing rendered in between: the second read answers the peaks since the first.
  const ClientRegs second = Api(api::kSynthPeak);
  EXPECT_EQ(uint16_t(second.eax), 0);
  EXPECT_EQ(uint16_t(second.ebx), 0);
}

TEST_F(Audio, IdleSynthesizerPausesItsInputAndTheOutputStops) {
  OpenAndStart();
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(60, 100)), 0);
  pc->RunFor(100 * kMs);
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOff(60)), 0);
  // The release, 400 renders of about 5.8 ms, and four silent blocks fit well in 5 s.
  pc->RunFor(5000 * kMs);
  ASSERT_FALSE(renders.empty());
  EXPECT_EQ(renders.back().answer, tone::kRenderIdle);
  size_t idle = 0;
  for (const Render& r : renders) idle += r.answer == tone::kRenderIdle;
  EXPECT_EQ(idle, 1u) << "idle is reported once; then the mixer pauses the input";
  // After the render in which the last voice ended, 399 more answer "more" and the 400th reports
  // idle. The end of a release rounds to silence for a while, so the silent run is longer.
  size_t trailing = 0;
  for (size_t i = renders.size() - 1; i-- > 0 && renders[i].silent;) ++trailing;
  EXPECT_GE(trailing, 399u);
  EXPECT_LE(trailing, 399u + 120u);

  EXPECT_FALSE(DmaRunning()) << "four silent blocks stop the output";
  EXPECT_TRUE(LinkRunning());
  const uint64_t played = chip.codec->frames_played();
  const size_t calls = renders.size();
  pc->RunFor(200 * kMs);
  EXPECT_EQ(chip.codec->frames_played(), played);
  EXPECT_EQ(renders.size(), calls);

  // The next message runs both again.
  chip.codec->ClearDac();
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(67, 100)), 0);
  EXPECT_TRUE(DmaRunning());
  pc->RunFor(200 * kMs);
  EXPECT_GT(renders.size(), calls);
  EXPECT_GT(MeanSquare(), 1e4);
}

TEST_F(Audio, AMessageThatSoundsNothingRendersOnceAndReportsIdle) {
  OpenAndStart();
  ASSERT_EQ(Ax(api::kSynthShortMsg, 0x0064'07B0), 0);  // channel volume: no voice
  pc->RunFor(200 * kMs);
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_EQ(renders[0].answer, tone::kRenderIdle);
  EXPECT_FALSE(DmaRunning());
  EXPECT_EQ(MeanSquare(), 0.0);
}

TEST_F(Audio, CloseWhileANoteSoundsStopsOnceItHasFadedAndOnlyThenFreesThePage) {
  OpenAndStart();
  const uint32_t input = Input();
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(60, 100)), 0);
  pc->RunFor(100 * kMs);
  log.clear();
  EXPECT_EQ(Ax(api::kSynthClose), 0);
  const std::vector<std::string> at_close = {"vtone.Reset()->0", "vtone.Stop()->41"};
  EXPECT_EQ(FromFirstToneCall(), at_close);
  EXPECT_TRUE(StopPending());
  EXPECT_TRUE(LinkRunning());
  // Messages are dropped while the stop is owed.
  log.clear();
  EXPECT_EQ(Ax(api::kSynthShortMsg, NoteOn(64, 100)), 0);
  EXPECT_TRUE(log.empty());

  // The reset put the voice into fast release; the codec interrupts retry the stop.
  pc->RunFor(2000 * kMs);
  EXPECT_FALSE(StopPending());
  EXPECT_FALSE(LinkRunning());
  std::vector<std::string> tail;
  for (const Logged& l : log)
    if (l.service != Tone(tone::kStop) || l.result == 0) tail.push_back(Describe(l));
  const std::vector<std::string> expected = {"vtone.Stop()->0", "vblend.Close(" + Hex(input) + ")->0",
                                             "Notify(5,2)", "vtone.Close()->0"};
  EXPECT_EQ(tail, expected);
  // No render after the page went.
  const size_t calls = renders.size();
  pc->RunFor(100 * kMs);
  EXPECT_EQ(renders.size(), calls);
}

TEST_F(Audio, CloseOfAQuietLinkStopsItAtOnce) {
  OpenAndStart();
  const uint32_t input = Input();
  log.clear();
  EXPECT_EQ(Ax(api::kSynthClose), 0);
  const std::vector<std::string> expected = {"vtone.Reset()->0", "vtone.Stop()->0",
                                             "vblend.Close(" + Hex(input) + ")->0", "Notify(5,2)",
                                             "vtone.Close()->0"};
  EXPECT_EQ(FromFirstToneCall(), expected);
  EXPECT_FALSE(StopPending());
}

// The end of a DOS VM for which the virtual MPU had started the link (recorded in the state that
// the MPU-401 trap keeps) resets and stops the link; a refused stop is owed to it.
class VmEnd : public Audio {
 protected:
  uint32_t DosVmOwningMidiOut() {
    const uint32_t dos = pc->CreateVm();
    EXPECT_NE(dos, 0u);
    machine::Ring3Client client(*pc, dos, machine::Ring3Client::Mode::V86);
    ClientRegs in{};
    in.eax = Val(Inst().MpuBase);
    in.ebx = api::kResMidiOut;
    client.Call(api::kAcquire, in);
    EXPECT_FALSE(client.carry());
    d->legacy.LinkStartResult = 0;
    return dos;
  }
};

TEST_F(VmEnd, StopOwedToASoundingLinkIsRetriedAtCodecInterrupts) {
  OpenAndStart();
  const uint32_t dos = DosVmOwningMidiOut();
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(60, 100)), 0);
  pc->RunFor(50 * kMs);
  pc->EndVm(dos);
  EXPECT_TRUE(StopPending());
  log.clear();
  EXPECT_EQ(Ax(api::kSynthShortMsg, NoteOn(64, 100)), 0);
  EXPECT_TRUE(CallsTo(Tone(tone::kShortMsg)).empty()) << "dropped while the stop is owed";
  pc->RunFor(2000 * kMs);
  EXPECT_FALSE(StopPending());
  EXPECT_FALSE(LinkRunning());
  EXPECT_EQ(Ax(api::kSynthShortMsg, NoteOn(64, 100)), tone::kWrongState) << "reported, not swallowed";
}

TEST_F(VmEnd, StopOwedToAStoppedEngineCountsAsDone) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  const uint32_t dos = DosVmOwningMidiOut();
  pc->EndVm(dos);  // the engine answers the stop "not started"
  ASSERT_TRUE(StopPending());
  EXPECT_EQ(Ax(api::kSynthShortMsg, NoteOn(60, 100)), tone::kWrongState);
  EXPECT_FALSE(StopPending());
}

TEST_F(VmEnd, StopOwedToAStoppedEngineIsDoneAtTheNextCodecInterrupt) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  pc->EndVm(DosVmOwningMidiOut());
  ASSERT_TRUE(StopPending());
  // Wave output brings codec interrupts; their retry finds the engine already stopped.
  StartWaveStream();
  QueueTone(1000, 6000, kToneFrames);
  log.clear();
  pc->RunFor(50 * kMs);
  EXPECT_FALSE(StopPending());
  EXPECT_EQ(FromFirstToneCall(), (std::vector<std::string>{"vtone.Stop()->3"}));
}

TEST_F(VmEnd, StartClearsAnOwedStop) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  const uint32_t dos = DosVmOwningMidiOut();
  pc->EndVm(dos);
  ASSERT_TRUE(StopPending());
  ASSERT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 0);
  EXPECT_FALSE(StopPending());
  ASSERT_EQ(Ax(api::kSynthShortMsg, NoteOn(60, 100)), 0);
  EXPECT_EQ(CallsTo(Tone(tone::kShortMsg)).size(), 1u);
  pc->RunFor(200 * kMs);
  EXPECT_GT(MeanSquare(), 1e4);
}

}  // namespace
}  // namespace synthlink_test
