// A ring-3 caller of the hardware driver's API, as the card's ring-3 driver makes its calls:
// client registers in, client registers and carry out, buffers in the VM's own memory addressed
// by selector:offset (protected mode) or segment:offset (V86 mode).
#pragma once
#include <cstdint>
#include <vector>

#include "machine/pc.h"
#include "platform/client_regs.h"

namespace machine {

class Ring3Client {
 public:
  enum class Mode { Protected, V86 };

  // A buffer in the VM's memory as the client addresses it.
  struct Far {
    uint16_t segment;  // selector or V86 segment
    uint16_t offset;
    uint32_t linear;
    uint32_t size;
  };

  Ring3Client(Pc& pc, uint32_t vm, Mode mode = Mode::Protected);

  uint32_t vm() const { return vm_; }
  Mode mode() const { return mode_; }

  // Calls API function `function` (client DX) with the other client registers as given; the
  // high word of EDX comes from `edx_high`. Returns the client registers afterwards.
  platform::ClientRegs Call(uint16_t function, platform::ClientRegs in = {}, uint16_t edx_high = 0);
  bool carry() const;
  uint16_t ax() const { return uint16_t(last_.eax); }
  const platform::ClientRegs& last() const { return last_; }

  // A buffer of `size` bytes in the VM's memory; in protected mode it gets its own selector
  // whose limit is exactly the buffer (so a range past it is outside the segment).
  Far Alloc(uint32_t size);
  void Write(const Far& f, const std::vector<uint8_t>& bytes, uint32_t at = 0);
  std::vector<uint8_t> Read(const Far& f, uint32_t length, uint32_t at = 0);

 private:
  Pc& pc_;
  uint32_t vm_;
  Mode mode_;
  uint32_t next_ = 0x20000;  // next free byte in the VM's megabyte
  platform::ClientRegs last_{};
};

}  // namespace machine
