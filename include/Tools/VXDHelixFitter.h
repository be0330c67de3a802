#ifndef TOOLS_VXDHELIXFITTER_H
#define TOOLS_VXDHELIXFITTER_H

#include <exception>
#include <string>
#include <vector>

#include "EVENT/Track.h"
#include "EVENT/TrackerHit.h"

/// The one failure of a VXD helix fit; what() begins with "VXDHelixFitterException: ".
class VXDHelixFitterException : public std::exception {
public:
  explicit VXDHelixFitterException(const std::string& text) : message("VXDHelixFitterException: " + text) {}
  ~VXDHelixFitterException() override = default;
  const char* what() const noexcept override { return message.c_str(); }

protected:
  VXDHelixFitterException() = default;

  std::string message;
};

/// A one-shot helix fit of vertex-detector hits with the MarlinTrk fast helix
/// fit: no iteration, no Kalman filter.
///
/// The constructor leaves out the one-dimensional (strip) hits, orders the rest
/// by ascending transverse radius, weighs them and runs the fit; a fitter that
/// exists holds a complete fit. The parameters are those of the event-data track
/// (omega, tanLambda, phi0, d0, z0) about the origin, in mm and rad. The weights:
/// for a composite space point (V its position covariance) 1/sqrt(Vxx^2 + Vyy^2)
/// in r-phi and 1/Vzz in z; for a planar hit 1/dU^2 in both. getChi2() is the sum
/// of the r-phi and z chi2 with these weights, getNdf() is 2 * number of hits
/// used - 5.
///
/// Both constructors throw VXDHelixFitterException, and nothing else of their
/// own: for fewer than 3 hits left after the one-dimensional ones are dropped,
/// for a kept hit that is neither a composite space point nor a planar hit
/// (EVENT::TrackerHitPlane), for a kept hit whose position is not finite
/// (naming it), and when the fit gives no finite helix (all hits at one point,
/// for one; naming the first and last hit). The hits are not owned and are
/// read only during construction.
///
/// Threads: a fitter is made and read by one thread; fitters in different
/// threads are independent.
class VXDHelixFitter {
public:
  explicit VXDHelixFitter(EVENT::Track* track);
  explicit VXDHelixFitter(std::vector<EVENT::TrackerHit*> trackerHits);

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
  /// The hits as given, in their order, one-dimensional hits included.
  std::vector<EVENT::TrackerHit*> _trackerHits;
};

#endif
