#ifndef ZUNIMPL_FINITEPOSITION_H
#define ZUNIMPL_FINITEPOSITION_H

// The hit adaptors refuse an event-data hit whose position is not finite: a
// NaN or infinite coordinate has no sector, and a candidate made of such a
// hit would be fitted without it in silence.

#include <cmath>
#include <sstream>

#include "Orvex/OrvexExceptions.h"

namespace OrvexMarlin {
namespace detail {

/// Throws Orvex::OutOfRange naming `who` and the position unless x, y and z are all finite.
inline void requireFinitePosition(const char* who, const double* pos) {
  if (std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2])) return;
  std::ostringstream s;
  s << who << ": the tracker hit's position (" << pos[0] << ", " << pos[1] << ", " << pos[2] << ") is not finite";
  throw Orvex::OutOfRange(s.str());
}

}  // namespace detail
}  // namespace OrvexMarlin

#endif
