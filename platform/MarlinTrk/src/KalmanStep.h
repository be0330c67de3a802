#ifndef MARLINTRK_KALMANSTEP_H
#define MARLINTRK_KALMANSTEP_H

// The outcome of one step of the Kalman fitter (hit intake, crossing, update,
// smoothing): Done, or the reason it could not be made. Usable from any thread.

namespace MarlinTrk {
namespace Kalman {

enum class Step {
  Done,
  NonFiniteHit,           ///< a hit position, direction or resolution is not a finite number
  BadResolution,          ///< a resolution is not positive
  NoPlane,                ///< the hit's u and v directions are parallel
  NotAPlane,              ///< a one-dimensional hit that is no planar hit
  SingularHitCovariance,  ///< a space point's covariance has fewer than two positive directions
  NoCrossing,             ///< the track does not reach the surface (no convergence, parallel to it)
  Grazing,                ///< the track runs along the measurement plane
  SingularProjection,     ///< a space point's covariance projected on its plane is singular
  SingularResidual,       ///< the residual's covariance cannot be inverted
  NonFiniteState,         ///< the arithmetic gave a state or covariance that is not finite
  NotPositive,            ///< a variance of a state came out zero or negative
};

/// A short text for logs and messages.
inline const char* describe(Step step) {
  switch (step) {
    case Step::Done:
      return "done";
    case Step::NonFiniteHit:
      return "hit position, direction or resolution not finite";
    case Step::BadResolution:
      return "hit resolution not positive";
    case Step::NoPlane:
      return "hit u and v directions parallel";
    case Step::NotAPlane:
      return "one-dimensional hit that is no planar hit";
    case Step::SingularHitCovariance:
      return "space-point covariance of rank below two";
    case Step::NoCrossing:
      return "track does not reach the surface";
    case Step::Grazing:
      return "track grazes the measurement plane";
    case Step::SingularProjection:
      return "space-point covariance singular on its plane";
    case Step::SingularResidual:
      return "residual covariance not invertible";
    case Step::NonFiniteState:
      return "state or covariance not finite";
    case Step::NotPositive:
      return "variance not positive";
  }
  return "unknown";
}

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
