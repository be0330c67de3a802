// The program's judgement of found tracks: the bookkeeping rules, the
// efficiency per pT bin, merging of partial summaries, and the fit against
// the least-squares limit on simulated events of both roads.

#include "Performance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Roads.h"
#include "gear/GearMgr.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

/// The toy detector, its fitting system and both roads.
class PerformanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    detector.applyTo(gearMgr);
    marlin::Global::GEAR = &gearMgr;
    trkSystem = std::make_unique<MarlinTrk::MarlinKalTest>(gearMgr);
    forward = std::make_unique<OrvexApp::ForwardRoad>(trkSystem.get());
    vertex = std::make_unique<OrvexApp::VertexRoad>(trkSystem.get());
  }
  void TearDown() override { marlin::Global::GEAR = nullptr; }

  OrvexSim::ParticleGun gun(const OrvexApp::Road& road, double ptMin, double ptMax, int n) const {
    OrvexSim::ParticleGun g;
    g.nParticles = n;
    g.momentumMin = ptMin;
    g.momentumMax = ptMax;
    const bool isForward = road.name() == "forward";
    g.thetaMin = (isForward ? 5 : 30) * kDegree;
    g.thetaMax = (isForward ? 20 : 150) * kDegree;
    g.bothHemispheres = isForward;
    return g;
  }

  /// Judges `events` simulated events on `performance` (and returns the events' rows).
  std::vector<OrvexApp::Row> judge(OrvexApp::Road& road, OrvexApp::Performance& performance,
                                   const OrvexSim::ParticleGun& g, int events, std::uint64_t seed, double noise = 0.) {
    OrvexSim::SimOptions options;
    options.noiseFraction = noise;
    OrvexSim::Simulator simulator(detector, options, seed);
    std::vector<OrvexApp::Row> particleRows, trackRows;
    for (int i = 0; i < events; ++i) {
      const OrvexSim::Event event = simulator.simulate(g);
      performance.addEvent(i, event, road.process(event, nullptr), particleRows, trackRows);
    }
    return trackRows;
  }

  static std::string summaryOf(const OrvexApp::Performance& p) {
    std::ostringstream out;
    p.printSummary(out, 0);  // no clock: the times print as -, the same for every split
    return out.str();
  }

  const OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  gear::GearMgr gearMgr;
  std::unique_ptr<MarlinTrk::MarlinKalTest> trkSystem;
  std::unique_ptr<OrvexApp::ForwardRoad> forward;
  std::unique_ptr<OrvexApp::VertexRoad> vertex;
};

// A track made only of noise hits, or only of beam-background hits, is a fake
// even though all its hits are "pure"; its true parameters are NaN, not 0; a
// matched track has them.
TEST_F(PerformanceTest, NoiseOrBackgroundTrackIsAFakeWithoutTrueParameters) {
  OrvexSim::SimOptions options;
  options.noiseFraction = 0.5;
  const OrvexSim::Simulator simulator(detector, options, 5);
  OrvexSim::EventContent content;
  content.gun = gun(*forward, 2, 10, 5);
  content.background.crossings = 1;
  content.background.particlesPerCrossing = 200;
  const OrvexSim::Event event = simulator.simulateEvent(0, content);
  for (const bool background : {false, true}) {
    OrvexApp::FoundTrack impostor;
    for (EVENT::TrackerHit* hit : event.hits())
      if (event.truthOf(hit).isBackground() == background && event.particleOf(hit) < 0 && impostor.hits.size() < 4)
        impostor.hits.push_back(hit);
    ASSERT_EQ(impostor.hits.size(), 4u) << (background ? "background" : "noise") << " hits in the event";
    impostor.fitted = true;
    impostor.helix.omega = 1e-4;
    impostor.helix.tanLambda = 3;
    OrvexApp::FoundTrack real;
    real.hits = event.particles().front().hits;
    real.fitted = true;
    real.helix = event.particles().front().helix;
    OrvexApp::RoadOutput output;
    output.tracks = {impostor, real};

    OrvexApp::Performance performance(*forward, detector.bz);
    std::vector<OrvexApp::Row> particleRows, trackRows;
    performance.addEvent(0, event, output, particleRows, trackRows);
    ASSERT_EQ(trackRows.size(), 2u);
    EXPECT_EQ(trackRows[0].at("matched"), 0.f);
    EXPECT_EQ(trackRows[0].at("particle"), -1.f);
    for (const char* branch : {"trueD0", "truePhi0", "trueOmega", "trueZ0", "trueTanLambda", "truePT"}) {
      EXPECT_TRUE(std::isnan(trackRows[0].at(branch))) << branch;
      EXPECT_FALSE(std::isnan(trackRows[1].at(branch))) << branch;
    }
    EXPECT_EQ(trackRows[1].at("matched"), 1.f);
    EXPECT_DOUBLE_EQ(performance.fakeRate(), 50.0);
    // every branch the tree declares is in every row
    for (const std::string& branch : OrvexApp::Performance::trackBranches())
      for (const OrvexApp::Row& row : trackRows) EXPECT_EQ(row.count(branch), 1u) << branch;
  }
}

// No findable particle: no efficiency to judge, said in words.
TEST_F(PerformanceTest, NoFindableParticlesIsNotAnEfficiency) {
  OrvexApp::Performance performance(*vertex, detector.bz);
  judge(*vertex, performance, gun(*vertex, 1e-6, 1e-5, 5), 2, 3);
  EXPECT_FALSE(performance.hasFindableParticles());
  EXPECT_TRUE(std::isnan(performance.efficiency()));
  const std::string summary = summaryOf(performance);
  EXPECT_NE(summary.find("efficiency      no findable particles"), std::string::npos);
  // Without chosen tracks no rate, resolution or pull is a number: none prints as nan.
  EXPECT_NE(summary.find("fake rate       no chosen tracks"), std::string::npos) << summary;
  EXPECT_NE(summary.find("clone rate      no chosen tracks"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("nan"), std::string::npos) << summary;
}

// The summary of events judged in parts, merged in any order, is the summary
// of all of them judged at once (times aside); another road's cannot join.
TEST_F(PerformanceTest, MergedPartsGiveTheWholeSummary) {
  const OrvexSim::ParticleGun g = gun(*forward, 0.5, 20, 20);
  OrvexApp::Performance whole(*forward, detector.bz);
  OrvexApp::Performance first(*forward, detector.bz), second(*forward, detector.bz);
  OrvexSim::SimOptions options;
  options.noiseFraction = 0.05;
  OrvexSim::Simulator simulator(detector, options, 9);
  std::vector<OrvexApp::Row> p, t;
  for (int i = 0; i < 6; ++i) {
    const OrvexSim::Event event = simulator.simulate(g);
    const OrvexApp::RoadOutput output = forward->process(event, nullptr);
    whole.addEvent(i, event, output, p, t);
    (i % 3 == 0 ? first : second).addEvent(i, event, output, p, t);
  }
  OrvexApp::Performance forwards(*forward, detector.bz), backwards(*forward, detector.bz);
  forwards.merge(first);
  forwards.merge(second);
  backwards.merge(second);
  backwards.merge(first);
  EXPECT_EQ(summaryOf(forwards), summaryOf(whole));
  EXPECT_EQ(summaryOf(backwards), summaryOf(whole));
  OrvexApp::Performance other(*vertex, detector.bz);
  EXPECT_THROW(other.merge(whole), std::invalid_argument);

  // Saved states (as a shard stores them) merge to the same figures, and to the same state.
  OrvexApp::Performance fromStates(*forward, detector.bz);
  fromStates.mergeState(second.state());
  fromStates.mergeState(first.state());
  EXPECT_EQ(summaryOf(fromStates), summaryOf(whole));
  EXPECT_EQ(fromStates.state(), forwards.state());
  EXPECT_THROW(other.mergeState(whole.state()), std::invalid_argument);
  std::vector<double> damaged = whole.state();
  damaged.pop_back();
  EXPECT_THROW(fromStates.mergeState(damaged), std::invalid_argument);
  damaged.push_back(0.5);  // not a count
  EXPECT_THROW(fromStates.mergeState(damaged), std::invalid_argument);
  EXPECT_EQ(summaryOf(fromStates), summaryOf(whole)) << "a refused state changes nothing";
}

struct Road {
  const char* name;
  double ptMin, ptMax;
};

class FitAtTheLimit : public PerformanceTest, public ::testing::WithParamInterface<Road> {};

// Stiff tracks, where scattering is negligible: every findable particle is
// found in each pT bin, and the fit's omega error is the least-squares limit
// of its hits ((fit - true) / limit of width 1 within the statistics), with
// honest pulls and a flat chi-squared probability.
TEST_P(FitAtTheLimit, OnStiffTracks) {
  OrvexApp::Road& road = std::string(GetParam().name) == "forward" ? static_cast<OrvexApp::Road&>(*forward)
                                                                   : static_cast<OrvexApp::Road&>(*vertex);
  OrvexApp::Performance performance(road, detector.bz);
  judge(road, performance, gun(road, GetParam().ptMin, GetParam().ptMax, 50), 16, 21);
  ASSERT_GT(performance.omegaOverLimitHighPt().count(), 300u);
  const double width = performance.omegaOverLimitHighPt().sigma68();
  EXPECT_GT(width, 0.92) << "the fit beats the least-squares limit";
  EXPECT_LT(width, 1.10);
  const OrvexApp::ResolutionBin& all = performance.allPt();
  for (std::size_t i = 0; i < OrvexApp::kHelixParameters; ++i) {
    EXPECT_NEAR(all.pull[i].sigma68(), 1.0, 0.1) << OrvexApp::kHelixParameterNames[i];
    EXPECT_GE(all.residual[i].sigma68(), 0.9 * all.limit[i].median()) << OrvexApp::kHelixParameterNames[i];
  }
  EXPECT_GT(performance.chi2Probability().ksUniform().second, 0.001);
  const OrvexApp::Axis& ptAxis = OrvexApp::Performance::axis(OrvexApp::Performance::kPt);
  for (std::size_t b = 0; b < ptAxis.size(); ++b) {
    const OrvexApp::RateBin& r = performance.rateBins(OrvexApp::Performance::kPt)[b];
    if (r.findable > 0) {
      EXPECT_EQ(r.found, r.findable) << ptAxis.low(b) << "-" << ptAxis.high(b) << " GeV";
    }
  }
  EXPECT_NE(summaryOf(performance).find("  20-30         100.00 %"), std::string::npos) << summaryOf(performance);
}

INSTANTIATE_TEST_SUITE_P(Roads, FitAtTheLimit, ::testing::Values(Road{"forward", 20, 50}, Road{"vertex", 20, 50}),
                         [](const ::testing::TestParamInfo<Road>& road) { return std::string(road.param.name); });

}  // namespace
