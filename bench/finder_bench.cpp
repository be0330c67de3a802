// Speed of the Orvex track finder on the two roads of the toy detector, as
// the program sets them up: mini-vector pairing, segment building (through
// the binned index, and by testing every pair for comparison), the
// automaton, and the whole road with the fits, for events of 100 to 3000
// particles, and a vertex event of about 50,000 pixel hits (particles and
// noise). The parts are measured with the plain cuts (r-z ratio, azimuth,
// angles; what the program used before its helix criteria); the whole roads
// and the automaton's linking also with the helix criteria. The counter "per particle" is the time
// divided by the particles.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "Orvex/Automaton.h"
#include "Orvex/TrackSelection.h"
#include "Tools/Fitter.h"
#include "ZUNImpl/FTDTrack.h"
#include "ZUNImpl/VXDTrack.h"
#include "finder_setup.h"
#include "gear/GearMgr.h"

namespace {

using Search = Orvex::SegmentBuilder::Search;
constexpr std::uint64_t kSeed = 20261220;

// Arguments: particles per event, and 1 for the exhaustive search.
Search searchOf(const benchmark::State& state) { return state.range(1) == 1 ? Search::Exhaustive : Search::Indexed; }

void perParticle(benchmark::State& state, double particles) {
  state.counters["per particle"] =
      benchmark::Counter(particles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The Kalman fitting system of the toy detector, for the benchmarks that fit.
struct FitSetUp {
  gear::GearMgr gearMgr;
  std::unique_ptr<MarlinTrk::MarlinKalTest> trkSystem;
  FitSetUp() {
    OrvexSim::Detector::defaultDetector().applyTo(gearMgr);
    marlin::Global::GEAR = &gearMgr;
    trkSystem = std::make_unique<MarlinTrk::MarlinKalTest>(gearMgr);
  }
  ~FitSetUp() { marlin::Global::GEAR = nullptr; }
};

// Candidates of the chains, fitted, and the best compatible set: its size.
template <typename Track, typename HitInterface, typename Hit>
std::size_t fitAndChoose(const std::vector<std::vector<Orvex::IHit*>>& chains, MarlinTrk::IMarlinTrkSystem* trkSystem) {
  std::vector<std::unique_ptr<Track>> candidates;
  std::vector<Orvex::ITrack*> fitted;
  for (const auto& chain : chains) {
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
  return Orvex::selectBestCompatibleTracks(fitted).size();
}

void sizes(benchmark::internal::Benchmark* b, bool withExhaustive) {
  for (int particles : {100, 300, 1000, 3000}) {
    b->Args({particles, 0});
    if (withExhaustive && particles <= 1000) b->Args({particles, 1});
  }
  b->ArgNames({"particles", "exhaustive"})->Unit(benchmark::kMillisecond);
}

// --- forward road ---

void BM_ForwardSegments(benchmark::State& state) {
  OrvexTest::ForwardFinder finder(OrvexTest::Cuts::Plain);
  finder.builder.setSearch(searchOf(state));
  const auto event = OrvexTest::forwardEvent(int(state.range(0)), 0.0, kSeed, finder.sectorSystem);
  std::size_t segments = 0;
  for (auto _ : state) {
    Orvex::Automaton automaton = finder.builder.buildSegments(event->hits);
    segments = automaton.size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["hits"] = double(event->hits.size());
  state.counters["segments"] = double(segments);
  state.counters["pairs tested"] = double(finder.builder.getPairsTested());
  perParticle(state, double(state.range(0)));
}
BENCHMARK(BM_ForwardSegments)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });

// The automaton (linking, states, chains) on the event's segments; building
// and releasing the segments are outside the measured time.
void timeAutomaton(benchmark::State& state, OrvexTest::ForwardFinder& finder, const OrvexTest::FinderEvent& event) {
  std::size_t chains = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Orvex::Automaton automaton = finder.builder.buildSegments(event.hits);
    state.ResumeTiming();
    chains = finder.chains(automaton).size();
    benchmark::DoNotOptimize(chains);
    state.PauseTiming();
    automaton = Orvex::Automaton();
    state.ResumeTiming();
  }
  state.counters["chains"] = double(chains);
  perParticle(state, double(state.range(0)));
}

void BM_ForwardAutomaton(benchmark::State& state) {
  OrvexTest::ForwardFinder finder(OrvexTest::Cuts::Plain);
  const auto event = OrvexTest::forwardEvent(int(state.range(0)), 0.0, kSeed, finder.sectorSystem);
  timeAutomaton(state, finder, *event);
}
BENCHMARK(BM_ForwardAutomaton)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });

// The finder with the helix criteria and the event of the linking benchmarks'
// arguments: particles, and 1 for 0.1-50 GeV pions and muons from vertices
// spread by sigma_z = 55 mm with a luminous region of 165 mm (else 1-50 GeV
// pions from a point-like region).
struct LinkCase {
  explicit LinkCase(const benchmark::State& state)
      : longRegion(state.range(1) == 1),
        finder(OrvexTest::Cuts::Helix, longRegion ? Orvex::LuminousRegion{0.0, 165.0, 0.0} : Orvex::LuminousRegion{}),
        event(
            OrvexTest::forwardEvent(int(state.range(0)), 0.0, kSeed, finder.sectorSystem,
                                    longRegion ? OrvexTest::Sample{0.1, 50, true, true, 55.0} : OrvexTest::Sample{})) {}
  const bool longRegion;
  OrvexTest::ForwardFinder finder;
  const std::unique_ptr<OrvexTest::FinderEvent> event;
};

// The automaton's linking alone (connectSegments) with the helix criteria:
// every pair of segments that share a hit gets the three-hit test (arguments
// as for LinkCase).
void BM_ForwardLinks(benchmark::State& state) {
  LinkCase c(state);
  const std::vector<const Orvex::IThreeHitCriterion*> criteria = c.finder.threeHitView();
  std::size_t links = 0, pairs = 0, quick = 0, segments = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Orvex::Automaton automaton = c.finder.builder.buildSegments(c.event->hits);
    state.ResumeTiming();
    links = automaton.connectSegments(criteria);
    benchmark::DoNotOptimize(links);
    state.PauseTiming();  // the segments are released outside the measured time
    pairs = automaton.linkStatistics().pairs;
    quick = automaton.linkStatistics().quickRejections;
    segments = automaton.size();
    automaton = Orvex::Automaton();
    state.ResumeTiming();
  }
  state.counters["segments"] = double(segments);
  state.counters["pairs tested"] = double(pairs);
  state.counters["quick rejections"] = double(quick);
  state.counters["links"] = double(links);
  perParticle(state, double(state.range(0)));
}
void linkArguments(benchmark::internal::Benchmark* b) {
  for (int particles : {100, 300, 1000, 3000})
    for (int longRegion : {0, 1})
      if (!longRegion || particles <= 300) b->Args({particles, longRegion});  // the long region's cost grows fast
  b->ArgNames({"particles", "long"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ForwardLinks)->Apply(linkArguments);

// The whole automaton with the helix criteria, as the program runs it:
// linking, removing the segments that do not reach the IP, the states and
// the chains. Arguments as for BM_ForwardLinks.
void BM_ForwardHelixAutomaton(benchmark::State& state) {
  LinkCase c(state);
  timeAutomaton(state, c.finder, *c.event);
}
BENCHMARK(BM_ForwardHelixAutomaton)->Apply(linkArguments);

// Segments, automaton, a Kalman fit of every chain and the choice of the best
// compatible set: the forward road of one event after the hits are wrapped.
// Arguments: particles, 1 for the exhaustive search, 1 for the helix criteria.
void BM_ForwardRoad(benchmark::State& state) {
  const FitSetUp fit;
  OrvexTest::ForwardFinder finder(state.range(2) == 1 ? OrvexTest::Cuts::Helix : OrvexTest::Cuts::Plain);
  finder.builder.setSearch(searchOf(state));
  const auto event = OrvexTest::forwardEvent(int(state.range(0)), 0.0, kSeed, finder.sectorSystem);
  std::size_t chosen = 0;
  for (auto _ : state) {
    Orvex::Automaton automaton = finder.builder.buildSegments(event->hits);
    chosen = fitAndChoose<OrvexMarlin::FTDTrack, OrvexMarlin::IFTDHit, OrvexMarlin::FTDHit01>(finder.chains(automaton),
                                                                                              fit.trkSystem.get());
    benchmark::DoNotOptimize(chosen);
    state.PauseTiming();  // the segments are released outside the measured time
    automaton = Orvex::Automaton();
    state.ResumeTiming();
  }
  state.counters["tracks"] = double(chosen);
  perParticle(state, double(state.range(0)));
}
BENCHMARK(BM_ForwardRoad)->Apply([](benchmark::internal::Benchmark* b) {
  for (int particles : {100, 300, 1000, 3000})
    for (int exhaustive : {0, 1}) b->Args({particles, exhaustive, 0});
  for (int particles : {100, 300, 1000}) b->Args({particles, 0, 1});
  b->ArgNames({"particles", "exhaustive", "helix"})->Unit(benchmark::kMillisecond);
});

// --- segments with the helix criteria, both roads ---

// The segment building alone with the helix criteria as the program sets
// them (disks for the forward road; cylinders and the mini-vector
// directions for the vertex road), for soft windows (the lowest transverse
// momentum sought 0.095 GeV, the program's default) and stiff ones (1 GeV,
// a first pass for stiff tracks). Arguments: particles, 1 for the vertex
// road, 1 for the stiff windows, 1 for the exhaustive search.
void BM_HelixSegments(benchmark::State& state) {
  const bool vertex = state.range(1) == 1;
  const double minPt = state.range(2) == 1 ? 1.0 : 0.095;
  const int particles = int(state.range(0));
  OrvexTest::ForwardFinder forward(OrvexTest::Cuts::Helix, {}, minPt);
  OrvexTest::VertexFinder vertexFinder(OrvexTest::Cuts::Helix, {}, minPt);
  OrvexTest::RoadFinder& finder = vertex ? static_cast<OrvexTest::RoadFinder&>(vertexFinder) : forward;
  finder.builder.setSearch(state.range(3) == 1 ? Search::Exhaustive : Search::Indexed);
  const auto event = vertex ? OrvexTest::vertexEvent(particles, 0.0, kSeed, vertexFinder.sectorSystem)
                            : OrvexTest::forwardEvent(particles, 0.0, kSeed, forward.sectorSystem);
  std::size_t segments = 0;
  for (auto _ : state) {
    Orvex::Automaton automaton = finder.builder.buildSegments(event->hits);
    segments = automaton.size();
    benchmark::DoNotOptimize(segments);
    state.PauseTiming();  // the segments are released outside the measured time
    automaton = Orvex::Automaton();
    state.ResumeTiming();
  }
  state.counters["hits"] = double(event->hits.size());
  state.counters["segments"] = double(segments);
  state.counters["pairs tested"] = double(finder.builder.getPairsTested());
  perParticle(state, double(particles));
}
BENCHMARK(BM_HelixSegments)->Apply([](benchmark::internal::Benchmark* b) {
  for (int vertex : {0, 1})
    for (int stiff : {0, 1})
      for (int particles : {100, 300, 1000, 3000}) {
        b->Args({particles, vertex, stiff, 0});
        if (particles <= 300) b->Args({particles, vertex, stiff, 1});
      }
  b->ArgNames({"particles", "vertex", "stiff", "exhaustive"})->Unit(benchmark::kMillisecond);
});

// --- vertex road ---

// The pairing of the hits of the three double layers into mini-vectors.
// Arguments: particles, 1 for the exhaustive pairing, 1 for the angle that
// grows with the radius (as the program pairs; else a fixed one).
void BM_VertexPairing(benchmark::State& state) {
  const OrvexSim::Event event = OrvexTest::simulate(int(state.range(0)), 0.0, kSeed, false);
  auto byLayer = OrvexTest::vertexHitsByLayer(event);
  const bool exhaustive = state.range(1) == 1;
  const OrvexApp::PairingAngle angle =
      state.range(2) == 1 ? OrvexApp::PairingAngle(OrvexTest::VertexFinder::pairingAngle)
                          : [](double, double) { return OrvexTest::VertexFinder::kMaxMiniVectorAngle; };
  std::size_t pairs = 0;
  for (auto _ : state) {
    pairs = 0;
    for (int inner = 0; inner < 6; inner += 2)
      pairs += exhaustive ? OrvexApp::pairMiniVectorHitsExhaustive(byLayer[inner], byLayer[inner + 1], angle).size()
                          : OrvexApp::pairMiniVectorHits(byLayer[inner], byLayer[inner + 1], angle).size();
    benchmark::DoNotOptimize(pairs);
  }
  state.counters["mini-vectors"] = double(pairs);
  perParticle(state, double(state.range(0)));
}
BENCHMARK(BM_VertexPairing)->Apply([](benchmark::internal::Benchmark* b) {
  for (int particles : {100, 300, 1000, 3000})
    for (int growing : {0, 1}) {
      b->Args({particles, 0, growing});
      if (particles <= 1000) b->Args({particles, 1, growing});
    }
  b->ArgNames({"particles", "exhaustive", "growing"})->Unit(benchmark::kMillisecond);
});

void BM_VertexSegments(benchmark::State& state) {
  OrvexTest::VertexFinder finder(OrvexTest::Cuts::Plain);
  finder.builder.setSearch(searchOf(state));
  const auto event = OrvexTest::vertexEvent(int(state.range(0)), 0.0, kSeed, finder.sectorSystem, true,
                                            OrvexTest::VertexFinder::kMaxMiniVectorAngle);
  std::size_t segments = 0;
  for (auto _ : state) {
    Orvex::Automaton automaton = finder.builder.buildSegments(event->hits);
    segments = automaton.size();
    benchmark::DoNotOptimize(segments);
  }
  state.counters["segments"] = double(segments);
  state.counters["pairs tested"] = double(finder.builder.getPairsTested());
  perParticle(state, double(state.range(0)));
}
BENCHMARK(BM_VertexSegments)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });

// Pairing, wrapping, segments, automaton, fits and choice: the vertex road
// of one event from its event-data hits. Arguments: particles, 1 for the
// exhaustive searches (pairing and segments), 1 for the helix criteria (and
// the pairing angle growing with the radius), noise hits in percent of the
// particles' hits.
void BM_VertexRoad(benchmark::State& state) {
  const FitSetUp fit;
  const bool helix = state.range(2) == 1;
  OrvexTest::VertexFinder finder(helix ? OrvexTest::Cuts::Helix : OrvexTest::Cuts::Plain);
  finder.builder.setSearch(searchOf(state));
  const OrvexApp::PairingAngle angle =
      helix ? OrvexApp::PairingAngle(OrvexTest::VertexFinder::pairingAngle)
            : [](double, double) { return OrvexTest::VertexFinder::kMaxMiniVectorAngle; };
  using Pairing = std::vector<OrvexApp::MiniVectorHits> (*)(
      const std::vector<EVENT::TrackerHit*>&, const std::vector<EVENT::TrackerHit*>&, const OrvexApp::PairingAngle&);
  const Pairing pair = searchOf(state) == Search::Exhaustive ? Pairing(&OrvexApp::pairMiniVectorHitsExhaustive)
                                                             : Pairing(&OrvexApp::pairMiniVectorHits);
  const int particles = int(state.range(0));
  const double noise = double(state.range(3)) / 100;
  std::size_t chosen = 0, pixelHits = 0;
  const OrvexSim::Event simulated = OrvexTest::simulate(particles, noise, kSeed, false);
  for (auto _ : state) {
    auto event = std::make_unique<OrvexTest::FinderEvent>();  // the wrapped hits, without the event data
    auto byLayer = OrvexTest::vertexHitsByLayer(simulated);
    for (int inner = 0; inner < 6; inner += 2)
      for (const OrvexApp::MiniVectorHits& hits : pair(byLayer[inner], byLayer[inner + 1], angle)) {
        event->miniVectors.push_back(std::make_unique<OrvexMarlin::MiniVector>(hits.outer, hits.inner));
        event->own(new OrvexMarlin::MiniVectorHit01(event->miniVectors.back().get(), &finder.sectorSystem));
      }
    event->own(OrvexMarlin::createVirtualIPHit(&finder.sectorSystem));
    Orvex::Automaton automaton = finder.builder.buildSegments(event->hits);
    chosen = fitAndChoose<OrvexMarlin::VXDTrack, OrvexMarlin::IMiniVector, OrvexMarlin::MiniVectorHit01>(
        finder.chains(automaton), fit.trkSystem.get());
    benchmark::DoNotOptimize(chosen);
    pixelHits = 0;
    for (const auto& layer : byLayer) pixelHits += layer.second.size();
    state.PauseTiming();  // released outside the measured time
    automaton = Orvex::Automaton();
    event.reset();
    state.ResumeTiming();
  }
  state.counters["pixel hits"] = double(pixelHits);
  state.counters["tracks"] = double(chosen);
  perParticle(state, particles);
}
BENCHMARK(BM_VertexRoad)->Apply([](benchmark::internal::Benchmark* b) {
  for (int particles : {100, 300, 1000, 3000})
    for (int exhaustive : {0, 1}) b->Args({particles, exhaustive, 0, 0});
  b->Args({6000, 0, 0, 120});  // about 50,000 pixel hits
  for (int particles : {100, 300, 1000}) b->Args({particles, 0, 1, 0});
  b->ArgNames({"particles", "exhaustive", "helix", "noise%"})->Unit(benchmark::kMillisecond);
});

}  // namespace
