#include "Roads.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "Clock.h"
#include "EVENT/TrackState.h"
#include "IMPL/TrackImpl.h"
#include "Orvex/PointerMap.h"
#include "Orvex/TrackSelection.h"
#include "Tools/Fitter.h"
#include "Tools/OrvexMarlinTools.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/FTDHitSimple.h"
#include "ZUNImpl/FTDTrack.h"
#include "ZUNImpl/MiniVector.h"
#include "ZUNImpl/MiniVectorHit01.h"
#include "ZUNImpl/VXDHitSimple.h"
#include "ZUNImpl/VXDTrack.h"

namespace OrvexApp {

StageTicks& StageTicks::operator+=(const StageTicks& o) {
  wrapping += o.wrapping;
  segments += o.segments;
  automaton += o.automaton;
  fits += o.fits;
  selection += o.selection;
  return *this;
}

namespace {

struct CellFields {
  int subdet, side, layer;
};

CellFields decodeCell(const EVENT::TrackerHit* hit) {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(static_cast<UTIL::long64>(hit->getCellID0()));
  return {int(decoder[UTIL::ZUNCellID0::subdet]), int(decoder[UTIL::ZUNCellID0::side]),
          int(decoder[UTIL::ZUNCellID0::layer])};
}

// The fitted state at the IP as a helix referred to the origin, with its errors.
void readFit(const EVENT::Track& track, FoundTrack& found) {
  const EVENT::TrackState* state = track.getTrackState(EVENT::TrackState::AtIP);
  if (state == nullptr) return;
  OrvexSim::HelixParameters helix;
  helix.d0 = state->getD0();
  helix.phi0 = state->getPhi();
  helix.omega = state->getOmega();
  helix.z0 = state->getZ0();
  helix.tanLambda = state->getTanLambda();
  const float* ref = state->getReferencePoint();
  const OrvexSim::Vec3 reference{ref[0], ref[1], ref[2]};
  if (reference != OrvexSim::Vec3{0., 0., 0.})
    helix = OrvexSim::perigeeOf(OrvexSim::pointOnHelix(helix, reference, 0.), {0., 0., 0.});
  found.helix = helix;
  const auto& cov = state->getCovMatrix();
  if (cov.size() == 15) {
    const int diagonal[5] = {0, 2, 5, 9, 14};
    for (int i = 0; i < 5; ++i) found.sigma[i] = std::sqrt(std::max(0.f, cov[diagonal[i]]));
  }
  found.fitted = true;
}

// Fits every candidate of type Track (FTDTrack or VXDTrack); an unfitted one
// keeps quality 0 and is not chosen.
template <typename Track>
void fitAll(const std::vector<std::unique_ptr<Track>>& candidates) {
  for (const auto& candidate : candidates) {
    try {
      candidate->fit();
    } catch (const FitterException&) {
    }
  }
}

// A best compatible set of the fitted candidates whose chi-squared probability reaches the minimum.
template <typename Track>
std::vector<Orvex::ITrack*> chooseBest(const std::vector<std::unique_ptr<Track>>& candidates,
                                       double minChi2Probability) {
  std::vector<Orvex::ITrack*> fitted;
  for (const auto& candidate : candidates)
    if (candidate->getLcioTrack()->getTrackState(EVENT::TrackState::AtIP) != nullptr &&
        candidate->getChi2Prob() >= minChi2Probability)
      fitted.push_back(candidate.get());
  return Orvex::selectBestCompatibleTracks(fitted);
}

// Two chosen tracks whose hits two other candidates share out between them
// with a smaller total chi-squared (as many hits, so as many degrees of
// freedom) are replaced by those two: where two soft particles pass close
// to each other, the candidates with their inner hits crossed over fit
// nearly as well as the right ones, and the greedy choice by each one's own
// probability takes the crossed pair about as often as not. The pair of
// candidates kept is the more likely assignment of those hits.
template <typename Track>
void uncrossPairs(const std::vector<std::unique_ptr<Track>>& candidates, double minChi2Probability,
                  std::vector<Orvex::ITrack*>& chosen) {
  // The candidates that may take the place of chosen ones: fitted, probable enough, not chosen. Few in
  // all but the densest events: only their hits are looked up among those of the chosen tracks.
  Orvex::PointerSet isChosen(chosen.size());
  for (const Orvex::ITrack* track : chosen) isChosen.insert(track);
  std::vector<Orvex::ITrack*> others;
  for (const auto& candidate : candidates)
    if (!isChosen.contains(candidate.get()) &&
        candidate->getLcioTrack()->getTrackState(EVENT::TrackState::AtIP) != nullptr &&
        candidate->getChi2Prob() >= minChi2Probability)
      others.push_back(candidate.get());
  if (others.empty()) return;
  // The chosen track that holds each real hit of those candidates (kNoOwner: none).
  constexpr std::size_t kNoOwner = ~std::size_t(0);
  Orvex::PointerMap<std::size_t> ownerOf(4 * others.size());
  for (const Orvex::ITrack* other : others)
    for (const Orvex::IHit* h : other->getHits())
      if (!h->isVirtual()) ownerOf.set(h, kNoOwner);
  for (std::size_t i = 0; i < chosen.size(); ++i)
    for (const Orvex::IHit* h : chosen[i]->getHits())
      if (ownerOf.contains(h)) ownerOf.set(h, i);  // the virtual hit is not among them
  // Candidates that conflict with exactly two chosen tracks, by that pair.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<Orvex::ITrack*>> rivals;
  for (Orvex::ITrack* candidate : others) {
    std::size_t owners[2] = {0, 0};
    std::size_t ownerCount = 0;  // distinct owners, 3 meaning more than two
    for (const Orvex::IHit* h : candidate->getHits()) {
      const std::size_t* owner = ownerOf.find(h);
      if (owner == nullptr || *owner == kNoOwner) continue;
      const std::size_t o = *owner;
      if ((ownerCount > 0 && owners[0] == o) || (ownerCount > 1 && owners[1] == o)) continue;
      if (ownerCount == 2) {
        ownerCount = 3;
        break;
      }
      owners[ownerCount++] = o;
    }
    if (ownerCount == 2) rivals[{std::min(owners[0], owners[1]), std::max(owners[0], owners[1])}].push_back(candidate);
  }
  const auto realHits = [](const Orvex::ITrack* t) {
    std::set<const Orvex::IHit*> real;
    for (const Orvex::IHit* h : t->getHits())
      if (!h->isVirtual()) real.insert(h);
    return real;
  };
  std::set<std::size_t> replaced;
  for (const auto& [pair, tracks] : rivals) {
    if (tracks.size() < 2 || replaced.count(pair.first) > 0 || replaced.count(pair.second) > 0) continue;
    const Orvex::ITrack* x = chosen[pair.first];
    const Orvex::ITrack* y = chosen[pair.second];
    const std::size_t hitCount = realHits(x).size() + realHits(y).size();
    double best = x->getChi2() + y->getChi2();
    std::pair<Orvex::ITrack*, Orvex::ITrack*> better{nullptr, nullptr};
    for (std::size_t a = 0; a < tracks.size(); ++a) {
      const std::set<const Orvex::IHit*> hitsA = realHits(tracks[a]);
      for (std::size_t b = a + 1; b < tracks.size(); ++b) {
        const std::set<const Orvex::IHit*> hitsB = realHits(tracks[b]);
        if (hitsA.size() + hitsB.size() != hitCount) continue;
        bool shared = false;
        for (const Orvex::IHit* h : hitsB) shared = shared || hitsA.count(h) > 0;
        const double total = tracks[a]->getChi2() + tracks[b]->getChi2();
        if (!shared && total < best) {
          best = total;
          better = {tracks[a], tracks[b]};
        }
      }
    }
    if (better.first == nullptr) continue;
    chosen[pair.first] = better.first;
    chosen[pair.second] = better.second;
    replaced.insert(pair.first);
    replaced.insert(pair.second);
  }
}

template <typename Track>
void addFound(const std::vector<Orvex::ITrack*>& chosen, RoadOutput& out) {
  for (Orvex::ITrack* track : chosen) {
    Track* candidate = static_cast<Track*>(track);
    FoundTrack found;
    const EVENT::Track& lcio = *candidate->getLcioTrack();
    found.hits = lcio.getTrackerHits();
    found.qi = candidate->getQI();
    found.chi2 = candidate->getChi2();
    found.ndf = candidate->getNdf();
    found.chi2Prob = candidate->getChi2Prob();
    readFit(lcio, found);
    out.tracks.push_back(std::move(found));
  }
}

// How far ahead of the mini-vector being made the hits are asked for.
constexpr std::size_t kPairsAhead = 16;

// Asks for the start of an event hit (type, cell ID and position) to be
// brought into the cache: the hits lie scattered through the event's storage.
void prefetchHit(const EVENT::TrackerHit* hit) {
  const char* start = reinterpret_cast<const char*>(hit);
  __builtin_prefetch(start);
  __builtin_prefetch(start + 63);  // the rest of the first 64 bytes when they straddle two lines
}

// Calls f with each event hit (TrackerHit) a finder hit is made of.
template <typename F>
void forEachEventHit(const OrvexMarlin::FTDHit01& hit, F f) {
  f(hit.getTrackerHit());
}
template <typename F>
void forEachEventHit(const OrvexMarlin::MiniVectorHit01& hit, F f) {
  for (const EVENT::TrackerHit* h : hit.getMiniVector()->HitVec) f(h);
}

}  // namespace

// --- passes ---

class Road::Pass {
public:
  explicit Pass(double minPt) : _minPt(minPt) {}
  double minPt() const { return _minPt; }
  Orvex::SegmentBuilder& builder() { return _builder; }
  void addCriterion(std::unique_ptr<Orvex::ITwoHitCriterion> criterion) {
    _builder.addCriterion(criterion.get());
    _twoHitCriteria.push_back(std::move(criterion));
  }
  void addCriterion(std::unique_ptr<Orvex::IThreeHitCriterion> criterion) {
    _threeHitView.push_back(criterion.get());
    _threeHitCriteria.push_back(std::move(criterion));
  }
  std::string describeCuts() const {
    std::ostringstream s;
    s << "two-hit:";
    for (const auto& c : _twoHitCriteria) s << " " << c->describe();
    s << "\nthree-hit:";
    for (const auto& c : _threeHitCriteria) s << " " << c->describe();
    return s.str();
  }
  /// Segments of the hits, the automaton run on them.
  Orvex::Automaton buildSegments(const std::vector<Orvex::IHit*>& hits) { return _builder.buildSegments(hits); }
  /// Runs the automaton on the built segments; returns the chains.
  std::vector<std::vector<Orvex::IHit*>> runAutomaton(Orvex::Automaton& automaton, std::size_t minRealHits) const {
    automaton.connectSegments(_threeHitView);
    automaton.removeSegmentsNotReachingIP();
    automaton.growStates();
    return automaton.getLongestChains(minRealHits);
  }

private:
  double _minPt;
  Orvex::SegmentBuilder _builder;
  std::vector<std::unique_ptr<Orvex::ITwoHitCriterion>> _twoHitCriteria;
  std::vector<std::unique_ptr<Orvex::IThreeHitCriterion>> _threeHitCriteria;
  std::vector<const Orvex::IThreeHitCriterion*> _threeHitView;
};

// --- Road ---

Road::~Road() = default;

Road::Pass& Road::addPass(double minPt) {
  _passes.push_back(std::make_unique<Pass>(minPt));
  return *_passes.back();
}

std::string Road::describeCuts() const {
  if (_passes.size() == 1) return _passes.front()->describeCuts();
  std::ostringstream s;
  for (std::size_t i = 0; i < _passes.size(); ++i)
    s << (i > 0 ? "\n" : "") << "pass " << i + 1 << ", pT from " << _passes[i]->minPt() << " GeV"
      << (i + 1 < _passes.size() && _passMinHits > 0
              ? " (in events of at least " + std::to_string(_passMinHits) + " finder hits)"
              : std::string())
      << ":\n"
      << _passes[i]->describeCuts();
  return s.str();
}

template <typename Track, typename HitInterface, typename Hit>
RoadOutput Road::findTracks(const std::vector<Orvex::IHit*>& hits, std::size_t minRealHits, double minChi2Probability,
                            MarlinTrk::IMarlinTrkSystem* trkSystem, double t0, EventObserver* observer,
                            bool uncrossChosenPairs) {
  RoadOutput out;
  out.nHits = hits.size();
  out.ticks.wrapping = ticksNow() - t0;
  // Every candidate stays until the end: the chosen tracks of all passes are among them.
  std::vector<std::unique_ptr<Track>> candidates;
  std::vector<Orvex::ITrack*> chosenInAll;
  std::vector<Orvex::Automaton> automata;  // kept only for the observer
  std::vector<Orvex::IHit*> left = hits;
  // In a quiet event the earlier passes would cost more than they spare: the last pass alone.
  const std::size_t firstPass = hits.size() < _passMinHits ? _passes.size() - 1 : 0;
  for (std::size_t p = firstPass; p < _passes.size(); ++p) {
    // A pass after the first runs only on enough real hits for a candidate.
    if (p > firstPass && std::size_t(std::count_if(left.begin(), left.end(),
                                                   [](const Orvex::IHit* h) { return !h->isVirtual(); })) < minRealHits)
      break;
    Pass& pass = *_passes[p];
    const double t1 = ticksNow();
    Orvex::Automaton automaton = pass.buildSegments(left);
    const double t2 = ticksNow();
    const auto chains = pass.runAutomaton(automaton, minRealHits);
    const double t3 = ticksNow();

    // One candidate per chain, made of its real hits (the IP hit is virtual).
    std::vector<std::unique_ptr<Track>> passCandidates;
    for (const auto& chain : chains) {
      std::vector<HitInterface*> real;
      for (Orvex::IHit* h : chain)
        if (!h->isVirtual()) real.push_back(static_cast<Hit*>(h));
      passCandidates.push_back(std::make_unique<Track>(real, trkSystem));
    }
    fitAll(passCandidates);
    const double t4 = ticksNow();
    std::vector<Orvex::ITrack*> chosen = chooseBest(passCandidates, minChi2Probability);
    if (uncrossChosenPairs) uncrossPairs(passCandidates, minChi2Probability, chosen);

    // The automaton gives only the longest chains: a chain that took one hit
    // too many (another track's) loses to that track in the choice, and with it
    // the hits that are its own. Such a candidate comes back without the hits
    // of the chosen tracks when it keeps enough of them.
    Orvex::PointerSet used(4 * chosen.size());
    for (const Orvex::ITrack* track : chosen)
      for (const Orvex::IHit* h : track->getHits()) used.insert(h);
    std::set<std::vector<Orvex::IHit*>> reducedHits;
    for (const auto& candidate : passCandidates) {
      const std::vector<Orvex::IHit*> own = candidate->getHits();
      std::vector<Orvex::IHit*> kept;
      for (Orvex::IHit* h : own)
        if (!used.contains(h)) kept.push_back(h);
      if (kept.size() >= minRealHits && kept.size() < own.size()) reducedHits.insert(kept);
    }
    std::vector<std::unique_ptr<Track>> reduced;
    for (const auto& kept : reducedHits) {
      std::vector<HitInterface*> real;
      for (Orvex::IHit* h : kept) real.push_back(static_cast<Hit*>(h));
      reduced.push_back(std::make_unique<Track>(real, trkSystem));
    }
    const double t4a = ticksNow();
    fitAll(reduced);
    const double t4b = ticksNow();
    for (Orvex::ITrack* track : chooseBest(reduced, minChi2Probability)) chosen.push_back(track);
    addFound<Track>(chosen, out);

    // The next pass sees the hits that share no event hit with a chosen track.
    if (p + 1 < _passes.size()) {
      // A candidate's LCIO track holds the event hits of its finder hits.
      Orvex::PointerSet usedEventHits(8 * chosen.size());
      for (Orvex::ITrack* track : chosen)
        for (const EVENT::TrackerHit* e : static_cast<Track*>(track)->getLcioTrack()->getTrackerHits())
          usedEventHits.insert(e);
      std::vector<Orvex::IHit*> next;
      for (Orvex::IHit* h : left) {
        // A hit the choice took before the reduced candidates (most of them) is not free.
        bool free = !used.contains(h);
        if (free && !h->isVirtual())
          forEachEventHit(*static_cast<const Hit*>(h),
                          [&](const EVENT::TrackerHit* e) { free = free && !usedEventHits.contains(e); });
        if (free) next.push_back(h);
      }
      left = std::move(next);
    }
    const double t5 = ticksNow();

    out.ticks += {0., t2 - t1, t3 - t2, (t4 - t3) + (t4b - t4a), (t5 - t4) - (t4b - t4a)};
    out.nSegments += automaton.size();
    out.nCandidates += passCandidates.size() + reduced.size();
    chosenInAll.insert(chosenInAll.end(), chosen.begin(), chosen.end());
    for (auto& c : passCandidates) candidates.push_back(std::move(c));
    for (auto& r : reduced) candidates.push_back(std::move(r));
    if (observer != nullptr) automata.push_back(std::move(automaton));
  }
  if (observer != nullptr) {
    std::vector<const Orvex::Automaton*> passes;
    for (const Orvex::Automaton& a : automata) passes.push_back(&a);
    observer->observe(passes, hits, chosenInAll);
  }
  return out;
}

// --- forward road ---

ForwardRoad::ForwardRoad(MarlinTrk::IMarlinTrkSystem* trkSystem, const Config& config)
    : _config(config),
      _trkSystem(trkSystem),
      _sectorSystem(config.nLayers, config.nPetals, config.nSensors),
      _connector(&_sectorSystem, config.layerStepMax, config.petalStepMax, config.lastLayerToIP),
      _petalConnector(&_sectorSystem) {
  _passMinHits = config.passMinHits;
  for (const double minPt : passLowestPts(config.passMinPt, config.helix.minPt)) {
    Pass& pass = addPass(minPt);
    pass.builder().addSectorConnector(&_connector);
    pass.builder().addSectorConnector(&_petalConnector);
    Orvex::HelixWindowSettings windows = config.helix;
    windows.minPt = minPt;
    // The cheap two-hit test first: it settles many of the pairs that jump over a disk. The three-hit one
    // after the helix triplet, which rejects most pairs of segments sooner.
    const DiskCrossings disks(&_sectorSystem, config.disks, config.luminousRegion, config.crossedDiskMargin);
    if (config.hitOnEveryCrossedDisk)
      pass.addCriterion(std::unique_ptr<Orvex::ITwoHitCriterion>(std::make_unique<CrossedDiskCriterion>(disks)));
    pass.addCriterion(std::make_unique<Orvex::CritHelixSegment>(windows, config.luminousRegion));
    pass.addCriterion(std::make_unique<Orvex::CritHelixTriplet>(windows, config.luminousRegion));
    if (config.hitOnEveryCrossedDisk)
      pass.addCriterion(std::unique_ptr<Orvex::IThreeHitCriterion>(std::make_unique<CrossedDiskTriplet>(disks)));
  }
}

std::string ForwardRoad::findableDefinition() const {
  return "a particle with hits on at least " + std::to_string(_config.minHits) + " different forward disks of one side";
}

bool ForwardRoad::isFindable(const OrvexSim::SimParticle& particle) const {
  std::set<std::pair<int, int>> disks;
  for (const EVENT::TrackerHit* hit : particle.hits) {
    const CellFields cell = decodeCell(hit);
    if (cell.subdet == UTIL::ZUNDetID::FTD) disks.insert({cell.side, cell.layer});
  }
  return disks.size() >= _config.minHits;
}

RoadOutput ForwardRoad::process(const OrvexSim::Event& event, EventObserver* observer) {
  const double t0 = ticksNow();
  std::vector<std::unique_ptr<Orvex::IHit>> owned;
  std::vector<Orvex::IHit*> hits;
  for (EVENT::TrackerHit* hit : event.hits(UTIL::ZUNDetID::FTD)) {
    owned.push_back(std::make_unique<OrvexMarlin::FTDHit01>(hit, &_sectorSystem));
    hits.push_back(owned.back().get());
  }
  for (int side : {-1, 1}) {
    owned.emplace_back(OrvexMarlin::createVirtualIPHit(side, &_sectorSystem));
    hits.push_back(owned.back().get());
  }
  return findTracks<OrvexMarlin::FTDTrack, OrvexMarlin::IFTDHit, OrvexMarlin::FTDHit01>(
      hits, _config.minHits, _config.minChi2Probability, _trkSystem, t0, observer);
}

// --- vertex road ---

// The innermost mini-vectors share layer 0 with the IP, from which the VXD
// connector makes no connection: this one joins them to the IP hit (sector 0).
class VertexRoad::InnermostLayerToIP : public Orvex::ISectorConnector {
public:
  explicit InnermostLayerToIP(const OrvexMarlin::SectorSystemVXD* system) : _system(system) {}
  std::set<int> getTargetSectors(int sector) override {
    if (_system->getLayer(sector) == 0) return {0};
    return {};
  }

private:
  const OrvexMarlin::SectorSystemVXD* _system;
};

// The virtual IP hit has sector 0, which is also the sector of the innermost
// mini-vectors of the first phi and theta division; the connection from the
// innermost layer to the IP therefore also pairs real hits of one layer. A
// track from the IP crosses the layers outwards: the inner real hit of a
// segment lies on a lower layer than the outer one (the connectors offer no
// other real pairs but those of one layer). So an outer hit on the innermost
// layer has no real partner at all, which its window says: the builder then
// looks at none of the real hits of sector 0 for it.
class VertexRoad::InnerLayerBelow : public Orvex::ITwoHitCriterion {
public:
  explicit InnerLayerBelow(const OrvexMarlin::SectorSystemVXD* system) : _system(system) {}
  bool areCompatible(const Orvex::IHit& outer, const Orvex::IHit& inner) const override {
    return outer.isVirtual() || inner.isVirtual() ||
           _system->getLayer(inner.getSector()) < _system->getLayer(outer.getSector());
  }
  Orvex::InnerHitWindows innerHitWindows(const Orvex::IHit& outer,
                                         const Orvex::HitRegion& /*innerRegion*/) const override {
    if (!outer.isVirtual() && _system->getLayer(outer.getSector()) == 0) return Orvex::InnerHitWindows::none();
    return {};
  }
  std::string describe() const override { return "InnerLayerBelow"; }

private:
  const OrvexMarlin::SectorSystemVXD* _system;
};

// What process() makes of an event: the event's hits by cell-ID layer, the
// pairs, the mini-vectors and their hit adaptors side by side (reserved
// before they are made, so never moved: the finder holds pointers to them),
// and the finder hits with the IP hit. Kept from event to event, so that their storage is
// reused rather than asked for again; the road serves one thread at a time.
struct VertexRoad::EventStorage {
  std::vector<LayerHits> byLayer;
  std::vector<MiniVectorHits> pairs;
  std::vector<OrvexMarlin::MiniVector> miniVectors;
  std::vector<OrvexMarlin::MiniVectorHit01> miniVectorHits;
  std::vector<Orvex::IHit*> hits;
  std::unique_ptr<Orvex::IHit> ip;
};

VertexRoad::VertexRoad(MarlinTrk::IMarlinTrkSystem* trkSystem, const Config& config)
    : _config(config),
      _trkSystem(trkSystem),
      _sectorSystem(config.nLayers, config.nPhi, config.nTheta),
      _connector(&_sectorSystem, config.layerStepMax, config.lastLayerToIP, config.neighPhi, config.neighTheta,
                 config.layerMax),
      _ipConnector(std::make_unique<InnermostLayerToIP>(&_sectorSystem)),
      _storage(std::make_unique<EventStorage>()) {
  _passMinHits = config.passMinHits;
  for (const double minPt : passLowestPts(config.passMinPt, config.helix.minPt)) {
    Pass& pass = addPass(minPt);
    pass.builder().addSectorConnector(&_connector);
    pass.builder().addSectorConnector(_ipConnector.get());
    Orvex::HelixWindowSettings windows = config.helix;
    windows.minPt = minPt;
    pass.addCriterion(std::make_unique<InnerLayerBelow>(&_sectorSystem));
    pass.addCriterion(std::make_unique<Orvex::CritHelixSegment>(windows, config.luminousRegion));
    pass.addCriterion(
        std::make_unique<Orvex::CritMiniVectorHelix>(windows, config.luminousRegion, config.miniVectorGap));
    pass.addCriterion(std::make_unique<Orvex::CritHelixTriplet>(windows, config.luminousRegion));
  }
}

double VertexRoadConfig::miniVectorPairingAngle(double r, double d) const {
  const double kappa = 0.299792458e-3 * helix.bz / helix.minPt;
  const auto bounded = [](double x) { return x >= 1.0 ? 0.5 * 3.14159265358979323846 : std::asin(x); };
  // The direction of a circle from the axis leaves that of the chord by
  // asin(kappa r / 2); a start off the beam line tilts it by up to
  // transverseSize / d. The spread along z is the pairing's stretch of the
  // beam line (miniVectorPairingStretch).
  return bounded(0.5 * kappa * r) + bounded(luminousRegion.transverseSize / d) + miniVectorPairingMargin;
}

BeamLineStretch VertexRoadConfig::miniVectorPairingStretch() const {
  return {luminousRegion.zCentre - luminousRegion.zHalfLength, luminousRegion.zCentre + luminousRegion.zHalfLength};
}

VertexRoad::~VertexRoad() = default;

std::string VertexRoad::findableDefinition() const {
  return "a particle with hits on all " + std::to_string(_config.minHits) + " vertex-detector layers (" +
         std::to_string(_config.minHits / 2) + " mini-vectors)";
}

bool VertexRoad::isFindable(const OrvexSim::SimParticle& particle) const {
  std::set<int> layers;
  for (const EVENT::TrackerHit* hit : particle.hits) {
    const CellFields cell = decodeCell(hit);
    if (cell.subdet == UTIL::ZUNDetID::VXD) layers.insert(cell.layer);
  }
  return layers.size() >= _config.minHits;
}

RoadOutput VertexRoad::process(const OrvexSim::Event& event, EventObserver* observer) {
  const double t0 = ticksNow();
  // Mini-vectors: every pair of an inner-layer and an outer-layer hit of a
  // double layer whose direction points back to the IP. Double layer k holds
  // the cell-ID layers 2k (inner) and 2k + 1; the sector system numbers
  // mini-vector layers 0 to 2 * (double layers - 1). Each event hit is read
  // once here (cell ID and position): the hits lie scattered through the
  // event's storage.
  EventStorage& storage = *_storage;
  // The previous event's mini-vectors go before its hit adaptors, which point to them.
  storage.hits.clear();
  storage.miniVectorHits.clear();
  storage.miniVectors.clear();
  storage.pairs.clear();
  std::vector<LayerHits>& byLayer = storage.byLayer;
  byLayer.resize(_config.nLayers + 1);
  for (LayerHits& layer : byLayer) layer.clear();
  UTIL::BitField64 cell(UTIL::ZUNCellID0::encoder_string);
  for (EVENT::TrackerHit* hit : event.hits()) {
    cell.setValue(static_cast<UTIL::long64>(hit->getCellID0()));
    if (cell[UTIL::ZUNCellID0::subdet].value() != UTIL::ZUNDetID::VXD) continue;
    const auto layer = cell[UTIL::ZUNCellID0::layer].value();
    if (layer >= 0 && layer < UTIL::long64(byLayer.size())) byLayer[std::size_t(layer)].add(hit);
  }
  const auto pairingAngle = [this](double r, double d) { return _config.miniVectorPairingAngle(r, d); };
  const BeamLineStretch start = _config.miniVectorPairingStretch();
  std::vector<MiniVectorHits>& pairs = storage.pairs;
  for (int inner = 0; inner <= int(_config.nLayers) - 1; inner += 2) {
    const std::vector<MiniVectorHits> layerPairs =
        pairMiniVectorHits(byLayer[inner], byLayer[inner + 1], pairingAngle, start);
    pairs.insert(pairs.end(), layerPairs.begin(), layerPairs.end());
  }
  std::vector<OrvexMarlin::MiniVector>& miniVectors = storage.miniVectors;
  std::vector<OrvexMarlin::MiniVectorHit01>& miniVectorHits = storage.miniVectorHits;
  std::vector<Orvex::IHit*>& hits = storage.hits;
  miniVectors.reserve(pairs.size());
  miniVectorHits.reserve(pairs.size());
  hits.reserve(pairs.size() + 1);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The hits a few pairs ahead are asked for now: the hit adaptor reads them.
    if (i + kPairsAhead < pairs.size()) {
      prefetchHit(pairs[i + kPairsAhead].inner);
      prefetchHit(pairs[i + kPairsAhead].outer);
    }
    const MiniVectorHits& pair = pairs[i];
    miniVectors.emplace_back(pair.outer, pair.inner);
    miniVectorHits.emplace_back(&miniVectors.back(), &_sectorSystem);
    hits.push_back(&miniVectorHits.back());
  }
  storage.ip.reset(OrvexMarlin::createVirtualIPHit(&_sectorSystem));
  hits.push_back(storage.ip.get());
  return findTracks<OrvexMarlin::VXDTrack, OrvexMarlin::IMiniVector, OrvexMarlin::MiniVectorHit01>(
      hits, _config.minHits / 2, _config.minChi2Probability, _trkSystem, t0, observer, _config.uncrossPairs);
}

}  // namespace OrvexApp
