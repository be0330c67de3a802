#ifndef MARLINTRK_KALMANTOLERANCES_H
#define MARLINTRK_KALMANTOLERANCES_H

// The numerical limits of the Kalman fitter, each with the reason for its value.
// Lengths in mm, angles in rad. Constants only: usable from any thread.

namespace MarlinTrk {
namespace Kalman {

/// A surface crossing is found when the helix point lies this close to the
/// plane: far below any hit resolution (micrometres), and above the rounding
/// of coordinates of a few metres (1e-13 mm).
constexpr double kCrossingDistance = 1e-11;
/// Newton's steps on the crossing stop once they move the arc length by less
/// than this, plus kCrossingRelativeStep of the arc length itself (rounding).
constexpr double kCrossingStep = 1e-11;
constexpr double kCrossingRelativeStep = 1e-15;
/// A crossing that needs more Newton steps than this is reported as not reached:
/// the start is within a quarter radian, so it converges in a handful.
constexpr int kCrossingMaxSteps = 50;
/// Largest turning angle of one Newton step: keeps the iteration on the turn it starts on.
constexpr double kCrossingMaxTurning = 0.25;
/// A track whose direction makes a cosine below this with a measurement plane's
/// normal grazes it: the crossing point is then undefined to first order.
constexpr double kGrazingCosine = 1e-9;
/// A planar hit whose u and v directions span less than this (|u x v|) has no plane.
constexpr double kMinPlaneNormal = 1e-6;
/// A space point's covariance needs two eigenvalues above this fraction of the
/// largest (one, along its sensor's normal, may be 0); a negative eigenvalue
/// beyond kNegativeEigenvalue of the largest is not a covariance at all (float
/// rounding of a singular matrix gives a few 1e-8).
constexpr double kMinEigenvalueRatio = 1e-12;
constexpr double kNegativeEigenvalue = 1e-6;
/// The 2x2 covariance of a space point projected on its plane must have a
/// determinant above this fraction of the product of its variances.
constexpr double kMinProjectedDeterminant = 1e-12;
/// The path length through a layer is its thickness over the cosine of
/// incidence, which is bounded below by this (at most 20 times the thickness):
/// a thin-scatterer model means nothing for a track along the layer.
constexpr double kMinIncidenceCosine = 0.05;
/// A crossing of a passive layer closer than this (in arc length) to the start
/// or the end of a step belongs to that end point's own layer.
constexpr double kEndPointArc = 1e-6;
/// A crossing ahead (behind) must lie this far ahead (behind) of the start, so
/// that the start's own surface is not found again from rounding.
constexpr double kAheadArc = 1e-9;
/// Turns of a helix can be told apart by z only when one turn moves z by more
/// than this: below, the z of a reference is not known that well.
constexpr double kTurnResolvableInZ = 1.0;
/// The convergence test's smoothed variances are differences C - C L C of the
/// filter's variance C and what the later sites take off it. Next to a broad
/// prior (the first sites in visit order, before their hits fix all five
/// parameters) C exceeds the result by many orders of magnitude, and the
/// rounding of C L C, whose terms exceed C many times where the parameters are
/// strongly correlated, can exceed the result itself: on a forward track from
/// a wide seed, a variance of 2e-9 C came out 8 times too small, and its
/// scattering side negative. A parameter whose smoothed variance lies below
/// this fraction of C is not tested there: its smoothed value comes from the
/// later sites (its filtered one knew nothing of it), which are tested, with
/// only the scattering in between.
constexpr double kSteadyVarianceFraction = 1e-6;
/// A pass whose smoothed states at every site lie within this many standard
/// deviations of its reference has linearised close enough: what linearising
/// at the solution instead changes grows with the square of that distance.
/// Against an exact least-squares fit of scattering-dominated tracks, every
/// state then lies within 0.01-0.03 standard deviations of it (a limit of
/// 0.01 changes nothing; one pass around a seed through three hits, without
/// a limit, leaves up to 1.3), and noise-free hits give the true helix to
/// 1e-6 relative when the first reference is the helix through all hits.
constexpr double kConvergedSigmas = 3.0;

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
