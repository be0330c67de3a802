#ifndef ORVEX_AUTOMATON_H
#define ORVEX_AUTOMATON_H

#include <cstddef>
#include <memory>
#include <vector>

#include "Orvex/Criteria.h"
#include "Orvex/Segment.h"

namespace Orvex {

/// Owns the segments of one event and runs the cellular automaton on them.
///
/// The usual sequence, after a SegmentBuilder has filled it with two-hit
/// segments (outer hit first):
///   1. connectSegments: two segments that share a hit (the inner hit of the
///      outer one is the outer hit of the inner one) become neighbours when
///      the three hits pass every three-hit criterion. The segments are
///      found through the hit they share (grouped by their outer hit), so
///      the pairs tested are only those that share a hit;
///   2. removeSegmentsNotReachingIP: drops every segment from which no chain
///      of neighbours leads inwards to a virtual hit (the interaction point);
///   3. growStates: the automaton proper. All states start at 0; in each
///      round (all segments at once) a segment whose inner neighbour has the
///      same state as itself raises its state by one. When nothing changes,
///      the state of a segment is the number of segments on the longest chain
///      inwards from it, minus one;
///   4. getLongestChains: from every segment without outer neighbours (of
///      those that start at the same hit, the ones with the highest state
///      and those that do not merely skip the inner hit of one with a higher
///      state), walks inwards along neighbours whose state is one lower, and
///      returns the hits of each such chain, outermost first.
///
/// Thread safety: an automaton holds the segments of one event and is used
/// by one thread at a time (it writes its segments' links and states); the
/// const methods may be called from several threads when none writes.
/// Automata of different events share nothing and may run on different
/// threads at once, with the same (const) three-hit criteria.
class Automaton {
public:
  Automaton() = default;
  Automaton(const Automaton&) = delete;
  Automaton& operator=(const Automaton&) = delete;
  Automaton(Automaton&&) = default;
  Automaton& operator=(Automaton&&) = default;

  /// Takes ownership of a segment; returns it for further wiring.
  Segment* addSegment(std::unique_ptr<Segment> segment);
  /// Makes a two-hit segment (outer hit first) in the automaton's own
  /// storage, beside the segments made before it; returns it.
  Segment* addSegment(IHit* outer, IHit* inner);
  /// All segments, in the order they were added.
  std::vector<const Segment*> getSegments() const;
  std::size_t size() const { return _segments.size(); }

  /// Links neighbouring two-hit segments (step 1). Segments of other lengths
  /// stay unlinked. A segment is never linked to its own reverse. The
  /// neighbours of a segment come in the order of the list (of the inner
  /// neighbours, and of the outer ones). Called again, it links anew: the
  /// links of the call before are dropped. The criteria are not owned.
  /// Returns the number of links made.
  std::size_t connectSegments(const std::vector<const IThreeHitCriterion*>& criteria);
  /// What the last connectSegments did: the pairs of segments that share a
  /// hit (a segment and its own reverse not counted), each given to the
  /// criteria in turn, and how many of them a criterion's quick test
  /// (IThreeHitCriterion::mayBeCompatible) rejected before its full test.
  struct LinkStatistics {
    std::size_t pairs = 0;
    std::size_t quickRejections = 0;
  };
  LinkStatistics linkStatistics() const { return _linkStatistics; }
  /// Step 2; returns the number of segments removed.
  std::size_t removeSegmentsNotReachingIP();
  /// Step 3; returns the number of rounds that changed a state. Throws
  /// OrvexException when the states keep growing, which only a closed loop
  /// of neighbours can cause.
  std::size_t growStates();
  /// Step 4. Only chains with at least minRealHits non-virtual hits are
  /// returned. When there are more than maxChains (a sign of cuts far too
  /// loose for the event) it stops collecting, releases what it collected,
  /// counts the chains (without collecting them) and throws
  /// ChainLimitExceeded with that count and the limit; the automaton is
  /// unchanged, so the caller may report the event, skip it and go on.
  std::vector<std::vector<IHit*>> getLongestChains(std::size_t minRealHits, std::size_t maxChains = 100000) const;

private:
  // The segments in their order. They live in chunks made here (filled up
  // to their capacity, so that a segment never moves) or, when given, in
  // their own allocation. A segment removed from the list lives on with the
  // automaton.
  std::vector<Segment*> _segments;
  std::vector<std::vector<Segment>> _chunks;
  std::vector<std::unique_ptr<Segment>> _given;
  // The neighbours of all segments, each segment's own one after the other
  // (the inner ones in the order of the list, the outer ones too); the
  // segments point to their parts.
  std::vector<Segment*> _innerLinks;
  std::vector<Segment*> _outerLinks;
  LinkStatistics _linkStatistics;
};

}  // namespace Orvex

#endif
