/*
 * Builds segments whose state starts with one zero per hit gap, minimum one.
 */
#include "Orvex/Segment.h"

namespace Orvex {

Segment::Segment(std::vector<IHit*> hits)
    : _hits(hits.begin(), hits.end()), _state(_hits.size() > 1 ? _hits.size() - 1 : 1, 0) {}

Segment::Segment(IHit* outer, IHit* inner) : _hits{outer, inner}, _state(1, 0) {}

}  // namespace Orvex
