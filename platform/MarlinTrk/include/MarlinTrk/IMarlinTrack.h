#ifndef MARLINTRK_IMARLINTRACK_H
#define MARLINTRK_IMARLINTRACK_H

#include <cfloat>
#include <utility>
#include <vector>

#include "EVENT/TrackState.h"
#include "EVENT/TrackerHit.h"
#include "IMPL/TrackStateImpl.h"
#include "gear/Vector3D.h"

namespace MarlinTrk {

/// A track of the fitting system: hits are added, the track is initialised
/// with a seed state, fitted, and then asked for states at its hits or
/// propagated to points and layers.
///
/// States are in the event-data perigee convention (d0, phi0, omega, z0,
/// tanLambda with a reference point, covariance as the lower triangle in that
/// order, row by row). chi2 and ndf handed back with a state are those of the
/// whole fit. Every operation returns `success` (0) or one of the codes below.
///
/// The virtual operations stand in this order: release (the virtual
/// destructor: `delete` releases a track), add a hit, initialise, fit, state
/// at a hit, hits in fit, propagate to a point, propagate to a layer.
///
/// A track is used by one thread at a time (even its const-looking queries
/// may finish work on demand); different tracks may be used in parallel.
class IMarlinTrack {
public:
  /// Fit directions for initialise(): forward visits the hits in the order
  /// they were added, backward from the last added to the first added.
  static constexpr bool forward = true;
  static constexpr bool backward = !forward;

  /// Propagation modes for propagateToLayer(): along the momentum from the
  /// starting hit, against it, or to the nearest crossing either way.
  static constexpr int modeBackward = -1;
  static constexpr int modeClosest = 0;
  static constexpr int modeForward = +1;

  /// Return codes.
  static constexpr int success = 0;
  static constexpr int error = 1;                 ///< the fit or a propagation failed numerically
  static constexpr int bad_intputs = 3;           ///< invalid input (the historical spelling users expect)
  static constexpr int bad_inputs = bad_intputs;  ///< the same code, correctly spelt
  static constexpr int no_intersection = 4;       ///< the track does not reach the surface within its bounds
  static constexpr int site_discarded = 5;        ///< a hit was refused (e.g. it cannot be measured on its surface)
  static constexpr int site_fails_chi2_cut = 6;   ///< a hit was left out by the chi2 limit
  static constexpr int all_sites_fail_fit = 7;    ///< too few hits remained to determine the five parameters

  /// Release: destroys the track.
  virtual ~IMarlinTrack() = default;

  /// Adds a hit (not owned; it must outlive the track). Returns bad_intputs for
  /// a hit that cannot be measured (null, non-finite position, resolutions not
  /// positive, singular covariance), or after the track was fitted.
  virtual int addHit(EVENT::TrackerHit* hit) = 0;

  /// Seeds the fit with a state (copied) in the field bfield_z (tesla) and sets
  /// the direction in which the hits are visited.
  virtual int initialise(const EVENT::TrackState& ts, double bfield_z, bool fitDirection) = 0;

  /// Runs the fit. A hit whose chi2 increment exceeds maxChi2Increment is left
  /// out. Returns success, or a failure code; may throw MarlinTrk::Exception.
  virtual int fit(double maxChi2Increment = DBL_MAX) = 0;

  /// The fitted (smoothed) state at a hit of the fit, with the reference point
  /// at the hit's closest point on the track.
  virtual int getTrackState(EVENT::TrackerHit* hit, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) = 0;

  /// The hits used by the fit in the order it visited them, each with its chi2 increment.
  virtual int getHitsInFit(std::vector<std::pair<EVENT::TrackerHit*, double>>& hits) = 0;

  /// The fitted track at its point of closest approach (in xy) to `point`,
  /// which becomes the reference point. Starts from the fitted state at the
  /// hit nearest to the point.
  virtual int propagate(const gear::Vector3D& point, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) = 0;

  /// The fitted track where it crosses the layer named by `layerID` (a cell
  /// ID word: subdet, side, layer fields), starting from the fitted state at
  /// `hit`, in the given mode. detElementID is set to the layer's identifier
  /// when crossed. no_intersection when the track does not reach the layer
  /// within its bounds.
  virtual int propagateToLayer(int layerID, EVENT::TrackerHit* hit, IMPL::TrackStateImpl& ts, double& chi2, int& ndf,
                               int& detElementID, int mode = modeClosest) = 0;
};

}  // namespace MarlinTrk

#endif
