/*
 * Implements a track state: five helix parameters, a location code, a covariance of 15 elements
 * and a reference point. Constructors and copies pass the covariance and reference point through
 * the setters, which check sizes or fill in zeros. Every constructor draws a new id, while
 * assignment keeps the existing one.
 */
#include "IMPL/TrackStateImpl.h"

#include "IMPL/LCObjectImpl.h"

#include <sstream>
#include <stdexcept>

namespace IMPL {

TrackStateImpl::TrackStateImpl() : _id(nextObjectId()) {}

TrackStateImpl::TrackStateImpl(int location, float d0, float phi, float omega, float z0, float tanLambda,
                               const float* covMatrix, const float* reference)
    : _id(nextObjectId()), _d0(d0), _phi(phi), _omega(omega), _z0(z0), _tanLambda(tanLambda) {
  setLocation(location);
  setCovMatrix(covMatrix);
  setReferencePoint(reference);
}

TrackStateImpl::TrackStateImpl(int location, float d0, float phi, float omega, float z0, float tanLambda,
                               const EVENT::FloatVec& covMatrix, const float* reference)
    : _id(nextObjectId()), _d0(d0), _phi(phi), _omega(omega), _z0(z0), _tanLambda(tanLambda) {
  setLocation(location);
  setCovMatrix(covMatrix);
  setReferencePoint(reference);
}

// Accepts any implementation of the interface, reading it through its getters; TrackImpl clones
// its states this way.
TrackStateImpl::TrackStateImpl(const EVENT::TrackState& p) : _id(nextObjectId()) { copyFrom(p); }

TrackStateImpl::TrackStateImpl(const TrackStateImpl& p) : EVENT::TrackState(p), _id(nextObjectId()) { copyFrom(p); }

TrackStateImpl& TrackStateImpl::operator=(const TrackStateImpl& p) {
  if (this != &p) copyFrom(p);
  return *this;
}

void TrackStateImpl::copyFrom(const EVENT::TrackState& p) {
  _location = p.getLocation();
  _d0 = p.getD0();
  _phi = p.getPhi();
  _omega = p.getOmega();
  _z0 = p.getZ0();
  _tanLambda = p.getTanLambda();
  setCovMatrix(p.getCovMatrix());
  setReferencePoint(p.getReferencePoint());
}

// Both limits are valid locations; anything outside throws before _location changes.
void TrackStateImpl::setLocation(int location) {
  if (location < AtOther || location > LastLocation) {
    std::ostringstream msg;
    msg << "TrackStateImpl::setLocation: location " << location << " is not a track-state location (" << AtOther
        << " to " << LastLocation << ")";
    throw std::out_of_range(msg.str());
  }
  _location = location;
}

void TrackStateImpl::setCovMatrix(const EVENT::FloatVec& cov) {
  // A symmetric 5 x 5 matrix has 5 * 6 / 2 = 15 independent elements, stored as one triangle.
  if (cov.size() != 15) {
    std::ostringstream msg;
    msg << "TrackStateImpl::setCovMatrix: expected 15 elements, got " << cov.size();
    throw std::invalid_argument(msg.str());
  }
  _covMatrix = cov;
}

// Null means an all-zero covariance; otherwise the caller must supply at least 15 floats, as the
// length cannot be checked here.
void TrackStateImpl::setCovMatrix(const float* cov) {
  if (cov)
    _covMatrix.assign(cov, cov + 15);
  else
    _covMatrix.assign(15, 0.f);
}

// Null places the reference point at the origin.
void TrackStateImpl::setReferencePoint(const float* rPnt) {
  for (int i = 0; i < 3; ++i) _reference[i] = rPnt ? rPnt[i] : 0.f;
}

}  // namespace IMPL
