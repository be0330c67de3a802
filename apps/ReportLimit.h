#ifndef APPS_REPORTLIMIT_H
#define APPS_REPORTLIMIT_H

// The best resolution a track fit can reach with a given set of hits when
// multiple scattering is negligible: the covariance of the weighted
// least-squares fit of the five helix parameters to the hits' measured
// coordinates, linearised at the true helix (the Cramer-Rao bound for
// Gaussian hit errors).
//
// Each hit measures what the Kalman fit takes from it: a planar hit its u and
// v on its plane (dU, dV), a strip hit u only, a space point built from strips
// its strips, any other hit its position with its 3x3 covariance across the
// track. For N equally spaced barrel layers of one resolution the omega error
// is Gluckstern's; for the vertex layers (unequal radii, u and v resolutions of
// their own) it is the real limit.
//
// Threads: free functions without state, safe on several threads at once.

#include <array>
#include <vector>

#include "EVENT/TrackerHit.h"
#include "OrvexSim/Helix.h"

namespace OrvexApp {

/// Errors (square roots of the covariance diagonal) of d0, phi0, omega, z0,
/// tanLambda of the least-squares fit of `helix` (referred to the origin) to
/// `hits`; NaN for every parameter when the hits do not determine all five.
std::array<double, 5> leastSquaresLimit(const OrvexSim::HelixParameters& helix,
                                        const std::vector<EVENT::TrackerHit*>& hits);

}  // namespace OrvexApp

#endif
