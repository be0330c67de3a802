#include "CrossedDisks.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace OrvexApp {

CrossedDiskCriterion::CrossedDiskCriterion(const OrvexMarlin::SectorSystemFTD* sectors, std::vector<DiskExtent> disks,
                                           const Orvex::LuminousRegion& region, double margin)
    : _sectors(sectors), _disks(std::move(disks)), _region(region), _margin(margin) {
  const auto refuse = [](const std::string& what) {
    throw std::invalid_argument("OrvexApp::CrossedDiskCriterion: " + what);
  };
  if (!(margin >= 0.0)) refuse("the margin (mm) must not be negative, got " + std::to_string(margin));
  for (std::size_t k = 0; k < _disks.size(); ++k) {
    const DiskExtent& d = _disks[k];
    if (!(d.innerRadius >= 0.0 && d.outerRadius > d.innerRadius && d.z > 0.0))
      refuse("disk " + std::to_string(k + 1) + " needs 0 <= inner radius < outer radius and |z| > 0, got radii " +
             std::to_string(d.innerRadius) + " to " + std::to_string(d.outerRadius) + ", |z| " + std::to_string(d.z));
    if (k > 0 && !(d.z > _disks[k - 1].z))
      refuse("the disks must ascend in |z|, but disk " + std::to_string(k + 1) + " lies at " + std::to_string(d.z) +
             " after " + std::to_string(_disks[k - 1].z));
  }
}

bool CrossedDiskCriterion::areCompatible(const Orvex::IHit& outer, const Orvex::IHit& inner) const {
  if (outer.isVirtual() || inner.isVirtual()) return true;
  const unsigned int outerLayer = _sectors->getLayer(outer.getSector());
  const unsigned int innerLayer = _sectors->getLayer(inner.getSector());
  if (outerLayer <= innerLayer + 1 || outerLayer > _disks.size() || innerLayer == 0) return true;
  const double zInner = std::fabs(double(inner.getZ())), zOuter = std::fabs(double(outer.getZ()));
  // The start nearest the disks, on the hits' side.
  const double side = inner.getZ() < 0.0f ? -1.0 : 1.0;
  const double z0 = side * _region.zCentre + _region.zHalfLength;
  if (!(zInner > z0) || !(zOuter > zInner)) return true;
  const double rInner = std::sqrt(double(inner.getX()) * inner.getX() + double(inner.getY()) * inner.getY());
  const double rOuter = std::sqrt(double(outer.getX()) * outer.getX() + double(outer.getY()) * outer.getY());
  const double d = _region.transverseSize;
  for (unsigned int layer = innerLayer + 1; layer < outerLayer; ++layer) {
    const DiskExtent& disk = _disks[layer - 1];
    const double fromStart = (disk.z - z0) / (zInner - z0);
    const double lowest = rInner + (rOuter - rInner) * (disk.z - zInner) / (zOuter - zInner) - 2.0 * d;
    const double highest = (rInner + d) * fromStart + d;
    if (lowest > disk.innerRadius + _margin && highest < disk.outerRadius - _margin) return false;
  }
  return true;
}

std::string CrossedDiskCriterion::describe() const {
  std::ostringstream s;
  s << "CrossedDiskCriterion(margin = " << _margin << " mm)";
  return s.str();
}

}  // namespace OrvexApp
