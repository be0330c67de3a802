#ifndef ORVEX_SECTORHITINDEX_H
#define ORVEX_SECTORHITINDEX_H

// The hits of one sector in a binned index, so that the segment builder
// looks only at the hits inside its criteria's window for an outer hit.
// Private to the segment builder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Orvex/Criteria.h"
#include "Orvex/IHit.h"

namespace Orvex {

/// A hit's coordinates as the windows name them (InnerHitWindow). The
/// direction is read only when a window restricts it: hits without one
/// (FTDHit01, VXDHit01) need not set it.
struct HitCoordinates {
  double phi = 0.0, r = 0.0, z = 0.0;  // position
  /// False for a virtual hit and for one with a coordinate that is not a
  /// finite number: such a hit is always a candidate, never filtered.
  bool indexed = false;
  double directionPhi = 0.0, directionTheta = 0.0;  // getPhi(), getTheta()
  /// False also for a direction not finite or with polar angle outside [0, pi].
  bool directionIndexed = false;
};

/// The position coordinates of a hit (the direction is left unset).
HitCoordinates positionOf(const IHit& hit);
/// Adds the direction coordinates to those of positionOf.
void addDirection(const IHit& hit, HitCoordinates& coordinates);

/// Whether `inner` lies inside `window` around `outer`; the direction is
/// compared only when `withDirection` (and both have theirs).
bool insideWindow(const HitCoordinates& outer, const HitCoordinates& inner, const InnerHitWindow& window,
                  bool withDirection);

/// Whether the window restricts the direction of the inner hit.
bool restrictsDirection(const InnerHitWindow& window);

/// One view of the indexed hits: an azimuth and a longitudinal coordinate.
/// Bins in azimuth (relative to the first hit's, so a sector across the
/// azimuth -pi/pi is one range), and in each bin the hits sorted by the
/// longitudinal coordinate.
///
/// Thread safety: built once, then only read; used by one builder.
class AzimuthGrid {
public:
  struct Entry {
    double azimuth;
    double longitudinal;
    std::size_t position;  // in the sector's list of hits
  };

  explicit AzimuthGrid(std::vector<Entry> entries);

  /// Calls visit(position) for every entry whose azimuth may lie within
  /// halfWidth of `azimuth` (wider than asked, never narrower) and whose
  /// longitudinal coordinate lies in `longitudinal`.
  template <typename Visit>
  void forEachCandidate(double azimuth, double halfWidth, const Interval& longitudinal, Visit&& visit) const;

private:
  std::uint64_t binsWithin(double azimuth, double halfWidth) const;
  std::size_t binOf(double relativeAzimuth) const;

  static constexpr std::size_t kMaxBins = 64;  // one bit each in binsWithin's mask
  double _centre = 0.0;
  double _low = 0.0;
  double _binWidth = 0.0;
  double _binsPerRadian = 0.0;  // 1 / _binWidth: binOf multiplies (monotone, so the bins stay consistent)
  std::size_t _nBins = 1;
  std::vector<std::size_t> _binStart;  // entries of bin b: [_binStart[b], _binStart[b + 1])
  std::vector<Entry> _entries;
};

/// The hits of one sector, with their coordinates, region and two grids
/// (position: azimuth and r or z, whichever the hits spread over more;
/// direction: getPhi and getTheta), each built on first use.
///
/// Thread safety: used by one thread at a time (the grids are built lazily).
class SectorHitIndex {
public:
  /// The hits are not copied: they must outlive the index.
  explicit SectorHitIndex(const std::vector<IHit*>& hits);

  const HitRegion& region() const { return _region; }
  const HitCoordinates& coordinates(std::size_t position) const { return _coordinates[position]; }
  /// Whether every hit is indexed (find then marks no hit regardless of the windows).
  bool allIndexed() const { return _notIndexed.empty(); }

  /// False only when no indexed hit lies inside the position part of
  /// `window` (r, z and the azimuth within maxDeltaPhi) around `outer`:
  /// a test of the sector's extent, without looking at its hits.
  bool mayHold(const HitCoordinates& outer, const InnerHitWindow& window) const;
  /// The same test with azimuthGap(outer) given, for many windows around one outer hit.
  bool mayHold(double gap, const InnerHitWindow& window) const;
  /// How far the outer hit's azimuth lies outside the arc of the indexed hits' azimuths (0 inside, or
  /// for an azimuth that is not a number).
  double azimuthGap(const HitCoordinates& outer) const;

  /// Replaces `found` by the positions, ascending and each once, of the
  /// hits inside any of the `windows` around `outer` and of every hit that
  /// is not indexed (for a window on the direction also those without a
  /// direction). False, and
  /// nothing found, when the outer hit cannot be placed in the window (a
  /// direction the window needs that is not indexed): every hit is then a
  /// candidate.
  bool find(const IHit& outer, HitCoordinates outerCoordinates, const InnerHitWindows& windows,
            std::vector<std::size_t>& found);

private:
  const AzimuthGrid& positionGrid();
  const AzimuthGrid& directionGrid();

  void addDirections();

  const std::vector<IHit*>& _hits;
  std::vector<HitCoordinates> _coordinates;
  std::vector<std::size_t> _notIndexed;
  bool _withDirections = false;
  std::vector<std::size_t> _withoutDirection;  // indexed by position, but not by direction
  HitRegion _region;
  // The azimuths of the indexed hits lie within [_azimuthLow, _azimuthHigh]
  // around _azimuthCentre (an arc of at most a turn; empty without any).
  double _azimuthCentre = 0.0;
  double _azimuthLow = 0.0, _azimuthHigh = -1.0;
  bool _positionAlongR = true;
  std::optional<AzimuthGrid> _positionGrid;
  std::optional<AzimuthGrid> _directionGrid;
  std::vector<std::uint64_t> _marks;  // of the positions find has found, one bit each
};

}  // namespace Orvex

#endif
