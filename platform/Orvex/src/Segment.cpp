#include "Orvex/Segment.h"

#include <utility>

namespace Orvex {

Segment::Segment(std::vector<IHit*> hits)
    : _hits(std::move(hits)), _state(_hits.size() > 1 ? _hits.size() - 1 : 1, 0) {}

}  // namespace Orvex
