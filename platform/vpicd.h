// The virtual programmable interrupt controller device (VPICD). It owns the physical 8259 pair,
// reached only through its ports and the processor's interrupt input: it takes each hardware
// interrupt (acknowledge cycle, spurious check) and calls the procedure of the driver that
// virtualized the line. Each VM has a virtual 8259 pair behind trapped ports 0x20/0x21 and
// 0xA0/0xA1 with its own request, in-service and mask bits: drivers raise virtual requests,
// VPICD delivers them into the VM when the VM can take them, and reports the VM's virtual EOIs
// and mask changes back to the driver.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace platform {

class CodeTable;
class Cpu;
class InterruptAck;
class Memory;
class PortBus;
class Vmm;

// The interrupt descriptor a driver hands to VPICD_Virtualize_IRQ (EDI = its linear address).
#pragma pack(push, 1)
struct VpicdIrqDescriptor {
  uint16_t irq_number;
  uint16_t options;
  uint32_t hw_int_proc;       // EAX = line handle, EBX = current VM (EDX = reference data)
  uint32_t virt_int_proc;     // when a virtual interrupt is delivered into a VM
  uint32_t eoi_proc;          // EAX = handle, EBX = the VM that sent its virtual EOI
  uint32_t mask_change_proc;  // EAX = handle, EBX = VM, ECX = 0 unmasked, 1 masked
  uint32_t iret_proc;         // when the VM's handler returns
  uint32_t iret_time_out;     // ms
  uint32_t hw_int_ref;        // reference data, passed with kVpicdOptRefData
};
#pragma pack(pop)
static_assert(sizeof(VpicdIrqDescriptor) == 0x20);
static_assert(offsetof(VpicdIrqDescriptor, hw_int_proc) == 0x04);
static_assert(offsetof(VpicdIrqDescriptor, eoi_proc) == 0x0C);
static_assert(offsetof(VpicdIrqDescriptor, mask_change_proc) == 0x10);
static_assert(offsetof(VpicdIrqDescriptor, iret_time_out) == 0x18);

// Descriptor options.
inline constexpr uint16_t kVpicdOptReadHwIrr = 0x0001;  // status reports the physical request
inline constexpr uint16_t kVpicdOptRefData = 0x0004;    // hw_int_ref goes to the procedure in EDX

// VPICD_Get_Complete_Status bits.
inline constexpr uint32_t kVpicdStatInService = 0x02;     // virtually in service in the VM
inline constexpr uint32_t kVpicdStatPhysMask = 0x04;      // physically masked
inline constexpr uint32_t kVpicdStatPhysInService = 0x08;
inline constexpr uint32_t kVpicdStatVirtMask = 0x10;      // masked in the VM's virtual PIC
inline constexpr uint32_t kVpicdStatVirtReq = 0x20;       // a virtual request is pending
inline constexpr uint32_t kVpicdStatPhysReq = 0x40;       // with kVpicdOptReadHwIrr only
inline constexpr uint32_t kVpicdStatVirtDevReq = 0x80;    // requested by the virtualizing driver

// Vectors the physical pair is programmed with; a VM's virtual pair starts at the AT's.
inline constexpr uint8_t kVpicdMasterVector = 0x50;
inline constexpr uint8_t kVpicdSlaveVector = 0x58;
inline constexpr uint8_t kVmMasterVector = 0x08;
inline constexpr uint8_t kVmSlaveVector = 0x70;

class Vpicd {
 public:
  // What a VM's code does with a virtual interrupt: runs with the VM's interrupts disabled.
  using VmHandler = std::function<void(uint32_t vm, int irq, uint8_t vector)>;

  Vpicd(Memory& memory, Cpu& cpu, PortBus& bus, CodeTable& code, Vmm& vmm, InterruptAck& ack);
  Vpicd(const Vpicd&) = delete;
  Vpicd& operator=(const Vpicd&) = delete;

  // Programs the physical pair (every line masked but the cascade), takes the processor's
  // interrupts and traps the VMs' PIC ports. The machine calls it once, before the drivers.
  void Start();
  bool started() const { return started_; }
  // After a power cycle: the pair programmed again, with the masks VPICD last set.
  void ReprogramControllers();

  // --- Services (each a delivery point) ---
  // The line handle, or nullopt when the line is invalid or already virtualized.
  std::optional<uint32_t> VirtualizeIrq(uint32_t descriptor_linear);
  void PhysEoi(uint32_t handle);
  void SetIntRequest(uint32_t handle, uint32_t vm);
  void ClearIntRequest(uint32_t handle, uint32_t vm);
  // 0 for a handle that is 0 or unknown.
  uint32_t GetCompleteStatus(uint32_t handle, uint32_t vm);
  // Nothing happens for a handle that is 0 or unknown.
  void PhysicallyMask(uint32_t handle);
  void PhysicallyUnmask(uint32_t handle);
  // The line returns to VPICD: the handle dies and every VM's request on it is dropped; the
  // physical mask stays as it is.
  void ForceDefaultBehavior(uint32_t handle);

  // --- The VM side (tests and the ring-3 helpers) ---
  void SetVmHandler(uint32_t vm, VmHandler handler);
  // Unmask or mask a line in the VM's virtual PIC, as its OCW1 would.
  void SetVirtualMask(uint32_t vm, int irq, bool masked);
  // A VM's virtual EOI: non-specific to the master, or specific for `irq` (both controllers
  // for a slave line), as its handler would send it through the ports.
  void VirtualEoi(uint32_t vm, int irq);
  // Delivers what the VM can take now (its interrupts enabled, request unmasked and not held
  // back by one in service), highest priority first. The harness calls it when it returns to
  // the VM. Returns how many were delivered.
  int DeliverVirtualInterrupts(uint32_t vm);
  // Lines delivered into the VM, in order.
  const std::vector<int>& delivered(uint32_t vm) { return Pic(vm).delivered; }
  uint16_t virtual_mask(uint32_t vm) { return Pic(vm).imr; }
  uint16_t virtual_in_service(uint32_t vm) { return Pic(vm).isr; }

  // Interrupts taken on lines no driver virtualized, and spurious ones.
  uint32_t unclaimed_interrupts() const { return unclaimed_; }
  uint32_t spurious_interrupts() const { return spurious_; }

 private:
  struct Line {
    uint32_t handle = 0;  // 0: not virtualized
    VpicdIrqDescriptor descriptor{};
  };
  // A VM's virtual 8259 pair; 16 lines, line 2 the cascade.
  struct VirtualPic {
    uint32_t vm_id = 0;
    uint16_t imr = 0xFFFB;  // every device line masked; the cascade open, as the BIOS left it
    uint16_t isr = 0;
    uint16_t requests = 0;
    std::array<uint8_t, 2> vector_base = {kVmMasterVector, kVmSlaveVector};
    std::array<uint8_t, 2> init_step = {0, 0};  // ICW2.. still expected after an ICW1
    std::array<uint8_t, 2> icw1 = {0, 0};
    std::array<bool, 2> read_isr = {false, false};
    VmHandler handler;
    std::vector<int> delivered;
  };

  Line* Find(uint32_t handle);
  VirtualPic& Pic(uint32_t vm);
  void TakeInterrupt();
  void CallProc(uint32_t proc, uint32_t handle, uint32_t vm, uint32_t ecx = 0, uint32_t edx = 0);
  void ChangeMask(uint32_t vm, VirtualPic& pic, uint16_t new_imr);
  void EndVirtual(uint32_t vm, VirtualPic& pic, int irq);
  int DeliverableLine(const VirtualPic& pic) const;
  uint32_t VirtualPort(uint32_t vm, uint16_t port, uint32_t type, uint32_t data);
  uint8_t ReadPhysRegister(int irq, uint8_t ocw3);

  Memory& memory_;
  Cpu& cpu_;
  PortBus& bus_;
  CodeTable& code_;
  Vmm& vmm_;
  InterruptAck& ack_;
  bool started_ = false;
  uint16_t physical_mask_ = 0xFFFB;  // as VPICD last programmed it
  std::array<Line, 16> lines_;
  uint32_t next_generation_ = 1;
  std::map<uint32_t, VirtualPic> pics_;  // by VM handle
  uint32_t trap_handler_ = 0;
  uint32_t unclaimed_ = 0;
  uint32_t spurious_ = 0;
};

}  // namespace platform
