// The virtual DMA device (VDMAD). Every VM sees a virtual pair of 8237s behind trapped ports
// 0x00-0x0F, 0xC0-0xDF and the page registers: its programming lands in per-VM virtual channel
// state, and a change of a channel's virtual mask is handed to the driver that virtualized the
// channel (its callback) or, for other channels, to the default handling, which programs the
// physical 8237 from the VM's state. VDMAD reaches the physical controllers only through
// their ports.
// Addresses in the channel state are byte addresses as the VM programmed them; with
// translation on (the default) they are the VM's own V86 addresses, translated through its
// page mapping when the physical channel is programmed: straight to its pages where the
// controller reaches them as one run below 16 MB, else through a buffer of VDMAD's own that is
// kept in step with the VM's bytes run by run. A range outside the VM's memory never reaches
// the controller. With translation off the addresses are physical.
// Counts are transfers: bytes on channels 0-3, words on 5-7. A VM reads the live position of a
// channel while its own programming runs there, and the physical controller's status register.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace platform {

class CodeTable;
class Cpu;
class Memory;
class PortBus;
class Vmm;

// Bits 0-1 of the mode byte of VDMAD_Get_Virt_State (the 8237's channel-select bits there are
// replaced by status); VDMAD_Set_Virt_State ignores them.
inline constexpr uint8_t kVdmadMasked = 0x01;
inline constexpr uint8_t kVdmadRequested = 0x02;
inline constexpr uint8_t kVdmadModeBits = 0xFC;

struct DmaChannelState {
  uint32_t address = 0;
  uint32_t count = 0;
  uint8_t mode = 0;
  uint8_t ext_mode = 0;
  bool operator==(const DmaChannelState&) const = default;
};

class Vdmad {
 public:
  Vdmad(Memory& memory, Cpu& cpu, PortBus& bus, CodeTable& code, Vmm& vmm);
  Vdmad(const Vdmad&) = delete;
  Vdmad& operator=(const Vdmad&) = delete;

  // Leaves the controllers as the BIOS does (cleared, channel 4 cascading, every other channel
  // masked) and traps the VMs' DMA ports. The machine calls it once, before the drivers.
  void Start();
  bool started() const { return started_; }
  // After a power cycle: the controllers as Start leaves them (the drivers program channels).
  void ReprogramControllers();

  // --- Services (each a delivery point) ---
  // The channel's handle, or nullopt for channel 4, a channel above 7 or one already taken.
  // The callback gets EAX = handle, EBX = VM whenever that VM's virtual mask of it changes.
  std::optional<uint32_t> VirtualizeChannel(int channel, uint32_t callback);
  // The VM's state of the channel reaches the physical 8237: programmed and unmasked when the
  // VM has it unmasked, masked otherwise.
  void DefaultHandler(uint32_t handle, uint32_t vm);
  // Nested: translation is off while more disables than enables were made. False (and no
  // change) for a handle that is 0 or unknown, an enable with none outstanding, or overflow.
  bool DisableTranslation(uint32_t handle, uint32_t vm);
  bool EnableTranslation(uint32_t handle, uint32_t vm);
  bool TranslationEnabled(uint32_t handle, uint32_t vm);
  // An unknown handle reads as an all-zero state, and setting it does nothing.
  DmaChannelState GetVirtState(uint32_t handle, uint32_t vm);
  void SetVirtState(uint32_t handle, uint32_t vm, const DmaChannelState& state);
  // Programs the physical channel (left masked) from the VM's address and count, with `mode`.
  void SetPhysState(uint32_t handle, uint32_t vm, uint8_t mode, uint8_t ext_mode);
  // The physical channel's current address (physical) and remaining count, read from the
  // 8237; the mode and mask bit as VDMAD last programmed them.
  DmaChannelState GetPhysState(uint32_t handle);
  void MaskChannel(uint32_t handle);
  void UnmaskChannel(uint32_t handle, uint32_t vm);

  // The 8237's runs of a device transfer (wired by the machine): a channel programmed through
  // VDMAD's buffer reads the VM's bytes into it just before the controller reads them, and
  // hands what the controller wrote back to the VM at once.
  void BeforeMemoryRead(int channel, uint32_t physical, uint32_t bytes);
  void AfterMemoryWrite(int channel, uint32_t physical, uint32_t bytes);
  // Before a VM's record goes: a channel still programmed for its memory is masked.
  void VmEnded(uint32_t vm);

  int ChannelOf(uint32_t handle) const;
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  struct VirtualChannel {
    uint16_t address = 0;  // in the channel's units, as written
    uint16_t count = 0;    // transfers - 1, as written
    uint8_t page = 0;
    uint8_t mode = 0;      // bits 2-7
    uint8_t ext_mode = 0;
    bool masked = true;
    bool requested = false;
    uint8_t translation_off = 0;  // disables outstanding
  };
  struct VmDma {
    uint32_t vm_id = 0;
    std::array<VirtualChannel, 8> channels{};
    std::array<bool, 2> flip_flop{};
  };
  struct PhysicalChannel {
    uint32_t handle = 0;
    uint32_t callback = 0;
    uint32_t owner = 0;        // the VM whose state was last programmed
    uint16_t unit_delta = 0;   // physical minus virtual address register, for read-back
    uint8_t mode = 0;
    bool masked = true;
    bool translated = false;   // programmed for the owner's own memory
  };
  // VDMAD's buffer of a channel (one 8237 page, below 16 MB, allocated at first need) and the
  // VM page it stands for while a transfer runs through it.
  struct Bounce {
    uint32_t handle = 0;
    uint32_t physical = 0;
    bool active = false;
    uint32_t vm = 0;
    uint32_t vm_id = 0;
    uint32_t vm_page = 0;  // linear address of the VM's bytes at the buffer's start
  };

  PhysicalChannel* Find(uint32_t handle);
  VmDma& State(uint32_t vm);
  static uint32_t VirtAddress(int channel, const VirtualChannel& v);
  // The physical address to program for the VM's address, moving the transfer into VDMAD's
  // buffer where the controller cannot reach the VM's pages directly; nullopt when the range
  // lies outside the VM's memory.
  std::optional<uint32_t> Translate(uint32_t vm, int channel, uint32_t address, uint8_t mode);
  Bounce* LiveBounce(int channel, uint32_t physical, uint32_t bytes);
  // False (the channel left masked) when the transfer cannot be placed.
  bool Program(int channel, uint32_t vm, uint8_t mode);
  void SetPhysicalMask(int channel, bool masked);
  void VirtualMaskChanged(uint32_t vm, int channel);
  void SetVirtualMask(uint32_t vm, VmDma& s, int channel, bool masked);
  uint32_t VirtualPort(uint32_t vm, uint16_t port, uint32_t type, uint32_t data);
  uint16_t ReadPhysRegister(int channel, bool count);

  Memory& memory_;
  Cpu& cpu_;
  PortBus& bus_;
  CodeTable& code_;
  Vmm& vmm_;
  bool started_ = false;
  std::array<PhysicalChannel, 8> physical_{};
  std::array<Bounce, 8> bounce_{};
  uint32_t next_generation_ = 1;
  std::map<uint32_t, VmDma> vms_;
  uint32_t trap_handler_ = 0;
  uint32_t guest_errors_ = 0;
};

}  // namespace platform
