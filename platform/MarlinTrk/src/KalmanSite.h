#ifndef MARLINTRK_KALMANSITE_H
#define MARLINTRK_KALMANSITE_H

// What the Kalman fitter knows of a hit (its measurement surface, set up once
// per track) and of a site of the chain a pass visits (a measurement or a
// layer crossed without a hit, with the filter's and smoother's numbers there).
// Plain data: a track's own, used by one thread at a time.

#include <cmath>

#include "EVENT/TrackerHit.h"
#include "KalmanDetector.h"
#include "KalmanHelix.h"
#include "KalmanStep.h"

namespace MarlinTrk {
namespace Kalman {

/// Done for a finite state (or deviation) q with a finite covariance of
/// positive variances, otherwise what is wrong. A sum is not finite when any
/// term is not (or when it overflows, for numbers no fit can use either).
inline Step healthy(const Vec5& q, const Mat5& cov) {
  if (!std::isfinite(q.sum() + cov.sum())) return Step::NonFiniteState;
  for (int i = 0; i < 5; ++i)
    if (!(cov(i, i) > 0.0)) return Step::NotPositive;
  return Step::Done;
}

/// A hit's measurement: the plane it lies on, what it measures there and the material of its layer.
struct Measurement {
  enum class Kind { Plane, Strip, SpacePoint };
  /// The direction along which a space point's layer is crossed, for the path length in its material.
  enum class MaterialNormal { Surface, Radial, Axial, Track };

  EVENT::TrackerHit* hit = nullptr;
  Kind kind = Kind::Plane;
  int dim = 2;
  int subdet = 0;  // of the hit's cell ID
  int layer = 0;
  Vec3 origin = Vec3::Zero();  // the hit position: the surface passes through it
  Vec3 u = Vec3::Zero();       // measurement directions (space points: set at each visit)
  Vec3 v = Vec3::Zero();
  Vec3 normal = Vec3::Zero();  // surface normal (space points: set at each visit)
  Vec2 sigma = Vec2::Zero();   // resolutions along u and v (planar hits)
  Mat3 cov3 = Mat3::Zero();    // position covariance (space points)
  double thickness = 0.0;      // t/X0 of its layer for normal incidence
  MaterialNormal materialNormal = MaterialNormal::Surface;
};

/// Sine and cosine of the last polar angle of a measurement direction: u and
/// v of a sensor, and the sensors of a track's disks, mostly share it.
struct PolarAngleCache {
  double angle = NAN;
  double sin = NAN;
  double cos = NAN;
  void set(double a);
};

/// Reads a hit into `m`: Done, or why it cannot be measured.
Step makeMeasurement(EVENT::TrackerHit* hit, const Detector& detector, PolarAngleCache& cache, Measurement& m);

/// One site of a pass, in the order the pass visits them.
///
/// Every site has a reference helix whose reference point lies on its surface
/// (a hit's plane; for a layer without hit, the point where the first pass
/// crossed it). The filter works on deviations from these references: in the
/// first pass they all lie on the seed's helix; in later passes each is the
/// smoothed state of the pass before at that site, with its smoothed
/// scattering (`kick`), so every site is linearised where the track is.
struct Site {
  /// Leaves the filter's and smoother's numbers unset (each step sets those it
  /// makes before they are read). A site is large, and without a constructor of
  /// its own a new site of the chain would be cleared byte by byte first.
  Site() {}

  const Measurement* measurement = nullptr;  // null: a layer crossed without a hit
  Vec3 origin = Vec3::Zero();                // a point of the surface
  Vec3 u = Vec3::Zero();                     // measurement directions (planar: the hit's)
  Vec3 v = Vec3::Zero();
  Vec3 normal = Vec3::Zero();  // surface normal, also for the path in the material
  double thickness = 0.0;      // t/X0 for normal incidence

  bool inFit = false;            // the hit was used (below the chi2 limit)
  double chi2 = 0.0;             // its chi2 increment
  double chi2AtReference = 0.0;  // r^T V^-1 r of the reference helix itself
  Helix reference;
  double refSin = 0.0;  // sine and cosine of the reference's phi0
  double refCos = 1.0;
  Vec5 kick = Vec5::Zero();  // the reference's scattering here (after the site, in visit order)
  Vec5 dPred;                // predicted deviation from the reference
  Mat5 covPred;
  Vec5 dFilt;
  Mat5 covFilt;
  // The update's terms for the adjoint smoother (a hit in the fit): H^T S^-1 r
  // and H^T S^-1 H on the (d0, z0) block, where H is not zero, and the columns
  // d0, z0 of K H (its others are zero).
  Vec2 infoResidual;
  Mat2 infoMatrix;
  Eigen::Matrix<double, 5, 2> gainH;
  Mat5 noise;  // scattering covariance added after this site, in visit order
  bool hasNoise = false;
  Eigen::Matrix<double, 5, 3> noiseGain;  // smoother: (covFilt + noise)^-1 times the noise columns phi0, omega, tanL
  Pivot transport;                        // the move from the previous site (or the seed) to this one
  Mat5 jacobian;                          // its Jacobian F
  double fromD0 = 0.0;                    // d0 of the helix it started from
  double arcFromPrevious = 0.0;

  // Smoother: deviations on the side of the previous and of the next visited site.
  Vec5 dBefore;
  Mat5 covBefore;
  Vec5 dAfter;
  Mat5 covAfter;
  Vec5 varBefore;  // the diagonals of covBefore and covAfter, from the convergence test
  Vec5 varAfter;
  bool alongFlight = true;  // visiting this site onwards moves along the momentum

  bool isHit() const { return measurement != nullptr; }
};

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
