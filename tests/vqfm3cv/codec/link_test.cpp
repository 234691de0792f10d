// The synthesizer link as the ring-3 driver drives it: the service order of a start and a stop,
// the refusals of the start, and the messages that reach the synthesizer and wake the output.
#include "platform/platform.h"
#include "tests/support/synth_rig.h"

#include "hw/codec.h"
#include "platform/client_regs.h"
#include "platform/code_table.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/synth_link.h"
#include "vqfm3cv/core/instance.h"

namespace synthlink_test {
namespace {

using Link = SynthRig;

TEST_F(Link, StartCallsTheSynthesizerThenOpensAPausedMixerInput) {
  Boot("[QFM3CV.DRV]\nTonegenRate=48000\nTonegenVoices=16\nTonegenEffect=1\n");
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  EXPECT_EQ(Ax(api::kSynthGet, 0), 48000 & 0xFFFF);  // as read; the start snaps it
  log.clear();
  ASSERT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 0);

  const uint32_t entry = Last(Tone(tone::kSetParam)).result;
  const uint32_t input = Input();
  EXPECT_TRUE(pc->plat().code.Contains(entry));
  const std::vector<std::string> expected = {
      "vtone.Set_Param(0,1)->0",              // linear interpolation
      "vtone.Set_Param(2,1)->0",              // the effect from the profile
      "vtone.Set_Master_Volume(ffffffff)->0",
      "vtone.Set_Rate(5622)->0",              // 48000 snapped to 22050
      "vtone.Start()->80000000",
      "vtone.Set_Polyphony(3e8,10)->0",       // for the next start
      "vtone.Set_Param(1,0)->" + Hex(entry),
      "vblend.Open(5622,3," + Hex(entry) + ",80000000," + Hex(Val(Inst().PlaybackDma)) + ")->" + Hex(input),
      "vblend.Set_Volume(" + Hex(input) + ",ffffffff)->0",
      "Notify(5,1)",
  };
  EXPECT_EQ(FromFirstToneCall(), expected);
  EXPECT_EQ(int32_t(input), -1);
  EXPECT_EQ(Ax(api::kSynthGet, 0), 22050);
  EXPECT_TRUE(d->ring.MixStateFlags & vqfm3cv::kMixSynthRunning);
}

TEST_F(Link, StopStopsTheEngineThenClosesTheInput) {
  OpenAndStart();
  const uint32_t input = Input();
  log.clear();
  EXPECT_EQ(Ax(api::kSynthStop), 0);
  const std::vector<std::string> expected = {"vtone.Stop()->0", "vblend.Close(" + Hex(input) + ")->0", "Notify(5,2)"};
  EXPECT_EQ(FromFirstToneCall(), expected);
  EXPECT_FALSE(d->ring.MixStateFlags & vqfm3cv::kMixSynthRunning);
  // Stopped again: the engine refuses, nothing else is called.
  log.clear();
  EXPECT_EQ(Ax(api::kSynthStop), tone::kWrongState);
  EXPECT_EQ(FromFirstToneCall(), (std::vector<std::string>{"vtone.Stop()->3"}));
  // And it starts again.
  EXPECT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 0);
}

TEST_F(Link, StartRefusals) {
  // Before the open the engine has no bank: nothing past its start is called.
  const std::vector<std::string> before_open = {
      "vtone.Set_Param(0,1)->0", "vtone.Set_Param(2,0)->0", "vtone.Set_Master_Volume(ffffffff)->0",
      "vtone.Set_Rate(5622)->0", "vtone.Start()->3"};
  EXPECT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 1);
  EXPECT_EQ(FromFirstToneCall(), before_open);
  EXPECT_FALSE(d->ring.MixStateFlags & vqfm3cv::kMixSynthRunning);

  // A key that names no instance reaches nothing.
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  log.clear();
  EXPECT_EQ(Ax(api::kSynthStart, 0, 0, Key() + 1), 1);
  EXPECT_TRUE(log.empty());

  // Running: busy, nothing called.
  ASSERT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 0);
  log.clear();
  EXPECT_EQ(Ax(api::kSynthStart, 0, 0, Key()), vqfm3cv::kSynthLinkBusy);
  EXPECT_TRUE(log.empty());
}

TEST_F(Link, StartOnOneDmaChannelWhileTheSoundBlasterIsOwnedIsBusy) {
  Boot("[QFM3CV.DRV]\nWSSDMADAC=1\nWSSDMAADC=1\n");
  ASSERT_EQ(Val(Inst().SingleDma), 1);
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  const uint32_t dos = pc->CreateVm();
  ASSERT_NE(dos, 0u);
  machine::Ring3Client client(*pc, dos, machine::Ring3Client::Mode::V86);
  ClientRegs in{};
  in.eax = Val(Inst().SbBase);
  in.ebx = 0x20;  // the Sound Blaster
  client.Call(api::kAcquire, in);
  ASSERT_FALSE(client.carry());
  log.clear();
  EXPECT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 4);
  EXPECT_TRUE(log.empty());
}

TEST_F(Link, MessagesBeforeTheStartAreRefusedByTheEngine) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  log.clear();
  const machine::Ring3Client::Far midi = sys->Alloc(3);
  sys->Write(midi, {0x90, 60, 100});
  const uint32_t far = uint32_t(midi.segment) << 16 | midi.offset;
  struct Case {
    uint16_t fn;
    uint32_t eax, ebx;
  };
  for (const Case& c : {Case{api::kSynthShortMsg, NoteOn(60, 100), 0}, Case{api::kSynthLongMsg, far, 3}, Case{api::kSynthReset, 0, 0},
                        Case{api::kSynthStop, 0, 0}}) {
    EXPECT_EQ(Ax(c.fn, c.eax, c.ebx), tone::kWrongState) << "function " << c.fn;
  }
  EXPECT_TRUE(CallsTo(Blend(blend::kRun)).empty());
  EXPECT_FALSE(d->ring.MixStateFlags & vqfm3cv::kMixDmaRunning);
}

TEST_F(Link, FirstMessageRunsTheInputAndKicksTheOutput) {
  OpenAndStart();
  const uint32_t input = Input();
  EXPECT_FALSE(d->ring.MixStateFlags & vqfm3cv::kMixDmaRunning);
  log.clear();
  EXPECT_EQ(Ax(api::kSynthShortMsg, NoteOn(60, 100)), 0);
  const std::vector<std::string> expected = {"vtone.Short_Msg(643c90)->0", "vblend.Run(" + Hex(input) + ")->0"};
  EXPECT_EQ(FromFirstToneCall(), expected);
  EXPECT_TRUE(d->ring.MixStateFlags & vqfm3cv::kMixDmaRunning);
  EXPECT_TRUE(chip.codec->reg(hw::codec::kInterface) & hw::codec::kPlaybackEnable);  // playback enabled
}

TEST_F(Link, IllegalStatusIsReportedAndWakesNothing) {
  OpenAndStart();
  log.clear();
  EXPECT_EQ(Ax(api::kSynthShortMsg, 0x3C), 1);  // a data byte with no status since load
  EXPECT_TRUE(CallsTo(Blend(blend::kRun)).empty());
  EXPECT_FALSE(d->ring.MixStateFlags & vqfm3cv::kMixDmaRunning);
}

}  // namespace
}  // namespace synthlink_test
