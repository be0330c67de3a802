// The automaton links the same segment pairs, in the same order, and finds
// the same chains whether a three-hit criterion rejects pairs quickly from
// its segment summaries or runs its full test on every pair: simulated
// events of both roads, point-like and 165 mm long luminous regions, 1-50 GeV
// and 0.1-50 GeV particles.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "finder_setup.h"

namespace {

using Hits = std::vector<Orvex::IHit*>;

struct Links {
  std::size_t links = 0;
  Orvex::Automaton::LinkStatistics statistics;
  std::vector<std::vector<std::size_t>> inner, outer;  // neighbours of each segment by place, in order
  std::vector<int> states;
  std::vector<Hits> chains;
};

Links link(OrvexTest::RoadFinder& finder, const Hits& hits,
           const std::vector<const Orvex::IThreeHitCriterion*>& criteria) {
  Links result;
  Orvex::Automaton automaton = finder.builder.buildSegments(hits);
  result.links = automaton.connectSegments(criteria);
  result.statistics = automaton.linkStatistics();
  automaton.removeSegmentsNotReachingIP();
  automaton.growStates();
  const std::vector<const Orvex::Segment*> segments = automaton.getSegments();
  std::map<const Orvex::Segment*, std::size_t> place;
  for (std::size_t i = 0; i < segments.size(); ++i) place[segments[i]] = i;
  for (const Orvex::Segment* s : segments) {
    result.inner.emplace_back();
    for (const Orvex::Segment* n : s->getInnerNeighbours()) result.inner.back().push_back(place.at(n));
    result.outer.emplace_back();
    for (const Orvex::Segment* n : s->getOuterNeighbours()) result.outer.back().push_back(place.at(n));
    result.states.push_back(s->getInnerState());
  }
  result.chains = automaton.getLongestChains(finder.minRealHits);
  return result;
}

struct LinkCase {
  const char* name;
  bool forward;
  int particles;
  OrvexTest::Sample sample;
  Orvex::LuminousRegion region;
  double leastQuickShare;  // of the pairs, rejected quickly at least
};

const OrvexTest::Sample kSoft{0.1, 50, true, true, 0.0};
const OrvexTest::Sample kSoftLong{0.1, 50, true, true, 55.0};
const Orvex::LuminousRegion kLong{0.0, 165.0, 0.0};

const std::vector<LinkCase> kCases = {
    {"forward, 1-50 GeV, point-like", true, 300, {}, {}, 0.3},
    {"forward, 0.1-50 GeV, point-like", true, 200, kSoft, {}, 0.3},
    {"forward, 0.1-50 GeV, sigma_z 55 mm, region 165 mm", true, 200, kSoftLong, kLong, 0.6},
    {"vertex, 1-50 GeV, point-like", false, 80, {}, {}, 0.0},
    {"vertex, 0.1-50 GeV, sigma_z 55 mm, region 165 mm", false, 80, kSoftLong, kLong, 0.0},
};

TEST(AutomatonLinks, TheQuickTestLinksWhatTheFullTestOnEveryPairLinks) {
  std::uint64_t seed = 21;
  for (const LinkCase& c : kCases) {
    // Each finder kept as its own type: RoadFinder is no polymorphic base.
    std::unique_ptr<OrvexTest::ForwardFinder> forward;
    std::unique_ptr<OrvexTest::VertexFinder> vertex;
    OrvexTest::RoadFinder* finder = nullptr;
    std::unique_ptr<OrvexTest::FinderEvent> event;
    if (c.forward) {
      forward = std::make_unique<OrvexTest::ForwardFinder>(OrvexTest::Cuts::Helix, c.region);
      event = OrvexTest::forwardEvent(c.particles, 0.0, ++seed, forward->sectorSystem, c.sample);
      finder = forward.get();
    } else {
      vertex = std::make_unique<OrvexTest::VertexFinder>(OrvexTest::Cuts::Helix, c.region);
      event = OrvexTest::vertexEvent(c.particles, 0.0, ++seed, vertex->sectorSystem, true, 0.0, c.sample);
      finder = vertex.get();
    }
    std::vector<std::unique_ptr<OrvexTest::FullTestOnly>> wrapped;
    std::vector<const Orvex::IThreeHitCriterion*> fullTestOnly;
    for (const auto& criterion : finder->threeHit) {
      wrapped.push_back(std::make_unique<OrvexTest::FullTestOnly>(*criterion));
      fullTestOnly.push_back(wrapped.back().get());
    }
    const Links quick = link(*finder, event->hits, finder->threeHitView());
    const Links full = link(*finder, event->hits, fullTestOnly);
    EXPECT_EQ(quick.links, full.links) << c.name;
    EXPECT_EQ(quick.inner, full.inner) << c.name;
    EXPECT_EQ(quick.outer, full.outer) << c.name;
    EXPECT_EQ(quick.states, full.states) << c.name;
    EXPECT_EQ(quick.chains, full.chains) << c.name;
    // Not vacuous: pairs were linked, chains found, and (where the criterion
    // can tell) most pairs were rejected without the full test.
    EXPECT_EQ(quick.statistics.pairs, full.statistics.pairs) << c.name;
    EXPECT_EQ(full.statistics.quickRejections, 0u) << c.name;
    EXPECT_GT(full.links, 0u) << c.name;
    EXPECT_GT(full.chains.size(), 0u) << c.name;
    EXPECT_GE(double(quick.statistics.quickRejections), c.leastQuickShare * double(quick.statistics.pairs))
        << c.name << ": " << quick.statistics.quickRejections << " of " << quick.statistics.pairs;
  }
}

}  // namespace
