#ifndef MARLINUTIL_HELIXTRACK_H
#define MARLINUTIL_HELIXTRACK_H

/// A helix in a uniform field along z, in the event-data track convention:
/// d0, phi0, omega, z0, tanLambda at the point of closest approach (in the xy
/// projection) to a reference point.
///
/// - d0: signed xy distance, the perigee point is ref + d0 (-sin phi0, cos phi0);
/// - phi0: azimuth of the momentum at the perigee, in [-pi, pi);
/// - omega: signed curvature (1/mm), positive when the particle turns clockwise
///   seen from +z, so omega = q c Bz / pT;
/// - z0: z of the perigee point minus z of the reference point;
/// - tanLambda: pz / pT.
///
/// The three-point constructor fits the circle exactly through the xy
/// projections of the points and the line z = z1 + s tanLambda through the
/// first and last point (s the transverse arc length from the first); all
/// three points are assumed to lie within one turn. The field only decides the
/// momentum, not the geometry, and is kept for getPt().
///
/// Thread safety: a plain value; concurrent reads are safe, moveRefPoint needs
/// the only access.
class HelixTrack {
public:
  /// Direction flags of the three-point constructor: forwards means the
  /// particle travels x1 -> x2 -> x3, backwards x3 -> x2 -> x1.
  static constexpr bool forwards = true;
  static constexpr bool backwards = false;

  /// The helix through three points (mm) in the field Bz (tesla), with x1 as
  /// its reference point. Collinear xy points give omega = 0.
  HelixTrack(const double* x1, const double* x2, const double* x3, double Bz, bool direction);
  /// A helix from its parameters and reference point (mm).
  HelixTrack(const double* ref, double d0, double z0, double phi0, double omega, double tanLambda);

  /// Re-expresses the parameters for a new reference point (mm) on the same
  /// turn and returns the signed transverse arc length from the old perigee
  /// point to the new one (positive along the momentum).
  double moveRefPoint(double x, double y, double z);

  double getRefPointX() const { return _ref[0]; }
  double getRefPointY() const { return _ref[1]; }
  double getRefPointZ() const { return _ref[2]; }
  double getD0() const { return _d0; }
  double getPhi0() const { return _phi0; }
  double getOmega() const { return _omega; }
  double getZ0() const { return _z0; }
  double getTanLambda() const { return _tanLambda; }
  /// Transverse momentum (GeV) for the field given to the three-point constructor
  /// (0 for the parameter constructor or a straight line).
  double getPt() const;

private:
  double _ref[3] = {0.0, 0.0, 0.0};
  double _d0 = 0.0;
  double _phi0 = 0.0;
  double _omega = 0.0;
  double _z0 = 0.0;
  double _tanLambda = 0.0;
  double _bz = 0.0;
};

#endif
