#ifndef IMPL_TRACKERHITPLANEIMPL_H
#define IMPL_TRACKERHITPLANEIMPL_H

#include "EVENT/TrackerHitPlane.h"
#include "IMPL/TrackerHitImpl.h"

namespace IMPL {

/// A planar hit. Its position covariance is not stored: getCovMatrix()
/// derives it from the two directions and resolutions,
///   C = dU^2 u u^T + dV^2 v v^T,
/// so it is singular along the plane's normal, as a planar measurement is.
///
/// Thread safety: not synchronised, and not even concurrent reads are safe:
/// getCovMatrix() fills its cache, without a lock, on the first call after a
/// change. Use a hit from one thread at a time, or call getCovMatrix() once
/// before handing it to several readers.
class TrackerHitPlaneImpl : public TrackerHitFields<EVENT::TrackerHitPlane> {
public:
  TrackerHitPlaneImpl() = default;

  const float* getU() const override { return _u; }
  const float* getV() const override { return _v; }
  float getdU() const override { return _du; }
  float getdV() const override { return _dv; }
  const EVENT::FloatVec& getCovMatrix() const override;

  /// The u direction by polar angle and azimuth (radians).
  void setU(float theta, float phi);
  void setU(const float uvec[2]) { setU(uvec[0], uvec[1]); }
  void setV(float theta, float phi);
  void setV(const float vvec[2]) { setV(vvec[0], vvec[1]); }
  void setdU(float du);
  void setdV(float dv);

private:
  float _u[2] = {0.f, 0.f};
  float _v[2] = {0.f, 0.f};
  float _du = 0.f;
  float _dv = 0.f;
  mutable EVENT::FloatVec _cov;
  mutable bool _covValid = false;
};

}  // namespace IMPL

#endif
