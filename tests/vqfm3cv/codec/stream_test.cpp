// The wave-output stream through its API: loops, reset, pause and resume, the position, volume
// and peak, the slot limit, the done callbacks, and the refusals that keep the queue sound.
#include <gtest/gtest.h>

#include "hw/codec.h"
#include "platform/client_regs.h"
#include "platform/control_messages.h"
#include "platform/memory.h"
#include "platform/regs.h"
#include "platform/vmm.h"
#include "tests/support/packed.h"
#include "tests/support/ring_rig.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/stream_state.h"
#include "vqfm3cv/codec/wave_stream.h"

namespace ringtest {
namespace {

using platform::ClientRegs;

constexpr uint32_t kBeginLoop = 0x04, kEndLoop = 0x08;

int Scaled(int sample) { return int((int64_t(sample) * 65535) >> 16); }

// The DAC's non-silent frames, in order, as unscaled-comparable pairs.
std::vector<int16_t> Sounding(const std::vector<int16_t>& dac) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < dac.size(); i += 2)
    if (dac[i] || dac[i + 1]) out.push_back(dac[i]), out.push_back(dac[i + 1]);
  return out;
}

std::vector<int16_t> ScaledAll(const std::vector<int16_t>& samples) {
  std::vector<int16_t> out;
  for (int16_t s : samples) out.push_back(int16_t(Scaled(s)));
  return out;
}

std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Stream : public testing::Test {
 protected:
  void SetUp() override { m.OpenAndStart(22050, 3); }
  uint16_t Reset(uint32_t reference) {
    ClientRegs in{};
    in.ecx = reference;
    return m.CallAx(api::kStreamReset, in);
  }
  uint16_t Stop() {
    ClientRegs in{};
    in.ecx = m.key();
    return m.CallAx(api::kStreamStop, in);
  }
  uint16_t Resume() {
    ClientRegs in{};
    in.ecx = m.key();
    return m.CallAx(api::kStreamResume, in);
  }
  RingPc m;
};

TEST_F(Stream, SingleBufferLoopPlaysThreeTimesAndReturnsOnce) {
  const std::vector<int16_t> ramp = Ramp(150, 100);
  const Buffer b = m.QueueBytes(Stereo16(ramp), kBeginLoop | kEndLoop, 3);
  m.RunMs(150);
  EXPECT_TRUE(m.Done(b));
  EXPECT_EQ(m.callbacks.size(), 1u);
  const std::vector<int16_t> s = ScaledAll(ramp);
  EXPECT_EQ(Sounding(m.codec().dac_samples()), Concat({s, s, s}));
}

TEST_F(Stream, ZeroCountLoopIsSkippedAndWhatFollowsPlays) {
  const std::vector<int16_t> a = Ramp(100, 100), b = Ramp(100, 2000), c = Ramp(100, 4000), e = Ramp(100, 6000);
  const Buffer ba = m.QueueBytes(Stereo16(a), kBeginLoop, 0);
  const Buffer bb = m.QueueBytes(Stereo16(b));
  const Buffer bc = m.QueueBytes(Stereo16(c), kEndLoop);
  const Buffer be = m.QueueBytes(Stereo16(e));
  m.RunMs(100);
  for (const Buffer* x : {&ba, &bb, &bc, &be}) EXPECT_TRUE(m.Done(*x));
  EXPECT_EQ(m.callbacks.size(), 4u);
  EXPECT_EQ(Sounding(m.codec().dac_samples()), ScaledAll(e));
}

// A skipped loop whose end has not been queued ends with the queue: a later buffer plays.
TEST_F(Stream, ZeroCountLoopNeverSwallowsLaterBuffers) {
  const Buffer ba = m.QueueBytes(Stereo16(Ramp(100, 100)), kBeginLoop, 0);
  m.RunMs(40);
  EXPECT_TRUE(m.Done(ba));
  const std::vector<int16_t> later = Ramp(100, 3000);
  const Buffer bl = m.QueueBytes(Stereo16(later));
  m.RunMs(100);
  EXPECT_TRUE(m.Done(bl));
  EXPECT_EQ(Sounding(m.codec().dac_samples()), ScaledAll(later));
}

TEST_F(Stream, BreakLoopFinishesThePassAndGoesOn) {
  const std::vector<int16_t> loop = Ramp(112, 100), next = Ramp(50, 5000);
  const Buffer bl = m.QueueBytes(Stereo16(loop), kBeginLoop | kEndLoop, 1000);
  const Buffer bn = m.QueueBytes(Stereo16(next));
  m.RunMs(60);
  EXPECT_FALSE(m.Done(bl));
  EXPECT_EQ(m.CallAx(api::kStreamBreakLoop), 0);
  m.RunMs(100);
  EXPECT_TRUE(m.Done(bl));
  EXPECT_TRUE(m.Done(bn));
  EXPECT_EQ(m.callbacks.size(), 2u);
  const std::vector<int16_t> out = Sounding(m.codec().dac_samples());
  const std::vector<int16_t> sl = ScaledAll(loop), sn = ScaledAll(next);
  ASSERT_EQ(out.size() % 2, 0u);
  ASSERT_GT(out.size(), sl.size() + sn.size());
  // Whole passes of the loop, then the next buffer.
  EXPECT_EQ((out.size() - sn.size()) % sl.size(), 0u);
  EXPECT_EQ(std::vector<int16_t>(out.end() - long(sn.size()), out.end()), sn);
}

// A loop of several buffers whose end-loop buffer comes late waits for it, then goes on with
// it; every buffer comes back once.
TEST_F(Stream, LoopWaitingForItsEndGoesOnWhenItIsQueued) {
  const std::vector<int16_t> a = Ramp(100, 100), b = Ramp(100, 3000), c = Ramp(100, 6000);
  const Buffer ba = m.QueueBytes(Stereo16(a), kBeginLoop, 2);
  m.RunMs(40);
  EXPECT_FALSE(m.Done(ba)) << "a loop's buffer stays queued until its last pass";
  const Buffer bb = m.QueueBytes(Stereo16(b), kEndLoop);
  const Buffer bc = m.QueueBytes(Stereo16(c));
  m.RunMs(100);
  for (const Buffer* x : {&ba, &bb, &bc}) EXPECT_TRUE(m.Done(*x));
  EXPECT_EQ(m.callbacks.size(), 3u);
  const std::vector<int16_t> sa = ScaledAll(a), sb = ScaledAll(b), sc = ScaledAll(c);
  EXPECT_EQ(Sounding(m.codec().dac_samples()), Concat({sa, sb, sa, sb, sc}));
  EXPECT_EQ(Stop(), 0);
}

// A break while a later buffer of a loop plays returns the loop's earlier buffers too.
TEST_F(Stream, BreakInALaterLoopBufferReturnsTheWholeLoop) {
  const Buffer ba = m.QueueBytes(Stereo16(Ramp(112, 100)), kBeginLoop, 1000);
  const Buffer bb = m.QueueBytes(Stereo16(Ramp(112, 3000)), kEndLoop);
  const Buffer bc = m.QueueBytes(Stereo16(Ramp(50, 6000)));
  // Until the loop's second buffer plays.
  for (int i = 0; i < 200 && m.d().stream.Current != 1; ++i) m.RunUs(500);
  ASSERT_EQ(m.d().stream.Current, 1);
  EXPECT_EQ(m.CallAx(api::kStreamBreakLoop), 0);
  m.RunMs(100);
  for (const Buffer* x : {&ba, &bb, &bc}) EXPECT_TRUE(m.Done(*x));
  EXPECT_EQ(m.callbacks.size(), 3u);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Stream, ResetReturnsEverythingWithOneCallbackAndUnblocksStop) {
  std::vector<Buffer> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(m.QueueBytes(Stereo16(Ramp(2000, int16_t(100 + i))))); 
  m.RunMs(20);
  EXPECT_EQ(Stop(), 0x21) << "a buffer is current";
  m.RunMs(5);
  EXPECT_TRUE(m.d().stream.Started);
  EXPECT_EQ(Reset(0xCAFE0001), 0);
  for (const Buffer& b : queued) EXPECT_TRUE(m.Done(b));
  ASSERT_EQ(m.callbacks.size(), 1u);
  EXPECT_EQ(m.callbacks[0], 0xCAFE0001u);
  EXPECT_EQ(m.Position(0), 0u);
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(m.d().codec.format.RequestedRate, 44100u);
  EXPECT_EQ(Stop(), 1) << "not started";
}

TEST_F(Stream, PauseHoldsThePositionAndResumeGoesOn) {
  const std::vector<int16_t> ramp = Ramp(3000, 100);
  const Buffer b = m.QueueBytes(Stereo16(ramp));
  m.RunMs(60);
  EXPECT_EQ(m.CallAx(api::kStreamPause), 0);
  const uint32_t held = m.Position(0);
  EXPECT_GT(held, 0u);
  m.RunMs(50);
  EXPECT_EQ(m.Position(0), held);
  EXPECT_EQ(m.Position(0), held);
  EXPECT_FALSE(m.Done(b));
  EXPECT_EQ(Resume(), 0);
  m.RunMs(200);
  EXPECT_TRUE(m.Done(b));
  EXPECT_EQ(Sounding(m.codec().dac_samples()), ScaledAll(ramp)) << "nothing lost or repeated";
  EXPECT_EQ(m.Position(0), 3000u);
}

// The position never goes back, never passes what was delivered, ends at the buffer's length.
TEST_F(Stream, PositionIsMonotonicAndEndsAtTheLength) {
  m.QueueBytes(Stereo16(Ramp(2000, 100)));
  uint32_t last = 0;
  for (int i = 0; i < 300; ++i) {
    m.RunUs(500);
    const uint32_t p = m.Position(0);
    ASSERT_GE(p, last) << i;
    ASSERT_LE(p, m.d().stream.Played) << i;
    last = p;
  }
  EXPECT_EQ(last, 2000u);
  // A new buffer after the stream ran dry: the position goes on from there.
  m.QueueBytes(Stereo16(Ramp(500, 100)));
  for (int i = 0; i < 100; ++i) {
    m.RunUs(500);
    const uint32_t p = m.Position(0);
    ASSERT_GE(p, last) << i;
    last = p;
  }
  EXPECT_EQ(last, 2500u);
}

TEST(StreamPosition, UnitsAtTheStreamRate) {
  RingPc m;
  m.OpenAndStart(11025, 3);
  m.QueueBytes(Stereo16(Ramp(11025, 100)));
  m.RunMs(1200);
  EXPECT_EQ(m.Position(1), 1000u);
  EXPECT_EQ(m.Position(4), 4u * 11025);
  EXPECT_EQ(m.Position(0), 11025u);
}

TEST_F(Stream, VolumeAndPeak) {
  EXPECT_EQ(m.SetVolume(0x40008000), 0);  // left half, right quarter
  std::vector<int16_t> data;
  for (int i = 0; i < 4000; ++i) data.push_back(0x4000), data.push_back(-0x4000);
  m.QueueBytes(Stereo16(data));
  m.RunMs(60);
  const std::vector<int16_t> out = Sounding(m.codec().dac_samples());
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 0x2000);
  EXPECT_EQ(out[1], -0x1000);
  // Read while the input runs: left in AX, right in BX, signed.
  const ClientRegs peak = m.Call(api::kStreamPeak);
  EXPECT_EQ(int16_t(peak.eax), 0x2000);
  EXPECT_EQ(int16_t(peak.ebx), -0x1000);
  const ClientRegs again = m.Call(api::kStreamPeak);
  EXPECT_EQ(uint16_t(again.eax), 0u) << "reset by the reading";
  EXPECT_EQ(Reset(0), 0);
  EXPECT_EQ(Stop(), 0);
  const ClientRegs stopped = m.Call(api::kStreamPeak);
  EXPECT_EQ(uint16_t(stopped.eax), 0u);
  EXPECT_EQ(uint16_t(stopped.ebx), 0u);
  EXPECT_EQ(m.SetVolume(0xFFFFFFFF), 0) << "kept for the next start";
  EXPECT_EQ(m.d().stream.StreamVolume, 0xFFFFFFFFu);
}

TEST_F(Stream, FourHundredNineSlots) {
  EXPECT_EQ(m.CallAx(api::kStreamPause), 0);
  const std::vector<uint8_t> frame = Stereo16({100, 100});
  std::vector<Buffer> queued;
  for (uint32_t i = 0; i < vqfm3cv::kStreamSlots; ++i) {
    queued.push_back(m.MakeBuffer(frame));
    ASSERT_EQ(m.Queue(queued.back()), 0) << i;
  }
  const Buffer extra = m.MakeBuffer(frame);
  EXPECT_EQ(m.Queue(extra), 1);
  EXPECT_EQ(Reset(0), 0);
  for (const Buffer& b : queued) ASSERT_TRUE(m.Done(b));
  EXPECT_FALSE(m.Done(extra)) << "a refused buffer is not returned";
  EXPECT_EQ(m.Queue(extra), 0) << "slots free again";
}

// Each returned buffer posts its own event; it runs only once the VM has interrupts enabled
// and holds no critical section.
TEST_F(Stream, CallbacksOnePerBufferWhenTheVmCanTakeThem) {
  std::vector<Buffer> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(m.QueueBytes(Stereo16(Ramp(100, int16_t(100 + i)))));
  auto& vmm = m.pc().vmm();
  const uint32_t vm = m.client().vm();
  vmm.Client(vm).eflags &= ~platform::kFlagInterrupt;
  m.RunMs(60);
  for (const Buffer& b : queued) EXPECT_TRUE(m.Done(b));
  EXPECT_TRUE(m.callbacks.empty());
  EXPECT_EQ(vmm.vm_events_pending(), 3u);
  vmm.SetCriticalSection(vm, true);
  vmm.Client(vm).eflags |= platform::kFlagInterrupt;
  m.pc().ReturnToVms();
  EXPECT_TRUE(m.callbacks.empty());
  vmm.SetCriticalSection(vm, false);
  m.pc().ReturnToVms();
  ASSERT_EQ(m.callbacks.size(), 3u);
  for (uint32_t ref : m.callbacks) EXPECT_EQ(ref, m.key());
  EXPECT_EQ(vmm.last_event_boost(), 0x1000u);
}

TEST(StreamNoCallback, BuffersReturnByTheirFlagsAlone) {
  RingPc m;
  ASSERT_EQ(m.Open(false), 0);
  ASSERT_EQ(m.Start(22050, 3), 0);
  const Buffer b = m.QueueBytes(Stereo16(Ramp(100)));
  m.RunMs(60);
  EXPECT_TRUE(m.Done(b));
  EXPECT_EQ(m.pc().vmm().vm_events_pending(), 0u);
  EXPECT_TRUE(m.callbacks.empty());
}

// Calls that must be refused, each leaving the stream as it was.
TEST(StreamRefusals, OpenStartAndClose) {
  RingPc m;
  EXPECT_EQ(m.Start(22050, 3), 1) << "no open";
  EXPECT_FALSE(m.d().stream.Started);
  ASSERT_EQ(m.Open(), 0);
  EXPECT_EQ(m.Open(), 1) << "second open";
  ASSERT_EQ(m.Start(22050, 3), 0);
  EXPECT_EQ(m.Start(44100, 1, 1), 1) << "already started";
  EXPECT_EQ(m.d().stream.ExpandFlag, 0);
  EXPECT_EQ(m.d().stream.StreamRate, 22050u);
  EXPECT_EQ(m.CallAx(api::kStreamClose), 1) << "close while started";
  ClientRegs in{};
  in.ecx = m.key();
  EXPECT_EQ(m.CallAx(api::kStreamStop, in), 0);
  EXPECT_EQ(m.CallAx(api::kStreamClose), 0);
  EXPECT_EQ(m.CallAx(api::kStreamClose), 1) << "nothing open";
  EXPECT_EQ(m.Open(), 0) << "open again after close";
}

TEST(StreamRefusals, BuffersThatCannotBeQueued) {
  RingPc m;
  m.OpenAndStart(22050, 3, 1);  // expand mode: at most 4096 bytes
  EXPECT_EQ(m.Queue(m.MakeBuffer({})), 1) << "zero length";
  EXPECT_EQ(m.Queue(m.MakeBuffer(std::vector<uint8_t>(4100, 0x10))), 1) << "too long to expand";
  EXPECT_EQ(m.Queue(m.MakeBuffer(std::vector<uint8_t>(4096, 0x10))), 0);
  // Ranges outside the caller's segments: the header one byte short, the data shorter than
  // the header's length.
  Buffer b = m.MakeBuffer(std::vector<uint8_t>(64, 0x10));
  Buffer short_header = b;
  short_header.header.offset = 1;
  EXPECT_EQ(m.Queue(short_header), 1);
  Buffer short_data = b;
  short_data.data = m.client().Alloc(32);
  EXPECT_EQ(m.Queue(short_data), 1);
  ClientRegs in{};
  in.ecx = m.key() + 1;
  EXPECT_EQ(m.CallAx(api::kStreamAddBuffer, in), 1) << "bad key";
  EXPECT_EQ(m.Queue(b), 0);
}

// A looping buffer without a whole frame would make the fill spin inside one codec interrupt
// for every loop pass; it is refused like a zero length. One whole frame loops and plays.
TEST(StreamRefusals, BuffersShorterThanOneFrame) {
  struct Case {
    uint8_t format, expand;
    std::vector<uint32_t> lengths;  // queued in order: the first begins the loop, the last ends it
  };
  const Case cases[] = {
      {3, 0, {3}}, {2, 0, {1}}, {1, 0, {1}}, {3, 1, {2}}, {2, 0, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " expand " << int(c.expand));
    RingPc m;
    m.OpenAndStart(22050, c.format, c.expand);
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      const uint32_t flags = (i == 0 ? kBeginLoop : 0) | (i + 1 == c.lengths.size() ? kEndLoop : 0);
      ASSERT_EQ(m.Queue(m.MakeBuffer(std::vector<uint8_t>(c.lengths[i], 0x40), flags, 0xFFFFFFFF)), 1);
    }
    m.RunMs(20);
    EXPECT_EQ(m.d().stream.Current, vqfm3cv::kNoSlot);
  }
  RingPc m;
  m.OpenAndStart(22050, 2);
  const Buffer b = m.QueueBytes({0x00, 0x40}, kBeginLoop | kEndLoop, 0xFFFFFFFF);
  m.RunMs(60);
  EXPECT_FALSE(m.Done(b));
  size_t sounding = 0;
  for (int16_t v : m.codec().dac_samples()) sounding += v != 0;
  EXPECT_GT(sounding, 0u);
  EXPECT_EQ(m.CallAx(api::kStreamBreakLoop), 0);
  m.RunMs(20);
  EXPECT_TRUE(m.Done(b));
}

// A power suspend pauses the stream and the resume restarts it, but never un-pauses what the
// ring-3 driver paused; a resume without a suspend (after a power loss) restarts the output.
TEST_F(Stream, PowerResumeKeepsARing3Pause) {
  // Long enough to outlast the 250 ms waits of the suspend and the resume.
  m.QueueBytes(Stereo16(Ramp(16000, 100)));
  m.RunMs(20);
  platform::Regs event;
  for (bool paused_by_ring3 : {false, true}) {
    SCOPED_TRACE(paused_by_ring3);
    if (paused_by_ring3) {
      EXPECT_EQ(m.CallAx(api::kStreamPause), 0);
    }
    event.esi = 1;
    m.pc().SendMessage(platform::msg::kPowerEvent, event);
    EXPECT_EQ(m.d().ring.MixStateFlags & vqfm3cv::kMixDmaRunning, 0u);
    event.esi = 2;
    m.pc().SendMessage(platform::msg::kPowerEvent, event);
    // A paused stream is silent: the countdown has stopped the output again within the
    // resume's 250 ms wait.
    EXPECT_EQ((m.d().ring.MixStateFlags & vqfm3cv::kMixDmaRunning) != 0, !paused_by_ring3);
    EXPECT_EQ((m.d().stream.PauseFlags & vqfm3cv::kStreamPaused) != 0, paused_by_ring3);
  }
  m.RunMs(200);
  EXPECT_EQ(m.d().ring.MixStateFlags & vqfm3cv::kMixDmaRunning, 0u) << "silent countdown";
  m.codec().Sync();
  const size_t frames = m.codec().dac_frames();
  event.esi = 3;
  m.pc().SendMessage(platform::msg::kPowerEvent, event);
  m.codec().Sync();
  EXPECT_GT(m.codec().dac_frames(), frames) << "the output ran again";
  EXPECT_NE(m.d().stream.PauseFlags & vqfm3cv::kStreamPaused, 0u);
}

// The VM that opened the stream ends with buffers queued: they are dropped without a write
// to its memory or an event for it, the stream is stopped and closed, and another VM can open
// and play. The VM's memory is looked at after VM_Not_Executeable, before the VM record goes.
TEST(StreamVmEnd, QueueDroppedStreamClosed) {
  RingPc m;
  auto& pc = m.pc();
  const uint32_t dos = pc.CreateVm();
  machine::CardDriver dos_card(pc, dos, machine::Ring3Client::Mode::V86);
  const size_t pages_before = pc.vmm().pages_in_use();
  ASSERT_EQ(dos_card.StreamOpen(uint32_t(kCallbackSegment) << 16 | kCallbackOffset), 0);
  ASSERT_EQ(dos_card.StreamStart(m.key(), 22050, 3), 0);
  std::vector<machine::Ring3Client::Far> headers;
  for (int i = 0; i < 3; ++i) {
    const auto buffer = dos_card.AllocBuffer(4000, api::kWaveHdrBytes);
    dos_card.FillBuffer(buffer, std::vector<uint8_t>(4000, 0), api::kWhdrInQueue);
    ASSERT_EQ(dos_card.Queue(m.key(), buffer), 0);
    headers.push_back(buffer.header);
  }
  platform::Regs ending;
  ending.ebx = dos;
  pc.SendMessage(platform::msg::kVmNotExecuteable, ending);
  for (const auto& h : headers) EXPECT_EQ(pc.memory().Read32(h.linear + 16), 0x10u) << "untouched";
  EXPECT_EQ(pc.vmm().vm_events_pending(), 0u);
  const auto& s = m.d().stream;
  EXPECT_FALSE(s.Started);
  EXPECT_FALSE(s.Opened);
  EXPECT_EQ(s.StreamVm, 0u);
  EXPECT_EQ(s.StreamCallback, 0u);
  EXPECT_EQ(pc.vmm().pages_in_use(), pages_before) << "slot table and bounce buffers freed";
  pc.EndVm(dos);
  m.RunMs(50);
  m.OpenAndStart(22050, 3);
  const Buffer b = m.QueueBytes(Stereo16(Ramp(200, 100)));
  m.RunMs(60);
  EXPECT_TRUE(m.Done(b));
  EXPECT_EQ(m.callbacks.size(), 1u);
}

// Only the VM that opened the stream queues buffers: another VM's memory could end under a
// queued slot, and the fill would copy from a megabyte that is no longer mapped.
TEST(StreamVmEnd, BuffersFromAnotherVmAreRefused) {
  for (auto mode : {machine::Ring3Client::Mode::V86, machine::Ring3Client::Mode::Protected}) {
    SCOPED_TRACE(mode == machine::Ring3Client::Mode::V86 ? "V86" : "protected mode");
    RingPc m;
    m.OpenAndStart(22050, 3);
    auto& pc = m.pc();
    const uint32_t dos = pc.CreateVm();
    machine::CardDriver dos_card(pc, dos, mode);
    const auto buffer = dos_card.AllocBuffer(4000, api::kWaveHdrBytes);
    dos_card.FillBuffer(buffer, std::vector<uint8_t>(4000, 0), api::kWhdrInQueue);
    ASSERT_EQ(dos_card.Queue(m.key(), buffer), 1);
    pc.EndVm(dos);
    m.RunMs(30);
    const Buffer b = m.QueueBytes(Stereo16(Ramp(200, 100)));
    m.RunMs(60);
    EXPECT_TRUE(m.Done(b));
  }
}

// A wave driver opens and closes the device every time an application plays a sound: the
// machine must stand that as often as it comes, and play afterwards.
TEST(StreamOpenClose, SevenHundredCyclesAndThenItPlays) {
  RingPc m;
  ASSERT_EQ(m.Open(), 0);
  ASSERT_EQ(m.CallAx(api::kStreamClose), 0);
  const size_t pages = m.pc().vmm().pages_in_use();
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(m.CallAx(api::kStreamOpen), 0) << i;
    ASSERT_EQ(m.CallAx(api::kStreamClose), 0) << i;
  }
  EXPECT_EQ(m.pc().vmm().pages_in_use(), pages);
  m.OpenAndStart(22050, 3);
  const Buffer b = m.QueueBytes(Stereo16(Ramp(200, 100)));
  m.RunMs(60);
  EXPECT_TRUE(m.Done(b));
}

}  // namespace
}  // namespace ringtest
