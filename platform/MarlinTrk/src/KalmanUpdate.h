#ifndef MARLINTRK_KALMANUPDATE_H
#define MARLINTRK_KALMANUPDATE_H

// The Kalman update at a measurement site. A free function on its arguments:
// usable from any thread.

#include "KalmanSite.h"
#include "KalmanStep.h"

namespace MarlinTrk {
namespace Kalman {

/// Updates the site's predicted deviation (dPred, covPred) with its hit into
/// dFilt, covFilt and sets chi2 to the increment r^T (V + H C H^T)^-1 r. The
/// measured point is the crossing of the site's reference helix with the
/// plane; H is non-zero in the d0 and z0 columns only (a deviation of the
/// other parameters does not move the crossing to first order, as the
/// reference point lies on the plane). Above maxChi2 the hit is left out:
/// dFilt, covFilt are the prediction and inFit is false. Joseph form for the
/// covariance. chi2AtReference is set to r0^T V^-1 r0 for the residual r0 of
/// the reference itself. Returns Done or why the update cannot be made.
Step update(Site& site, double maxChi2);

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
