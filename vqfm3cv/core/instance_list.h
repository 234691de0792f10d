// The list of device instances, its lookup by key table, and the per-VM lists.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

enum InstanceKeyRowIndex : int {
  kRowInstanceKey = 0,
  kRowWssIrqHandle = 1,
  kRowMpuIrqHandle = 2,
  kRowSbIrqHandle = 3,
  kRowPlaybackDmaHandle = 4,
  kRowCaptureDmaHandle = 5,
  kRowSbDmaHandle = 6,
  kRowWssBase = 7,
  kRowFmBase = 8,
  kRowMpuBase = 9,
  kRowSbBase = 10,
  kRowControlBase = 11,
  kRowCount
};

// A column of the key table, named by the row index that asks for it.
struct InstanceKeyRow {
  InstanceKeyRowIndex row;
  uint32_t offset;  // of the field within DeviceInstance
  uint32_t flags;   // bit 0: compare 16 bits
};
inline constexpr uint32_t kKeyCompare16 = 0x1;

// The record whose field of `row` equals `value`; 0 when none (or no list).
uint32_t FindInstance(Vqfm3cv& d, uint32_t value, int row);

struct InstanceArgs {
  uint32_t key, FmBase, WssBase, SbBase, MpuBase, ControlBase;
  uint32_t WssIrq, SbIrq, MpuIrq, PlaybackDma, CaptureDma, SbDma;
};
bool CreateInstance(Vqfm3cv& d, const InstanceArgs& a);
void DestroyInstance(Vqfm3cv& d, uint32_t key);
bool AddInstanceToVm(Vqfm3cv& d, uint32_t vm, uint32_t instance);
void RemoveInstanceFromVm(Vqfm3cv& d, uint32_t vm, uint32_t instance);

// The VM's per-VM list handle, from its control block (0 = none).
uint32_t VmListHandle(Vqfm3cv& d, uint32_t vm);

}  // namespace vqfm3cv
