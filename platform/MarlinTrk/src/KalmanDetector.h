#ifndef MARLINTRK_KALMANDETECTOR_H
#define MARLINTRK_KALMANDETECTOR_H

#include <map>
#include <utility>
#include <vector>

#include "gear/GearMgr.h"

namespace MarlinTrk {
namespace Kalman {

/// What a track of the Kalman fitter keeps of the geometry and the system's
/// options; shared by the tracks made from one snapshot, never changed (so
/// read by any number of threads at once).
/// A layer with material and a known shape: where a track crosses it without
/// a hit on it, the fit adds a scatterer.
struct Surface {
  int subdet = 0;
  int layer = 0;
  bool cylinder = true;
  double radius = 0.0;  // cylinder: r = radius, |z| <= halfLength
  double halfLength = 0.0;
  double z = 0.0;  // disks: z = +-z, innerRadius <= r <= outerRadius
  double innerRadius = 0.0;
  double outerRadius = 0.0;
  double thickness = 0.0;  // t/X0 for normal incidence, all planes of a disk together
};

struct Detector {
  std::map<std::pair<int, int>, double> material;  // (subdet, layer) -> t/X0
  std::vector<Surface> surfaces;                   // the layers with material and shape
  gear::CalorimeterFaces calorimeter;
  bool multipleScattering = true;
  int iterations = 3;
  double mass = 0.13957;

  double materialOf(int subdet, int layer) const {
    auto it = material.find({subdet, layer});
    return it == material.end() ? 0.0 : it->second;
  }
};

}  // namespace Kalman
}  // namespace MarlinTrk

#endif
