#ifndef ORVEX_SEGMENT_H
#define ORVEX_SEGMENT_H

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <vector>

#include "Orvex/IHit.h"

namespace Orvex {

/// A chain of hits (outermost first) with the automaton's state vector.
/// A segment of n hits has n - 1 states, all starting at 0; a one-hit
/// segment has one. The outermost state is the last element, the innermost
/// the first.
///
/// The automaton links two-hit segments that share a hit: the inner
/// neighbours of a segment start at its inner hit, the outer neighbours end
/// at its outer hit. The segment does not own its neighbours.
///
/// Thread safety: a segment belongs to its automaton and follows its rules:
/// written by one thread at a time, read by several only when none writes.
class Segment {
public:
  /// Lists with room inside the segment for what a two-hit segment usually
  /// holds: its hits, its one state, two neighbours each way.
  using Hits = boost::container::small_vector<IHit*, 2>;
  using States = boost::container::small_vector<int, 1>;
  using Neighbours = boost::container::small_vector<Segment*, 2>;

  explicit Segment(std::vector<IHit*> hits);
  /// A two-hit segment.
  Segment(IHit* outer, IHit* inner);

  /// A copy of the hit list.
  std::vector<IHit*> getHits() const { return {_hits.begin(), _hits.end()}; }
  std::size_t getNumberOfHits() const { return _hits.size(); }
  IHit* getOuterHit() const { return _hits.front(); }
  IHit* getInnerHit() const { return _hits.back(); }
  /// The first element of the state vector.
  int getInnerState() const { return _state.front(); }
  int getOuterState() const { return _state.back(); }
  const States& getState() const { return _state; }
  States& state() { return _state; }

  const Neighbours& getInnerNeighbours() const { return _innerNeighbours; }
  const Neighbours& getOuterNeighbours() const { return _outerNeighbours; }
  /// Links this segment (outer) with `inner`, both ways.
  void linkInner(Segment* inner);
  /// Drops every link to `other`, both ways.
  void unlink(Segment* other);

private:
  friend class Automaton;

  Hits _hits;
  States _state;
  Neighbours _innerNeighbours;
  Neighbours _outerNeighbours;
  bool _reachesIP = false;  // working mark of Automaton::removeSegmentsNotReachingIP
  std::size_t _place = 0;   // working mark of Automaton::growStates: the place in the automaton's list
};

}  // namespace Orvex

#endif
