#ifndef MARLINTRK_KALMANMATERIAL_H
#define MARLINTRK_KALMANMATERIAL_H

// Multiple scattering in the Kalman fitter: the Highland angle, the noise a
// thin scatterer adds to a perigee state, and the layers with material that a
// track crosses without a hit. Free functions are usable from any thread; a
// PassiveLayers object belongs to one track.

#include <vector>

#include "KalmanDetector.h"
#include "KalmanHelix.h"
#include "KalmanSite.h"

namespace MarlinTrk {
namespace Kalman {

/// Highland's rms plane angle (rad), with the logarithmic term, for a particle
/// of `momentum` and `mass` (GeV) through pathX0 radiation lengths; 0 when the
/// logarithmic factor is not positive (paths far below 1e-5 X0).
double highlandAngle(double momentum, double mass, double pathX0);

/// Adds to cov what a thin scatterer of `thickness` radiation lengths (normal
/// incidence along n) adds to the parameters at its point of a track of
/// curvature omega and dip tanL flying along dir (unit) at Bz = bz (tesla);
/// false when it adds nothing.
bool addScatteringNoise(double bz, double mass, double omega, double tanL, const Vec3& dir, const Vec3& n,
                        double thickness, Mat5& cov);

/// Sets the site's noise from its reference helix: what the material of its
/// layer adds after the site in visit order.
void setSiteScattering(Site& site, double bz, double mass);

/// The normal of a passive surface at a point on it: radial on a cylinder, along z on a disk.
Vec3 surfaceNormal(const Surface& surface, const Vec3& x);

/// The layers with material and shape that carry no hit of a track, and the
/// search for where a helix crosses them.
class PassiveLayers {
public:
  struct Crossing {
    double s;
    const Surface* surface;
  };

  /// The detector's surfaces without a measurement of `measurements` on them.
  void set(const Detector& detector, const std::vector<Measurement>& measurements);
  bool empty() const { return _surfaces.empty(); }

  /// Fills `out` with the crossings of h (sp, cp: sine and cosine of its
  /// phi0) with the passive surfaces at arc lengths strictly between 0 and
  /// sEnd (kEndPointArc away from both), nearest first; rEnd is the track's
  /// radius at sEnd.
  void findCrossings(const Helix& h, double sp, double cp, double sEnd, double rEnd, std::vector<Crossing>& out) const;

private:
  std::vector<const Surface*> _surfaces;
  struct Reach {      // the span of the passive surfaces
    double z = -1.0;  // largest |z| of any
    double cylinderInnerRadius = HUGE_VAL;
    double cylinderRadius = -1.0;
    double cylinderHalfLength = -1.0;
  } _reach;
};

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
