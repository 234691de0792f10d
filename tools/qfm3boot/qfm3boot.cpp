// Boots the standard simulated PC from a SYSTEM.INI (a built-in default when none is given)
// and reports what the boot did.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "machine/standard_pc.h"

int main(int argc, char** argv) {
  std::string ini = machine::DefaultSystemIni();
  if (argc > 1) {
    std::ifstream in(argv[1]);
    if (!in) {
      std::fprintf(stderr, "qfm3boot: cannot read %s\n", argv[1]);
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    ini = text.str();
  }
  auto pc = machine::MakeStandardPc(ini);
  if (!pc->Boot()) {
    std::fprintf(stderr, "qfm3boot: the system VM could not be created\n");
    return 1;
  }
  auto& plat = pc->plat();
  std::printf("booted: system VM %08X, %zu VM(s), %llu port accesses, %.3f ms simulated\n",
              plat.vmm.sys_vm(), plat.vmm.vms().size(),
              static_cast<unsigned long long>(plat.bus.accesses()), plat.clock.now_us() / 1000.0);
  for (uint16_t id : pc->unloaded()) std::printf("driver %04X failed to start and was unloaded\n", id);
  pc->Shutdown();
  return 0;
}
