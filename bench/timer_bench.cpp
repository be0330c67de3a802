// The timer's own cost: start_counter plus ticks, and lap once the frequency is cached.
#include <benchmark/benchmark.h>

#include "Tools/Timer.h"

using OrvexMarlin::Timer;

namespace {

void BM_StartCounterPlusTicks(benchmark::State& state) {
  for (auto _ : state) {
    Timer::start_counter();
    benchmark::DoNotOptimize(Timer::ticks());
  }
}
BENCHMARK(BM_StartCounterPlusTicks);

void BM_Lap(benchmark::State& state) {
  Timer::cpuMHz();
  Timer::start_counter();
  for (auto _ : state) benchmark::DoNotOptimize(Timer::lap());
}
BENCHMARK(BM_Lap);

}  // namespace
