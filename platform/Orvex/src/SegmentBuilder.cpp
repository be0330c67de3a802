#include "Orvex/SegmentBuilder.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "Orvex/ISectorSystem.h"
#include "Orvex/OrvexExceptions.h"
#include "SectorHitIndex.h"

namespace Orvex {

namespace {
// Inner sectors with fewer hits are searched by testing every hit: the
// window and the index would cost more than they spare.
constexpr std::size_t kSmallestIndexed = 4;
// Nor are the costly windows (ITwoHitCriterion::hasCostlyWindow) asked for
// an inner layer whose indexed target sectors hold fewer hits together: such
// a window costs as much as testing a few tens of pairs.
constexpr std::size_t kFewestForCostlyWindows = 40;
}  // namespace

namespace {
// The smallest window holding every window of the union, for the culling of
// sectors by position; one that restricts nothing when a window restricts
// the direction (find then needs the outer hit's direction: no shortcut).
InnerHitWindow positionHull(const InnerHitWindows& windows) {
  for (std::size_t w = 0; w < windows.size; ++w)
    if (restrictsDirection(windows.windows[w])) return {};
  return windows.hull();
}
}  // namespace

SegmentBuilder::SegmentBuilder() = default;
SegmentBuilder::~SegmentBuilder() = default;

void SegmentBuilder::addSectorConnector(ISectorConnector* connector) {
  _connectors.push_back(connector);
  _targetCache.clear();
}

void SegmentBuilder::addCriterion(const ITwoHitCriterion* criterion) {
  _criteria.push_back(criterion);
  if (criterion->hasPreTest()) _preTested.push_back(criterion);
  _anyCheapWindow = _anyCheapWindow || !criterion->hasCostlyWindow();
}

const std::vector<int>& SegmentBuilder::targetsOf(int sector) {
  const auto cached = _targetCache.find(sector);
  if (cached != _targetCache.end()) return cached->second;
  std::set<int> targets;
  for (ISectorConnector* connector : _connectors) {
    const std::set<int> more = connector->getTargetSectors(sector);
    targets.insert(more.begin(), more.end());
  }
  return _targetCache.emplace(sector, std::vector<int>(targets.begin(), targets.end())).first->second;
}

bool SegmentBuilder::passes(const IHit& outer, const IHit& inner) const {
  for (const ITwoHitCriterion* criterion : _criteria)
    if (!criterion->areCompatible(outer, inner)) return false;
  return true;
}

void SegmentBuilder::windowsOf(const IHit& outer, const HitRegion& innerRegion, bool withCostly,
                               InnerHitWindows& windows) const {
  // Every criterion's window holds the hits all criteria accept, so leaving one out is safe.
  bool first = true;
  for (const ITwoHitCriterion* criterion : _criteria) {
    if (!withCostly && criterion->hasCostlyWindow()) continue;
    if (!first) {
      windows.intersect(criterion->innerHitWindows(outer, innerRegion));
      continue;
    }
    // The first union as the unrestricted window's intersection with it
    // would give, without its copies: each window narrowed from the
    // unrestricted one, the empty ones left out.
    first = false;
    windows = criterion->innerHitWindows(outer, innerRegion);
    std::size_t kept = 0;
    for (std::size_t w = 0; w < windows.size; ++w) {
      InnerHitWindow narrowed;
      narrowed.intersect(windows.windows[w]);
      if (!narrowed.empty()) windows.windows[kept++] = narrowed;
    }
    windows.size = kept;
  }
  if (first) windows = InnerHitWindows();  // no criterion restricts
}

Automaton SegmentBuilder::buildSegments(const std::vector<IHit*>& hits) {
  _pairsTested = 0;
  _pairsAccepted = 0;

  struct SectorHits {
    unsigned int layer;
    int sector;
    std::vector<IHit*> hits;
    std::vector<HitPoint> points;  // of the hits, for the criteria's pre-tests
  };
  std::vector<SectorHits> sectors;
  std::unordered_map<int, std::size_t> indexOfSector;
  for (IHit* hit : hits) {
    const auto [entry, isNew] = indexOfSector.try_emplace(hit->getSector(), sectors.size());
    if (isNew) sectors.push_back({hit->getSectorSystem()->getLayer(hit->getSector()), hit->getSector(), {}, {}});
    sectors[entry->second].hits.push_back(hit);
    sectors[entry->second].points.push_back(HitPoint::of(*hit));
  }
  // Outermost layer first; within a layer by sector code, so the order of
  // the segments does not depend on the order of the hits' sectors.
  std::sort(sectors.begin(), sectors.end(), [](const SectorHits& a, const SectorHits& b) {
    return a.layer != b.layer ? a.layer > b.layer : a.sector < b.sector;
  });
  for (std::size_t i = 0; i < sectors.size(); ++i) indexOfSector[sectors[i].sector] = i;

  // The index of a sector's hits, made when it is first an inner sector.
  std::vector<std::unique_ptr<SectorHitIndex>> indexes(sectors.size());
  const auto indexOf = [&](std::size_t i) -> SectorHitIndex& {
    if (!indexes[i]) indexes[i] = std::make_unique<SectorHitIndex>(sectors[i].hits);
    return *indexes[i];
  };

  // The windows of an outer hit are asked once per inner layer, for the
  // hull of the regions of that layer's target sectors (they hold every
  // accepted hit of each sector): the criteria's windows cost more than the
  // index search.
  struct LayerWindows {
    unsigned int layer = 0;
    HitRegion region;
    std::size_t hits = 0;
    std::vector<InnerHitWindows> ofOuter;
    // The hull of each outer hit's windows, when none of them restricts the
    // direction (else an unrestricted window: the sectors are not culled).
    std::vector<InnerHitWindow> hullOf;
    std::vector<bool> known;
  };
  const auto extend = [](Interval& hull, const Interval& more) {
    hull = {std::min(hull.min, more.min), std::max(hull.max, more.max)};
  };
  Automaton automaton;
  std::vector<std::size_t> candidates;
  std::vector<std::size_t> targetIndexes;
  std::vector<LayerWindows> layers;
  std::vector<std::size_t> layerOfTarget;
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    const SectorHits& source = sectors[s];
    targetIndexes.clear();
    for (int target : targetsOf(source.sector)) {
      const auto found = indexOfSector.find(target);
      if (found != indexOfSector.end()) targetIndexes.push_back(found->second);
    }
    std::size_t nLayers = 0;  // of `layers`, whose elements (and their storage) are kept from sector to sector
    layerOfTarget.assign(targetIndexes.size(), 0);
    if (_search == Search::Indexed)
      for (std::size_t t = 0; t < targetIndexes.size(); ++t) {
        const std::size_t target = targetIndexes[t];
        if (sectors[target].hits.size() < kSmallestIndexed) continue;
        const HitRegion& region = indexOf(target).region();
        std::size_t l = 0;
        while (l < nLayers && layers[l].layer != sectors[target].layer) ++l;
        if (l == nLayers) {
          if (nLayers == layers.size()) layers.emplace_back();
          const Interval none{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
          LayerWindows& layer = layers[nLayers++];
          layer.layer = sectors[target].layer;
          layer.region = {none, none};
          layer.hits = 0;
          layer.known.clear();
        }
        extend(layers[l].region.r, region.r);
        extend(layers[l].region.z, region.z);
        layers[l].hits += sectors[target].hits.size();
        layerOfTarget[t] = l;
      }
    for (std::size_t t = 0; t < targetIndexes.size(); ++t) {
      const std::size_t target = targetIndexes[t];
      const std::vector<IHit*>& innerHits = sectors[target].hits;
      for (std::size_t o = 0; o < source.hits.size(); ++o) {
        IHit* outer = source.hits[o];
        candidates.clear();
        bool all = true;
        if (_search == Search::Indexed && innerHits.size() >= kSmallestIndexed &&
            (_anyCheapWindow || layers[layerOfTarget[t]].hits >= kFewestForCostlyWindows)) {
          LayerWindows& layer = layers[layerOfTarget[t]];
          if (layer.known.empty()) {
            if (layer.ofOuter.size() < source.hits.size()) {
              layer.ofOuter.resize(source.hits.size());
              layer.hullOf.resize(source.hits.size());
            }
            layer.known.assign(source.hits.size(), false);
          }
          if (!layer.known[o]) {
            windowsOf(*outer, layer.region, layer.hits >= kFewestForCostlyWindows, layer.ofOuter[o]);
            layer.hullOf[o] = positionHull(layer.ofOuter[o]);
            layer.known[o] = true;
          }
          const InnerHitWindows& windows = layer.ofOuter[o];
          SectorHitIndex& index = indexOf(target);
          const HitCoordinates& outerCoordinates = indexOf(s).coordinates(o);
          // A sector the windows cannot reach has no candidate: find would mark none.
          if (windows.restricts() && outerCoordinates.indexed && index.allIndexed() &&
              (windows.size == 0 || !index.mayHold(outerCoordinates, layer.hullOf[o])))
            all = false;
          else if (windows.restricts())
            all = !index.find(*outer, outerCoordinates, windows, candidates);
        }
        if (all)
          for (std::size_t i = 0; i < innerHits.size(); ++i) candidates.push_back(i);
        else if (candidates.empty())
          continue;
        if (_search == Search::Indexed)
          for (const ITwoHitCriterion* criterion : _preTested)
            criterion->keepPossiblePartners(source.points[o], sectors[target].points.data(), candidates);
        for (std::size_t i : candidates) {
          IHit* inner = innerHits[i];
          if (inner == outer) continue;
          ++_pairsTested;
          if (!passes(*outer, *inner)) continue;
          if (++_pairsAccepted > _maxSegments) throw SegmentLimitExceeded(_maxSegments);
          automaton.addSegment(outer, inner);
        }
      }
    }
  }
  return automaton;
}

}  // namespace Orvex
