// The track finder's searches through binned indexes (segment building,
// mini-vector pairing) give exactly what testing every pair gives: the same
// mini-vectors, segments in the same order, chains and chosen tracks, on
// simulated events of both roads with and without noise hits.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IMPL/TrackerHitImpl.h"
#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "MiniVectorPairing.h"
#include "Orvex/TrackSelection.h"
#include "Tools/Fitter.h"
#include "ZUNImpl/FTDTrack.h"
#include "ZUNImpl/VXDTrack.h"
#include "finder_setup.h"
#include "gear/GearMgr.h"

namespace {

using Hits = std::vector<Orvex::IHit*>;

struct FinderResult {
  std::vector<Hits> segments;
  std::vector<Hits> chains;
  std::vector<Hits> chosen;
  std::size_t pairsTested = 0;
  std::size_t pairsAccepted = 0;
};

// Segments, chains, a Kalman fit of every chain and the choice of the best
// compatible set, with the given search.
template <typename Track, typename HitInterface, typename Hit>
FinderResult find(OrvexTest::RoadFinder& finder, const Hits& hits, Orvex::SegmentBuilder::Search search,
                  MarlinTrk::IMarlinTrkSystem* trkSystem) {
  FinderResult result;
  finder.builder.setSearch(search);
  Orvex::Automaton automaton = finder.builder.buildSegments(hits);
  result.pairsTested = finder.builder.getPairsTested();
  result.pairsAccepted = finder.builder.getPairsAccepted();
  for (const Orvex::Segment* s : automaton.getSegments()) result.segments.push_back(s->getHits());
  result.chains = finder.chains(automaton);

  std::vector<std::unique_ptr<Track>> candidates;
  std::vector<Orvex::ITrack*> fitted;
  for (const Hits& chain : result.chains) {
    std::vector<HitInterface*> real;
    for (Orvex::IHit* h : chain)
      if (!h->isVirtual()) real.push_back(static_cast<Hit*>(h));
    candidates.push_back(std::make_unique<Track>(real, trkSystem));
    try {
      candidates.back()->fit();
      fitted.push_back(candidates.back().get());
    } catch (const FitterException&) {
    }
  }
  for (Orvex::ITrack* t : Orvex::selectBestCompatibleTracks(fitted)) result.chosen.push_back(t->getHits());
  return result;
}

// `spares`: the criteria's windows restrict and the sectors are dense enough
// for the index to be used, so it must test fewer pairs.
void expectSameResult(const FinderResult& indexed, const FinderResult& exhaustive, const std::string& name,
                      bool spares) {
  EXPECT_EQ(indexed.segments, exhaustive.segments) << name;
  EXPECT_EQ(indexed.pairsAccepted, exhaustive.pairsAccepted) << name;
  EXPECT_EQ(indexed.chains, exhaustive.chains) << name;
  EXPECT_EQ(indexed.chosen, exhaustive.chosen) << name;
  // Not a vacuous comparison: tracks were found, and the index spared pairs.
  EXPECT_GT(exhaustive.chosen.size(), 0u) << name;
  EXPECT_LE(indexed.pairsTested, exhaustive.pairsTested) << name;
  if (spares) {
    EXPECT_LT(indexed.pairsTested, exhaustive.pairsTested) << name;
  }
}

void expectSamePairs(const std::vector<OrvexApp::MiniVectorHits>& indexed,
                     const std::vector<OrvexApp::MiniVectorHits>& all, const std::string& name) {
  ASSERT_EQ(indexed.size(), all.size()) << name;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(indexed[i].inner, all[i].inner) << name << ", pair " << i;
    EXPECT_EQ(indexed[i].outer, all[i].outer) << name << ", pair " << i;
  }
}

// Hits at given positions, owned until cleared.
class HitStore {
public:
  EVENT::TrackerHit* operator()(double x, double y, double z) {
    _hits.push_back(std::make_unique<IMPL::TrackerHitImpl>());
    const double p[3] = {x, y, z};
    _hits.back()->setPosition(p);
    return _hits.back().get();
  }
  void clear() { _hits.clear(); }

private:
  std::vector<std::unique_ptr<IMPL::TrackerHitImpl>> _hits;
};

struct EventCase {
  const char* name;
  int particles;
  double noise;  // noise hits as a fraction of the particles' hits
  std::uint64_t seed;
};

const std::vector<EventCase> kEvents = {
    {"150 particles", 150, 0.0, 11},
    {"200 particles and 50 % noise", 200, 0.5, 12},
    {"60 particles and 1000 % noise (dense sectors)", 60, 10.0, 13},
};

class FinderSearch : public ::testing::Test {
protected:
  void SetUp() override {
    OrvexSim::Detector::defaultDetector().applyTo(gearMgr);
    marlin::Global::GEAR = &gearMgr;
    trkSystem = std::make_unique<MarlinTrk::MarlinKalTest>(gearMgr);
  }
  void TearDown() override { marlin::Global::GEAR = nullptr; }

  gear::GearMgr gearMgr;
  std::unique_ptr<MarlinTrk::MarlinKalTest> trkSystem;
};

TEST_F(FinderSearch, ForwardRoadFindsWhatTestingEveryPairFinds) {
  for (const auto cuts : {OrvexTest::Cuts::Helix, OrvexTest::Cuts::Plain}) {
    OrvexTest::ForwardFinder finder(cuts);
    for (const EventCase& c : kEvents) {
      const std::string name = std::string(c.name) + (cuts == OrvexTest::Cuts::Helix ? ", helix cuts" : ", plain cuts");
      const auto event = OrvexTest::forwardEvent(c.particles, c.noise, c.seed, finder.sectorSystem);
      using Search = Orvex::SegmentBuilder::Search;
      const FinderResult indexed = find<OrvexMarlin::FTDTrack, OrvexMarlin::IFTDHit, OrvexMarlin::FTDHit01>(
          finder, event->hits, Search::Indexed, trkSystem.get());
      const FinderResult exhaustive = find<OrvexMarlin::FTDTrack, OrvexMarlin::IFTDHit, OrvexMarlin::FTDHit01>(
          finder, event->hits, Search::Exhaustive, trkSystem.get());
      expectSameResult(indexed, exhaustive, name, cuts == OrvexTest::Cuts::Plain && c.noise > 5);
    }
  }
}

TEST_F(FinderSearch, VertexRoadFindsWhatTestingEveryPairFinds) {
  for (const auto cuts : {OrvexTest::Cuts::Helix, OrvexTest::Cuts::Plain}) {
    OrvexTest::VertexFinder finder(cuts);
    for (const EventCase& c : kEvents) {
      if (c.noise > 5) continue;  // its noise makes few mini-vectors, at a high cost: the forward road takes it
      const int particles = c.particles / 2;  // the wide pairing angle makes many mini-vectors
      const std::string name = std::string(c.name) + (cuts == OrvexTest::Cuts::Helix ? ", helix cuts" : ", plain cuts");
      const auto event = OrvexTest::vertexEvent(particles, c.noise, c.seed, finder.sectorSystem);
      // The mini-vectors first: the same pairs, in the same order, for a
      // fixed angle and for the angle growing with the radius.
      auto byLayer = OrvexTest::vertexHitsByLayer(event->event);
      for (int inner = 0; inner < 6; inner += 2) {
        const auto indexedPairs = OrvexApp::pairMiniVectorHits(byLayer[inner], byLayer[inner + 1], 0.05);
        const auto allPairs = OrvexApp::pairMiniVectorHitsExhaustive(byLayer[inner], byLayer[inner + 1], 0.05);
        const auto indexedByRadius =
            OrvexApp::pairMiniVectorHits(byLayer[inner], byLayer[inner + 1], OrvexTest::VertexFinder::pairingAngle);
        const auto allByRadius = OrvexApp::pairMiniVectorHitsExhaustive(byLayer[inner], byLayer[inner + 1],
                                                                        OrvexTest::VertexFinder::pairingAngle);
        EXPECT_GT(allPairs.size(), std::size_t(particles / 2)) << name;
        EXPECT_GE(allByRadius.size(), allPairs.size()) << name;
        expectSamePairs(indexedPairs, allPairs, name + ", fixed angle");
        expectSamePairs(indexedByRadius, allByRadius, name + ", angle by radius");
      }
      using Search = Orvex::SegmentBuilder::Search;
      const FinderResult indexed = find<OrvexMarlin::VXDTrack, OrvexMarlin::IMiniVector, OrvexMarlin::MiniVectorHit01>(
          finder, event->hits, Search::Indexed, trkSystem.get());
      const FinderResult exhaustive =
          find<OrvexMarlin::VXDTrack, OrvexMarlin::IMiniVector, OrvexMarlin::MiniVectorHit01>(
              finder, event->hits, Search::Exhaustive, trkSystem.get());
      expectSameResult(indexed, exhaustive, name, false);  // noise makes few mini-vectors: sparse sectors
    }
  }
}

// Hits the index must not lose or invent pairs for: on the beam axis, at
// the origin, across the azimuth -pi/pi, at the same place twice, not a
// number, infinite; with cuts from none to everything.
TEST(MiniVectorPairing, AwkwardHitsAndCutsGiveWhatTestingEveryPairGives) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  HitStore hit;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1, 1);
  std::vector<EVENT::TrackerHit*> inner, outer;
  for (int i = 0; i < 400; ++i) {  // two cylinders, r = 16 and 18 mm, many near pairs
    const double phi = 3.14159265358979323846 * uniform(random);
    const double z = 60 * uniform(random);
    inner.push_back(hit(16 * std::cos(phi), 16 * std::sin(phi), z));
    const double kink = 0.005 * uniform(random);
    outer.push_back(hit(18 * std::cos(phi + kink), 18 * std::sin(phi + kink), z * (18.0 / 16) + 0.2 * uniform(random)));
  }
  for (double sign : {-1.0, 1.0}) {
    inner.push_back(hit(-16, sign * 1e-9, 5));  // across the azimuth -pi/pi
    outer.push_back(hit(-18, -sign * 1e-9, 5.6));
  }
  inner.push_back(hit(0, 0, 20));  // on the beam axis, with partners on it
  outer.push_back(hit(0, 0, 22));
  outer.push_back(hit(1e-3, 0, 22));
  inner.push_back(hit(0, 0, 0));  // at the origin: no direction
  inner.push_back(hit(nan, 1, 1));
  outer.push_back(hit(1, inf, 1));
  outer.push_back(outer.front());  // the same hit twice
  for (double cut : {0.0, 1e-4, 0.05, 0.5, 1.5, 3.2, nan}) {
    const auto indexed = OrvexApp::pairMiniVectorHits(inner, outer, cut);
    const auto all = OrvexApp::pairMiniVectorHitsExhaustive(inner, outer, cut);
    expectSamePairs(indexed, all, "cut " + std::to_string(cut));
    if (cut == 0.05) {
      EXPECT_GT(all.size(), 100u);
    }
    // Towards a stretch of the beam line: the origin gives the pairs above,
    // a point off the origin, a long and an off-centre stretch their own.
    const auto angle = [cut](double, double) { return cut; };
    for (const OrvexApp::BeamLineStretch start :
         {OrvexApp::BeamLineStretch{0, 0}, OrvexApp::BeamLineStretch{20, 20}, OrvexApp::BeamLineStretch{-165, 165},
          OrvexApp::BeamLineStretch{-5, 80}}) {
      const std::string name = "cut " + std::to_string(cut) + ", stretch " + std::to_string(start.zLow) + " to " +
                               std::to_string(start.zHigh);
      const auto fromStretch = OrvexApp::pairMiniVectorHits(inner, outer, angle, start);
      expectSamePairs(fromStretch, OrvexApp::pairMiniVectorHitsExhaustive(inner, outer, angle, start), name);
      if (start.zLow == 0 && start.zHigh == 0) expectSamePairs(fromStretch, all, name + ", as from the origin");
      if (cut == 0.05 && start.zLow < 0 && start.zHigh > 0) {
        EXPECT_GE(fromStretch.size(), all.size()) << name;
      }
    }
  }
}

// Tracks from anywhere on a long stretch of the beam line: outer hits whose
// direction from the inner hit turns in azimuth by about the cut and whose
// polar angle is near that seen from a point of the stretch, on layers at
// various distances. The index searches the azimuth such a step can reach;
// it must hold every pair the test accepts, and the pairs within the cut
// are accepted.
TEST(MiniVectorPairing, PairsTowardsALongStretchOfTheBeamLineAreKept) {
  HitStore hit;
  std::mt19937 random(13);
  std::uniform_real_distribution<double> uniform(0, 1);
  const double pi = 3.14159265358979323846;
  const OrvexApp::BeamLineStretch start{-150, 120};
  for (const double cut : {0.02, 0.2, 0.6}) {
    for (const double step : {0.3, 2.0, 20.0}) {
      hit.clear();
      std::vector<EVENT::TrackerHit*> inner, outer;
      std::vector<std::pair<EVENT::TrackerHit*, EVENT::TrackerHit*>> within;  // made within the cut, outwards
      for (int i = 0; i < 150; ++i) {
        const double phi = 2 * pi * uniform(random) - pi;
        const double r = 16 + 40 * uniform(random);
        const double p[3] = {r * std::cos(phi), r * std::sin(phi), 250 * uniform(random) - 125};
        inner.push_back(hit(p[0], p[1], p[2]));
        const double z0 = start.zLow + (start.zHigh - start.zLow) * uniform(random);
        const double thetaFromStart = std::atan2(r, p[2] - z0);
        for (int k = 0; k < 4; ++k) {
          const double turn = (uniform(random) < 0.5 ? -1 : 1) * cut * (0.9 + 0.2 * uniform(random));
          const double theta = std::clamp(thetaFromStart + cut * (2 * uniform(random) - 1), 0.01, pi - 0.01);
          const double d[3] = {std::sin(theta) * std::cos(phi + turn), std::sin(theta) * std::sin(phi + turn),
                               std::cos(theta)};
          const double t = step * (0.5 + uniform(random));
          outer.push_back(hit(p[0] + t * d[0], p[1] + t * d[1], p[2] + t * d[2]));
          if (std::fabs(turn) < 0.999 * cut) within.emplace_back(inner.back(), outer.back());
        }
      }
      const auto angle = [cut](double, double) { return cut; };
      const auto indexed = OrvexApp::pairMiniVectorHits(inner, outer, angle, start);
      const auto all = OrvexApp::pairMiniVectorHitsExhaustive(inner, outer, angle, start);
      const std::string name = "cut " + std::to_string(cut) + ", step " + std::to_string(step);
      expectSamePairs(indexed, all, name);
      std::set<std::pair<EVENT::TrackerHit*, EVENT::TrackerHit*>> accepted;
      for (const OrvexApp::MiniVectorHits& pair : all) accepted.emplace(pair.inner, pair.outer);
      for (const auto& pair : within) EXPECT_EQ(accepted.count(pair), 1u) << name;
      EXPECT_GT(within.size(), 150u) << name;
    }
  }
}

// Outer hits on both sides of the cut around each inner hit: directions from
// the inner hit at angles near the cut, outer layers just outside, far
// outside and partly inside the inner one, polar angles down to the beam
// axis. The index narrows its window by the outer layer's largest radius;
// it must still hold every pair at the edge of the cut.
TEST(MiniVectorPairing, PairsAtTheEdgeOfTheCutAreKept) {
  HitStore hit;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(0, 1);
  const double pi = 3.14159265358979323846;
  for (const double cut : {0.02, 0.2, 0.6, 1.2}) {
    for (const double step : {0.3, 2.0, 40.0}) {  // outer layer distance from the inner one (mm)
      hit.clear();
      std::vector<EVENT::TrackerHit*> inner, outer;
      for (int i = 0; i < 150; ++i) {
        const double phi = 2 * pi * uniform(random) - pi;
        const double theta = 0.02 + (pi - 0.04) * uniform(random);
        const double r = 16 + 40 * uniform(random);
        const double p[3] = {r * std::cos(phi), r * std::sin(phi), r / std::tan(theta)};
        inner.push_back(hit(p[0], p[1], p[2]));
        // Directions at an angle of cut * (0.9 ... 1.1) from p, each to a point a step away radially.
        const double pMag = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double u[3] = {p[0] / pMag, p[1] / pMag, p[2] / pMag};
        const double a[3] = {-std::sin(phi), std::cos(phi), 0};  // perpendicular to u
        const double b[3] = {u[1] * a[2] - u[2] * a[1], u[2] * a[0] - u[0] * a[2], u[0] * a[1] - u[1] * a[0]};
        for (int k = 0; k < 4; ++k) {
          const double g = cut * (0.9 + 0.2 * uniform(random));
          const double w = 2 * pi * uniform(random);
          double d[3];
          for (int c = 0; c < 3; ++c)
            d[c] = std::cos(g) * u[c] + std::sin(g) * (std::cos(w) * a[c] + std::sin(w) * b[c]);
          const double t = step * (0.5 + uniform(random));
          outer.push_back(hit(p[0] + t * d[0], p[1] + t * d[1], p[2] + t * d[2]));
        }
      }
      const auto indexed = OrvexApp::pairMiniVectorHits(inner, outer, cut);
      const auto all = OrvexApp::pairMiniVectorHitsExhaustive(inner, outer, cut);
      const std::string name = "cut " + std::to_string(cut) + ", step " + std::to_string(step);
      expectSamePairs(indexed, all, name);
      EXPECT_GT(all.size(), 150u) << name;
    }
  }
}

}  // namespace
