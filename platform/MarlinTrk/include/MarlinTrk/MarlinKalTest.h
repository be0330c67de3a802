#ifndef MARLINTRK_MARLINKALTEST_H
#define MARLINTRK_MARLINKALTEST_H

#include <memory>
#include <mutex>

#include "MarlinTrk/IMarlinTrkSystem.h"
#include "gear/GearMgr.h"

namespace MarlinTrk {

namespace Kalman {
struct Detector;
}

/// The Kalman fitting system: helices in a uniform solenoid field along z.
///
/// Measurement surfaces: each hit defines its own.
/// - A planar hit (EVENT::TrackerHitPlane) measures u and v (resolutions dU,
///   dV) on the plane through its position spanned by its u and v directions.
/// - A strip hit (type bit ONE_DIMENSIONAL, a TrackerHitPlane) measures u only
///   on that plane; v is the strip direction.
/// - A plain hit measures its position with its 3x3 covariance (which may be
///   singular along one direction), projected on the plane through the hit
///   normal to the track direction at the hit (of the pass's reference helix).
/// A disk-like plane is crossed at the z of the hit refined by Newton steps,
/// any other plane from the track's closest approach to the hit.
///
/// Fit: a Kalman filter over the hits in the direction given to initialise,
/// with a chi2 increment per hit (a hit above the limit is left out), and a
/// Rauch-Tung-Striebel smoother in the form that needs no inverse of a
/// predicted covariance. Every pass filters and smooths all sites. The first
/// pass is linearised around one helix: the closed-form helix fit of all hits
/// when the hits were added in the direction of flight (and the fit gives
/// the seed's sense of rotation and dip), otherwise the seed. Each later pass
/// (at most `iterations` in all) is linearised site by site around the
/// smoothed states and scattering angles of the pass before (an iterated
/// smoother); the passes stop when the smoothed states lie within 3 standard
/// deviations of their references everywhere. So every reported state, at
/// any hit as at the IP, is the least-squares solution of the model (within
/// 0.03 standard deviations against an exact fit of scattering-dominated
/// tracks). The seed covariance enters as the prior. With `iterations` 1 the
/// single pass runs around the seed.
///
/// Material: a thin scatterer at each measurement, thickness in radiation
/// lengths from the geometry manager by (subdetector, layer) of the hit's cell
/// ID over the cosine of the incidence on the hit's plane (for plain hits: on
/// the cylinder of VXD and SIT layers, the disk of FTD layers), Highland
/// formula with the logarithmic term for a pion of the momentum of the pass's
/// reference. No energy loss. Layers whose shape the geometry manager knows
/// (a cylinder, or disks at +-z) and which carry no hit of the track add the
/// same scatterer where the track crosses them within their bounds: between
/// two hits of the fit (so the smoother accounts for them too) and on the way
/// from a hit to the point or face a track is propagated to. A double-sided
/// disk counts its planes' material together at its middle.
///
/// States: the state at a hit is the track as it reaches the hit in its
/// direction of flight (before that layer's scattering), with its reference
/// point at the hit's closest point on the track; propagation to a point
/// starts from the hit nearest to it, on the side of its material facing the
/// point, and ends at the closest approach on the turn of that hit (within
/// half a turn of it; only when the fitted hits span more than one turn does
/// z choose the turn); the calorimeter faces (subdet ECAL side 0: barrel; ECAL or
/// ECAL_ENDCAP with side +1 or -1: endcap) are reached from the given hit.
///
/// The geometry manager must outlive the system; changes to it are picked up
/// by the next createTrack(). Tracks keep what they need and may outlive the
/// system.
///
/// Thread safety: createTrack() may be called from several threads at once
/// (the tracks share a read-only snapshot of the geometry and options); the
/// setters and changes to the geometry manager must not run while another
/// thread calls createTrack(). Each track is used by one thread at a time.
class MarlinKalTest : public IMarlinTrkSystem {
public:
  explicit MarlinKalTest(const gear::GearMgr& gearMgr);
  ~MarlinKalTest() override;

  IMarlinTrack* createTrack() override;

  const gear::GearMgr& getGearMgr() const { return _gearMgr; }

  /// Multiple scattering in the fit (default on).
  void setMultipleScattering(bool on) { _multipleScattering = on; }
  bool getMultipleScattering() const { return _multipleScattering; }

  /// Largest number of filter passes, 1 to 10 (default 3; 1 gives the single
  /// linearised pass around the seed); throws MarlinTrk::Exception otherwise.
  void setIterations(int passes);
  int getIterations() const { return _iterations; }

  /// Mass hypothesis for the scattering (GeV, default the charged pion's
  /// 0.13957); throws MarlinTrk::Exception unless finite and positive.
  void setParticleMass(double mass);
  double getParticleMass() const { return _mass; }

private:
  std::shared_ptr<const Kalman::Detector> detector();

  const gear::GearMgr& _gearMgr;
  bool _multipleScattering = true;
  int _iterations = 3;
  double _mass = 0.13957;
  std::mutex _detectorMutex;  // guards _detector and _revision
  std::shared_ptr<const Kalman::Detector> _detector;
  unsigned long _revision = 0;
};

}  // namespace MarlinTrk

#endif
