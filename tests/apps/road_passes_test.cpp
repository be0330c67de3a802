// Iterative tracking on both roads: a stiff pass and then the soft one on
// the hits left find what one pass at the road's lowest pT finds, per bin of
// pT, on a fixed-seed sample of muons and pions flat in log(pT) with jets and
// noise; and no event hit of a track chosen in one pass is used again by a
// track of a later pass. In a busy event the rule against segments that
// jump over a crossed disk keeps every particle and takes noise tracks away.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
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
const std::vector<double> kPtEdges{0.1, 0.2, 0.5, 1.0, 2.0, 50.0};

using trackmatching::Count;

/// What a road found on a sample, against the truth.
struct Tally {
  std::map<double, Count> byPt;  ///< keyed by the lower edge of the bin
  int tracks = 0, fakes = 0, clones = 0;
  int sharedHits = 0;  ///< event hits held by more than one found track
};

class RoadPasses : public ::testing::Test {
protected:
  void SetUp() override {
    detector.applyTo(gearMgr);
    marlin::Global::GEAR = &gearMgr;
    trkSystem = std::make_unique<MarlinTrk::MarlinKalTest>(gearMgr);
  }
  void TearDown() override { marlin::Global::GEAR = nullptr; }

  /// Muons and pions flat in log(pT) 0.1-50 GeV in the road's polar angles, two jets, 20 % noise.
  static OrvexSim::EventContent sample(bool forward) {
    OrvexSim::EventContent content;
    OrvexSim::ParticleGun& gun = content.gun;
    gun.nParticles = forward ? 150 : 100;
    gun.momentumMin = 0.1;
    gun.momentumMax = 50.0;
    gun.logMomentum = true;
    gun.species = {OrvexSim::Species::Muon, OrvexSim::Species::Pion};
    gun.thetaMin = (forward ? 5 : 30) * kDegree;
    gun.thetaMax = (forward ? 20 : 150) * kDegree;
    gun.bothHemispheres = forward;
    content.jets.nJets = 2;
    return content;
  }

  /// Runs the road on `events` events; a track is matched to the particle of at least 75 % of its hits.
  Tally run(OrvexApp::Road& road, const OrvexSim::EventContent& content, int events, std::uint64_t seed,
            double noise = 0.2) {
    OrvexSim::SimOptions options;
    options.noiseFraction = noise;
    const OrvexSim::Simulator simulator(detector, options, seed);
    Tally tally;
    for (int e = 0; e < events; ++e) {
      const OrvexSim::Event event = simulator.simulateEvent(std::uint64_t(e), content);
      const OrvexApp::RoadOutput out = road.process(event, nullptr);
      const trackmatching::EventMatch match = trackmatching::matchTracks(out.tracks, event);
      tally.tracks += match.tracks;
      tally.fakes += match.fakes;
      tally.clones += match.clones;
      std::set<const EVENT::TrackerHit*> taken;
      for (const OrvexApp::FoundTrack& track : out.tracks)
        for (const EVENT::TrackerHit* hit : track.hits)
          if (!taken.insert(hit).second) ++tally.sharedHits;
      for (std::size_t i = 0; i < event.particles().size(); ++i) {
        const OrvexSim::SimParticle& particle = event.particles()[i];
        const double pt = std::hypot(particle.momentum[0], particle.momentum[1]);
        if (!road.isFindable(particle) || pt < kPtEdges.front()) continue;
        Count& count = tally.byPt[trackmatching::binOf(pt, kPtEdges)];
        ++count.findable;
        count.found += match.tracksOf.count(int(i)) > 0 ? 1 : 0;
      }
    }
    return tally;
  }

  /// The passes find in every pT bin at least the limit and what one pass finds, less `slack` points; no
  /// event hit is in two tracks; fakes and clones stay below the limits.
  static void expectAsGood(const Tally& passes, const Tally& onePass, const std::map<double, double>& limits,
                           double slack, double maxFake) {
    for (const auto& [low, limit] : limits) {
      const Count& p = passes.byPt.at(low);
      const Count& one = onePass.byPt.at(low);
      ASSERT_EQ(p.findable, one.findable);
      EXPECT_GE(p.percent(), limit) << "pT bin from " << low << " GeV: " << p.found << " of " << p.findable;
      EXPECT_GE(p.percent(), one.percent() - slack)
          << "pT bin from " << low << " GeV: " << p.found << " of " << p.findable << " with the passes, " << one.found
          << " with one pass";
    }
    EXPECT_EQ(passes.sharedHits, 0) << "event hits of one pass's tracks taken again by a later pass";
    ASSERT_GT(passes.tracks, 0);
    EXPECT_LE(100.0 * passes.fakes / passes.tracks, maxFake) << passes.fakes << " of " << passes.tracks;
    EXPECT_LE(100.0 * passes.clones / passes.tracks, maxFake) << passes.clones << " of " << passes.tracks;
  }

  template <typename Road>
  void comparePasses(bool forward);

  OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  gear::GearMgr gearMgr;
  std::unique_ptr<MarlinTrk::MarlinKalTest> trkSystem;
};

#ifdef __SANITIZE_ADDRESS__
constexpr int kEvents = 2;  // some ten times slower under the sanitizers: the passes run clean
#else
constexpr int kEvents = 10;
#endif

// Passes from 2 and 0.5 GeV, in every event, against one pass of the same road.
template <typename Road>
void RoadPasses::comparePasses(bool forward) {
  typename Road::Config one;
  one.passMinPt = {};
  typename Road::Config passes;
  passes.passMinPt = {2.0, 0.5};
  passes.passMinHits = 0;
  Road onePassRoad(trkSystem.get(), one);
  Road passesRoad(trkSystem.get(), passes);
  ASSERT_EQ(passesRoad.passes(), 3u);
  const OrvexSim::EventContent content = sample(forward);
  const Tally withOne = run(onePassRoad, content, kEvents, 5);
  const Tally withPasses = run(passesRoad, content, kEvents, 5);
  expectAsGood(withPasses, withOne, {{0.1, 97}, {0.2, 98}, {0.5, 98}, {1.0, 98}, {2.0, 98}}, 0.5, 1.0);
}

TEST_F(RoadPasses, ForwardPassesFindWhatOnePassFinds) { comparePasses<OrvexApp::ForwardRoad>(true); }

TEST_F(RoadPasses, VertexPassesFindWhatOnePassFinds) { comparePasses<OrvexApp::VertexRoad>(false); }

// Counts the passes an event ran (one automaton each).
class PassCounter : public OrvexApp::EventObserver {
public:
  void observe(const std::vector<const Orvex::Automaton*>& passes, const std::vector<Orvex::IHit*>&,
               const std::vector<Orvex::ITrack*>&) override {
    ran = passes.size();
  }
  std::size_t ran = 0;
};

TEST_F(RoadPasses, QuietEventsRunTheLastPassAlone) {
  OrvexSim::EventContent content = sample(true);
  const OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions(), 3);
  const OrvexSim::Event event = simulator.simulateEvent(0, content);
  struct Case {
    unsigned int passMinHits;
    std::size_t passesRun;
  };
  for (const Case c : {Case{0, 2}, Case{100000, 1}}) {
    OrvexApp::ForwardRoad::Config config;
    config.passMinPt = {1.0};
    config.passMinHits = c.passMinHits;
    OrvexApp::ForwardRoad road(trkSystem.get(), config);
    PassCounter counter;
    const OrvexApp::RoadOutput out = road.process(event, &counter);
    EXPECT_EQ(counter.ran, c.passesRun) << "passMinHits " << c.passMinHits << ", " << out.nHits << " finder hits";
    EXPECT_GT(out.tracks.size(), 100u);
  }
}

// In a busy event most segments that jump over a disk are noise: without them (a hit on every disk a
// track crosses) every particle is found as before and far fewer noise tracks are.
TEST_F(RoadPasses, SegmentsOverCrossedDisksLeaveTheParticlesAndTakeTheNoiseTracks) {
  OrvexSim::EventContent content = sample(true);
  content.gun.nParticles = 1200;
  OrvexApp::ForwardRoad::Config without, rule;
  without.hitOnEveryCrossedDisk = false;
  rule.hitOnEveryCrossedDisk = true;
  OrvexApp::ForwardRoad withRule(trkSystem.get(), rule);
  OrvexApp::ForwardRoad withoutRule(trkSystem.get(), without);
  const int events = 1;
  const Tally with = run(withRule, content, events, 11, 1.2);
  const Tally plain = run(withoutRule, content, events, 11, 1.2);
  for (const auto& [low, count] : plain.byPt) {
    const Count& w = with.byPt.at(low);
    EXPECT_GE(w.found, count.found) << "pT bin from " << low << " GeV, of " << count.findable;
  }
  EXPECT_GT(plain.fakes, 30) << "the sample should make noise tracks; with the rule " << with.fakes;
  EXPECT_LT(with.fakes, plain.fakes * 0.7)
      << with.fakes << " noise tracks with the rule, " << plain.fakes << " without";
  EXPECT_EQ(with.clones, 0);
}

TEST_F(RoadPasses, PassesOutOfOrderAreRefusedSayingWhich) {
  OrvexApp::ForwardRoad::Config config;
  config.passMinPt = {0.5, 1.0};
  try {
    OrvexApp::ForwardRoad road(trkSystem.get(), config);
    FAIL() << "passes 0.5, 1.0 GeV were taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("pass 1 seeks down to 0.5 GeV, not above pass 2's 1 GeV"), std::string::npos)
        << e.what();
  }
}

}  // namespace
