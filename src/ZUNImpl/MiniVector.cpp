/*
 * Treats a pair of hits as a short direction vector that runs from the inner hit to the outer one.
 * The outer hit sits at index 0 and the inner at index 1, and the angles and differences all rely
 * on that order. The two methods that return arrays allocate them anew, and the caller has to
 * release them.
 */
#include "ZUNImpl/MiniVector.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "ZUNImpl/SectorSystemVXD.h"
#include "gear/Vector3D.h"

namespace OrvexMarlin {

MiniVector::MiniVector(EVENT::TrackerHit* outer, EVENT::TrackerHit* inner) : HitVec{outer, inner} {}

MiniVector::MiniVector(EVENT::TrackerHitVec hitPair) : HitVec(std::move(hitPair)) {
  // Every operation reads the outer and the inner hit at indices 0 and 1.
  if (HitVec.size() != 2) {
    std::ostringstream msg;
    msg << "MiniVector: a mini-vector is made of exactly 2 hits (outer, inner), not " << HitVec.size();
    throw std::invalid_argument(msg.str());
  }
}

// The position is that of the inner hit. The caller owns the array and must free it with delete[].
double* MiniVector::getPosition() const {
  const double* inner = HitVec[1]->getPosition();
  return new double[3]{inner[0], inner[1], inner[2]};
}

double* MiniVector::getXYZ() const {
  const double* outer = HitVec[0]->getPosition();
  const double* inner = HitVec[1]->getPosition();
  return new double[3]{outer[0] - inner[0], outer[1] - inner[1], outer[2] - inner[2]};
}

// The result lies between -pi and pi, so a caller that needs 0 to 2 pi has to shift the negative
// values.
double MiniVector::getPhi() const {
  const double* outer = HitVec[0]->getPosition();
  const double* inner = HitVec[1]->getPosition();
  return std::atan2(outer[1] - inner[1], outer[0] - inner[0]);
}

// The angle from the z axis, 0 to pi: differences of 3, 4 and 5 in x, y and z give atan2(5, 5) =
// pi / 4.
double MiniVector::getTheta() const {
  const double* outer = HitVec[0]->getPosition();
  const double* inner = HitVec[1]->getPosition();
  const double dx = outer[0] - inner[0];
  const double dy = outer[1] - inner[1];
  return std::atan2(std::sqrt(dx * dx + dy * dy), outer[2] - inner[2]);
}

double MiniVector::get3DAngleMV(MiniVector* MinVec2) const {
  // The smart pointers take over the arrays that getXYZ() allocates.
  const std::unique_ptr<double[]> xyz1(getXYZ());
  const std::unique_ptr<double[]> xyz2(MinVec2->getXYZ());
  const gear::Vector3D dir1(xyz1[0], xyz1[1], xyz1[2]);
  const gear::Vector3D dir2(xyz2[0], xyz2[1], xyz2[2]);

  const double scalarProd = dir1.dot(dir2);
  const double magV1 = dir1.r();
  const double magV2 = dir2.r();

  std::cout << "####### MINIVECTOR::get3DAngle, Scalar product " << scalarProd << " mag. of the instantiate mv "
            << magV1 << " mag. of the second mv " << magV2 << std::endl;

  // Rounding can take the cosine of (anti)parallel directions just past +-1,
  // where acos is not defined. A zero-length vector still gives NaN, which
  // the clamp passes through.
  const double cosAngle = std::clamp(scalarProd / (magV1 * magV2), -1., 1.);
  return std::acos(cosAngle);
}

const Orvex::ISectorSystem* MiniVector::getSectorSystem() const { return _sectorSystemVXD; }

}  // namespace OrvexMarlin
