/*
 * Refuses chains of forward hits that skip a disk which their track must have hit. Hits are
 * reduced to a disk number, |z| and radius, and the track's radius at a skipped disk is enclosed
 * between the chord of the hits around it and an upper bound that the calling criterion supplies
 * as a function of z. Only when both bounds lie inside the disk's ring is the chain refused. Where
 * a hit or the geometry gives no usable bound, the criteria accept.
 */
#include "CrossedDisks.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace OrvexApp {

DiskCrossings::DiskCrossings(const OrvexMarlin::SectorSystemFTD* sectors, std::vector<DiskExtent> disks,
                             const Orvex::LuminousRegion& region, double margin)
    : _disks(std::move(disks)), _region(region), _margin(margin) {
  const auto refuse = [](const std::string& what) { throw std::invalid_argument("OrvexApp::DiskCrossings: " + what); };
  // layerOf divides by both numbers, so a zero is refused below. The sector system is read only
  // here; its pointer is not kept.
  _sectorsPerLayer = sectors->getNumberOfModules() * sectors->getNumberOfSensors();
  _layers = sectors->getNumberOfLayers();
  if (_sectorsPerLayer == 0 || _layers == 0)
    refuse("the sector system numbers no sector (" + std::to_string(_layers) + " layers of " +
           std::to_string(_sectorsPerLayer) + " sectors)");
  if (!(margin >= 0.0)) refuse("the margin (mm) must not be negative, got " + std::to_string(margin));
  for (std::size_t k = 0; k < _disks.size(); ++k) {
    const DiskExtent& d = _disks[k];
    // The condition is negated as a whole so that a NaN, for which these comparisons are false, is
    // refused too.
    if (!(d.innerRadius >= 0.0 && d.outerRadius > d.innerRadius && d.z > 0.0))
      refuse("disk " + std::to_string(k + 1) + " needs 0 <= inner radius < outer radius and |z| > 0, got radii " +
             std::to_string(d.innerRadius) + " to " + std::to_string(d.outerRadius) + ", |z| " + std::to_string(d.z));
    if (k > 0 && !(d.z > _disks[k - 1].z))
      refuse("the disks must ascend in |z|, but disk " + std::to_string(k + 1) + " lies at " + std::to_string(d.z) +
             " after " + std::to_string(_disks[k - 1].z));
  }
}

// With 32 sectors per layer and 8 layers, sector 326 gives 326 / 32 = 10 and 10 % 8 = 2: the
// remainder drops whatever the number counts above the layer.
unsigned int DiskCrossings::layerOf(const Orvex::IHit& hit) const {
  // As SectorSystemFTD::getLayer decodes it, without its range test (the codes of hits made with the system).
  return (static_cast<unsigned int>(hit.getSector()) / _sectorsPerLayer) % _layers;
}

bool DiskCrossings::pointOf(const Orvex::IHit& hit, Point& point) const {
  point.layer = layerOf(hit);
  if (point.layer == 0 || point.layer > _disks.size()) return false;
  point.z = std::fabs(double(hit.getZ()));
  point.r = std::sqrt(double(hit.getX()) * hit.getX() + double(hit.getY()) * hit.getY());
  return true;
}

// A region centred at 1 with half length 5 spans -4 to 6, so the start is |z| = 6 for a hit at
// positive z and -1 + 5 = 4 for one at negative z.
DiskCrossings::Point DiskCrossings::start(const Orvex::IHit& hit) const {
  const double side = hit.getZ() < 0.0f ? -1.0 : 1.0;
  return {0, side * _region.zCentre + _region.zHalfLength, 0.0};
}

template <typename Highest>
bool DiskCrossings::crossesAnyBetween(const Point& inner, const Point& outer, Highest highest) const {
  if (!(outer.z > inner.z)) return false;
  const double d = _region.transverseSize;
  for (unsigned int layer = inner.layer + 1; layer < outer.layer && layer <= _disks.size(); ++layer) {
    const DiskExtent& disk = _disks[layer - 1];
    // The chord holds for distances from X, while r is measured from the axis; the two differ by
    // at most d, once at the hits and once at the disk, hence 2 d. Hits at (z 200, r 40) and (z
    // 600, r 110) give 75 - 2 d at a disk at z = 400.
    const double lowest = inner.r + (outer.r - inner.r) * (disk.z - inner.z) / (outer.z - inner.z) - 2.0 * d;
    if (lowest > disk.innerRadius + _margin && highest(disk.z) < disk.outerRadius - _margin) return true;
  }
  return false;
}

namespace {

// The upper bound of the radius at z beyond the end b of the chord from a
// (either way), for a concave radius seen from a point within d of the axis.
double chordExtension(const DiskCrossings::Point& a, const DiskCrossings::Point& b, double z, double d) {
  // f counts chord lengths beyond b and is positive on either side, as both differences change
  // sign together. From a (z 200, r 40) and b (z 400, r 80), z = 600 gives f = 1 and 120 + 4 d;
  // the d term grows with f because an error at the ends is stretched along with the chord.
  const double f = (z - b.z) / (b.z - a.z);
  return b.r + (b.r - a.r) * f + d * (2.0 + 2.0 * std::fabs(f));
}

}  // namespace

bool CrossedDiskCriterion::areCompatible(const Orvex::IHit& outer, const Orvex::IHit& inner) const {
  if (outer.isVirtual() || inner.isVirtual()) return true;
  if (_disks.layerOf(outer) < _disks.layerOf(inner) + 2) return true;
  DiskCrossings::Point o{}, i{};
  if (!_disks.pointOf(outer, o) || !_disks.pointOf(inner, i)) return true;
  const DiskCrossings::Point s = _disks.start(inner);
  // An inner hit not beyond the start gives no slope to extend: the division in the bound below
  // would be by zero or a negative length.
  if (!(i.z > s.z)) return true;
  const double d = _disks.transverseSize();
  return !_disks.crossesAnyBetween(i, o, [&](double z) { return (i.r + d) * (z - s.z) / (i.z - s.z) + d; });
}

std::string CrossedDiskCriterion::describe() const {
  std::ostringstream s;
  s << "CrossedDiskCriterion(margin = " << _disks.margin() << " mm)";
  return s.str();
}

bool CrossedDiskTriplet::areCompatible(const Orvex::IHit& outer, const Orvex::IHit& middle,
                                       const Orvex::IHit& inner) const {
  if (outer.isVirtual() || middle.isVirtual()) return true;
  const unsigned int outerLayer = _disks.layerOf(outer), middleLayer = _disks.layerOf(middle);
  const unsigned int innerLayer = inner.isVirtual() ? 0 : _disks.layerOf(inner);
  if (outerLayer < middleLayer + 2 && middleLayer < innerLayer + 2) return true;  // no jump
  DiskCrossings::Point o{}, m{}, i{};
  if (!_disks.pointOf(outer, o) || !_disks.pointOf(middle, m)) return true;
  if (inner.isVirtual())
    i = _disks.start(middle);
  else if (!_disks.pointOf(inner, i))
    return true;
  // The three points must ascend strictly in |z|, because chordExtension divides by m.z - o.z or
  // m.z - i.z.
  if (!(m.z > i.z) || !(o.z > m.z)) return true;
  const double d = _disks.transverseSize();
  // The inner segment's jump, bounded by the outer chord extended inwards (from the IP, its chord starts at X).
  if (m.layer >= i.layer + 2 && _disks.crossesAnyBetween(i, m, [&](double z) { return chordExtension(o, m, z, d); }))
    return false;
  // The outer segment's jump, bounded by the inner chord extended outwards.
  return !(o.layer >= m.layer + 2 &&
           _disks.crossesAnyBetween(m, o, [&](double z) { return chordExtension(i, m, z, d); }));
}

std::string CrossedDiskTriplet::describe() const {
  std::ostringstream s;
  s << "CrossedDiskTriplet(margin = " << _disks.margin() << " mm)";
  return s.str();
}

}  // namespace OrvexApp
