// The wave-output stream: ring-3 wave headers queued in a table of 409 slots, pulled by one
// mixer input at codec interrupt time, with loops, expand mode, silence padding and a drain of
// two renders, returned through their done flags and a priority VM event into ring 3.
#pragma once
#include <cstdint>

#include "shared/qfm3cv_api.h"

namespace vqfm3cv {

class Vqfm3cv;

// Results: 0 ok, 1 failure, 0x21 a stop while a buffer is current.
inline constexpr uint32_t kStreamOk = shared::qfm3cv::kOk;
inline constexpr uint32_t kStreamFailed = shared::qfm3cv::kFailure;
inline constexpr uint32_t kStreamBufferCurrent = shared::qfm3cv::kBufferCurrent;

uint32_t StreamAllocQueue(Vqfm3cv& d);
uint32_t StreamFreeQueue(Vqfm3cv& d);
uint32_t StreamStart(Vqfm3cv& d, uint32_t reference, uint32_t rate, uint32_t format, uint32_t channel);
uint32_t StreamStop(Vqfm3cv& d);
uint32_t StreamPause(Vqfm3cv& d);
uint32_t StreamResume(Vqfm3cv& d);
uint32_t StreamBreakLoop(Vqfm3cv& d);
uint32_t StreamReset(Vqfm3cv& d, uint32_t reference);
// `header` and `data` are flat addresses that the caller has checked over the header's 24 bytes
// and the data over `length`, the header's length as the caller read it.
uint32_t StreamAddBuffer(Vqfm3cv& d, uint32_t header, uint32_t data, uint32_t length);
uint32_t StreamSetVolume(Vqfm3cv& d, uint32_t volume);
uint32_t StreamFillEntry(Vqfm3cv& d, uint32_t destination, uint32_t frames);
uint32_t StreamPosition(Vqfm3cv& d, uint32_t codec_rate, uint32_t codec_shift, uint32_t block_frames,
                        int32_t dma_offset, uint32_t unit, uint32_t blocks);
void PostStreamNotify(Vqfm3cv& d);
bool StreamIsPaused(const Vqfm3cv& d);
// The VM that opened the stream has ended: its queue is dropped without touching its memory,
// the stream is stopped and closed, and no event is posted to it.
void StreamVmEnded(Vqfm3cv& d, uint32_t vm);

// The stream's fill routine and done event. Registered once, from the driver's constructor.
void RegisterStreamCode(Vqfm3cv& d);

}  // namespace vqfm3cv
