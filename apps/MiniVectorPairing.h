#ifndef APPS_MINIVECTORPAIRING_H
#define APPS_MINIVECTORPAIRING_H

// The pairs of hits of a vertex-detector double layer that become
// mini-vectors: an inner-layer hit and an outer-layer hit such that the
// direction from the inner to the outer hit is within a largest angle of the
// inner hit's direction from the origin (a particle from the interaction
// point crosses the double layer so), or, for tracks that start anywhere on
// a stretch of the beam line, such that its azimuth and polar angle are
// within that angle of what a track from the stretch can have.

#include <array>
#include <functional>
#include <vector>

#include "EVENT/TrackerHit.h"

namespace OrvexApp {

struct MiniVectorHits {
  EVENT::TrackerHit* inner;
  EVENT::TrackerHit* outer;
};

/// The hits of one layer with their positions, read once: an event's hits
/// lie scattered through its storage, and the pairing reads each position
/// several times.
///
/// Thread safety: a plain value; may be read by several threads, filled by one.
struct LayerHits {
  std::vector<EVENT::TrackerHit*> hits;
  std::vector<std::array<double, 3>> positions;  ///< of hits, in their order

  LayerHits() = default;
  explicit LayerHits(const std::vector<EVENT::TrackerHit*>& layer);
  void add(EVENT::TrackerHit* hit);
  /// Empties the layer (its storage is kept).
  void clear() {
    hits.clear();
    positions.clear();
  }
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
/// The same on layers whose positions are read already.
std::vector<MiniVectorHits> pairMiniVectorHits(const LayerHits& innerLayer, const LayerHits& outerLayer,
                                               const PairingAngle& maxAngle);

/// Where the tracks start: the stretch of the beam line from zLow to zHigh (mm).
struct BeamLineStretch {
  double zLow = 0.0, zHigh = 0.0;
};

/// Every pair (inner, outer) whose direction d = outer - inner leaves the
/// inner hit outwards in the transverse plane (a track from the beam line
/// crosses the double layer so in its first half turn), whose azimuth there
/// turns from the inner hit's by less than a = maxAngle(r, d), and whose
/// polar angle lies within a of the polar angles seen from the points of
/// `start` (r the inner hit's transverse radius, d its distance from the
/// nearest point of `start`). A track from the stretch turns in azimuth by
/// what its curvature makes it, whatever its polar angle, which may be any
/// the stretch allows. A stretch that is the origin keeps the cone of the
/// overloads above (a point fixes the polar angle too), with exactly their
/// pairs.
///
/// Outer hits are searched in the azimuth window such a step reaches (the
/// azimuth seen from the origin turns less than the step's own); the result
/// is exactly that of pairMiniVectorHitsExhaustive with the same stretch.
std::vector<MiniVectorHits> pairMiniVectorHits(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                               const std::vector<EVENT::TrackerHit*>& outerLayer,
                                               const PairingAngle& maxAngle, const BeamLineStretch& start);
/// The same on layers whose positions are read already.
std::vector<MiniVectorHits> pairMiniVectorHits(const LayerHits& innerLayer, const LayerHits& outerLayer,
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
