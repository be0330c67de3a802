// The vertex road on busy events: vertices spread along the beam line (a
// long luminous region) with single particles and with jets and beam
// background, and tight jets from a point-like region. Efficiency of the
// findable particles per bin of the true vertex |z| and of pT, fake and
// clone rate, on small fixed-seed samples; the limits sit below the figures
// of the large samples (README) by the statistics of the small ones.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Roads.h"
#include "gear/GearMgr.h"
#include "track_matching.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

using trackmatching::Count;

/// What the road found on a sample, against the truth.
struct Tally {
  std::map<double, Count> byZ, byPt;  ///< keyed by the lower edge of the bin
  int tracks = 0, fakes = 0, clones = 0;
};

using trackmatching::binOf;

const std::vector<double> kZEdges{0, 10, 25, 50, 100, 150};
const std::vector<double> kPtEdges{0.1, 0.3, 50};

class VertexRegion : public ::testing::Test {
protected:
  void SetUp() override {
    detector.applyTo(gearMgr);
    marlin::Global::GEAR = &gearMgr;
    trkSystem = std::make_unique<MarlinTrk::MarlinKalTest>(gearMgr);
  }
  void TearDown() override { marlin::Global::GEAR = nullptr; }

  /// Runs the vertex road, its region +- 3 sigma_z, on `events` events; a
  /// track is matched to the particle of at least 75 % of its hits.
  Tally run(const OrvexSim::EventContent& content, int events, std::uint64_t seed) {
    OrvexApp::VertexRoad::Config config;
    config.luminousRegion.zHalfLength = 3.0 * content.beamSpot.sigmaZ;
    OrvexApp::VertexRoad road(trkSystem.get(), config);
    const OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions(), seed);
    Tally tally;
    for (int e = 0; e < events; ++e) {
      const OrvexSim::Event event = simulator.simulateEvent(std::uint64_t(e), content);
      const OrvexApp::RoadOutput out = road.process(event, nullptr);
      const trackmatching::EventMatch match = trackmatching::matchTracks(out.tracks, event);
      tally.tracks += match.tracks;
      tally.fakes += match.fakes;
      tally.clones += match.clones;
      for (std::size_t i = 0; i < event.particles().size(); ++i) {
        const OrvexSim::SimParticle& particle = event.particles()[i];
        const double pt = std::hypot(particle.momentum[0], particle.momentum[1]);
        if (!road.isFindable(particle) || pt < kPtEdges.front()) continue;
        const bool found = match.tracksOf.count(int(i)) > 0;
        for (Count* count :
             {&tally.byZ[binOf(std::fabs(particle.vertex[2]), kZEdges)], &tally.byPt[binOf(pt, kPtEdges)]}) {
          ++count->findable;
          count->found += found ? 1 : 0;
        }
      }
    }
    return tally;
  }

public:
  static OrvexSim::EventContent particles(int n, double sigmaZ) {
    OrvexSim::EventContent content;
    OrvexSim::ParticleGun& gun = content.gun;
    gun.nParticles = n;
    gun.momentumMin = 0.1;
    gun.momentumMax = 50.0;
    gun.logMomentum = true;
    gun.species = {OrvexSim::Species::Muon, OrvexSim::Species::Pion};
    gun.thetaMin = 30 * kDegree;
    gun.thetaMax = 150 * kDegree;
    content.beamSpot.sigmaZ = sigmaZ;
    return content;
  }

protected:
  static void expectAtLeast(const std::map<double, Count>& bins, const std::map<double, double>& limits,
                            const char* what) {
    for (const auto& [low, limit] : limits) {
      const auto bin = bins.find(low);
      ASSERT_NE(bin, bins.end()) << "no findable particle in the " << what << " bin from " << low;
      EXPECT_GE(bin->second.percent(), limit)
          << what << " bin from " << low << ": " << bin->second.found << " of " << bin->second.findable;
    }
  }

  OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  gear::GearMgr gearMgr;
  std::unique_ptr<MarlinTrk::MarlinKalTest> trkSystem;
};

struct Sample {
  const char* name;
  OrvexSim::EventContent content;
  int events;
  std::uint64_t seed;
  std::map<double, double> minByZ, minByPt;  ///< efficiency limits (%) by lower bin edge
  double maxFake, maxClone;                  ///< %
};

// Vertices spread with sigma_z = 55 mm: particles from every |z| the
// vertex layers see are found, from single particles to jets with beam
// background; and tight jets from a point-like region. One test case a
// sample, so that they run side by side.
std::vector<Sample> samples() {
  OrvexSim::EventContent busy = VertexRegion::particles(70, 55.0);
  busy.jets.nJets = 3;
  busy.background.crossings = 1;
  busy.background.particlesPerCrossing = 500;
  OrvexSim::EventContent tight = VertexRegion::particles(20, 0.0);  // four jets of 25 pions in cones of 0.02 rad
  tight.jets.nJets = 4;
  tight.jets.particlesPerJet = 25;
  tight.jets.coneSize = 0.02;
  return {
      {"SingleParticles",
       VertexRegion::particles(100, 55.0),
       12,
       9,
       {{0, 99}, {10, 99}, {25, 99}, {50, 98}},
       {{0.1, 98}, {0.3, 99}},
       0.5,
       0.5},
      {"JetsAndBackground", busy, 10, 2, {{0, 99}, {10, 99}, {25, 99}, {50, 98}}, {{0.1, 97}, {0.3, 99}}, 0.5, 0.5},
      // Neighbours at 0.1-0.3 GeV whose inner mini-vectors fit either way: the choice keeps the assignment
      // with the smaller total chi-squared (the crossed one, 4 of 6 hits right, counts as a fake).
      {"TightJets", tight, 20, 2, {}, {{0.1, 95}, {0.3, 99}}, 2.5, 0.5},
  };
}

class VertexRegionSample : public VertexRegion, public ::testing::WithParamInterface<Sample> {};

TEST_P(VertexRegionSample, ParticlesFromEveryVertexZAreFound) {
  const Sample& sample = GetParam();
#ifdef __SANITIZE_ADDRESS__
  // Some ten times slower under the sanitizers: the single particles show the road runs clean.
  if (sample.content.background.crossings > 0)
    GTEST_SKIP() << "SKIPPED: beam background, some ten times slower under the sanitizers; the optimised build runs it";
#endif
  const Tally tally = run(sample.content, sample.events, sample.seed);
  expectAtLeast(tally.byZ, sample.minByZ, "|z| [mm]");
  expectAtLeast(tally.byPt, sample.minByPt, "pT [GeV]");
  ASSERT_GT(tally.tracks, 0);
  EXPECT_LE(100.0 * tally.fakes / tally.tracks, sample.maxFake) << tally.fakes << " of " << tally.tracks;
  EXPECT_LE(100.0 * tally.clones / tally.tracks, sample.maxClone) << tally.clones << " of " << tally.tracks;
}

INSTANTIATE_TEST_SUITE_P(Samples, VertexRegionSample, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<Sample>& sample) { return std::string(sample.param.name); });

}  // namespace
