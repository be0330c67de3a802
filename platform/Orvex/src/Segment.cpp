#include "Orvex/Segment.h"

#include <algorithm>
#include <utility>

namespace Orvex {

Segment::Segment(std::vector<IHit*> hits)
    : _hits(std::move(hits)), _state(_hits.size() > 1 ? _hits.size() - 1 : 1, 0) {}

void Segment::linkInner(Segment* inner) {
  _innerNeighbours.push_back(inner);
  inner->_outerNeighbours.push_back(this);
}

void Segment::unlink(Segment* other) {
  const auto drop = [](std::vector<Segment*>& list, Segment* s) {
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
  };
  drop(_innerNeighbours, other);
  drop(_outerNeighbours, other);
  drop(other->_innerNeighbours, this);
  drop(other->_outerNeighbours, this);
}

}  // namespace Orvex
