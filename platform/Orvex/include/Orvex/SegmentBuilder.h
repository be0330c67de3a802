#ifndef ORVEX_SEGMENTBUILDER_H
#define ORVEX_SEGMENTBUILDER_H

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "Orvex/Automaton.h"
#include "Orvex/Criteria.h"
#include "Orvex/IHit.h"
#include "Orvex/ISectorConnector.h"

namespace Orvex {

/// Builds the two-hit segments of an event: for every sector holding hits,
/// layer by layer from the outermost inwards, it asks each sector connector
/// for the sectors a segment may continue into, and pairs every hit of the
/// sector (outer) with every hit of those sectors (inner) that passes all
/// two-hit criteria.
///
/// The search (Search::Indexed, the default) does not try every pair: the
/// hits of each inner sector are put in a binned index (azimuth, and r or z;
/// for hits with a direction also direction azimuth and polar angle), and
/// for an outer hit only the hits inside the intersection of the criteria's
/// windows (ITwoHitCriterion::innerHitWindows, each a union of a few
/// windows; asked once per outer hit and inner layer, for the hull of the
/// regions of the layer's target sectors) are tested, with every
/// criterion's areCompatible as before. Virtual inner hits are always tested,
/// and so is every hit of an inner sector with fewer than 4 hits (there the
/// index would cost more than it spares); costly windows
/// (ITwoHitCriterion::hasCostlyWindow) are asked only for an inner layer
/// whose target sectors of 4 hits or more hold 40 or more together.
/// Before areCompatible, the candidates go through the criteria's cheap
/// pre-tests (ITwoHitCriterion::keepPossiblePartners, on the hits'
/// positions kept once per sector as HitPoint), which remove only pairs
/// that areCompatible rejects.
/// As long as each window holds every inner hit its criterion accepts, the
/// segments, and their order, are exactly those of Search::Exhaustive, which
/// tests every pair and is kept as the reference.
///
/// Set up once (connectors, criteria), then call buildSegments per event.
/// Connectors and criteria are not owned and must outlive the builder. The
/// connectors' answers are kept per sector between events, so a connector
/// must give the same targets for a sector every time.
///
/// Thread safety: buildSegments writes the builder's caches and calls the
/// connectors (whose getTargetSectors need not be safe to call concurrently),
/// so a builder is used by one thread at a time: each thread has its own
/// builder, with its own connectors. The criteria are const and may be
/// shared by the builders of several threads.
class SegmentBuilder {
public:
  enum class Search { Indexed, Exhaustive };

  SegmentBuilder();
  ~SegmentBuilder();
  SegmentBuilder(const SegmentBuilder&) = delete;
  SegmentBuilder& operator=(const SegmentBuilder&) = delete;

  void addSectorConnector(ISectorConnector* connector);
  void addCriterion(const ITwoHitCriterion* criterion);

  /// Segments of the given hits (not owned; they must outlive the automaton).
  /// The layer of a hit comes from its sector system; sector codes the
  /// system does not number make it throw OutOfRange. More segments than
  /// getMaxSegments() make it throw SegmentLimitExceeded.
  Automaton buildSegments(const std::vector<IHit*>& hits);

  /// The most segments an event may have (default kDefaultMaxSegments, about
  /// a gigabyte of segments and cellular-automaton links): a bound on the
  /// time and memory an event far too dense for the cuts can cost.
  void setMaxSegments(std::size_t maxSegments) { _maxSegments = maxSegments; }
  std::size_t getMaxSegments() const { return _maxSegments; }
  static constexpr std::size_t kDefaultMaxSegments = 4000000;

  void setSearch(Search search) { _search = search; }
  Search getSearch() const { return _search; }

  /// Pairs of hits tested with the criteria, and pairs accepted, in the last buildSegments.
  std::size_t getPairsTested() const { return _pairsTested; }
  std::size_t getPairsAccepted() const { return _pairsAccepted; }

private:
  const std::vector<int>& targetsOf(int sector);
  bool passes(const IHit& outer, const IHit& inner) const;
  /// Replaces `windows` by the intersection of the criteria's windows.
  void windowsOf(const IHit& outer, const HitRegion& innerRegion, bool withCostly, InnerHitWindows& windows) const;

  std::vector<ISectorConnector*> _connectors;
  std::vector<const ITwoHitCriterion*> _criteria;
  std::vector<const ITwoHitCriterion*> _preTested;  // those of _criteria with a pre-test
  bool _anyCheapWindow = false;                     // whether a criterion's window is not costly
  std::unordered_map<int, std::vector<int>> _targetCache;
  Search _search = Search::Indexed;
  std::size_t _pairsTested = 0;
  std::size_t _pairsAccepted = 0;
  std::size_t _maxSegments = kDefaultMaxSegments;
};

}  // namespace Orvex

#endif
