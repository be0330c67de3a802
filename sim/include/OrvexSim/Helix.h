#ifndef ORVEXSIM_HELIX_H
#define ORVEXSIM_HELIX_H

#include <array>

// Thread safety: HelixParameters and TrackPoint are plain values (concurrent
// reads are safe, a change needs the only access); the functions keep no
// state and may be called from several threads at once.

namespace OrvexSim {

/// Speed of light in GeV / (T mm): pT = kSpeedOfLight * |Bz| / |omega|.
constexpr double kSpeedOfLight = 2.99792458e-4;
/// Masses (GeV) of the particles the simulation knows.
constexpr double kPionMass = 0.13957;
constexpr double kMuonMass = 0.105658;
constexpr double kElectronMass = 0.000511;

using Vec3 = std::array<double, 3>;

/// A helix in the event-data perigee convention, referred to a point:
/// d0 (mm, positive when the reference point lies to the right of the track),
/// phi0 (azimuth of the momentum at the point of closest approach in x-y),
/// omega (1/mm, positive for clockwise turning seen from +z), z0 (mm, from the
/// reference point's z) and tanLambda (pz / pT).
struct HelixParameters {
  double d0 = 0.;
  double phi0 = 0.;
  double omega = 0.;
  double z0 = 0.;
  double tanLambda = 0.;
};

/// A point on a trajectory with the direction of flight there, in the form the
/// simulation steps with: position, the transverse direction (cosine and sine
/// of its azimuth, kept so that stepping needs no inverse trigonometry),
/// signed curvature and dip. Between scatterers the particle follows this helix.
struct TrackPoint {
  Vec3 position{0., 0., 0.};
  double cosPhi = 1.;
  double sinPhi = 0.;
  double omega = 0.;
  double tanLambda = 0.;

  /// The point at `position` flying at azimuth `phi`.
  static TrackPoint at(const Vec3& position, double phi, double omega, double tanLambda);
  /// Azimuth of the direction of flight, in (-pi, pi].
  double phi() const;
};

/// The point reached after a transverse arc length s (mm, positive along the
/// momentum), exact also for omega -> 0.
TrackPoint advance(const TrackPoint& start, double s);

/// The helix through `point`, as perigee parameters referred to `reference`;
/// `arcToPerigee` (if given) receives the transverse arc length from the point
/// to the perigee (|omega * arc| <= pi).
HelixParameters perigeeOf(const TrackPoint& point, const Vec3& reference, double* arcToPerigee = nullptr);

/// The point of a perigee helix after transverse arc length s from its perigee.
TrackPoint pointOnHelix(const HelixParameters& helix, const Vec3& reference, double s);

/// Transverse arc length from `start` to the outgoing crossing of the cylinder
/// r = radius about the z axis; negative when the helix never reaches that
/// radius or its outgoing crossing lies behind the start.
double arcToCylinder(const TrackPoint& start, double radius);

/// Transverse arc length from `start` to the next crossing of the cylinder
/// r = radius, outgoing or incoming, more than `minArc` ahead; negative when
/// the particle's circle in x-y never meets that radius. A looper that comes
/// back crosses the cylinder again one turn (2 pi / |omega|) later.
double arcToNextCylinderCrossing(const TrackPoint& start, double radius, double minArc);

/// Transverse arc length from `start` to the plane z = zPlane; negative when
/// the plane lies behind the particle or the track runs parallel to it.
double arcToPlaneZ(const TrackPoint& start, double zPlane);

/// Signed curvature for a charge (units of e), transverse momentum (GeV) and
/// field (T).
inline double curvature(int charge, double pT, double bz) { return charge * kSpeedOfLight * bz / pT; }

/// Angle wrapped into [-pi, pi).
double wrapAngle(double angle);

}  // namespace OrvexSim

#endif
