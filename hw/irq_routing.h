// The chip's interrupt routing: where the outputs of its Sound Blaster and MPU-401 functions go
// among the PC's interrupt lines.
//
// Modelled: a later generation routes by control register 3 (Sound Blaster: bit 1 to the codec's
// line, bit 5 to the other line; MPU-401: bit 2 and bit 6), both lines given by the board's
// configuration; a first generation by the line code in bits 2-4 of its register 2 (Sound
// Blaster, codes 1..5: lines 5, 7, 9, 10, 11) and register 3 (MPU-401, codes 1..4: lines 5, 7, 9,
// 10). A line that functions share stays high while any of them holds it.
// Pinned down: the routing is sampled each time a function sets its output, so a change of the
// routing register alone moves no request; a code outside the table, or a line outside 0-15,
// drives nothing; wiring anew lowers the lines driven so far and drives the new ones at once.
#pragma once
#include <array>
#include <cstdint>

#include "hw/device.h"
#include "hw/irq_output.h"

namespace hw {

class ControlBlock;
class FirstGenPort;
class Pic8259Pair;

namespace irq_routing {
inline constexpr std::array<int, 5> kFirstGenSbLines = {5, 7, 9, 10, 11};  // register 2 codes 1..5
inline constexpr std::array<int, 4> kFirstGenMpuLines = {5, 7, 9, 10};     // register 3 codes 1..4
inline constexpr uint8_t kFirstGenLineShift = 2;
}  // namespace irq_routing

class IrqRouting : public Device {
 public:
  enum class Function { SoundBlaster, Mpu401 };

  explicit IrqRouting(Pic8259Pair* pic) : pic_(pic) {}
  IrqRouting(const IrqRouting&) = delete;
  IrqRouting& operator=(const IrqRouting&) = delete;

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

 private:
  struct Pin final : IrqOutput {
    Pin(IrqRouting* r, Function f) : routing(r), function(f) {}
    IrqRouting* routing;
    Function function;
    bool level = false;
    uint16_t driven = 0;
    void Set(bool on) override;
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
};

}  // namespace hw
