#ifndef ORVEX_SEGMENT_H
#define ORVEX_SEGMENT_H

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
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
/// at its outer hit. The lists of neighbours live in the automaton (one
/// array for all segments), the segment sees its part of them.
///
/// Thread safety: a segment belongs to its automaton and follows its rules:
/// written by one thread at a time, read by several only when none writes.
class Segment {
public:
  /// Lists with room inside the segment for what a two-hit segment holds:
  /// its hits, its one state.
  using Hits = boost::container::small_vector<IHit*, 2>;
  using States = boost::container::small_vector<int, 1>;

  /// A segment's neighbours one way, in the order they were linked: a view
  /// of the automaton's list, valid while the automaton lives and links anew.
  class Neighbours {
  public:
    Neighbours() = default;
    Neighbours(Segment* const* first, std::size_t size) : _first(first), _size(size) {}
    Segment* const* begin() const { return _first; }
    Segment* const* end() const { return _first + _size; }
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    Segment* operator[](std::size_t i) const { return _first[i]; }

  private:
    Segment* const* _first = nullptr;
    std::size_t _size = 0;
  };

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

  Neighbours getInnerNeighbours() const { return {_inner, _innerCount}; }
  Neighbours getOuterNeighbours() const { return {_outer, _outerCount}; }

private:
  friend class Automaton;

  Hits _hits;
  States _state;
  // The neighbours: parts of the automaton's lists.
  Segment** _inner = nullptr;
  Segment** _outer = nullptr;
  std::uint32_t _innerCount = 0;
  std::uint32_t _outerCount = 0;
  std::uint32_t _place = 0;  // working mark of the automaton: the place in its list
  bool _reachesIP = false;   // working mark of Automaton::removeSegmentsNotReachingIP
};

}  // namespace Orvex

#endif
