#include "Orvex/Segment.h"

#include <algorithm>

namespace Orvex {

Segment::Segment(std::vector<IHit*> hits)
    : _hits(hits.begin(), hits.end()), _state(_hits.size() > 1 ? _hits.size() - 1 : 1, 0) {}

Segment::Segment(IHit* outer, IHit* inner) : _hits{outer, inner}, _state(1, 0) {}

void Segment::linkInner(Segment* inner) {
  _innerNeighbours.push_back(inner);
  inner->_outerNeighbours.push_back(this);
}

void Segment::unlink(Segment* other) {
  const auto drop = [](Neighbours& list, Segment* s) {
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
  };
  drop(_innerNeighbours, other);
  drop(_outerNeighbours, other);
  drop(other->_innerNeighbours, this);
  drop(other->_outerNeighbours, this);
}

}  // namespace Orvex
