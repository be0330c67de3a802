#ifndef MARLINTRK_MARLINKALTEST_H
#define MARLINTRK_MARLINKALTEST_H

#include <memory>

#include "MarlinTrk/IMarlinTrkSystem.h"
#include "gear/GearMgr.h"

namespace MarlinTrk {

namespace KalTest {
struct Detector;
}

/// The Kalman fitting system: helices in a uniform solenoid field along z.
///
/// Measurement surfaces: each hit defines its own.
/// - A planar hit (EVENT::TrackerHitPlane) measures u and v (resolutions dU,
///   dV) on the plane through its position spanned by its u and v directions.
/// - A strip hit (type bit ONE_DIMENSIONAL, a TrackerHitPlane) measures u only
///   on that plane; v is the strip direction.
/// - A plain hit measures its position with its 3x3 covariance, projected on
///   the plane through the hit normal to the track direction at the hit
///   (taken from the predicted state each time the hit is visited).
///
/// Fit: extended Kalman filter over the hits in the direction given to
/// initialise, chi2 increment per hit (a hit above the limit is left out),
/// then a Rauch-Tung-Striebel smoother in the form that needs no inverse of a
/// predicted covariance. The filter and smoother are run `iterations` times:
/// each pass after the first is seeded with the smoothed state of the previous
/// pass at its first site (with the seed's covariance), which makes the result
/// agree with the full least-squares solution.
///
/// Material: a thin scatterer at each measurement, thickness in radiation
/// lengths from the geometry manager by (subdetector, layer) of the hit's cell
/// ID, Highland formula for a pion of the fitted momentum. No energy loss.
///
/// The geometry manager must outlive the system; changes to it are picked up
/// by the next createTrack(). Tracks keep what they need and may outlive the
/// system.
class MarlinKalTest : public IMarlinTrkSystem {
public:
  explicit MarlinKalTest(const gear::GearMgr& gearMgr);
  ~MarlinKalTest() override;

  IMarlinTrack* createTrack() override;

  const gear::GearMgr& getGearMgr() const { return _gearMgr; }

  /// Multiple scattering in the fit (default on).
  void setMultipleScattering(bool on) { _multipleScattering = on; }
  bool getMultipleScattering() const { return _multipleScattering; }

  /// Number of filter-and-smoother passes, 1 to 10 (default 2); throws
  /// MarlinTrk::Exception otherwise.
  void setIterations(int passes);
  int getIterations() const { return _iterations; }

  /// Mass hypothesis for the scattering (GeV, default the charged pion's
  /// 0.13957); throws MarlinTrk::Exception unless finite and positive.
  void setParticleMass(double mass);
  double getParticleMass() const { return _mass; }

private:
  std::shared_ptr<const KalTest::Detector> detector();

  const gear::GearMgr& _gearMgr;
  bool _multipleScattering = true;
  int _iterations = 3;
  double _mass = 0.13957;
  std::shared_ptr<const KalTest::Detector> _detector;
  unsigned long _revision = 0;
};

}  // namespace MarlinTrk

#endif
