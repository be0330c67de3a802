#ifndef MARLINTRK_KALMANTRACK_H
#define MARLINTRK_KALMANTRACK_H

#include <Eigen/Cholesky>
#include <memory>
#include <vector>

#include "KalmanDetector.h"
#include "KalmanHelix.h"
#include "KalmanMaterial.h"
#include "KalmanSite.h"
#include "KalmanStep.h"
#include "MarlinTrk/IMarlinTrack.h"

namespace MarlinTrk {
namespace Kalman {

/// A track of the Kalman fitting system MarlinKalTest (see MarlinKalTest.h
/// for what it computes). A track is used by one thread at a time; tracks of
/// one system share its read-only detector snapshot and may be used from
/// different threads at once.
///
/// The fit runs passes over a chain of sites (the hits in visit order, with
/// the layers crossed without a hit between them, found once in the first
/// pass). Every pass filters and then smooths all sites. The first pass is
/// linearised around the seed's helix; each later one around the smoothed
/// states and scattering of the pass before, site by site, so that every
/// state of the result, not only the one where the filter ends, is the
/// least-squares solution. The passes stop when the smoothed states lie within
/// kConvergedSigmas of their references everywhere.
class Track : public IMarlinTrack {
public:
  explicit Track(std::shared_ptr<const Detector> detector);
  ~Track() override = default;

  int addHit(EVENT::TrackerHit* hit) override;
  int initialise(const EVENT::TrackState& ts, double bfield_z, bool fitDirection) override;
  int fit(double maxChi2Increment = DBL_MAX) override;
  int getTrackState(EVENT::TrackerHit* hit, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) override;
  int getHitsInFit(std::vector<std::pair<EVENT::TrackerHit*, double>>& hits) override;
  int propagate(const gear::Vector3D& point, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) override;
  int propagateToLayer(int layerID, EVENT::TrackerHit* hit, IMPL::TrackStateImpl& ts, double& chi2, int& ndf,
                       int& detElementID, int mode = modeClosest) override;

  /// Why the last refused step failed (Done when nothing failed), for messages and tests.
  Step lastFailure() const { return _lastFailure; }
  /// The number of passes the fit ran.
  int passes() const { return _passes; }

private:
  /// The closed-form helix fit of all hits (when they are added in the
  /// direction of flight and there are at most kMaxFastFitHits), as a
  /// reference at the seed's point; false when there is none.
  bool helixThroughAllHits(Helix& reference) const;
  static constexpr int kMaxFastFitHits = 64;
  /// The length along a strip used to weight its position in that fit (mm),
  /// when the hit gives none.
  static constexpr double kStripLength = 50.0;
  /// The first pass: builds the chain along `reference` (a helix at the
  /// seed's reference point) and filters it, the seed as prior.
  int firstPass(const Helix& reference, double maxChi2);
  /// A later pass over the chain, each site linearised at the previous pass's smoothed state.
  int nextPass(double maxChi2);
  /// True when the chi2 of the references exceeds the pass's by less than
  /// kConvergedSigmas^2: in the linearised problem that excess is the
  /// squared distance of the reference from the result in the metric of its
  /// covariance, which bounds every parameter of every site (in its standard
  /// deviations) without running the smoother.
  bool closeByChi2() const;
  /// Takes the smoothed states as the next pass's references.
  void relinearise();
  /// Sums chi2 and the measured dimensions; returns a code.
  int finishPass();
  /// Carries h and cov through `crossings`, adding their scattering; returns
  /// the arc length (from h's perigee as given) moved.
  double carryThroughMaterial(Helix& h, Mat5& cov, const std::vector<PassiveLayers::Crossing>& crossings) const;
  /// The smoothed state at a site, as the particle reaches it (`afterKick`
  /// false) or as it leaves it (true) in its direction of flight.
  Step stateAt(const Site& site, bool afterKick, Helix& h, Mat5& cov);
  const Site* findSite(const EVENT::TrackerHit* hit) const;
  int report(const Helix& h, const Mat5& cov, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) const;
  /// The arc length hint for the point of closest approach to `point` from h:
  /// the same turn unless the fitted hits span more than a turn and z can tell turns apart.
  double turnHint(const Helix& h, const Vec3& point) const;
  /// Logs and keeps the reason of a refused step; returns `code`.
  int refuse(Step step, int code, const char* where);

  std::shared_ptr<const Detector> _detector;
  std::vector<Measurement> _measurements;  // in the order added
  std::vector<Site> _chain;                // the sites of the fit in visit order
  PassiveLayers _passive;
  std::vector<PassiveLayers::Crossing> _crossings;  // scratch
  PolarAngleCache _theta;
  int _smoothedFrom = 0;  // chain positions from here on are smoothed
  bool _initialised = false;
  bool _fitted = false;
  bool _forward = true;
  bool _spansTurns = false;  // the chain runs over more than one turn
  double _bz = 0.0;
  Helix _seed;  // as given to initialise
  Mat5 _seedCov = Mat5::Zero();
  Mat5 _seedFactor = Mat5::Zero();  // lower Cholesky factor of _seedCov
  double _chi2 = 0.0;
  double _priorAtReference = 0.0;  // the prior's chi2 at the pass's reference
  int _ndf = 0;
  int _passes = 0;
  Step _lastFailure = Step::Done;
};

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
