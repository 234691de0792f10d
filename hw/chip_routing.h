// The chip's routing: where the interrupt outputs of its Sound Blaster and MPU-401 functions go
// among the PC's interrupt lines, and whether and to which channel the Sound Blaster's DMA
// requests go.
//
// Modelled: a later generation routes by control register 3 (Sound Blaster: bit 1 to the codec's
// line, bit 5 to the other line; MPU-401: bit 2 and bit 6), both lines given by the board's
// configuration; a first generation by the line code in bits 2-4 of its register 2 (Sound
// Blaster, codes 1..5: lines 5, 7, 9, 10, 11) and register 3 (MPU-401, codes 1..4: lines 5, 7, 9,
// 10). A line that functions share stays high while any of them holds it. The Sound Blaster's
// DMA: on a later generation the channel the machine wires, passed while control register 6
// holds bits 0x44; on a first generation the channel code in bits 0-1 of register 2 (1: channel
// 0, 2: 1, 3: 3; 0: none, nothing passes). Unrouted, the wired channel passes.
// Pinned down: the routing is sampled each time a function sets its output, so a change of the
// routing register alone moves no request; a code outside the table, or a line outside 0-15,
// drives nothing; wiring anew lowers the lines driven so far and drives the new ones at once.
#pragma once
#include <array>
#include <cstdint>

#include "hw/device.h"
#include "hw/dma_route.h"
#include "hw/irq_output.h"

namespace hw {

class ControlBlock;
class FirstGenPort;
class Pic8259Pair;

namespace chip_routing {
inline constexpr std::array<int, 5> kFirstGenSbLines = {5, 7, 9, 10, 11};  // register 2 codes 1..5
inline constexpr std::array<int, 4> kFirstGenMpuLines = {5, 7, 9, 10};     // register 3 codes 1..4
inline constexpr uint8_t kFirstGenLineShift = 2;
inline constexpr std::array<int, 3> kFirstGenSbChannels = {0, 1, 3};  // register 2 codes 1..3
}  // namespace chip_routing

class ChipRouting : public Device {
 public:
  enum class Function { SoundBlaster, Mpu401 };

  explicit ChipRouting(Pic8259Pair* pic) : pic_(pic) {}
  ChipRouting(const ChipRouting&) = delete;
  ChipRouting& operator=(const ChipRouting&) = delete;

  // Nothing of its own to reset: the lines follow the outputs, which their models' resets lower.
  void PowerOnReset() override {}

  // A later generation: control register 3 chooses between the codec's line and the other one.
  void RouteByControl(const ControlBlock* control, int primary_line, int other_line);
  // A first generation: the line codes of the port's registers 2 and 3.
  void RouteByFirstGen(const FirstGenPort* port);

  // The output a function's model drives.
  IrqOutput& output(Function function) { return pins_[Index(function)]; }
  // Lines a function's output drives now (bit n: line n).
  uint16_t lines(Function function) const { return pins_[Index(function)].driven; }
  // Where the Sound Blaster's DMA requests go.
  const DmaRoute& sb_dma() const { return sb_dma_; }

 private:
  struct Pin final : IrqOutput {
    Pin(ChipRouting* r, Function f) : routing(r), function(f) {}
    ChipRouting* routing;
    Function function;
    bool level = false;
    uint16_t driven = 0;
    void Set(bool on) override;
  };

  struct SbDma final : DmaRoute {
    explicit SbDma(const ChipRouting* r) : routing(r) {}
    const ChipRouting* routing;
    int Channel(int wired) const override;
    bool Passes() const override;
  };

  static constexpr int Index(Function function) {
    return function == Function::SoundBlaster ? 0 : 1;
  }
  uint16_t Routed(Function function) const;
  void Drive(Pin& pin, uint16_t lines);
  void Rewire();

  Pic8259Pair* pic_;
  const ControlBlock* control_ = nullptr;
  const FirstGenPort* first_gen_ = nullptr;
  int primary_line_ = -1;
  int other_line_ = -1;
  std::array<Pin, 2> pins_{Pin{this, Function::SoundBlaster}, Pin{this, Function::Mpu401}};
  SbDma sb_dma_{this};
};

}  // namespace hw
