#include "MiniVectorPairing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace OrvexApp {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// Slack on the window, far above the rounding of the test itself.
constexpr double kAngleSlack = 1e-6;

using Position = std::array<double, 3>;

double magnitude(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The pairing test: the angle between (outer - inner) and inner is below the
// angle whose cosine is cosMax.
bool pointsAway(const double* p, double pMag, const double* q, double cosMax) {
  const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  const double dMag = magnitude(d);
  const double cosine = (d[0] * p[0] + d[1] * p[1] + d[2] * p[2]) / (dMag * pMag);
  return cosine > cosMax;
}

// A position has a direction from the origin when its transverse radius and
// z are finite and it is not the origin itself.
bool hasDirection(const double* p) {
  const double r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  return std::isfinite(r) && std::isfinite(p[2]) && (r > 0.0 || p[2] != 0.0);
}

// The unit vector along a position that has a direction (scaled first, so
// that no square overflows).
struct Unit {
  double x, y, z;
};
Unit unitOf(const double* p) {
  const double scale = 1.0 / std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
  const double v[3] = {p[0] * scale, p[1] * scale, p[2] * scale};
  const double norm = 1.0 / magnitude(v);
  return {v[0] * norm, v[1] * norm, v[2] * norm};
}

// Bin of a value in [-1, 1] (a component of a unit vector) in n equal parts.
std::size_t unitBin(double v, std::size_t n) {
  const double fraction = 0.5 * (v + 1.0) * double(n);
  if (!(fraction > 0.0)) return 0;
  return std::min(n - 1, std::size_t(fraction));
}

// The outer hits by direction from the origin: their unit vectors binned in
// (x, y), sorted by z in each bin. Two directions at an angle g have unit
// vectors 2 sin(g / 2) apart, so no component differs by more than that:
// the hits within an angle of a direction lie in a box of that half-width.
class DirectionGrid {
public:
  explicit DirectionGrid(const std::vector<Position>& hits) {
    _n = std::clamp<std::size_t>(std::size_t(0.5 * std::sqrt(double(hits.size()))), 1, 256);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const double* q = hits[i].data();
      if (!hasDirection(q)) continue;
      const Unit u = unitOf(q);
      _entries.push_back({unitBin(u.y, _n) * _n + unitBin(u.x, _n), u.z, i});
      _largestRadius = std::max(_largestRadius, std::sqrt(q[0] * q[0] + q[1] * q[1]));
    }
    std::sort(_entries.begin(), _entries.end(),
              [](const Entry& a, const Entry& b) { return a.bin != b.bin ? a.bin < b.bin : a.z < b.z; });
    _binStart.assign(_n * _n + 1, _entries.size());
    for (std::size_t i = _entries.size(); i-- > 0;) _binStart[_entries[i].bin] = i;
    for (std::size_t b = _n * _n; b-- > 0;) _binStart[b] = std::min(_binStart[b], _binStart[b + 1]);
  }

  /// The largest transverse radius of the indexed hits.
  double largestRadius() const { return _largestRadius; }

  /// Replaces `found` by the positions, ascending, of the outer hits whose
  /// unit vector may lie in the box of half-width `chord` around `u`.
  void near(const Unit& u, double chord, std::vector<std::size_t>& found) const {
    found.clear();
    const double halfWidth = chord + kAngleSlack;
    const std::size_t xFirst = unitBin(u.x - halfWidth, _n), xLast = unitBin(u.x + halfWidth, _n);
    const std::size_t yFirst = unitBin(u.y - halfWidth, _n), yLast = unitBin(u.y + halfWidth, _n);
    for (std::size_t iy = yFirst; iy <= yLast; ++iy) {
      for (std::size_t ix = xFirst; ix <= xLast; ++ix) {
        const std::size_t b = iy * _n + ix;
        const auto end = _entries.begin() + std::ptrdiff_t(_binStart[b + 1]);
        auto it = std::lower_bound(_entries.begin() + std::ptrdiff_t(_binStart[b]), end, u.z - halfWidth,
                                   [](const Entry& e, double z) { return e.z < z; });
        for (; it != end && it->z <= u.z + halfWidth; ++it) found.push_back(it->position);
      }
    }
    std::sort(found.begin(), found.end());
  }

private:
  struct Entry {
    std::size_t bin;
    double z;
    std::size_t position;
  };

  std::size_t _n = 1;
  double _largestRadius = 0.0;
  std::vector<Entry> _entries;
  std::vector<std::size_t> _binStart;
};

// The outer hits binned in azimuth.
class OuterHitGrid {
public:
  explicit OuterHitGrid(const std::vector<Position>& hits) : _phi(hits.size()) {
    _nBins = std::clamp<std::size_t>(hits.size() / 8, 1, 1024);
    _binWidth = kTwoPi / double(_nBins);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const double* q = hits[i].data();
      if (!hasDirection(q)) continue;
      _phi[i] = std::atan2(q[1], q[0]);
      _entries.push_back({binOf(_phi[i]), i});
      _largestRadius = std::max(_largestRadius, std::sqrt(q[0] * q[0] + q[1] * q[1]));
    }
    std::sort(_entries.begin(), _entries.end(),
              [](const Entry& a, const Entry& b) { return a.bin != b.bin ? a.bin < b.bin : a.position < b.position; });
    _binStart.assign(_nBins + 1, _entries.size());
    for (std::size_t i = _entries.size(); i-- > 0;) _binStart[_entries[i].bin] = i;
    for (std::size_t b = _nBins; b-- > 0;) _binStart[b] = std::min(_binStart[b], _binStart[b + 1]);
  }

  /// The largest transverse radius of the indexed hits.
  double largestRadius() const { return _largestRadius; }

  /// Replaces `found` by the positions, ascending, of the outer hits whose
  /// azimuth lies within halfWidth of phi.
  void withinAzimuth(double phi, double halfWidth, std::vector<std::size_t>& found) const {
    found.clear();
    std::size_t first = 0, count = _nBins;
    if (halfWidth < kPi) {
      first = binOf(phi - halfWidth);
      count = (binOf(phi + halfWidth) + _nBins - first) % _nBins + 1;
      if (2.0 * halfWidth + 2.0 * _binWidth >= kTwoPi) count = _nBins;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t b = (first + k) % _nBins;
      for (std::size_t e = _binStart[b]; e < _binStart[b + 1]; ++e) {
        const std::size_t position = _entries[e].position;
        if (halfWidth >= kPi || std::fabs(std::remainder(_phi[position] - phi, kTwoPi)) <= halfWidth)
          found.push_back(position);
      }
    }
    std::sort(found.begin(), found.end());
  }

private:
  struct Entry {
    std::size_t bin;
    std::size_t position;
  };

  // Bin of an azimuth, any turn: [-pi, pi) in _nBins equal parts.
  std::size_t binOf(double phi) const {
    const double turns = (phi + kPi) / kTwoPi;
    const double fraction = turns - std::floor(turns);
    return std::min(_nBins - 1, std::size_t(fraction * double(_nBins)));
  }

  std::size_t _nBins = 1;
  double _binWidth = kTwoPi;
  double _largestRadius = 0.0;
  std::vector<double> _phi;
  std::vector<Entry> _entries;
  std::vector<std::size_t> _binStart;
};

// A bound on the angle, seen from the origin, between an inner hit p and an
// outer hit q of an accepted pair, narrower than the pairing angle a when the
// outer layer is not much farther out. With d = q - p at an angle g < a from
// p (a below a right angle, so |q| > |p|), the triangle (origin, p, q) gives
// angle(p, q) = g - asin(|p| sin g / |q|), which grows with g and with |q|:
// at most a - asin(|p| sin a / |q|max). An outer hit within B of p's polar
// angle theta lies at |q| <= R / min(sin(theta - B), sin(theta + B)), R the
// largest transverse radius of the outer hits (both sines positive exactly
// when theta -+ B lie inside (0, pi), B being below a right angle); so each
// bound B gives the next, each one holding. A little slack covers the
// rounding. The bounds are carried as their sine and cosine, which is all
// the steps need (the sine and cosine of a difference of angles), and the
// result is the chord 2 sin(B / 2) between unit vectors at the angle B, the
// half-width of DirectionGrid's box; infinite (no box) when the angle is a
// half turn or more, or not a number.
class WindowChord {
public:
  WindowChord() : _sinSlack(std::sin(kAngleSlack)), _cosSlack(std::cos(kAngleSlack)) {}

  /// The chord for an inner hit at distance pMag from the origin, of polar
  /// angle theta, and the angle a (its sine and cosine given too).
  double operator()(double sinTheta, double cosTheta, double pMag, double angle, double sinAngle, double cosAngle,
                    double largestRadius) const {
    if (!(angle + kAngleSlack < kPi)) return std::numeric_limits<double>::infinity();
    // The bound B as sin B, cos B; first a itself.
    double sinWindow = sinAngle * _cosSlack + cosAngle * _sinSlack;
    double cosWindow = cosAngle * _cosSlack - sinAngle * _sinSlack;
    if (angle > 0.0 && angle < 0.5 * kPi && pMag > 0.0 && largestRadius > 0.0) {
      for (int step = 0; step < 3; ++step) {
        const double sinLow = sinTheta * cosWindow - cosTheta * sinWindow;   // sin(theta - B)
        const double sinHigh = sinTheta * cosWindow + cosTheta * sinWindow;  // sin(theta + B)
        if (!(sinLow > 0.0 && sinHigh > 0.0)) break;
        const double farthest = largestRadius / std::min(sinLow, sinHigh);
        const double ratio = pMag * sinAngle / farthest;  // sin b, b the angle the step takes off a
        if (!(ratio > 0.0 && ratio < 1.0)) break;
        const double cosRatio = std::sqrt((1.0 - ratio) * (1.0 + ratio));
        const double sinNarrowed = sinAngle * cosRatio - cosAngle * ratio;  // sin(a - b)
        const double cosNarrowed = cosAngle * cosRatio + sinAngle * ratio;  // cos(a - b)
        const double sinNext = sinNarrowed * _cosSlack + cosNarrowed * _sinSlack;
        const double cosNext = cosNarrowed * _cosSlack - sinNarrowed * _sinSlack;
        if (!(cosNext > cosWindow)) break;  // not narrower (both lie within a half turn)
        sinWindow = sinNext;
        cosWindow = cosNext;
      }
    }
    // 2 sin(B / 2) = sin B / cos(B / 2); negative for a negative bound, for which no hit is near.
    return sinWindow / std::sqrt(0.5 * (1.0 + cosWindow));
  }

private:
  double _sinSlack, _cosSlack;
};

// The pairing test for tracks from a stretch of the beam line, prepared for
// one inner hit p and the largest angle a: the direction d = q - p of an
// outer hit q leaves p outwards in the transverse plane, its azimuth there
// turns from p's by less than a, and its polar angle lies within a of those
// seen from the stretch (from that seen from zLow to that seen from zHigh).
// A track from the stretch turns in azimuth by what its curvature makes it,
// whatever its polar angle, which may be anything the stretch allows.
class FromStretch {
public:
  FromStretch(const double* p, const BeamLineStretch& start, double angle) : _p(p) {
    _r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    _valid = _r > 0.0 && std::isfinite(_r) && std::isfinite(p[2]);
    if (!_valid) return;
    _ux = p[0] / _r;
    _uy = p[1] / _r;
    const double nearest = std::clamp(p[2], start.zLow, start.zHigh);
    _distance = std::sqrt(_r * _r + (p[2] - nearest) * (p[2] - nearest));
    setAngle(angle, start);
  }
  bool valid() const { return _valid; }
  double radius() const { return _r; }
  /// Distance from p to the nearest point of the stretch.
  double distance() const { return _distance; }
  /// Sets the largest angle (radians).
  void setAngle(double angle, const BeamLineStretch& start) {
    _cosMax = std::cos(angle);
    _azimuthOnly = angle < 0.5 * kPi;  // wider: every outward step
    const double thetaLow = std::atan2(_r, _p[2] - start.zLow) - angle;
    const double thetaHigh = std::atan2(_r, _p[2] - start.zHigh) + angle;
    _anyForward = !(thetaLow > 0.0);
    _anyBackward = !(thetaHigh < kPi);
    _sinLow = std::sin(thetaLow);
    _cosLow = std::cos(thetaLow);
    _sinHigh = std::sin(thetaHigh);
    _cosHigh = std::cos(thetaHigh);
    _valid = _valid && angle >= 0.0;  // not a number: nothing
  }

  bool accepts(const double* q) const {
    const double d[3] = {q[0] - _p[0], q[1] - _p[1], q[2] - _p[2]};
    const double rho = d[0] * _ux + d[1] * _uy;
    if (!(rho > 0.0)) return false;  // not outwards (or not a number)
    const double across = d[1] * _ux - d[0] * _uy;
    const double transverse = std::sqrt(rho * rho + across * across);
    if (!std::isfinite(transverse) || !std::isfinite(d[2])) return false;  // an outer hit at infinity
    if (_azimuthOnly && !(rho > _cosMax * transverse)) return false;
    // Polar angle of d against [thetaLow, thetaHigh], by the sine of the differences.
    if (!_anyForward && transverse * _cosLow - d[2] * _sinLow < 0.0) return false;
    if (!_anyBackward && transverse * _cosHigh - d[2] * _sinHigh > 0.0) return false;
    return true;
  }

private:
  const double* _p;
  double _r = 0.0, _ux = 0.0, _uy = 0.0, _distance = 0.0;
  double _cosMax = 1.0, _sinLow = 0.0, _cosLow = 1.0, _sinHigh = 0.0, _cosHigh = -1.0;
  bool _azimuthOnly = true, _anyForward = false, _anyBackward = false, _valid = false;
};

bool isOrigin(const BeamLineStretch& start) { return start.zLow == 0.0 && start.zHigh == 0.0; }

}  // namespace

LayerHits::LayerHits(const std::vector<EVENT::TrackerHit*>& layer) {
  hits.reserve(layer.size());
  positions.reserve(layer.size());
  for (EVENT::TrackerHit* hit : layer) add(hit);
}

void LayerHits::add(EVENT::TrackerHit* hit) {
  const double* p = hit->getPosition();
  hits.push_back(hit);
  positions.push_back({p[0], p[1], p[2]});
}

std::vector<MiniVectorHits> pairMiniVectorHits(const LayerHits& innerLayer, const LayerHits& outerLayer,
                                               const PairingAngle& maxAngle) {
  std::vector<MiniVectorHits> pairs;
  if (innerLayer.hits.empty() || outerLayer.hits.empty()) return pairs;
  const std::vector<Position>& outerPositions = outerLayer.positions;
  const DirectionGrid grid(outerPositions);
  const WindowChord windowChord;
  std::vector<std::size_t> candidates;
  for (std::size_t k = 0; k < innerLayer.hits.size(); ++k) {
    EVENT::TrackerHit* in = innerLayer.hits[k];
    const double* p = innerLayer.positions[k].data();
    if (!hasDirection(p)) continue;  // the test accepts no pair of such a hit
    const double pMag = magnitude(p);
    const double r = std::hypot(p[0], p[1]);
    const double angle = maxAngle(r, pMag);
    const double cosMax = std::cos(angle);
    const double chord = windowChord(r / pMag, p[2] / pMag, pMag, angle, std::sin(angle), cosMax, grid.largestRadius());
    if (chord < 2.0) {  // unit vectors differ by at most 2 in each component
      grid.near(unitOf(p), chord, candidates);
    } else {  // no window narrower than the whole sphere (or a cut that is not a number): every outer hit
      candidates.resize(outerPositions.size());
      for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i] = i;
    }
    for (std::size_t i : candidates)
      if (pointsAway(p, pMag, outerPositions[i].data(), cosMax)) pairs.push_back({in, outerLayer.hits[i]});
  }
  return pairs;
}

std::vector<MiniVectorHits> pairMiniVectorHits(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                               const std::vector<EVENT::TrackerHit*>& outerLayer,
                                               const PairingAngle& maxAngle) {
  return pairMiniVectorHits(LayerHits(innerLayer), LayerHits(outerLayer), maxAngle);
}

std::vector<MiniVectorHits> pairMiniVectorHits(const LayerHits& innerLayer, const LayerHits& outerLayer,
                                               const PairingAngle& maxAngle, const BeamLineStretch& start) {
  if (isOrigin(start)) return pairMiniVectorHits(innerLayer, outerLayer, maxAngle);
  std::vector<MiniVectorHits> pairs;
  if (innerLayer.hits.empty() || outerLayer.hits.empty()) return pairs;
  const std::vector<Position>& outerPositions = outerLayer.positions;
  const OuterHitGrid grid(outerPositions);
  std::vector<std::size_t> candidates;
  for (std::size_t k = 0; k < innerLayer.hits.size(); ++k) {
    EVENT::TrackerHit* in = innerLayer.hits[k];
    const double* p = innerLayer.positions[k].data();
    FromStretch test(p, start, 0.0);
    if (!test.valid()) continue;  // the test accepts no pair of such a hit
    const double angle = maxAngle(test.radius(), test.distance());
    test.setAngle(angle, start);
    if (!test.valid()) continue;
    // An outward step from p turns the azimuth seen from the origin by less
    // than its own azimuth turns, and to a hit within the largest radius R
    // by at most acos(r / R).
    const double reach = std::min(angle, std::acos(std::min(1.0, test.radius() / grid.largestRadius()))) + kAngleSlack;
    grid.withinAzimuth(std::atan2(p[1], p[0]), reach, candidates);
    for (std::size_t i : candidates)
      if (test.accepts(outerPositions[i].data())) pairs.push_back({in, outerLayer.hits[i]});
  }
  return pairs;
}

std::vector<MiniVectorHits> pairMiniVectorHits(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                               const std::vector<EVENT::TrackerHit*>& outerLayer,
                                               const PairingAngle& maxAngle, const BeamLineStretch& start) {
  return pairMiniVectorHits(LayerHits(innerLayer), LayerHits(outerLayer), maxAngle, start);
}

std::vector<MiniVectorHits> pairMiniVectorHits(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                               const std::vector<EVENT::TrackerHit*>& outerLayer, double maxAngle) {
  return pairMiniVectorHits(innerLayer, outerLayer, [maxAngle](double, double) { return maxAngle; });
}

std::vector<MiniVectorHits> pairMiniVectorHitsExhaustive(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                                         const std::vector<EVENT::TrackerHit*>& outerLayer,
                                                         const PairingAngle& maxAngle) {
  std::vector<MiniVectorHits> pairs;
  for (EVENT::TrackerHit* in : innerLayer) {
    const double* p = in->getPosition();
    const double pMag = magnitude(p);
    const double cosMax = std::cos(maxAngle(std::hypot(p[0], p[1]), pMag));
    for (EVENT::TrackerHit* out : outerLayer)
      if (pointsAway(p, pMag, out->getPosition(), cosMax)) pairs.push_back({in, out});
  }
  return pairs;
}

std::vector<MiniVectorHits> pairMiniVectorHitsExhaustive(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                                         const std::vector<EVENT::TrackerHit*>& outerLayer,
                                                         double maxAngle) {
  return pairMiniVectorHitsExhaustive(innerLayer, outerLayer, [maxAngle](double, double) { return maxAngle; });
}

std::vector<MiniVectorHits> pairMiniVectorHitsExhaustive(const std::vector<EVENT::TrackerHit*>& innerLayer,
                                                         const std::vector<EVENT::TrackerHit*>& outerLayer,
                                                         const PairingAngle& maxAngle, const BeamLineStretch& start) {
  if (isOrigin(start)) return pairMiniVectorHitsExhaustive(innerLayer, outerLayer, maxAngle);
  std::vector<MiniVectorHits> pairs;
  for (EVENT::TrackerHit* in : innerLayer) {
    FromStretch test(in->getPosition(), start, 0.0);
    if (!test.valid()) continue;
    test.setAngle(maxAngle(test.radius(), test.distance()), start);
    if (!test.valid()) continue;
    for (EVENT::TrackerHit* out : outerLayer)
      if (test.accepts(out->getPosition())) pairs.push_back({in, out});
  }
  return pairs;
}

}  // namespace OrvexApp
