#ifndef APPS_MINIVECTORPAIRING_H
#define APPS_MINIVECTORPAIRING_H

// The pairs of hits of a vertex-detector double layer that become
// mini-vectors: an inner-layer hit and an outer-layer hit such that the
// direction from the inner to the outer hit is within a largest angle of the
// inner hit's direction from the origin (a particle from the interaction
// point crosses the double layer so).

#include <functional>
#include <vector>

#include "EVENT/TrackerHit.h"

namespace OrvexApp {

struct MiniVectorHits {
  EVENT::TrackerHit* inner;
  EVENT::TrackerHit* outer;
};

/// The largest angle (radians) for an inner hit at transverse radius r and
/// distance d from the origin (mm).
using PairingAngle = std::function<double(double r, double d)>;

/// Every pair (inner from innerLayer, outer from outerLayer) whose direction
/// inner -> outer makes an angle below maxAngle(r, d) of the inner hit with
/// the inner hit's position vector; ordered by inner hit, then outer hit,
/// each in the order given. Hits at the origin or with a coordinate that is
/// not a finite number pair with nothing.
///
/// The outer hits are put in a binned index (azimuth, and polar angle seen
/// from the origin): the outer hit of such a pair lies within that angle of
/// the inner hit's direction, so only the hits of that window are tested.
/// The result is exactly that of pairMiniVectorHitsExhaustive.
///
/// Thread safety: keeps no state; may be called from several threads at
/// once (the hits are only read; maxAngle must allow concurrent calls).
std::vector<MiniVectorHits> pairMiniVectorHits(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                               const std::vector<EVENT::TrackerHit*>& outerLayer,
                                               const PairingAngle& maxAngle);
/// The same with one angle for every inner hit.
std::vector<MiniVectorHits> pairMiniVectorHits(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                               const std::vector<EVENT::TrackerHit*>& outerLayer, double maxAngle);

/// The same pairs found by testing every pair: the reference for
/// pairMiniVectorHits, for tests and measurements.
std::vector<MiniVectorHits> pairMiniVectorHitsExhaustive(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                                         const std::vector<EVENT::TrackerHit*>& outerLayer,
                                                         const PairingAngle& maxAngle);
std::vector<MiniVectorHits> pairMiniVectorHitsExhaustive(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                                         const std::vector<EVENT::TrackerHit*>& outerLayer,
                                                         double maxAngle);

}  // namespace OrvexApp

#endif
