#ifndef TESTS_COMMON_SEED_STATE_H
#define TESTS_COMMON_SEED_STATE_H

// The seed state that the Kalman fit wrapper hands to the fitting system: the
// helix through three hits, moved to the origin, with the wide diagonal
// covariance the wrapper uses (d0, z0: 1e6 mm^2; phi0, tanLambda: 100;
// omega: 1e-4 mm^-2). Shared by tests and benchmarks that seed fits by hand.

#include "EVENT/TrackState.h"
#include "EVENT/TrackerHit.h"
#include "IMPL/TrackStateImpl.h"
#include "MarlinUtil/HelixTrack.h"

namespace seedstate {

inline EVENT::FloatVec wideSeedCovariance() {
  EVENT::FloatVec cov(15, 0.f);
  cov[0] = 1.e6f;   // d0, d0
  cov[2] = 100.f;   // phi0, phi0
  cov[5] = 1.e-4f;  // omega, omega
  cov[9] = 1.e6f;   // z0, z0
  cov[14] = 100.f;  // tanLambda, tanLambda
  return cov;
}

/// The seed through positions a, b, c (mm) in the field bz (T), referred to the origin.
inline IMPL::TrackStateImpl seedThrough(const double* a, const double* b, const double* c, double bz,
                                        int location = EVENT::TrackState::AtOther) {
  HelixTrack helix(a, b, c, bz, HelixTrack::forwards);
  helix.moveRefPoint(0., 0., 0.);
  const float ref[3] = {float(helix.getRefPointX()), float(helix.getRefPointY()), float(helix.getRefPointZ())};
  return IMPL::TrackStateImpl(location, float(helix.getD0()), float(helix.getPhi0()), float(helix.getOmega()),
                              float(helix.getZ0()), float(helix.getTanLambda()), wideSeedCovariance(), ref);
}

}  // namespace seedstate

#endif
