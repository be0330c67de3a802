#ifndef APPS_MINIVECTORPAIRING_H
#define APPS_MINIVECTORPAIRING_H

// The pairs of hits of a vertex-detector double layer that become
// mini-vectors: an inner-layer hit and an outer-layer hit such that the
// direction from the inner to the outer hit is within a largest angle of the
// inner hit's direction from the origin (a particle from the interaction
// point crosses the double layer so), or, for tracks that start anywhere on
// a stretch of the beam line, of the nearest of the directions from that
// stretch to the inner hit.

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

/// Where the tracks start: the stretch of the beam line from zLow to zHigh (mm).
struct BeamLineStretch {
  double zLow = 0.0, zHigh = 0.0;
};

/// Every pair (inner, outer) whose direction d = outer - inner leaves the
/// inner hit outwards in the transverse plane (a track from the beam line
/// crosses the double layer so in its first half turn) and makes an angle
/// below maxAngle(r, d) with the nearest of the directions from a point of
/// `start` to the inner hit, r the inner hit's transverse radius and d its
/// distance from the nearest point of `start`. Those directions lie in the
/// inner hit's meridian plane, between the polar angles seen from zLow and
/// from zHigh. A stretch that is the origin gives exactly the pairs of the
/// overloads above.
///
/// Outer hits are searched in the azimuth window that an outward direction
/// can reach on the outer layer (at most acos(r / R), R the outer hits'
/// largest transverse radius); the result is exactly that of
/// pairMiniVectorHitsExhaustive with the same stretch.
std::vector<MiniVectorHits> pairMiniVectorHits(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                               const std::vector<EVENT::TrackerHit*>& outerLayer,
                                               const PairingAngle& maxAngle, const BeamLineStretch& start);

/// The same pairs found by testing every pair: the reference for
/// pairMiniVectorHits, for tests and measurements.
std::vector<MiniVectorHits> pairMiniVectorHitsExhaustive(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                                         const std::vector<EVENT::TrackerHit*>& outerLayer,
                                                         const PairingAngle& maxAngle);
std::vector<MiniVectorHits> pairMiniVectorHitsExhaustive(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                                         const std::vector<EVENT::TrackerHit*>& outerLayer,
                                                         double maxAngle);
std::vector<MiniVectorHits> pairMiniVectorHitsExhaustive(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                                         const std::vector<EVENT::TrackerHit*>& outerLayer,
                                                         const PairingAngle& maxAngle, const BeamLineStretch& start);

}  // namespace OrvexApp

#endif
