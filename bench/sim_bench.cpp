#include <benchmark/benchmark.h>

#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"

namespace {

// Events of n muons in the whole toy detector (with material), pT 1-50 GeV.
void BM_SimulateEvent(benchmark::State& state) {
  OrvexSim::Simulator simulator(OrvexSim::Detector::defaultDetector(), OrvexSim::SimOptions(), 1);
  OrvexSim::ParticleGun gun;
  gun.nParticles = static_cast<int>(state.range(0));
  gun.momentumMin = 1.;
  gun.momentumMax = 50.;
  gun.thetaMin = 0.05;
  gun.thetaMax = 3.09;
  std::size_t nHits = 0;
  for (auto _ : state) {
    OrvexSim::Event event = simulator.simulate(gun);
    nHits += event.hits().size();
    benchmark::DoNotOptimize(event.hits().data());
  }
  state.counters["hits/event"] = benchmark::Counter(double(nHits) / double(state.iterations()));
}
BENCHMARK(BM_SimulateEvent)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The forward road's input: 100 muons into the disks of both sides, strip disks.
void BM_SimulateForwardStripEvent(benchmark::State& state) {
  OrvexSim::Simulator simulator(OrvexSim::Detector::defaultDetector().withStripDisks(), OrvexSim::SimOptions(), 2);
  OrvexSim::ParticleGun gun;
  gun.nParticles = 100;
  gun.momentumMin = 1.;
  gun.momentumMax = 50.;
  gun.thetaMin = 0.1;
  gun.thetaMax = 0.5;
  gun.bothHemispheres = true;
  for (auto _ : state) {
    OrvexSim::Event event = simulator.simulate(gun);
    benchmark::DoNotOptimize(event.hits().data());
  }
}
BENCHMARK(BM_SimulateForwardStripEvent)->Unit(benchmark::kMicrosecond);

}  // namespace
