#ifndef MARLINTRK_KALMANPROPAGATION_H
#define MARLINTRK_KALMANPROPAGATION_H

// Where a helix meets the fitter's surfaces: a site's measurement plane, the
// cylinder of a barrel layer or face, and which of several crossings a
// propagation wants. Free functions on their arguments: usable from any thread.

#include "KalmanHelix.h"
#include "KalmanSite.h"
#include "KalmanStep.h"

namespace MarlinTrk {
namespace Kalman {

/// The crossing of h with the site's surface (sp, cp: sine and cosine of h's
/// phi0): `p` receives the move of h's reference point there, and the site's
/// reference becomes h at that point. A space point's plane is first set
/// through the hit normal to h there. Newton's method on the distance from the
/// plane, started for a disk-like plane where the helix reaches the hit's z
/// and otherwise at the helix's closest approach to the hit on the turn
/// nearest to `sHint` (0: within half a turn of h's reference point).
Step crossSurface(Site& site, const Helix& h, double sp, double cp, double sHint, Pivot& p);

/// Arc lengths of the crossings of h with the cylinder r = radius about the z
/// axis: s = base +- half + k period. False when the track never reaches it.
bool cylinderCrossings(const Helix& h, double radius, double& base, double& half);

/// The crossing nearest to 0 among base + sign*half + k*period in the mode's
/// direction (IMarlinTrack::modeForward, modeBackward, modeClosest).
bool chooseCrossing(double base, double half, double period, int mode, double& s);

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
