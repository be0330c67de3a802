// Speed of the Orvex track finder on the forward disks of the toy detector:
// segment building, the automaton, and the whole road with the fits, for
// events of 10, 100 and 1000 muons (pT 1 to 50 GeV, 5 to 20 degrees, both sides).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "Orvex/Automaton.h"
#include "Orvex/Criteria.h"
#include "Orvex/SegmentBuilder.h"
#include "Orvex/TrackSelection.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Tools/Fitter.h"
#include "Tools/OrvexMarlinTools.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/FTDHitSimple.h"
#include "ZUNImpl/FTDNeighborPetalSecCon.h"
#include "ZUNImpl/FTDSectorConnector.h"
#include "ZUNImpl/FTDTrack.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "gear/GearMgr.h"

namespace {

// The forward road as the program sets it up.
struct ForwardFinder {
  OrvexMarlin::SectorSystemFTD sectorSystem{8, 16, 2};
  OrvexMarlin::FTDSectorConnector connector{&sectorSystem, 2, 1, 4};
  OrvexMarlin::FTDNeighborPetalSecCon petalConnector{&sectorSystem};
  Orvex::CritRZRatio rz{0.03};
  Orvex::CritDeltaPhi dphi{0.3};
  Orvex::CritAngleChange angle{0.15};
  Orvex::CritPolarAngleChange polar{0.01};
  Orvex::CritIPCircleDistance circle{2.0};
  Orvex::SegmentBuilder builder;

  ForwardFinder() {
    builder.addSectorConnector(&connector);
    builder.addSectorConnector(&petalConnector);
    builder.addCriterion(&rz);
    builder.addCriterion(&dphi);
  }

  std::vector<std::vector<Orvex::IHit*>> chains(Orvex::Automaton& automaton) const {
    automaton.connectSegments({&angle, &polar, &circle});
    automaton.removeSegmentsNotReachingIP();
    automaton.growStates();
    return automaton.getLongestChains(4);
  }
};

// One simulated event with its finder hits.
struct ForwardEvent {
  OrvexSim::Event event;
  std::vector<std::unique_ptr<Orvex::IHit>> owned;
  std::vector<Orvex::IHit*> hits;

  ForwardEvent(int nParticles, const OrvexMarlin::SectorSystemFTD& system) {
    OrvexSim::Simulator simulator(OrvexSim::Detector::defaultDetector(), OrvexSim::SimOptions{}, 20261220);
    OrvexSim::ParticleGun gun;
    gun.nParticles = nParticles;
    gun.momentumMin = 1;
    gun.momentumMax = 50;
    gun.thetaMin = 5 * 3.14159265358979323846 / 180;
    gun.thetaMax = 20 * 3.14159265358979323846 / 180;
    gun.bothHemispheres = true;
    event = simulator.simulate(gun);
    for (EVENT::TrackerHit* hit : event.hits(UTIL::ZUNDetID::FTD)) {
      owned.push_back(std::make_unique<OrvexMarlin::FTDHit01>(hit, &system));
      hits.push_back(owned.back().get());
    }
    for (int side : {-1, 1}) {
      owned.emplace_back(OrvexMarlin::createVirtualIPHit(side, &system));
      hits.push_back(owned.back().get());
    }
  }
};

void BM_ForwardSegments(benchmark::State& state) {
  ForwardFinder finder;
  const ForwardEvent event(int(state.range(0)), finder.sectorSystem);
  std::size_t segments = 0;
  for (auto _ : state) {
    Orvex::Automaton automaton = finder.builder.buildSegments(event.hits);
    segments = automaton.size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["hits"] = double(event.hits.size());
  state.counters["segments"] = double(segments);
  state.counters["pairs"] = double(finder.builder.getPairsTested());
}
BENCHMARK(BM_ForwardSegments)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ForwardAutomaton(benchmark::State& state) {
  ForwardFinder finder;
  const ForwardEvent event(int(state.range(0)), finder.sectorSystem);
  std::size_t chains = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Orvex::Automaton automaton = finder.builder.buildSegments(event.hits);
    state.ResumeTiming();
    chains = finder.chains(automaton).size();
    benchmark::DoNotOptimize(chains);
    state.PauseTiming();  // the segments are released outside the measured time
    automaton = Orvex::Automaton();
    state.ResumeTiming();
  }
  state.counters["chains"] = double(chains);
}
BENCHMARK(BM_ForwardAutomaton)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Segments, automaton, a Kalman fit of every chain and the choice of the best
// compatible set: the forward road of one event after the hits are wrapped.
void BM_ForwardRoad(benchmark::State& state) {
  const OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  gear::GearMgr gearMgr;
  detector.applyTo(gearMgr);
  marlin::Global::GEAR = &gearMgr;
  MarlinTrk::MarlinKalTest trkSystem(gearMgr);
  ForwardFinder finder;
  const ForwardEvent event(int(state.range(0)), finder.sectorSystem);
  std::size_t chosen = 0;
  for (auto _ : state) {
    Orvex::Automaton automaton = finder.builder.buildSegments(event.hits);
    std::vector<std::unique_ptr<OrvexMarlin::FTDTrack>> candidates;
    std::vector<Orvex::ITrack*> fitted;
    for (const auto& chain : finder.chains(automaton)) {
      std::vector<OrvexMarlin::IFTDHit*> real;
      for (Orvex::IHit* h : chain)
        if (!h->isVirtual()) real.push_back(static_cast<OrvexMarlin::FTDHit01*>(h));
      candidates.push_back(std::make_unique<OrvexMarlin::FTDTrack>(real, &trkSystem));
      try {
        candidates.back()->fit();
        fitted.push_back(candidates.back().get());
      } catch (const FitterException&) {
      }
    }
    chosen = Orvex::selectBestCompatibleTracks(fitted).size();
    benchmark::DoNotOptimize(chosen);
  }
  state.counters["tracks"] = double(chosen);
  marlin::Global::GEAR = nullptr;
}
BENCHMARK(BM_ForwardRoad)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
