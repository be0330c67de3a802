#ifndef ORVEX_AUTOMATON_H
#define ORVEX_AUTOMATON_H

#include <memory>
#include <vector>

#include "Orvex/Segment.h"

namespace Orvex {

/// Owns the segments of one event and runs the cellular automaton on them.
class Automaton {
public:
  Automaton() = default;
  Automaton(const Automaton&) = delete;
  Automaton& operator=(const Automaton&) = delete;

  /// Takes ownership of a segment; returns it for further wiring.
  Segment* addSegment(std::unique_ptr<Segment> segment);
  /// All segments, in the order they were added.
  std::vector<const Segment*> getSegments() const;
  std::size_t size() const { return _segments.size(); }

private:
  std::vector<std::unique_ptr<Segment>> _segments;
};

}  // namespace Orvex

#endif
