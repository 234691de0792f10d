// The driver frame and channel lifecycle as the hardware driver meets them: boot messages,
// service results and register conventions, silence, nesting, and the fixed-buffer limits.
#include "platform/code_table.h"
#include "platform/control_messages.h"
#include "platform/cpu.h"
#include "platform/ddb.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/regs.h"
#include "platform/services.h"
#include "platform/vmm.h"
#include "tests/vblend/reference_mixer.h"

namespace vblend_test {
namespace {

// Boots the driver in a simulated platform, calls its services with register sets and checks
// results, rendered bytes and the fetches made from the sources. Each test builds its own
// MixerRig, so no state passes from one to the next. The output must be opened first, because the
// first successful Open takes the output slot and later ones take inputs 1 to 3; a channel is then
// heard only after Run. Tests call FillOut before Render where they need to tell written bytes
// from untouched ones.
TEST(Boot, DescriptorAndVersion) {
  MixerRig rig;
  const platform::Ddb& ddb = rig.driver->ddb();
  EXPECT_EQ(ddb.device_id, 0x39EC);
  // The name is padded with spaces to eight characters.
  EXPECT_EQ(ddb.name, "VBLEND  ");
  EXPECT_EQ(ddb.init_order, 0x80000000u);
  EXPECT_EQ(ddb.flags, platform::kDdbDynamic);
  EXPECT_EQ(ddb.major, 1);
  EXPECT_EQ(ddb.minor, 3);
  EXPECT_EQ(ddb.services.size(), 10u);
  EXPECT_FALSE(rig.boot_carry);

  platform::Regs r;
  // A different pattern in each register makes a swapped one show up as well as a lost one.
  r.ebx = 0x11111111;
  r.ecx = 0x22222222;
  r.esi = 0x33333333;
  r.edi = 0x44444444;
  r.ebp = 0x55555555;
  const platform::Regs v = rig.Call(api::kGetVersion, r);
  // The major version is in the high word and the minor in the low word, so 1.3 reads 0x00010003,
  // in line with the descriptor above.
  EXPECT_EQ(v.eax, 0x00010003u);
  EXPECT_EQ(v.ebx, r.ebx);
  EXPECT_EQ(v.ecx, r.ecx);
  EXPECT_EQ(v.esi, r.esi);
  EXPECT_EQ(v.edi, r.edi);
  EXPECT_EQ(v.ebp, r.ebp);

  r.eax = 0xCAFEF00D;
  EXPECT_EQ(rig.Call(api::kReserved1, r).eax, 0xCAFEF00Du) << "Reserved_1 changes nothing";
}

TEST(Boot, CriticalInitFailsWithoutControlBlockArea) {
  // The callback gets the platform before the driver boots, so the driver's own request for
  // control block space finds none left.
  MixerRig rig([](platform::Platform& p) {
    // Take every byte of the control block first.
    ASSERT_NE(p.vmm.AllocateDeviceCbArea(platform::kCbSize - platform::kCbDeviceAreas, 0), 0u);
  });
  // Carry is how the boot message reports failure; the descriptor test expects it clear after a
  // normal boot.
  EXPECT_TRUE(rig.boot_carry);
}

TEST(Boot, OtherMessagesAreIgnored) {
  MixerRig rig;
  for (uint32_t m : {platform::msg::kInitComplete, platform::msg::kSysVmInit, platform::msg::kCreateVm,
                     platform::msg::kPowerEvent, 0x1234u}) {
    EXPECT_FALSE(rig.Control(m).carry()) << m;
  }
  // Getting the output handle shows that none of the messages opened a channel or used up a slot.
  EXPECT_EQ(rig.Open(22050, 3), api::kOutputHandle) << "the channels are unchanged";
}

TEST(Boot, CriticalExitFreesEveryPage) {
  MixerRig rig;
  // Counted after boot, so the channel buffers are already included and the exit has to bring the
  // number down.
  const size_t with_mixer = rig.plat.vmm.pages_in_use();
  rig.Open(44100, 3);
  rig.Control(platform::msg::kSysCriticalExit);
  EXPECT_EQ(rig.plat.vmm.pages_in_use(), with_mixer - 4) << "four channel buffers freed";
  // The output was opened before the exit, yet it must not run now, since rendering would use a
  // freed buffer.
  EXPECT_EQ(rig.Run(api::kOutputHandle), api::kFailed) << "no channel without its buffer";
  rig.FillOut();
  EXPECT_EQ(rig.Render(4), api::kRenderSilent);
}

// The first failed page allocation leaves that slot and every later one without a buffer.
class MissingBuffers : public ::testing::TestWithParam<int> {};

TEST_P(MissingBuffers, SlotsFromTheFirstFailureOnAreNeverOpened) {
  const int failing = GetParam();  // allocation index that fails: 0 the output slot
  MixerRig rig([failing](platform::Platform& p) {
    // The counter lives in the stored lambda and counts page requests from the start of boot. Only
    // one request is refused, but the slots after it must stay unusable too.
    p.vmm.fail_page_allocate = [failing, n = 0](const platform::PageRequest&) mutable { return n++ == failing; };
  });
  // Removing the hook leaves the buffers missing since boot as the only cause of the failures
  // below.
  rig.plat.vmm.fail_page_allocate = nullptr;
  std::vector<uint32_t> opened;
  for (int i = 0; i < 4; ++i) opened.push_back(rig.Open(44100, 0));
  std::vector<uint32_t> want = {0, api::InputHandle(1), api::InputHandle(2), api::InputHandle(3)};
  // With failing = 2 the output and input 1 open and the last two attempts fail. With failing = 0
  // all four fail.
  for (int i = failing; i < 4; ++i) want[i] = api::kFailed;
  EXPECT_EQ(opened, want);
  // Input 3 is without a buffer in every case, so it was never opened and cannot be closed.
  EXPECT_EQ(rig.Close(api::InputHandle(3)), api::kFailed);
  rig.FillOut();
  EXPECT_EQ(rig.Render(8), api::kRenderSilent);
  // Opened or not, the output has format 0 here, one byte a frame, so eight frames of silence are
  // eight bytes of 0x80.
  EXPECT_EQ(rig.OutBytes(8), std::vector<uint8_t>(8, 0x80)) << "output never opened: format 0";
}

INSTANTIATE_TEST_SUITE_P(EachSlot, MissingBuffers, ::testing::Values(0, 1, 2, 3));

TEST(Open, RatesAndSlotOrder) {
  MixerRig rig;
  // 4999 and 50001 lie just outside the accepted range; the opens below show that 5000 and 50000
  // belong to it.
  EXPECT_EQ(rig.Open(4999, 3), api::kFailed);
  EXPECT_EQ(rig.Open(50001, 3), api::kFailed);
  EXPECT_EQ(rig.Open(44100, 4), api::kFailed) << "format 4 fails with the output still free";
  EXPECT_EQ(rig.Open(5000, 3), api::kOutputHandle);
  EXPECT_EQ(rig.Open(50000, 9), api::kFailed) << "a bad input format leaves the slot free";
  EXPECT_EQ(rig.Open(50000, 0), api::InputHandle(1));
  EXPECT_EQ(rig.Open(22050, 1), api::InputHandle(2));
  EXPECT_EQ(rig.Open(11025, 2), api::InputHandle(3));
  // The output and three inputs fill all four slots, so even a valid request fails.
  EXPECT_EQ(rig.Open(11025, 2), api::kFailed);
  EXPECT_EQ(rig.Close(api::InputHandle(2)), api::kOk);
  // Inputs 1 and 3 are still open, so the new channel goes into the gap between them.
  EXPECT_EQ(rig.Open(8000, 3), api::InputHandle(2)) << "the first free input slot is taken";
}

TEST(Handles, OthersAreRefused) {
  MixerRig rig;
  rig.Open(44100, 3);
  rig.Open(44100, 3);
  // Two channels are running, so a bad handle that was mapped to a live slot by mistake would
  // succeed and be noticed.
  rig.Run(0);
  rig.Run(api::InputHandle(1));
  for (uint32_t bad : {1u, 2u, 0xFFFFFFFCu, 0x80000000u}) {
    EXPECT_EQ(rig.Close(bad), api::kFailed) << bad;
    EXPECT_EQ(rig.Run(bad), api::kFailed) << bad;
    EXPECT_EQ(rig.Pause(bad), api::kFailed) << bad;
    EXPECT_EQ(rig.SetVolume(bad, 0), api::kFailed) << bad;
    EXPECT_EQ(rig.SetFormat(bad, 44100, 3), api::kFailed) << bad;
    // Peak has no failure code: a bad handle reads as 0, the same as silence.
    EXPECT_EQ(rig.Peak(bad), 0u) << bad;
  }
  // A free channel is neither run, paused nor closed, but takes a volume.
  EXPECT_EQ(rig.Run(api::InputHandle(2)), api::kFailed);
  EXPECT_EQ(rig.Pause(api::InputHandle(2)), api::kFailed);
  EXPECT_EQ(rig.Close(api::InputHandle(2)), api::kFailed);
  EXPECT_EQ(rig.SetVolume(api::InputHandle(2), 0x12345678), api::kOk);
}

TEST(Close, OutputClosesEveryInputAndReopeningDoesNotReopenThem) {
  MixerRig rig;
  Source s{2, std::vector<uint8_t>(64, 0x10)};
  rig.Open(44100, 2);
  const uint32_t h = rig.Open(44100, 2, rig.AddSource(s));
  rig.Run(h);
  // Closing handle 0 closes the output and with it the running input, whose handle is refused from
  // then on.
  EXPECT_EQ(rig.Close(0), api::kOk);
  EXPECT_EQ(rig.Run(h), api::kFailed) << "the input is free";
  EXPECT_EQ(rig.Open(44100, 2), api::kOutputHandle);
  rig.Run(0);
  EXPECT_EQ(rig.Render(16), api::kRenderSilent);
  // The new output runs, but the old source is no longer attached and must not be asked for data.
  EXPECT_TRUE(s.asked.empty());
  EXPECT_EQ(rig.Open(44100, 2), api::InputHandle(1));
}

// Silence when nothing runs: a non-running output fills every byte of the block; a running
// output with no input converts a zeroed accumulator, so spread blocks keep their odd bytes.
struct SilenceCase {
  // Formats 0 and 1 are 8-bit with silence at 0x80; 2 and 3 are 16-bit with silence at 0. The odd
  // ones are stereo.
  uint32_t format;
  // In the table, values 4 to 7 put the output in every second byte and so double the block, while
  // 0, 1 and 3 leave it packed.
  uint32_t dma;
  bool output_running;
  std::vector<uint8_t> block;  // the first bytes of the block after rendering 2 frames
};

class Silence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, BlockContents) {
  const SilenceCase& c = GetParam();
  MixerRig rig;
  Source s{3, std::vector<uint8_t>(64, 0x40)};
  rig.Open(44100, c.format, 0, 0, c.dma);
  const uint32_t paused_input = rig.Open(44100, 3, rig.AddSource(s));
  ASSERT_EQ(paused_input, api::InputHandle(1));
  rig.Run(0);
  if (!c.output_running) rig.Pause(0);
  // Running the input and then pausing it tests a channel that has been started, not one that was
  // merely opened.
  rig.Run(paused_input);
  rig.Pause(paused_input);
  rig.FillOut();
  EXPECT_EQ(rig.Render(2), api::kRenderSilent);
  std::vector<uint8_t> want = c.block;
  want.resize(want.size() + 8, kFill);  // nothing beyond the block
  EXPECT_TRUE(SameBytes(want, rig.OutBytes(uint32_t(want.size()))));
  EXPECT_TRUE(s.asked.empty()) << "a paused input is not fetched";
  if (c.output_running) {
    EXPECT_EQ(rig.Peak(0), 0u);
  }
}

// In the table, F marks a byte that the render must leave as it was.
const uint8_t F = kFill;
// Two 8-bit mono frames with dma 5 cover four bytes. A stopped output sets all four to 0x80; a
// running one writes bytes 0 and 2 and leaves 1 and 3 alone.
INSTANTIATE_TEST_SUITE_P(
    Formats, Silence,
    ::testing::Values(SilenceCase{0, 1, false, {0x80, 0x80}}, SilenceCase{0, 5, false, {0x80, 0x80, 0x80, 0x80}},
                      SilenceCase{1, 3, false, {0x80, 0x80, 0x80, 0x80}},
                      SilenceCase{1, 5, false, std::vector<uint8_t>(8, 0x80)},
                      SilenceCase{2, 1, false, {0, 0, 0, 0}}, SilenceCase{2, 6, false, std::vector<uint8_t>(8, 0)},
                      SilenceCase{3, 0, false, std::vector<uint8_t>(8, 0)},
                      SilenceCase{3, 7, false, std::vector<uint8_t>(16, 0)},
                      SilenceCase{0, 1, true, {0x80, 0x80}}, SilenceCase{0, 5, true, {0x80, F, 0x80, F}},
                      SilenceCase{1, 5, true, {0x80, F, 0x80, F, 0x80, F, 0x80, F}},
                      SilenceCase{2, 1, true, {0, 0, 0, 0}}, SilenceCase{2, 5, true, {0, F, 0, F, 0, F, 0, F}},
                      SilenceCase{3, 3, true, std::vector<uint8_t>(8, 0)},
                      SilenceCase{3, 4, true, {0, F, 0, F, 0, F, 0, F, 0, F, 0, F, 0, F, 0, F}}));

// Output anchors: accumulator sums built from one or two unity-gain 16-bit stereo inputs.
struct AnchorCase {
  uint32_t out_format;
  std::vector<std::pair<int16_t, int16_t>> frames_a, frames_b;  // b empty: one input
  std::vector<uint8_t> block;
};

class OutputAnchors : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(OutputAnchors, Convert) {
  const AnchorCase& c = GetParam();
  MixerRig rig;
  // Packs each frame as left then right, low byte first: 20000 is 0x4E20 and becomes 20 4E.
  auto bytes = [](const std::vector<std::pair<int16_t, int16_t>>& frames) {
    std::vector<uint8_t> v;
    for (auto [l, r] : frames)
      for (int16_t x : {l, r}) v.insert(v.end(), {uint8_t(x), uint8_t(uint16_t(x) >> 8)});
    return v;
  };
  Source a{3, bytes(c.frames_a)};
  Source b{3, bytes(c.frames_b)};
  // Inputs and output share one rate, so every input frame gives exactly one output frame and the
  // sums can be read off the table.
  rig.Open(22050, c.out_format);
  rig.Run(rig.Open(22050, 3, rig.AddSource(a)));
  if (!c.frames_b.empty()) rig.Run(rig.Open(22050, 3, rig.AddSource(b)));
  rig.Run(0);
  rig.FillOut();
  EXPECT_EQ(rig.Render(uint32_t(c.frames_a.size())), api::kRenderMixed);
  EXPECT_TRUE(SameBytes(c.block, rig.OutBytes(uint32_t(c.block.size()))));
}

// Sums are clamped to -32767..32767, so -40000 becomes 01 80. Mono output halves left plus right
// and rounds down: -256 and -257 add up to -513, which gives -257, or 0xFEFF. Its top byte 0xFE,
// offset by 0x80, is the 0x7E of the last case; rounding towards zero would give 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Anchors, OutputAnchors,
    ::testing::Values(
        AnchorCase{3, {{20000, -20000}}, {{20000, -20000}}, {0xFF, 0x7F, 0x01, 0x80}},  // (40000, -40000)
        AnchorCase{2, {{30000, 30000}, {-1, 0}}, {}, {0x30, 0x75, 0xFF, 0xFF}},         // halved: 30000, -1
        AnchorCase{2, {{20000, 20000}}, {{20000, 20000}}, {0xFF, 0x7F}},               // (40000, 40000)
        AnchorCase{2, {{-32768, -32768}}, {{-32768, -32768}}, {0x01, 0x80}},           // never -32768
        AnchorCase{1, {{-32768, 32767}, {0, 0}}, {}, {0x00, 0xFF, 0x80, 0x80}},
        AnchorCase{0, {{-32768, -32768}, {32767, 32767}, {-256, -257}}, {}, {0x00, 0xFF, 0x7E}}));

TEST(Peaks, ClampedWhenReadAndResetByReading) {
  MixerRig rig;
  Source a{2, {0x00, 0x80, 0x00, 0x00}};  // -32768, 0
  Source b{2, {0xC0, 0xE0, 0x00, 0x00}};  // -8000, 0
  rig.Open(22050, 3);
  const uint32_t ha = rig.Open(22050, 2, rig.AddSource(a));
  const uint32_t hb = rig.Open(22050, 2, rig.AddSource(b));
  rig.Run(0);
  rig.Run(ha);
  rig.Run(hb);
  rig.Render(2);
  // A mono input has the same peak on both sides, so both words hold 0x8001, which is -32767.
  EXPECT_EQ(rig.Peak(ha), 0x80018001u) << "-32768 is held and read as -0x7FFF";
  EXPECT_EQ(rig.Peak(0), 0x80018001u) << "-40768 likewise";
  // Each channel keeps its own peak: the two reads above have not cleared this one.
  EXPECT_EQ(rig.Peak(hb), uint32_t(uint16_t(-8000)) << 16 | uint16_t(-8000));
  // Nothing was rendered since the first read, so the 0 comes from the reset that reading causes.
  EXPECT_EQ(rig.Peak(ha), 0u);
  EXPECT_EQ(rig.Peak(0), 0u);
}

// Equal magnitudes of opposite sign: the first one seen stays.
TEST(Peaks, EqualMagnitudeKeepsTheFirst) {
  MixerRig rig;
  Source s{3, {0x10, 0x27, 0xF0, 0xD8, 0xF0, 0xD8, 0x10, 0x27}};  // (10000,-10000), (-10000,10000)
  rig.Open(22050, 3);
  const uint32_t h = rig.Open(22050, 3, rig.AddSource(s));
  rig.Run(0);
  rig.Run(h);
  rig.Render(2);
  // The left peak is in the low word and the right in the high word. If an equal magnitude
  // replaced the earlier one, the second frame would swap the two signs.
  const uint32_t first_seen = uint32_t(uint16_t(-10000)) << 16 | 10000u;
  EXPECT_EQ(rig.Peak(h), first_seen);
  EXPECT_EQ(rig.Peak(0), first_seen) << "the output's peaks follow the same rule";
}

TEST(Fetch, StepOneFetchesTwoAheadAndLosesNothing) {
  MixerRig rig;
  Source s{2};
  // Sample k holds the value k, so a skipped, repeated or shifted frame shows in the output.
  for (int k = 0; k < 400; ++k) s.data.insert(s.data.end(), {uint8_t(k), uint8_t(k >> 8)});
  rig.Open(44100, 2);
  const uint32_t h = rig.Open(44100, 2, rig.AddSource(s));
  rig.Run(0);
  rig.Run(h);
  std::vector<uint8_t> played;
  for (uint32_t n : {100u, 50u, 100u}) {
    rig.Render(n);
    const std::vector<uint8_t> block = rig.OutBytes(2 * n);
    played.insert(played.end(), block.begin(), block.end());
  }
  // The first fetch asks for 100 frames plus two ahead. Those two stay in the buffer, so each
  // later fetch asks only for as many frames as it renders.
  EXPECT_EQ(s.asked, (std::vector<uint32_t>{102, 50, 100}));
  // The three blocks make 250 frames of two bytes, and they must equal the first 500 source bytes
  // across the block borders.
  EXPECT_EQ(played, std::vector<uint8_t>(s.data.begin(), s.data.begin() + 500));
  EXPECT_EQ(s.destinations[0], s.destinations[1] - 4) << "later fetches write behind the two kept frames";
}

TEST(Fetch, QuarterStepAndTheFetchRegisters) {
  MixerRig rig;
  Source s{0, std::vector<uint8_t>(200, 0x90)};
  uint32_t seen_eax = 0;
  const uint32_t fetch = rig.AddSource(s);
  // Stands between the driver and the source: it notes EAX, then passes the call on with the same
  // registers, so the source still delivers its data.
  const uint32_t spy = rig.plat.code.Register("spy", [&](platform::Regs& r) {
    seen_eax = r.eax;
    rig.plat.code.Call(fetch, r);
  });
  rig.Open(44100, 3);
  const uint32_t h = rig.Open(11025, 0, spy, 0xABCD0123);
  rig.Run(0);
  rig.Run(h);
  for (int i = 0; i < 3; ++i) rig.Render(128);
  // 11025 / 44100 is a quarter, 0x4000 in 16.16 fixed point. 128 output frames use exactly 32
  // input frames, and the first fetch adds the two ahead.
  EXPECT_EQ(s.asked, (std::vector<uint32_t>{34, 32, 32})) << "step 0x4000, fraction stays 0";
  EXPECT_EQ(seen_eax, spy) << "EAX holds the callback's own address";
  EXPECT_EQ(s.user_values, std::vector<uint32_t>(3, 0xABCD0123));
}

// A callback's pause: its frames are heard, then it rests until run, without a first fetch.
TEST(Fetch, CallbackPauseKeepsThePosition) {
  MixerRig rig;
  Source s{2};
  for (int k = 1; k <= 100; ++k) s.data.insert(s.data.end(), {uint8_t(k), 0});
  // The pause comes during call 0, the first fetch, while the render that asked for the data is
  // still in progress.
  s.pause_calls = {0};
  rig.Open(44100, 2);
  const uint32_t h = rig.Open(44100, 2, rig.AddSource(s));
  rig.Run(0);
  rig.Run(h);
  EXPECT_EQ(rig.Render(4), api::kRenderMixed);
  EXPECT_EQ(rig.OutBytes(8), (std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0}));
  EXPECT_EQ(rig.Render(4), api::kRenderSilent);
  EXPECT_EQ(rig.Peak(0), 0u) << "a render that mixed nothing clears the output's peaks";
  rig.Run(h);
  EXPECT_EQ(rig.Render(4), api::kRenderMixed);
  EXPECT_EQ(rig.OutBytes(8), (std::vector<uint8_t>{5, 0, 6, 0, 7, 0, 8, 0}));
  // The first call brings frames 1 to 6, of which four are heard. After Run, frames 5 and 6 are
  // still held, so four more are enough; a fresh start would ask for six again.
  EXPECT_EQ(s.asked, (std::vector<uint32_t>{6, 4}));
}

TEST(Render, NestedRenderWritesNothing) {
  MixerRig rig;
  Source s{3, std::vector<uint8_t>(4096, 0x11)};
  // Two pages past the normal output, so the outer block of 64 bytes cannot reach the area checked
  // for the nested call.
  const uint32_t other = rig.out + 2 * platform::kPageSize;
  // The starting value is none of the expected results, so the check below also proves that the
  // callback ran.
  uint32_t nested_result = 99;
  s.during_call = [&] { nested_result = rig.Render(16, other); };
  rig.Open(44100, 3);
  rig.Run(rig.Open(44100, 3, rig.AddSource(s)));
  rig.Run(0);
  rig.FillOut();
  EXPECT_EQ(rig.Render(16), api::kRenderMixed);
  // The nested call reports mixed audio although it writes nothing, so its result alone does not
  // show that a block was filled.
  EXPECT_EQ(nested_result, api::kRenderMixed);
  std::vector<uint8_t> untouched(64);
  rig.plat.memory.ReadBytes(other, untouched.data(), 64);
  EXPECT_EQ(untouched, std::vector<uint8_t>(64, kFill));
  // The nested render must not fetch either, or the source would be asked again from inside its
  // own callback.
  EXPECT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(rig.Render(16), api::kRenderMixed) << "the busy bit is clear again";
}

TEST(Render, KeepsTheCallersRegisters) {
  MixerRig rig;
  Source s{3, std::vector<uint8_t>(64, 0x11)};
  rig.Open(44100, 3);
  rig.Run(rig.Open(44100, 3, rig.AddSource(s)));
  rig.Run(0);
  platform::Regs r;
  // EBX carries the address of the block and ECX the number of frames. ECX is not among the
  // registers checked afterwards.
  r.ebx = rig.out;
  r.ecx = 8;
  r.esi = 0x1111;
  r.edi = 0x2222;
  r.ebp = 0x3333;
  const platform::Regs after = rig.Call(api::kRender, r);
  EXPECT_EQ(after.eax, api::kRenderMixed);
  EXPECT_EQ(after.ebx, r.ebx);
  EXPECT_EQ(after.esi, r.esi);
  EXPECT_EQ(after.edi, r.edi);
  EXPECT_EQ(after.ebp, r.ebp);
}

TEST(Services, RenderIsNotMaskedAndLayoutChangesRestoreTheFlag) {
  MixerRig rig;
  // Starts as true, so the test also fails if the callback is never reached.
  bool masked_in_callback = true;
  Source s{0, std::vector<uint8_t>(64, 0x80)};
  s.during_call = [&] { masked_in_callback = !rig.plat.cpu.interrupts_enabled(); };
  rig.Open(44100, 0);
  rig.Run(rig.Open(44100, 0, rig.AddSource(s)));
  EXPECT_TRUE(rig.plat.cpu.interrupts_enabled());
  rig.Run(0);
  rig.Render(8);
  EXPECT_FALSE(masked_in_callback) << "the render runs with interrupts as the caller left them";
  // Open is called with interrupts already off. A service that simply enabled them at its end
  // would pass the checks above but fail this one.
  rig.plat.cpu.Cli();
  rig.Open(44100, 0);
  EXPECT_FALSE(rig.plat.cpu.interrupts_enabled()) << "the flag is restored, not set";
  rig.plat.cpu.Sti();
}

// Blocks the mixer's buffers cannot hold are refused: silence, result 1, no callback, and no
// state moves (the next render is exactly what it would have been).
struct RefusalCase {
  uint32_t in_rate, out_rate, in_format, frames;
  bool refused;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, OversizedBlocks) {
  const RefusalCase& c = GetParam();
  MixerRig rig;
  RefMixer ref;
  Source s{c.in_format};
  // Enough data for both renders of every case. The largest need is 2042 and then 640 frames of
  // four bytes, 10728 in all.
  for (int k = 0; k < 12000; ++k) s.data.push_back(uint8_t(k * 37));
  rig.Open(c.out_rate, 3);
  ref.out_rate = c.out_rate;
  ref.out_format = 3;
  const uint32_t h = rig.Open(c.in_rate, c.in_format, rig.AddSource(s));
  // The model numbers its inputs from 0, so its input 0 stands for the driver's input 1. Every
  // setting has to be made on both sides, or the comparison means nothing.
  ref.OpenInput(0, s, c.in_rate);
  rig.Run(0);
  rig.Run(h);
  ref.out_running = ref.in[0].running = true;

  rig.FillOut();
  // Longer than the largest block tried, 1025 frames or 4100 bytes, so the comparison also covers
  // bytes that must stay untouched.
  std::vector<uint8_t> want(4 * 1100 + 16, kFill);
  EXPECT_EQ(rig.Render(c.frames), c.refused ? api::kRenderSilent : api::kRenderMixed);
  EXPECT_EQ(ref.Render(c.frames, want), c.refused ? 1u : 0u);
  EXPECT_TRUE(SameBytes(want, rig.OutBytes(uint32_t(want.size()))));
  EXPECT_EQ(s.asked.empty(), c.refused) << "a refused render calls no callback";
  EXPECT_EQ(s.asked, ref.in[0].asked);

  // Whatever happened, the next ordinary render continues as the model does.
  rig.FillOut();
  std::vector<uint8_t> next(4 * 64 + 16, kFill);
  EXPECT_EQ(rig.Render(64), ref.Render(64, next));
  EXPECT_TRUE(SameBytes(next, rig.OutBytes(uint32_t(next.size()))));
  // Equal fetch sizes show that the position did not move in a refused render: the first fetch
  // after it still includes the two frames ahead.
  EXPECT_EQ(s.asked, ref.in[0].asked);
}

// A first render needs frames times step plus two input frames. 819 * 10 + 2 is 8192 and just fits
// one-byte frames, while 820 needs 8202. The limits of 2048, 4096 and 8192 frames all come to 8192
// bytes. In the last case the step is a tenth, so the input need is small and only the 1024-frame
// accumulator matters.
INSTANTIATE_TEST_SUITE_P(
    Limits, Refusal,
    ::testing::Values(RefusalCase{44100, 44100, 3, 1024, false},  // the accumulator's 1024 frames
                      RefusalCase{44100, 44100, 3, 1025, true},
                      RefusalCase{50000, 5000, 3, 204, false},    // step 10: 2042 of 2048 frames
                      RefusalCase{50000, 5000, 3, 205, true},     // 2052 frames
                      RefusalCase{50000, 5000, 0, 819, false},    // 8192 one-byte frames
                      RefusalCase{50000, 5000, 0, 820, true},
                      RefusalCase{44100, 11025, 2, 1023, false},  // step 4: 4094 of 4096 frames
                      RefusalCase{44100, 11025, 2, 1024, true},   // 4098 frames
                      RefusalCase{5000, 50000, 3, 1024, false}));

}  // namespace
}  // namespace vblend_test
