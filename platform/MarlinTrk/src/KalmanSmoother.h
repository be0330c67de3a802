#ifndef MARLINTRK_KALMANSMOOTHER_H
#define MARLINTRK_KALMANSMOOTHER_H

// The Rauch-Tung-Striebel smoother over the sites of a pass. A free function
// on its arguments: usable from any thread.

#include <vector>

#include "KalmanSite.h"
#include "KalmanStep.h"

namespace MarlinTrk {
namespace Kalman {

/// Smooths the sites of a filtered chain (in visit order) from the last one
/// down to `position`; `smoothedFrom` is the first site already smoothed (the
/// chain's size when none is) and is moved down as sites are done, so that the
/// smoother can be run on demand. At each site it sets dBefore, covBefore (the
/// smoothed state on the side of the previous site in visit order, before its
/// scattering) and dAfter, covAfter (on the side of the next one, after it).
///
/// The gain is A = (I - Q W) F^-1 with W = (C_filtered + Q)^-1, which needs no
/// inverse of a predicted covariance (ill-conditioned next to a broad seed),
/// and F^-1 is the Jacobian of the reverse move:
///   after  = filtered + F^-1 (next's before - next's prediction)
///   before = filtered + (I - Q W) (after - filtered)
///   covAfter  = F^-1 nextCovBefore F^-T
///   covBefore = A nextCovBefore A^T + Q - Q W Q.
/// Returns Done, or why a site's smoothed state is unusable (that site and the
/// ones below it stay unsmoothed).
Step smooth(std::vector<Site>& chain, int position, int& smoothedFrom);

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
