// The synthesizer's settings through the ring-3 API: what open loads from the profile and close
// writes back, the rate, voice count and effect setters with their fallbacks, the volume and
// peak functions, and the bounds of the long message's byte range.
#include "platform/client_regs.h"
#include "tests/support/synth_rig.h"
#include "vqfm3cv/codec/link_state.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace synthlink_test {
namespace {

using SynthApi = SynthRig;

// The call answers a 32-bit value in two halves, the high one in BX and the low one in AX. Both
// are masked, so leftovers in the upper words of EAX and EBX do not count: BX=1 with AX=0x2345
// gives 0x12345.
uint32_t AxBx(const ClientRegs& r) { return (r.ebx & 0xFFFF) << 16 | (r.eax & 0xFFFF); }

TEST_F(SynthApi, GetAnswersEachSettingAndAllOnesForAnUnknownSelector) {
  Boot("[QFM3CV.DRV]\nTonegenMPUOutMode=1\nTonegenRate=11025\nTonegenVoices=32\nTonegenEffect=3\n");
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  struct Case {
    uint32_t selector, value;
  };
  // The selector is compared as a whole EAX: 0x10000 has a low word of 0, yet it must answer all
  // ones and not the rate 11025 of selector 0.
  for (const Case& c : {Case{0, 11025}, Case{1, 32}, Case{2, 3}, Case{3, 1}, Case{4, 0xFFFFFFFF}, Case{0x10000, 0xFFFFFFFF}}) {
    ClientRegs in{};
    in.eax = c.selector;
    in.ebx = 0xABCD0000;
    const ClientRegs out = sys->Call(api::kSynthGet, in);
    EXPECT_FALSE(sys->carry());
    EXPECT_EQ(AxBx(out), c.value) << "selector " << c.selector;
    EXPECT_EQ(out.ebx >> 16, 0xABCDu) << "only BX is written";
  }
  // A value wider than 16 bits shows that the setter keeps all of EAX and that the get splits it
  // over both registers.
  Ax(api::kSynthSetMpuOutMode, 0x12345);
  EXPECT_EQ(AxBx(Api(api::kSynthGet, 3)), 0x12345u);
  EXPECT_EQ(d->link.MpuOutMode, 0x12345u);
}

TEST_F(SynthApi, SetRateSnapsTheLinkRateAndKeepsTheProfileValue) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  struct Case {
    uint32_t rate, link;
  };
  // A rate the link does not take becomes 22050, and the setter still answers 0, so only the get
  // tells a caller which rate is in use.
  for (const Case& c : {Case{32000, 22050}, Case{11025, 11025}, Case{44100, 44100}, Case{0, 22050}}) {
    EXPECT_EQ(Ax(api::kSynthSetRate, c.rate), 0);
    EXPECT_EQ(AxBx(Api(api::kSynthGet, 0)), c.link) << c.rate;
  }
  // With 32000 the two values differ: the link runs at 22050 while the profile holds 32000, so the
  // last get shows which of them was loaded.
  EXPECT_EQ(Ax(api::kSynthSetRate, 32000), 0);
  // The reopen (refused: the bank is loaded once per boot) loads the profile's rate as set.
  EXPECT_EQ(Ax(api::kSynthClose), 0);
  EXPECT_EQ(Ax(api::kSynthOpen), 1);
  EXPECT_EQ(AxBx(Api(api::kSynthGet, 0)), 32000u);
}

TEST_F(SynthApi, SetVoicesTakesTheFourSupportedCountsAndFallsBackTo24) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  struct Case {
    uint32_t voices;
    uint16_t ax;
    uint32_t kept;
  };
  // AX=1 reports the fallback. Each refused count follows an accepted one other than 24, so
  // reading 24 proves that the old count was replaced and not just left in place.
  for (const Case& c : {Case{8, 0, 8}, Case{20, 1, 24}, Case{32, 0, 32}, Case{0, 1, 24}, Case{16, 0, 16},
                        Case{33, 1, 24}}) {
    EXPECT_EQ(Ax(api::kSynthSetVoices, c.voices), c.ax) << c.voices;
    EXPECT_EQ(AxBx(Api(api::kSynthGet, 1)), c.kept) << c.voices;
  }
}

TEST_F(SynthApi, AVoiceCountSettingOutsideTheSupportedFourIsReadAs24) {
  for (const char* voices : {"12", "0", "64", "24"}) {
    Boot(std::string("[QFM3CV.DRV]\nTonegenVoices=") + voices + "\n");
    ASSERT_EQ(Ax(api::kSynthOpen), 0);
    EXPECT_EQ(AxBx(Api(api::kSynthGet, 1)), 24u) << voices;
    // The get above shows only the stored setting; starting the engine shows the count it is
    // really given, in ECX.
    ASSERT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 0);
    EXPECT_EQ(Last(Tone(tone::kSetPolyphony)).in.ecx, 24u) << voices;
  }
}

TEST_F(SynthApi, SetEffectReachesTheRunningEngineAndIsKeptForTheNextStart) {
  OpenAndStart();
  EXPECT_EQ(Ax(api::kSynthSetEffect, 1), 0);
  EXPECT_EQ(Last(Tone(tone::kSetParam)).in.eax, tone::kParamSend);
  EXPECT_EQ(AxBx(Api(api::kSynthGet, 2)), 1u);
  ASSERT_EQ(Ax(api::kSynthStop), 0);
  // Emptied so that index 1 below counts only the parameter calls of this second start; the second
  // of them carries the effect.
  log.clear();
  ASSERT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 0);
  EXPECT_EQ(CallsTo(Tone(tone::kSetParam))[1].in.ecx, 1u);
}

TEST_F(SynthApi, CloseWritesTheSettingsBackExceptTheRateAndAReopenLoadsThem) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  Ax(api::kSynthSetVoices, 8);
  Ax(api::kSynthSetEffect, 1);
  Ax(api::kSynthSetMpuOutMode, 1);
  Ax(api::kSynthSetRate, 44100);
  log.clear();
  EXPECT_EQ(Ax(api::kSynthClose), 0);
  EXPECT_EQ(FromFirstToneCall(), (std::vector<std::string>{"vtone.Close()->0"}));
  EXPECT_EQ(d->discovery.synth.TonegenVoices, 8u);
  EXPECT_EQ(d->discovery.synth.TonegenEffect, 1u);
  EXPECT_EQ(d->discovery.synth.TonegenMPUOutMode, 1u);
  // The profile's rate is what API 31 stored, not the link's.
  EXPECT_EQ(d->discovery.synth.TonegenRate, 44100u);
  // Changed after the close, so the 8 read below can only come from the profile. Had this call
  // reached the profile too, the reopen would load 16.
  Ax(api::kSynthSetVoices, 16);
  EXPECT_EQ(Ax(api::kSynthOpen), 1);
  EXPECT_EQ(AxBx(Api(api::kSynthGet, 1)), 8u);
  EXPECT_EQ(AxBx(Api(api::kSynthGet, 2)), 1u);
  EXPECT_EQ(AxBx(Api(api::kSynthGet, 3)), 1u);
}

TEST_F(SynthApi, CloseAnswers0WhateverTheEffect) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  // An effect of 1 or all ones would show up in AX if the close let the setting through as its
  // answer. Only the first close follows an open; the later ones must answer 0 as well.
  for (uint32_t effect : {0u, 1u, 0xFFFFFFFFu}) {
    Ax(api::kSynthSetEffect, effect);
    EXPECT_EQ(Ax(api::kSynthClose), 0) << effect;
  }
}

TEST_F(SynthApi, VolumeGoesToTheRunningInputAndToEveryLaterStart) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  EXPECT_EQ(Api(api::kSynthSetVolume, 0x40002000).eax, 0u);  // whole EAX
  // Between open and start the volume is only remembered; the start then passes it to the mixer
  // input.
  EXPECT_TRUE(CallsTo(Blend(blend::kSetVolume)).empty());
  ASSERT_EQ(Ax(api::kSynthStart, 0, 0, Key()), 0);
  const uint32_t input = Input();
  EXPECT_EQ(Describe(Last(Blend(blend::kSetVolume))), "vblend.Set_Volume(" + Hex(input) + ",40002000)->0");
  EXPECT_EQ(Api(api::kSynthSetVolume, 0xFFFF0000).eax, 0u);
  EXPECT_EQ(Describe(Last(Blend(blend::kSetVolume))), "vblend.Set_Volume(" + Hex(input) + ",ffff0000)->0");
}

TEST_F(SynthApi, PeakIsZeroWhileTheLinkIsNotRunning) {
  ASSERT_EQ(Ax(api::kSynthOpen), 0);
  ClientRegs in{};
  // Filled halves tell a cleared AX and BX from cleared whole registers: the upper words must
  // survive.
  in.eax = 0x11112222;
  in.ebx = 0x33334444;
  const ClientRegs out = sys->Call(api::kSynthPeak, in);
  EXPECT_FALSE(sys->carry());
  EXPECT_EQ(out.eax, 0x11110000u);
  EXPECT_EQ(out.ebx, 0x33330000u);
  EXPECT_TRUE(CallsTo(Blend(blend::kGetPeak)).empty());
}

TEST_F(SynthApi, LongMessageBytesMustLieInsideTheCallersSegment) {
  OpenAndStart();
  const machine::Ring3Client::Far midi = sys->Alloc(3);  // its selector's limit is the buffer
  sys->Write(midi, {0x90, 60, 100});
  const uint32_t far = uint32_t(midi.segment) << 16 | midi.offset;
  struct Case {
    uint32_t address, count;
    uint16_t ax;
  };
  // The last byte decides: from offset 1, two bytes end on the buffer's last byte, while three
  // reach one past the limit. A count of 0 is accepted and still makes one engine call.
  const Case cases[] = {
      {far, 3, 0},
      {far, 0, 0},
      {far + 1, 2, 0},
      {far, 4, 1},                           // one byte past the segment
      {far + 1, 3, 1},
      {far, 0xFFFFFFFF, 1},                  // a length that wraps
      {uint32_t(midi.segment) << 16 | 0xFFFF, 1, 1},
      {0x00000000, 1, 1},                    // the null selector
      {0xFFF70000, 1, 1},                    // a selector that names nothing
  };
  for (const Case& c : cases) {
    log.clear();
    ClientRegs in{};
    in.eax = c.address;
    in.ebx = c.count;
    in.es = 0x1234;
    const ClientRegs out = sys->Call(api::kSynthLongMsg, in);
    EXPECT_FALSE(sys->carry());
    EXPECT_EQ(uint16_t(out.eax), c.ax) << std::hex << c.address << " " << c.count;
    EXPECT_EQ(out.es, 0x1234) << "the caller's ES is kept";
    const auto sent = CallsTo(Tone(tone::kLongMsg));
    // A refused range must not reach the engine at all. The assertion also guards the index into
    // the list below.
    ASSERT_EQ(sent.size(), c.ax == 0 ? 1u : 0u);
    if (c.ax == 0) {
      // The engine gets a linear address, so a start one byte into the segment must arrive as the
      // buffer's linear address plus one.
      EXPECT_EQ(sent[0].in.esi, midi.linear + (c.address - far));
    }
  }
}

TEST_F(SynthApi, LongMessageInV86ModeIsBoundedBy64K) {
  OpenAndStart();
  const uint32_t dos = pc->CreateVm();
  ASSERT_NE(dos, 0u);
  machine::Ring3Client client(*pc, dos, machine::Ring3Client::Mode::V86);
  const machine::Ring3Client::Far midi = client.Alloc(3);
  client.Write(midi, {0x90, 60, 100});
  ClientRegs in{};
  in.eax = uint32_t(midi.segment) << 16 | midi.offset;
  in.ebx = 3;
  client.Call(api::kSynthLongMsg, in);
  EXPECT_EQ(client.ax(), 0);
  // The count is still 3, so the range would end at offset 0x10000, one past the segment.
  in.eax = uint32_t(midi.segment) << 16 | 0xFFFE;
  client.Call(api::kSynthLongMsg, in);
  EXPECT_EQ(client.ax(), 1);
  // Two bytes from 0xFFFE end exactly at 0xFFFF, the last offset allowed.
  in.ebx = 2;
  client.Call(api::kSynthLongMsg, in);
  EXPECT_EQ(client.ax(), 0);
}

}  // namespace
}  // namespace synthlink_test
