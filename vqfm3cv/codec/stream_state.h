// State of the wave-output stream of ring-3 wave headers: the slot table in fixed pages, the
// queue and loop indexes, the drain count and the position fields, and the globals that the
// stream's API functions share with it (its VM, callback, mixer handle and volume).
#pragma once
#include <cstdint>

#include "shared/qfm3cv_api.h"

namespace vqfm3cv {

inline constexpr uint32_t kStreamSlots = 409;
inline constexpr uint32_t kStreamBounceBytes = 8192;
inline constexpr uint32_t kStreamMaxExpandBytes = kStreamBounceBytes / 2;
inline constexpr int32_t kNoSlot = -1;
inline constexpr uint32_t kStreamNoMixerHandle = 0xFF;
inline constexpr uint32_t kStreamPaused = 0x2;

// WAVEHDR as far as the stream reads and writes it.
using shared::qfm3cv::kWaveHdrBytes;
using shared::qfm3cv::kWaveHdrFlags;
using shared::qfm3cv::kWaveHdrLength;
using shared::qfm3cv::kWaveHdrLoops;
using shared::qfm3cv::kWhdrBeginLoop;
using shared::qfm3cv::kWhdrDone;
using shared::qfm3cv::kWhdrEndLoop;
using shared::qfm3cv::kWhdrInQueue;

// One queue slot in the slot table. Length and the expand mode are latched at queueing, so
// that a ring-3 driver that rewrites its header meanwhile cannot make the fill read beyond
// what was checked; the free test is the in-use bit alone.
inline constexpr uint32_t kSlotInUse = 0x1;
inline constexpr uint32_t kSlotExpanded = 0x2;
#pragma pack(push, 1)
struct StreamSlot {
  uint32_t Header;  // flat WAVEHDR address
  uint32_t Data;    // flat address of the audio: ring-3 data or, in expand mode, Bounce
  int32_t Next;     // kNoSlot = none
  uint32_t BounceHandle;
  uint32_t Bounce;
  uint32_t Length;  // bytes to play (doubled in expand mode)
  uint32_t Mode;    // kSlotInUse, kSlotExpanded
};
#pragma pack(pop)
static_assert(sizeof(StreamSlot) == 28);
inline constexpr uint32_t kSlotTablePages = (kStreamSlots * sizeof(StreamSlot) + 4095) / 4096;
static_assert(kSlotTablePages == 3);

struct StreamState {
  // MixerStreamState
  uint8_t Started = 0;
  uint8_t Opened = 0;  // a slot table is allocated
  uint32_t PauseFlags = 0;
  uint32_t StreamRate = 0;
  uint32_t StreamFrameShift = 0;
  uint32_t SampleFormat = 3;  // picks the fill's element and silence (FillRoutine)
  uint32_t SlotTable = 0;
  uint32_t SlotTableHandle = 0;
  int32_t QueueHead = kNoSlot;
  int32_t QueueTail = kNoSlot;
  int32_t Current = kNoSlot;
  uint32_t ReadPtr = 0;
  uint32_t Remaining = 0;
  uint32_t LoopCount = 1;
  uint32_t DrainCount = 0;
  uint32_t Played = 0;
  uint32_t PositionLast = 0;
  uint32_t PositionBase = 0;
  uint32_t PositionMark = 0;
  uint32_t Reference = 0;
  uint8_t ExpandFlag = 0;

  // Shared with the API functions.
  uint32_t StreamVm = 0;
  uint32_t StreamCallback = 0;
  uint32_t StreamMixerHandle = kStreamNoMixerHandle;
  uint32_t StreamVolume = 0;

  uint32_t notify_event = 0;  // code address of StreamNotifyEvent
};

}  // namespace vqfm3cv
