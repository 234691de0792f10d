/*
 * Keeps the records of the device instances and links each one into the VMs' own lists. A node of
 * the main list holds just a record address, while a per-VM node has two dwords with the record
 * address in the second. CreateInstance fills a record and adds it to every VM, and
 * DestroyInstance undoes both. Lookups go through a table of field offsets, so one search serves
 * keys, handles and port bases. The per-VM lists must exist before an instance is created.
 */
#include "vqfm3cv/core/instance_list.h"

#include <cstddef>
#include <iterator>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/vmm.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/instance.h"

namespace vqfm3cv {

namespace {

// Each column with the row index it answers, so that the list and the indices cannot drift.
constexpr InstanceKeyRow kInstanceKeyTable[] = {
    {kRowInstanceKey, offsetof(DeviceInstance, InstanceKey), 0},
    {kRowWssIrqHandle, offsetof(DeviceInstance, WssIrqHandle), 0},
    {kRowMpuIrqHandle, offsetof(DeviceInstance, MpuIrqHandle), 0},
    {kRowSbIrqHandle, offsetof(DeviceInstance, SbIrqHandle), 0},
    {kRowPlaybackDmaHandle, offsetof(DeviceInstance, PlaybackDmaHandle), 0},
    {kRowCaptureDmaHandle, offsetof(DeviceInstance, CaptureDmaHandle), 0},
    {kRowSbDmaHandle, offsetof(DeviceInstance, SbDmaHandle), 0},
    {kRowWssBase, offsetof(DeviceInstance, WssBase), kKeyCompare16},
    {kRowFmBase, offsetof(DeviceInstance, FmBase), kKeyCompare16},
    {kRowMpuBase, offsetof(DeviceInstance, MpuBase), kKeyCompare16},
    {kRowSbBase, offsetof(DeviceInstance, SbBase), kKeyCompare16},
    {kRowControlBase, offsetof(DeviceInstance, ControlBase), kKeyCompare16},
};

// FindInstance uses the row number directly as an index, so a column out of place would compare
// the wrong field; the assertion below stops the build instead.
constexpr bool ColumnsInRowOrder() {
  for (size_t i = 0; i < std::size(kInstanceKeyTable); ++i)
    if (kInstanceKeyTable[i].row != int(i)) return false;
  return true;
}
static_assert(std::size(kInstanceKeyTable) == kRowCount && ColumnsInRowOrder());

uint32_t NodeRecord(Vqfm3cv& d, uint32_t node) { return d.mem.Read32(node); }

// Every VM, the system VM first, along Get_Next_VM_Handle until it comes round.
template <class Fn>
bool ForEachVm(Vqfm3cv& d, Fn fn) {
  const uint32_t sys = d.vmm.sys_vm();
  uint32_t vm = sys;
  // The test comes at the end because the walk starts at the system VM, which would otherwise end
  // it at once. A false from fn stops it early.
  do {
    if (!fn(vm)) return false;
    vm = d.vmm.GetNextVmHandle(vm);
  } while (vm != sys && vm != 0);
  return true;
}

}  // namespace

uint32_t VmListHandle(Vqfm3cv& d, uint32_t vm) {
  return d.mem.Read32(vm + d.core.VmControlBlock);
}

// Returns the first match in list order. Zero is compared like any other value, so it finds a
// record whose field is 0, and CriticalExit looks up key 0 this way.
uint32_t FindInstance(Vqfm3cv& d, uint32_t value, int row) {
  if (row < 0 || row >= int(std::size(kInstanceKeyTable)) || !d.core.InstanceList) return 0;
  const InstanceKeyRow key = kInstanceKeyTable[size_t(row)];
  platform::InterruptGuard guard(d.cpu);
  for (uint32_t node = d.vmm.ListGetFirst(d.core.InstanceList); node;
       node = d.vmm.ListGetNext(d.core.InstanceList, node)) {
    const uint32_t record = NodeRecord(d, node);
    if (!record) continue;
    // Port rows compare the low 16 bits only, so 0x10220 finds a base of 0x0220. The 32-bit rows
    // need the whole value to match.
    const bool match = (key.flags & kKeyCompare16)
                           ? d.mem.Read16(record + key.offset) == uint16_t(value)
                           : d.mem.Read32(record + key.offset) == value;
    if (match) return record;
  }
  return 0;
}

bool CreateInstance(Vqfm3cv& d, const InstanceArgs& a) {
  const uint32_t list = d.core.InstanceList;
  if (!list) return false;
  const uint32_t node = d.vmm.ListAllocate(list);
  if (!node) return false;
  // The node joins the list before its record exists, and zero makes the walkers pass over it
  // until the address is stored.
  d.mem.Write32(node, 0);
  d.vmm.ListAttachTail(list, node);
  // Zero-filled, so owners, flags and handles not assigned below start at 0.
  const uint32_t record = d.vmm.HeapAllocate(sizeof(DeviceInstance), platform::kHeapZeroInit);
  if (!record) {
    d.vmm.ListRemove(list, node);
    d.vmm.ListDeallocate(list, node);
    return false;
  }
  d.mem.Write32(node, record);
  DeviceInstance& inst = d.Instance(record);
  inst.InstanceKey = a.key;
  inst.WssBase = uint16_t(a.WssBase);
  inst.WssIrq = uint8_t(a.WssIrq);
  inst.PlaybackDma = uint8_t(a.PlaybackDma);
  inst.CaptureDma = uint8_t(a.CaptureDma);
  inst.FmBase = uint16_t(a.FmBase);
  inst.MpuBase = uint16_t(a.MpuBase);
  inst.MpuIrq = uint8_t(a.MpuIrq);
  inst.SbBase = uint16_t(a.SbBase);
  inst.SbIrq = uint8_t(a.SbIrq);
  inst.SbDma = uint8_t(a.SbDma);
  inst.ControlBase = uint16_t(a.ControlBase);
  // A VM without a list makes this fail. The walk may stop halfway, and DestroyInstance copes with
  // that because removal ignores VMs that never received the record.
  if (!ForEachVm(d, [&](uint32_t vm) { return AddInstanceToVm(d, vm, record); })) {
    DestroyInstance(d, a.key);
    return false;
  }
  return true;
}

void DestroyInstance(Vqfm3cv& d, uint32_t key) {
  const uint32_t list = d.core.InstanceList;
  if (!list) return;
  d.cpu.Cli();  // the caller restores its flag
  uint32_t node = d.vmm.ListGetFirst(list);
  for (; node; node = d.vmm.ListGetNext(list, node)) {
    const uint32_t record = NodeRecord(d, node);
    if (record && d.Instance(record).InstanceKey == key) break;
  }
  // An unknown key changes nothing, but interrupts are off on this path too.
  if (!node) return;
  const uint32_t record = NodeRecord(d, node);
  // The per-VM nodes go before the record is freed, so that none of them keeps its address.
  ForEachVm(d, [&](uint32_t vm) {
    RemoveInstanceFromVm(d, vm, record);
    return true;
  });
  d.vmm.HeapFree(record, 0);
  d.vmm.ListRemove(list, node);
  d.vmm.ListDeallocate(list, node);
}

bool AddInstanceToVm(Vqfm3cv& d, uint32_t vm, uint32_t instance) {
  const uint32_t list = VmListHandle(d, vm);
  if (!list) return false;
  const uint32_t node = d.vmm.ListAllocate(list);
  if (!node) return false;
  d.mem.Write32(node, 0);
  d.mem.Write32(node + 4, instance);
  d.vmm.ListAttachTail(list, node);
  return true;
}

void RemoveInstanceFromVm(Vqfm3cv& d, uint32_t vm, uint32_t instance) {
  const uint32_t list = VmListHandle(d, vm);
  if (!list) return;
  for (uint32_t node = d.vmm.ListGetFirst(list); node; node = d.vmm.ListGetNext(list, node)) {
    // Matches the second dword, where AddInstanceToVm put the record address.
    if (d.mem.Read32(node + 4) == instance) {
      d.vmm.ListRemove(list, node);
      d.vmm.ListDeallocate(list, node);
      // The walk must end here, since the node needed to find the next one has been freed.
      return;
    }
  }
}

}  // namespace vqfm3cv
