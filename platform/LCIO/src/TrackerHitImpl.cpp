/*
 * Stores hit covariances, and for planar hits derives them from two measurement directions and
 * their resolutions. The planar setters only mark the cached matrix stale; getCovMatrix rebuilds
 * it at the next request.
 */
#include "IMPL/TrackerHitImpl.h"
#include "IMPL/TrackerHitPlaneImpl.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace IMPL {

void TrackerHitImpl::setCovMatrix(const EVENT::FloatVec& cov) {
  // Six elements are one triangle of the symmetric 3 x 3 position covariance.
  if (cov.size() != 6) {
    std::ostringstream msg;
    msg << "TrackerHitImpl::setCovMatrix: expected 6 elements, got " << cov.size();
    throw std::invalid_argument(msg.str());
  }
  _cov = cov;
}

void TrackerHitImpl::setCovMatrix(const float cov[6]) { _cov.assign(cov, cov + 6); }

// Angles are in radians, the polar angle first. Any setter that changes an input of the matrix
// must clear _covValid, or getCovMatrix would return the old result.
void TrackerHitPlaneImpl::setU(float theta, float phi) {
  _u[0] = theta;
  _u[1] = phi;
  _covValid = false;
}

void TrackerHitPlaneImpl::setV(float theta, float phi) {
  _v[0] = theta;
  _v[1] = phi;
  _covValid = false;
}

void TrackerHitPlaneImpl::setdU(float du) {
  _du = du;
  _covValid = false;
}

void TrackerHitPlaneImpl::setdV(float dv) {
  _dv = dv;
  _covValid = false;
}

const EVENT::FloatVec& TrackerHitPlaneImpl::getCovMatrix() const {
  if (!_covValid) {
    // Converts the angles to a unit vector: theta = pi/2, phi = 0 points along x, and theta = 0
    // along z.
    const double u[3] = {std::sin(_u[0]) * std::cos(_u[1]), std::sin(_u[0]) * std::sin(_u[1]), std::cos(_u[0])};
    const double v[3] = {std::sin(_v[0]) * std::cos(_v[1]), std::sin(_v[0]) * std::sin(_v[1]), std::cos(_v[0])};
    const double du2 = double(_du) * _du;
    const double dv2 = double(_dv) * _dv;
    _cov.resize(6);
    int k = 0;
    // Sums du^2 u u^T + dv^2 v v^T in the order xx, yx, yy, zx, zy, zz. With u along x, v along z,
    // du = 0.1 and dv = 0.2, element 0 is about 0.01, element 5 about 0.04 and the rest nearly 0.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) _cov[k++] = static_cast<float>(du2 * u[i] * u[j] + dv2 * v[i] * v[j]);
    _covValid = true;
  }
  return _cov;
}

}  // namespace IMPL
