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

/// The smoothed deviations dBefore and dAfter of every site (covBefore and
/// covAfter are left alone: `smooth` makes them when a state is asked for),
/// and in `near` whether every smoothed state lies within `sigmas` standard
/// deviations of its reference: dBefore and dAfter - kick, in the smoothed
/// variances, for each parameter whose smoothed variance kept its digits (see
/// kSteadyVarianceFraction). This is the fit's convergence test. The variances are set
/// (varBefore, varAfter) down to the first site found not near. It runs the adjoint
/// (modified Bryson-Frazier) recursion from the last site down, which needs
/// only products of the filter's own terms (no solve), and only the diagonal
/// of the smoothed covariances:
///   l(k) = F^T l~(k+1), L(k) = F^T L~(k+1) F (zero at the last site), F the move k -> k+1
///   before = filtered - C l, after = before - Q l
///   var(before) = diag(C - C L C), var(after) = diag(R - R L R) with R = C + Q
///   l~ = (I - K H)^T l - H^T S^-1 r, L~ = (I - K H)^T L (I - K H) + H^T S^-1 H at a hit in the fit
/// (l~ = l, L~ = L elsewhere). Returns Done, or NonFiniteState.
Step smoothMeans(std::vector<Site>& chain, double sigmas, bool& near);

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
