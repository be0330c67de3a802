#ifndef TOOLS_FTDHELIXFITTER_H
#define TOOLS_FTDHELIXFITTER_H

#include <exception>
#include <string>
#include <vector>

#include "EVENT/Track.h"
#include "EVENT/TrackerHit.h"

/// The one failure of an FTD helix fit; what() begins with "FTDHelixFitterException: ".
class FTDHelixFitterException : public std::exception {
public:
  explicit FTDHelixFitterException(const std::string& text) : message("FTDHelixFitterException: " + text) {}
  ~FTDHelixFitterException() override = default;
  const char* what() const noexcept override { return message.c_str(); }

protected:
  FTDHelixFitterException() = default;

  std::string message;
};

/// A one-shot helix fit of forward-disk hits with the MarlinTrk fast helix fit:
/// no iteration, no Kalman filter.
///
/// The constructor orders the hits by ascending |z|, weighs them and runs the
/// fit; a fitter that exists holds a complete fit. The parameters are those of
/// the event-data track (omega, tanLambda, phi0, d0, z0) about the origin, in mm
/// and rad. The weights are fixed: in r-phi 1/sqrt(Vxx^2 + Vyy^2) for a composite
/// space point (V its position covariance) and 1/(dU^2 + dV^2) for a planar hit;
/// in z 1/0.1^2 for every hit. getChi2() is the sum of the r-phi and z chi2 with
/// these weights, getNdf() is 2 * number of hits - 5.
///
/// Both constructors throw FTDHelixFitterException, and nothing else of their
/// own: for fewer than 3 hits, for a hit that is neither a composite space
/// point nor a planar hit (EVENT::TrackerHitPlane), for a hit whose position is
/// not finite (naming it), and when the fit gives no finite helix (all hits at
/// one point, for one; naming the first and last hit). The hits are not owned
/// and are read only during construction.
///
/// Threads: a fitter is made and read by one thread; fitters in different
/// threads are independent.
class FTDHelixFitter {
public:
  explicit FTDHelixFitter(EVENT::Track* track);
  explicit FTDHelixFitter(std::vector<EVENT::TrackerHit*> trackerHits);

  double getChi2() { return _chi2; }
  int getNdf() { return _Ndf; }
  float getOmega() { return _omega; }
  float getTanLambda() { return _tanLambda; }
  float getPhi0() { return _phi0; }
  float getD0() { return _d0; }
  float getZ0() { return _z0; }

private:
  void fit();

  double _chi2 = 0.;
  int _Ndf = 0;
  float _omega = 0.f;
  float _tanLambda = 0.f;
  float _phi0 = 0.f;
  float _d0 = 0.f;
  float _z0 = 0.f;
  /// After construction ordered by ascending |z|.
  std::vector<EVENT::TrackerHit*> _trackerHits;
};

#endif
