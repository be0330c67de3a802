// Speed of the Kalman fit wrapper and the track candidates on the Kalman
// fitting system, against the bare fitting-system calls the same fit needs.
// Tracks come from the toy simulation (3.5 T, material on).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "IMPL/TrackStateImpl.h"
#include "Marlin/Global.h"
#include "MarlinTrk/IMarlinTrack.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "MarlinUtil/HelixTrack.h"
#include "Math/ProbFuncMathCore.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Tools/Fitter.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/FTDTrack.h"
#include "ZUNImpl/MiniVector.h"
#include "ZUNImpl/MiniVectorHit01.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDTrack.h"
#include "gear/GearMgr.h"
#include "seed_state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

/// One simulated track of a detector with its geometry and fitting system.
class Setup {
public:
  Setup(OrvexSim::Detector detector, const OrvexSim::ParticleState& particle, std::size_t nHits)
      : _detector(std::move(detector)) {
    _detector.applyTo(_gearMgr);
    _system = std::make_unique<MarlinTrk::MarlinKalTest>(_gearMgr);
    _noMaterial = std::make_unique<MarlinTrk::MarlinKalTest>(_gearMgr);
    _noMaterial->setMultipleScattering(false);
    _noMaterial->setIterations(1);
    OrvexSim::Simulator simulator(_detector, OrvexSim::SimOptions{}, 1234);
    _event = simulator.simulate(std::vector<OrvexSim::ParticleState>{particle});
    if (_event.particles()[0].hits.size() != nHits) throw std::runtime_error("unexpected number of hits");
  }

  /// Makes this geometry the framework's.
  void activate() { marlin::Global::GEAR = &_gearMgr; }
  const std::vector<EVENT::TrackerHit*>& hits() const { return _event.particles()[0].hits; }
  /// The fitting system as configured by default (material, its default passes), or
  /// its fastest form (no material, one pass) for a view of the wrapper's own cost.
  MarlinTrk::IMarlinTrkSystem* system(const benchmark::State& state) {
    return state.range(0) ? _system.get() : _noMaterial.get();
  }

private:
  OrvexSim::Detector _detector;
  gear::GearMgr _gearMgr;
  std::unique_ptr<MarlinTrk::MarlinKalTest> _system;
  std::unique_ptr<MarlinTrk::MarlinKalTest> _noMaterial;
  OrvexSim::Event _event;
};

/// A forward track through all seven disks of one side (the disks' inner
/// radius lowered so that one straight-ish track reaches all of them).
Setup& forwardSetup() {
  static Setup setup = [] {
    OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector().onlySubdetector(UTIL::ZUNDetID::FTD);
    for (auto& disk : detector.diskLayers) disk.innerRadius = 20.;
    OrvexSim::ParticleState particle;
    const double theta = 8. * kPi / 180., phi = 0.7, p = 10.;
    particle.momentum = {p * std::sin(theta) * std::cos(phi), p * std::sin(theta) * std::sin(phi), p * std::cos(theta)};
    return Setup(detector, particle, 7);
  }();
  setup.activate();
  return setup;
}

/// A central track through the three double layers of the vertex detector.
Setup& vertexSetup() {
  static Setup setup = [] {
    OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector().onlySubdetector(UTIL::ZUNDetID::VXD);
    OrvexSim::ParticleState particle;
    const double theta = 70. * kPi / 180., phi = 2.1, p = 3.;
    particle.momentum = {p * std::sin(theta) * std::cos(phi), p * std::sin(theta) * std::sin(phi), p * std::cos(theta)};
    return Setup(detector, particle, 6);
  }();
  setup.activate();
  return setup;
}

/// The setup's hits wrapped as FTD hits of a sector system.
struct FTDHits {
  FTDHits(const Setup& setup, const OrvexMarlin::SectorSystemFTD& sectorSystem) {
    for (EVENT::TrackerHit* hit : setup.hits()) {
      owned.push_back(std::make_unique<OrvexMarlin::FTDHit01>(hit, &sectorSystem));
      hits.push_back(owned.back().get());
    }
  }
  std::vector<std::unique_ptr<OrvexMarlin::FTDHit01>> owned;
  std::vector<OrvexMarlin::IFTDHit*> hits;
};

/// The FTD track candidate: build it from its 7 hits, fit, IP state and probability.
void BM_FTDTrackFit(benchmark::State& state) {
  Setup& setup = forwardSetup();
  OrvexMarlin::SectorSystemFTD sectorSystem(8, 16, 2);
  const FTDHits ftdHits(setup, sectorSystem);
  const std::vector<OrvexMarlin::IFTDHit*>& hits = ftdHits.hits;
  for (auto _ : state) {
    OrvexMarlin::FTDTrack candidate(hits, setup.system(state));
    candidate.fit();
    benchmark::DoNotOptimize(candidate.getQI());
  }
}
BENCHMARK(BM_FTDTrackFit)->ArgName("default_system")->Arg(1)->Arg(0);

/// Only building the candidate, for the share of the benchmark above it takes.
void BM_FTDTrackBuild(benchmark::State& state) {
  Setup& setup = forwardSetup();
  OrvexMarlin::SectorSystemFTD sectorSystem(8, 16, 2);
  const FTDHits ftdHits(setup, sectorSystem);
  const std::vector<OrvexMarlin::IFTDHit*>& hits = ftdHits.hits;
  for (auto _ : state) {
    OrvexMarlin::FTDTrack candidate(hits, setup.system(state));
    benchmark::DoNotOptimize(candidate.getLcioTrack());
  }
}
BENCHMARK(BM_FTDTrackBuild)->ArgName("default_system")->Arg(1)->Arg(0);

/// The wrapper alone on the 7 hits: fit, chi2, ndf, probability and state at the IP.
void BM_FitterAtIP(benchmark::State& state) {
  Setup& setup = forwardSetup();
  for (auto _ : state) {
    Fitter fitter(setup.hits(), setup.system(state));
    benchmark::DoNotOptimize(fitter.getChi2(EVENT::TrackState::AtIP));
    benchmark::DoNotOptimize(fitter.getNdf(EVENT::TrackState::AtIP));
    benchmark::DoNotOptimize(fitter.getChi2Prob(EVENT::TrackState::AtIP));
    benchmark::DoNotOptimize(fitter.getTrackState(EVENT::TrackState::AtIP));
  }
}
BENCHMARK(BM_FitterAtIP)->ArgName("default_system")->Arg(1)->Arg(0);

/// The bare fitting-system calls of the same fit: the hits in |z| order,
/// the seed helix, initialise, fit, state at the IP, probability.
double bareFit(MarlinTrk::IMarlinTrkSystem* system, const std::vector<EVENT::TrackerHit*>& sorted) {
  const double bz = 3.5;
  const std::size_t n = sorted.size();
  std::unique_ptr<MarlinTrk::IMarlinTrack> track(system->createTrack());
  for (EVENT::TrackerHit* hit : sorted) track->addHit(hit);
  const IMPL::TrackStateImpl seed = seedstate::seedThrough(sorted[0]->getPosition(), sorted[n / 2]->getPosition(),
                                                           sorted[n - 1]->getPosition(), bz, 0);
  track->initialise(seed, bz, MarlinTrk::IMarlinTrack::backward);
  if (track->fit(DBL_MAX) != MarlinTrk::IMarlinTrack::success) throw std::runtime_error("fit failed");
  IMPL::TrackStateImpl atIP;
  double chi2 = 0.;
  int ndf = 0;
  track->propagate(gear::Vector3D(0., 0., 0.), atIP, chi2, ndf);
  return ROOT::Math::chisquared_cdf_c(chi2, ndf, 0.) + atIP.getOmega();
}

void BM_BareFittingSystem(benchmark::State& state) {
  Setup& setup = forwardSetup();
  std::vector<EVENT::TrackerHit*> sorted = setup.hits();
  std::sort(sorted.begin(), sorted.end(), compare_TrackerHit_z);
  for (auto _ : state) benchmark::DoNotOptimize(bareFit(setup.system(state), sorted));
}
BENCHMARK(BM_BareFittingSystem)->ArgName("default_system")->Arg(1)->Arg(0);

/// The FTD candidate's fit against the bare calls, measured in alternating
/// batches so that a busy machine slows both alike: the counters give the
/// median time of each and the median of the per-batch ratios.
void BM_CandidateOverheadOverBareCalls(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Setup& setup = forwardSetup();
  MarlinTrk::IMarlinTrkSystem* system = setup.system(state);
  std::vector<EVENT::TrackerHit*> sorted = setup.hits();
  std::sort(sorted.begin(), sorted.end(), compare_TrackerHit_z);
  OrvexMarlin::SectorSystemFTD sectorSystem(8, 16, 2);
  const FTDHits ftdHits(setup, sectorSystem);
  const std::vector<OrvexMarlin::IFTDHit*>& hits = ftdHits.hits;
  constexpr int kBatch = 50;
  std::vector<double> bare, wrapped, ratio;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int k = 0; k < kBatch; ++k) benchmark::DoNotOptimize(bareFit(system, sorted));
    const auto t1 = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      OrvexMarlin::FTDTrack candidate(hits, system);
      candidate.fit();
      benchmark::DoNotOptimize(candidate.getQI());
    }
    const auto t2 = Clock::now();
    bare.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
    wrapped.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch);
    ratio.push_back(wrapped.back() / bare.back());
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["bare_ns"] = median(bare);
  state.counters["candidate_ns"] = median(wrapped);
  state.counters["overhead_pct"] = 100. * (median(ratio) - 1.);
}
BENCHMARK(BM_CandidateOverheadOverBareCalls)->ArgName("default_system")->Arg(1)->Arg(0);

/// The VXD track candidate of 3 mini-vectors (6 hits): build, fit, IP state and probability.
void BM_VXDTrackFit(benchmark::State& state) {
  Setup& setup = vertexSetup();
  OrvexMarlin::SectorSystemVXD sectorSystem(8, 16, 8);
  std::map<int, EVENT::TrackerHit*> byLayer;
  for (EVENT::TrackerHit* hit : setup.hits()) {
    UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
    decoder.setValue(hit->getCellID0());
    byLayer[int(decoder[UTIL::ZUNCellID0::layer].value())] = hit;
  }
  std::vector<std::unique_ptr<OrvexMarlin::MiniVector>> miniVectors;
  std::vector<std::unique_ptr<OrvexMarlin::MiniVectorHit01>> owned;
  std::vector<OrvexMarlin::IMiniVector*> hits;
  for (int inner = 0; inner < 6; inner += 2) {
    miniVectors.push_back(std::make_unique<OrvexMarlin::MiniVector>(byLayer.at(inner + 1), byLayer.at(inner)));
    owned.push_back(std::make_unique<OrvexMarlin::MiniVectorHit01>(miniVectors.back().get(), &sectorSystem));
    hits.push_back(owned.back().get());
  }
  for (auto _ : state) {
    OrvexMarlin::VXDTrack candidate(hits, setup.system(state));
    candidate.fit();
    benchmark::DoNotOptimize(candidate.getQI());
  }
}
BENCHMARK(BM_VXDTrackFit)->ArgName("default_system")->Arg(1)->Arg(0);

}  // namespace
