// A whole machine's life without work: the standard PC built, booted, shut down and destroyed.
// This is what each input of a whole-machine fuzzer pays before it does anything.
#include <benchmark/benchmark.h>

#include "machine/standard_pc.h"

namespace {

void BM_BootStandardPc(benchmark::State& state) {
  const std::string ini = machine::DefaultSystemIni();
  for (auto _ : state) {
    auto pc = machine::MakeStandardPc(ini);
    benchmark::DoNotOptimize(pc->Boot());
    pc->Shutdown();
  }
}
BENCHMARK(BM_BootStandardPc)->Unit(benchmark::kMicrosecond);

// The same without the drivers: the platform and hardware models alone.
void BM_BuildBarePc(benchmark::State& state) {
  for (auto _ : state) {
    machine::Pc pc(machine::DefaultSystemIni());
    machine::AddConfigModeChip(pc);
    benchmark::DoNotOptimize(pc.Boot());
  }
}
BENCHMARK(BM_BuildBarePc)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
