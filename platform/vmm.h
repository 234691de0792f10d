// The virtual machine manager's services as the drivers call them: heap and pages, lists,
// virtual machines and their control blocks, I/O trapping, flat mapping of client addresses and
// selectors. Every call is a delivery point. System time and global time-outs are the
// SystemTime's (platform/system_time.h), the profile calls the ProfileCalls' (profile_calls.h).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class CodeTable;
class Cpu;
class Memory;
class PortBus;
struct ClientRegs;
struct Regs;

// _HeapAllocate flags.
inline constexpr uint32_t kHeapZeroInit = 0x00000001;
// _PageAllocate flags and types.
inline constexpr uint32_t kPageZeroInit = 0x01;
inline constexpr uint32_t kPageUseAlign = 0x02;
inline constexpr uint32_t kPageContig = 0x04;
inline constexpr uint32_t kPageFixed = 0x08;
inline constexpr uint32_t kPgSys = 1;
// List_Create flags.
inline constexpr uint32_t kListUseAtInterrupt = 0x01;
inline constexpr uint32_t kListNoErrors = 0x04;  // report allocation failure instead of faulting
// The I/O access types handed to trap handlers are in platform/io_access.h.

// Linear layout.
inline constexpr uint32_t kVmMemoryBase = 0x80000000u;   // each VM's V86 megabyte, 2 MB apart
inline constexpr uint32_t kVmMemoryStride = 0x00200000u;
inline constexpr uint32_t kV86Size = 0x00110000u;        // 1 MB plus the high memory area
inline constexpr uint32_t kHeapBase = 0xC1000000u;
inline constexpr uint32_t kHeapSize = 0x00800000u;
inline constexpr uint32_t kSystemPagesBase = 0xC2000000u;
inline constexpr uint32_t kPhysWindowBase = 0xE0000000u;  // _MapPhysToLinear
inline constexpr uint32_t kPhysWindowPages = uint32_t((0x100000000ull - kPhysWindowBase) >> 12);
inline constexpr uint32_t kDmaLimit = 16u << 20;          // what ISA DMA reaches

// Control-block layout (the VM handle is the control block's linear address).
inline constexpr uint32_t kCbStatus = 0x00;
inline constexpr uint32_t kCbHighLinear = 0x04;    // linear base of the V86 megabyte
inline constexpr uint32_t kCbClientPointer = 0x08;  // linear address of the ClientRegs
inline constexpr uint32_t kCbVmId = 0x0C;
inline constexpr uint32_t kCbClientFrame = 0x40;
inline constexpr uint32_t kCbDeviceAreas = 0x100;
inline constexpr uint32_t kCbSize = 0x1000;

// Call_Priority_VM_Event flags.
inline constexpr uint32_t kPefWaitForSti = 0x01;   // wait until the VM has interrupts enabled
inline constexpr uint32_t kPefWaitNotCrit = 0x02;  // wait until the VM holds no critical section

// Ring-3 code at a CS:IP of a VM: what runs when nested execution reaches it. It sees the VM's
// client registers and memory and returns with a far return.
using Ring3Code = std::function<void(uint32_t vm)>;

struct PageAllocation {
  uint32_t handle = 0;  // 0: failed
  uint32_t linear = 0;
  uint32_t physical = 0;
};

struct PageRequest {
  uint32_t pages, type, vm, align_mask, min_phys_page, max_phys_page, flags;
};

class Vmm {
 public:
  Vmm(Memory& memory, Cpu& cpu, PortBus& bus, CodeTable& code);
  ~Vmm();
  Vmm(const Vmm&) = delete;
  Vmm& operator=(const Vmm&) = delete;

  // --- Heap and pages ---
  uint32_t HeapAllocate(uint32_t bytes, uint32_t flags);  // linear address, 0 on failure
  bool HeapFree(uint32_t address, uint32_t flags);
  PageAllocation PageAllocate(uint32_t pages, uint32_t type, uint32_t vm, uint32_t align_mask,
                              uint32_t min_phys_page, uint32_t max_phys_page, uint32_t flags);
  bool PageFree(uint32_t handle, uint32_t flags);
  // Test switches: a predicate that makes chosen allocations fail.
  std::function<bool(const PageRequest&)> fail_page_allocate;
  std::function<bool(uint32_t bytes)> fail_heap_allocate;
  size_t pages_in_use() const;
  std::optional<PageRequest> PageBlockInfo(uint32_t handle) const;
  uint32_t MapPhysToLinear(uint32_t physical, uint32_t bytes, uint32_t flags);  // 0xFFFFFFFF: fail

  // --- Lists (VMM list services); handles and nodes are 32-bit values ---
  uint32_t ListCreate(uint32_t flags, uint32_t node_size);  // 0 on failure
  void ListDestroy(uint32_t list);
  uint32_t ListAllocate(uint32_t list);  // node address, 0 on failure
  void ListDeallocate(uint32_t list, uint32_t node);
  void ListAttachTail(uint32_t list, uint32_t node);
  void ListAttach(uint32_t list, uint32_t node);  // at the head
  bool ListRemove(uint32_t list, uint32_t node);
  uint32_t ListGetFirst(uint32_t list) const;  // 0 when empty
  uint32_t ListGetNext(uint32_t list, uint32_t node) const;
  std::function<bool()> fail_list_allocate;  // test switch (node allocations and creations)
  size_t lists_in_use() const;

  // --- Virtual machines ---
  uint32_t sys_vm() const { return sys_vm_; }
  bool TestSysVmHandle(uint32_t vm) const { return vm == sys_vm_ && vm != 0; }
  uint32_t GetNextVmHandle(uint32_t vm) const;  // circular
  bool IsVm(uint32_t vm) const;
  std::vector<uint32_t> vms() const;
  uint32_t current_vm() const { return current_vm_; }
  void set_current_vm(uint32_t vm) { current_vm_ = vm; }
  uint32_t AllocateDeviceCbArea(uint32_t bytes, uint32_t flags);  // offset, 0 on failure
  uint32_t ClientFrame(uint32_t vm) const { return vm + kCbClientFrame; }
  ClientRegs& Client(uint32_t vm);
  uint32_t V86Base(uint32_t vm) const;
  // Suspend_VM and Resume_VM: the counts nest; the system VM cannot be suspended, and a VM
  // that is not suspended cannot be resumed (both answer false, as the carry).
  bool SuspendVm(uint32_t vm);
  bool ResumeVm(uint32_t vm);
  uint32_t SuspendCount(uint32_t vm) const;
  // Creation and removal of the VM records; the machine sends the control messages.
  uint32_t CreateVmRecord(bool system);  // 0 on failure
  void DestroyVmRecord(uint32_t vm);

  // A segment descriptor as its two dwords (_BuildDescriptorDWORDs): base, limit (byte-granular
  // up to 1 MB, page-granular above), access rights byte (0x92: present, ring 0, data, writable).
  struct DescriptorDwords {
    uint32_t low, high;
  };
  static DescriptorDwords BuildDescriptorDwords(uint32_t base, uint32_t limit, uint8_t access_rights);
  // _Allocate_GDT_Selector of a built descriptor; 0 on failure (a descriptor not present).
  uint16_t AllocateGdtSelector(const DescriptorDwords& descriptor);
  // _BuildDescriptorDWORDs as it is called with a type byte (access rights) and a size byte
  // (0x40: 32-bit, 0: 16-bit; 0x80 with it: page-granular limit); the flags choose nothing here.
  static DescriptorDwords BuildDescriptorDwords(uint32_t base, uint32_t limit, uint8_t type, uint8_t size,
                                                uint32_t flags);
  // The ring-0 flat code selector: base 0, limit 4 GB, in every context.
  static constexpr uint16_t kFlatCodeSelector = 0x28;

  // Protected-mode selectors: LDT selectors per VM, GDT selectors for everyone.
  uint16_t AllocateLdtSelector(uint32_t vm, uint32_t base, uint32_t limit);  // 0 on failure
  uint16_t AllocateGdtSelector(uint32_t base, uint32_t limit);
  bool FreeGdtSelector(uint16_t selector);
  struct Segment {
    uint32_t base;   // linear
    uint32_t limit;  // highest valid offset
  };
  // The segment a client selector (PM) or segment (V86) names; nullopt when invalid.
  std::optional<Segment> ClientSegment(uint32_t vm, uint16_t segment) const;
  // The segment a GDT selector names (the flat code selector included); nullopt when none.
  std::optional<Segment> GdtSegment(uint16_t selector) const;
  size_t gdt_selectors_in_use() const;
  // Map_Flat: linear address of segment:offset in the VM's current mode; 0xFFFFFFFF when invalid.
  uint32_t MapFlat(uint32_t vm, uint16_t segment, uint32_t offset) const;

  // --- Priority VM events and nested execution ---
  // The callback runs (EBX = vm, EDX = reference, EBP = its client frame) when the platform next
  // returns to the VM and the VM can take it; never inside a ring-0 call. Returns a handle.
  uint32_t CallPriorityVmEvent(uint32_t boost, uint32_t vm, uint32_t flags, uint32_t reference,
                               uint32_t callback, uint32_t timeout_ms);
  // The platform returning to its VMs: runs every queued event whose VM can take it now, in the
  // order posted, including events posted meanwhile. Returns how many ran.
  size_t RunVmEvents();
  size_t vm_events_pending() const;
  uint32_t last_event_boost() const;
  void SetCriticalSection(uint32_t vm, bool held);
  bool HoldsCriticalSection(uint32_t vm) const;

  void SaveClientState(uint32_t vm, ClientRegs& saved);
  void RestoreClientState(uint32_t vm, const ClientRegs& saved);
  void BeginNestExec(uint32_t vm);
  void EndNestExec(uint32_t vm);
  uint32_t nest_depth(uint32_t vm) const;
  // A word onto the client stack (SS:SP).
  void SimulatePush(uint32_t vm, uint16_t value);
  uint16_t SimulatePop(uint32_t vm);
  // Pushes the return CS:IP and continues at segment:offset.
  void SimulateFarCall(uint32_t vm, uint16_t segment, uint16_t offset);
  // Runs the ring-3 code at the client CS:IP until it returns (far return to the caller).
  void ResumeExec(uint32_t vm);
  void RegisterRing3Code(uint32_t vm, uint16_t segment, uint16_t offset, Ring3Code code);

  // --- I/O trapping ---
  // Reads an IoTrapTable (word count, then packed {word port, dword handler}); installs in
  // order and stops at a port that already has a handler (false; the earlier ones stay).
  bool InstallMultIoHandlers(uint32_t table);
  bool InstallIoHandler(uint16_t port, uint32_t handler);
  bool RemoveIoHandler(uint16_t port);
  void EnableGlobalTrapping(uint16_t port);
  void DisableGlobalTrapping(uint16_t port);
  void EnableLocalTrapping(uint32_t vm, uint16_t port);
  void DisableLocalTrapping(uint32_t vm, uint16_t port);
  bool HasIoHandler(uint16_t port) const;
  uint32_t IoHandlerOf(uint16_t port) const;
  bool IsTrapped(uint32_t vm, uint16_t port) const;
  // A VM's port access: through the trap handler when trapped, else to the hardware.
  uint32_t VmIo(uint32_t vm, uint16_t port, uint32_t type, uint32_t data);
  // Simulate_IO from inside a handler: word and dword accesses become byte accesses, each
  // dispatched as the VM's access to that port would be. EAX in and out as for a handler.
  void SimulateIo(Regs& regs);

 private:
  // The records and containers behind the services live in vmm_tables.h, which only the VMM's
  // own sources include: a change to how it keeps them rebuilds the VMM, not its callers.
  struct PageBlock;
  struct List;
  struct VmRecord;
  struct VmEvent;
  struct Tables;

  static constexpr uint32_t kNoPage = 0xFFFFFFFF;
  // First physical page of a block, or kNoPage.
  uint32_t AllocatePhysical(uint32_t pages, uint32_t align_pages, uint32_t min_page,
                            uint32_t max_page, bool prefer_low);
  void FreePhysical(uint32_t first, uint32_t pages);
  // Zeroes a block just mapped at `linear`.
  void ZeroFill(uint32_t linear, uint32_t physical_page, uint32_t pages);
  // Linear space for `pages` pages among the system pages; 0 when there is none.
  uint32_t AllocateLinear(uint32_t pages);
  uint32_t DispatchTrap(uint32_t vm, uint16_t port, uint32_t type, uint32_t data);

  Memory& memory_;
  Cpu& cpu_;
  PortBus& bus_;
  CodeTable& code_;

  std::unique_ptr<Tables> tables_;
  uint32_t sys_vm_ = 0;
  uint32_t current_vm_ = 0;
};

}  // namespace platform
