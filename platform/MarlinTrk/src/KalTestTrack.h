#ifndef MARLINTRK_KALTESTTRACK_H
#define MARLINTRK_KALTESTTRACK_H

#include <cmath>
#include <memory>
#include <vector>

#include "KalTestDetector.h"
#include "KalTestHelix.h"
#include "MarlinTrk/IMarlinTrack.h"

namespace MarlinTrk {
namespace KalTest {

/// One measurement of a track and what the fit computed there, or (kind
/// Material, no hit, nothing measured) a layer the track crosses without a hit.
struct Site {
  enum class Kind { Plane, Strip, SpacePoint, Material };

  EVENT::TrackerHit* hit = nullptr;
  Kind kind = Kind::Plane;
  int dim = 2;
  int subdet = 0;  // of the hit's cell ID
  int layer = 0;
  Vec3 origin = Vec3::Zero();  // the hit position: the surface passes through it
  Vec3 u = Vec3::Zero();       // measurement directions (space points: set at each visit)
  Vec3 v = Vec3::Zero();
  Vec3 normal = Vec3::Zero();  // surface normal (space points: the track direction; material: the layer's)
  Vec2 sigma = Vec2::Zero();   // resolutions along u and v (planar hits)
  Mat3 cov3 = Mat3::Zero();    // position covariance (space points)
  double thickness = 0.0;      // t/X0 for normal incidence
  enum class MaterialNormal { Surface, Radial, Axial, Track } materialNormal = MaterialNormal::Surface;

  // Filter, per pass (filled before they are read; left uninitialised so that
  // adding a hit costs little). The filter works on deviations from a reference helix
  // at each site, whose reference point is its crossing with the surface: in
  // the first pass the seed, in later ones the smoothed result of the pass before.
  bool inChain = false;  // the track reached the surface
  bool inFit = false;    // and the hit was used
  double chi2 = 0.0;     // chi2 increment
  Helix reference;
  double refSin = 0.0;  // sine and cosine of the reference's phi0
  double refCos = 1.0;
  Vec5 dPred;  // predicted deviation from the reference
  Mat5 covPred;
  Vec5 dFilt;
  Mat5 covFilt;
  Mat5 noise;  // scattering added after this site, in visit order
  bool hasNoise = false;
  Pivot transport;      // the move from the previous chain site (or the seed) to this one
  double fromD0 = 0.0;  // d0 of the reference it started from
  int chainPosition = -1;
  double arcFromPrevious = 0.0;

  // Smoother: deviations on the side of the previous and of the next visited site.
  Vec5 dBefore;
  Mat5 covBefore;
  Vec5 dAfter;
  Mat5 covAfter;
  bool alongFlight = true;  // visiting this site onwards moves along the momentum
};

/// A track of the Kalman fitting system MarlinKalTest.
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

private:
  /// One filter-and-smoother pass from the seed; returns a code.
  int runPass(double maxChi2);
  /// True when the last pass moved the reference by less than kConvergedSigmas
  /// standard deviations in every parameter: no further pass is needed, as
  /// what linearising elsewhere changes grows with the square of that move
  /// (a move of 2.6 sigma left 0.0015 sigma; 0.5 sigma leaves about 1e-4).
  bool referenceConverged() const;
  static constexpr double kConvergedSigmas = 0.1;
  /// Sets the reference of the next pass: the helix of the last site's filtered state.
  void updateReferences();
  bool predict(Site& site, const Helix& from, double sinPhi, double cosPhi, const Vec5& dFrom, const Mat5& covFrom);
  bool filter(Site& site, double maxChi2);
  void addScattering(Site& site) const;
  /// Fills _crossings with the crossings of h (sp, cp: sine and cosine of its
  /// phi0) with the passive surfaces at arc lengths strictly between 0 and
  /// sEnd, nearest first; rEnd is the track's radius at sEnd.
  void findCrossings(const Helix& h, double sp, double cp, double sEnd, double rEnd);
  /// A material site at arc s along `from`, carrying the deviation and covariance there.
  static void placeScatterer(Site& m, const Surface& surface, const Helix& from, double sp, double cp, double s,
                             const Vec5& dFrom, const Mat5& covFrom);
  /// Carries h and cov through the crossings in _crossings, adding their
  /// scattering; returns the arc length (from h's perigee as given) moved.
  double carryThroughMaterial(Helix& h, Mat5& cov) const;
  Site& chainSite(int code) { return code >= 0 ? _sites[code] : _scatterers[-1 - code]; }
  const Site& chainSite(int code) const { return code >= 0 ? _sites[code] : _scatterers[-1 - code]; }
  /// Runs the smoother back from the last chain site down to chain position
  /// `position` (it is run only as far as states are asked for).
  bool smoothDownTo(int position);
  /// The smoothed state at a chain site, as the particle reaches it
  /// (`afterKick` false) or as it leaves it (true) in its direction of flight.
  bool stateAt(const Site& site, bool afterKick, Helix& h, Mat5& cov);
  const Site* findSite(const EVENT::TrackerHit* hit) const;
  int report(const Helix& h, const Mat5& cov, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) const;

  std::shared_ptr<const Detector> _detector;
  std::vector<Site> _sites;       // in the order added
  std::vector<int> _chain;        // chain sites in visit order: index into _sites, or -1 - index into _scatterers
  std::vector<Site> _scatterers;  // the material sites of the current pass
  struct Crossing {
    double s;
    const Surface* surface;
  };
  std::vector<const Surface*> _passive;  // surfaces with material and no hit of this track
  struct Reach {                         // the span of the passive surfaces
    double z = -1.0;                     // largest |z| of any
    double cylinderInnerRadius = HUGE_VAL;
    double cylinderRadius = -1.0;
    double cylinderHalfLength = -1.0;
  } _reach;
  std::vector<Crossing> _crossings;  // scratch of findCrossings
  /// Sine and cosine of the last polar angle of a hit's measurement
  /// direction: u and v of a sensor, and the sensors of disks, share it.
  struct AngleTrig {
    double angle = NAN;
    double sin = NAN;
    double cos = NAN;
    void set(double a) {
      if (a == angle) return;
      angle = a;
      sin = std::sin(a);
      cos = std::cos(a);
    }
  } _theta;
  int _smoothedFrom = 0;  // chain positions from here on are smoothed
  bool _initialised = false;
  bool _fitted = false;
  bool _forward = true;
  double _bz = 0.0;
  Helix _seed;  // as given to initialise
  Mat5 _seedCov = Mat5::Zero();
  Helix _seedReference;  // the reference of the current pass at the seed's point
  double _chi2 = 0.0;
  int _ndf = 0;
};

}  // namespace KalTest
}  // namespace MarlinTrk

#endif
