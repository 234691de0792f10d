#include "machine/standard_pc.h"

namespace machine {

std::string DefaultSystemIni() {
  return "[386Enh]\n"
         "[QFM3CV.DRV]\n"
         "[TAVREN]\n";
}

std::unique_ptr<Pc> MakeStandardPc(const std::string& system_ini) {
  return std::make_unique<Pc>(system_ini);
}

}  // namespace machine
