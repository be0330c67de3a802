#ifndef IMPL_TRACKSTATEIMPL_H
#define IMPL_TRACKSTATEIMPL_H

#include "EVENT/TrackState.h"

namespace IMPL {

/// A track state that stores what it is given.
///
/// Thread safety: a plain value (its id comes from nextObjectId(), safe on
/// any thread); concurrent reads are safe, a change needs the only access.
class TrackStateImpl : public EVENT::TrackState {
public:
  /// Location AtOther, all parameters, covariance and reference point 0.
  TrackStateImpl();
  TrackStateImpl(int location, float d0, float phi, float omega, float z0, float tanLambda, const float* covMatrix,
                 const float* reference);
  TrackStateImpl(int location, float d0, float phi, float omega, float z0, float tanLambda,
                 const EVENT::FloatVec& covMatrix, const float* reference);
  /// A copy of any track state (a new id).
  explicit TrackStateImpl(const EVENT::TrackState& p);
  TrackStateImpl(const TrackStateImpl& p);
  TrackStateImpl& operator=(const TrackStateImpl& p);
  ~TrackStateImpl() override = default;

  int id() const override { return _id; }
  int getLocation() const override { return _location; }
  float getD0() const override { return _d0; }
  float getPhi() const override { return _phi; }
  float getOmega() const override { return _omega; }
  float getZ0() const override { return _z0; }
  float getTanLambda() const override { return _tanLambda; }
  const EVENT::FloatVec& getCovMatrix() const override { return _covMatrix; }
  const float* getReferencePoint() const override { return _reference; }

  /// Throws std::out_of_range for a code outside AtOther..LastLocation.
  void setLocation(int location);
  void setD0(float d0) { _d0 = d0; }
  void setPhi(float phi) { _phi = phi; }
  void setOmega(float omega) { _omega = omega; }
  void setZ0(float z0) { _z0 = z0; }
  void setTanLambda(float tanLambda) { _tanLambda = tanLambda; }
  /// 15 floats; throws std::invalid_argument for another size.
  void setCovMatrix(const EVENT::FloatVec& cov);
  void setCovMatrix(const float* cov);
  void setReferencePoint(const float* rPnt);

private:
  void copyFrom(const EVENT::TrackState& p);

  int _id;
  int _location = AtOther;
  float _d0 = 0.f;
  float _phi = 0.f;
  float _omega = 0.f;
  float _z0 = 0.f;
  float _tanLambda = 0.f;
  EVENT::FloatVec _covMatrix = EVENT::FloatVec(15, 0.f);
  float _reference[3] = {0.f, 0.f, 0.f};
};

}  // namespace IMPL

#endif
