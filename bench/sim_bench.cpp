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

// A busy event by its own seed: 100 muons and pions flat in log pT from
// 0.05 GeV, 4 jets of 10 pions, a beam spot, and the pair background of n
// particles (loopers followed for up to 5 turns).
void BM_SimulateBusyEventWithBackground(benchmark::State& state) {
  const OrvexSim::Simulator simulator(OrvexSim::Detector::defaultDetector(), OrvexSim::SimOptions(), 3);
  OrvexSim::EventContent content;
  content.gun.nParticles = 100;
  content.gun.momentumMin = 0.05;
  content.gun.momentumMax = 50.;
  content.gun.logMomentum = true;
  content.gun.species = {OrvexSim::Species::Muon, OrvexSim::Species::Pion};
  content.gun.thetaMin = 0.05;
  content.gun.thetaMax = 3.09;
  content.jets.nJets = 4;
  content.beamSpot = {0.01, 20.};
  content.background.particlesPerCrossing = static_cast<double>(state.range(0));
  content.background.crossings = state.range(0) > 0 ? 1 : 0;
  std::uint64_t eventNumber = 0;
  std::size_t nHits = 0;
  for (auto _ : state) {
    OrvexSim::Event event = simulator.simulateEvent(eventNumber++, content);
    nHits += event.hits().size();
    benchmark::DoNotOptimize(event.hits().data());
  }
  state.counters["hits/event"] = benchmark::Counter(double(nHits) / double(state.iterations()));
}
BENCHMARK(BM_SimulateBusyEventWithBackground)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
