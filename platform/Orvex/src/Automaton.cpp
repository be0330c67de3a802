#include "Orvex/Automaton.h"

#include <utility>

namespace Orvex {

Segment* Automaton::addSegment(std::unique_ptr<Segment> segment) {
  _segments.push_back(std::move(segment));
  return _segments.back().get();
}

std::vector<const Segment*> Automaton::getSegments() const {
  std::vector<const Segment*> result;
  result.reserve(_segments.size());
  for (const auto& s : _segments) result.push_back(s.get());
  return result;
}

}  // namespace Orvex
