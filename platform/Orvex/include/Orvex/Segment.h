#ifndef ORVEX_SEGMENT_H
#define ORVEX_SEGMENT_H

#include <vector>

#include "Orvex/IHit.h"

namespace Orvex {

/// A chain of hits (outermost first) with the automaton's state vector.
/// A segment of n hits has n - 1 states, all starting at 0; a one-hit
/// segment has one. The outermost state is the last element, the innermost
/// the first.
class Segment {
public:
  explicit Segment(std::vector<IHit*> hits);

  /// A copy of the hit list.
  std::vector<IHit*> getHits() const { return _hits; }
  /// The first element of the state vector.
  int getInnerState() const { return _state.front(); }
  int getOuterState() const { return _state.back(); }
  const std::vector<int>& getState() const { return _state; }
  std::vector<int>& state() { return _state; }

private:
  std::vector<IHit*> _hits;
  std::vector<int> _state;
};

}  // namespace Orvex

#endif
