#include "machine/standard_pc.h"

#include "vqfm3cv/vqfm3cv.h"

namespace machine {

std::string DefaultSystemIni() {
  return "[386Enh]\n"
         "[QFM3CV.DRV]\n"
         "[TAVREN]\n";
}

ConfigModeChip AddConfigModeChip(Pc& pc, uint8_t generation) {
  auto& bus = pc.plat().bus;
  auto& pnp = pc.AddDevice<hw::IsaPnpChip>(bus);
  auto& control = pc.AddDevice<hw::ControlBlock>(bus, uint16_t(0x370), generation);
  pnp.on_activate = [&pnp, &control](int) {
    if (const uint16_t base = pnp.FunctionBase(hw::IsaPnpChip::Range::Control)) control.MoveTo(base);
  };
  return {&pnp, &control};
}

hw::FirstGenPort* AddFirstGenChip(Pc& pc) { return &pc.AddDevice<hw::FirstGenPort>(pc.plat().bus); }

void AddDrivers(Pc& pc) {
  pc.AddDriver([](platform::Platform& plat) { return vqfm3cv::MakeDriver(plat); });
}

std::unique_ptr<Pc> MakeStandardPc(const std::string& system_ini) {
  auto pc = std::make_unique<Pc>(system_ini);
  AddConfigModeChip(*pc);
  AddDrivers(*pc);
  return pc;
}

}  // namespace machine
