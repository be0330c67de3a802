#ifndef MARLINTRK_KALTESTDETECTOR_H
#define MARLINTRK_KALTESTDETECTOR_H

#include <map>
#include <utility>

#include "gear/GearMgr.h"

namespace MarlinTrk {
namespace KalTest {

/// What a track of the Kalman fitter keeps of the geometry and the system's
/// options; shared by the tracks made from one snapshot, never changed.
struct Detector {
  std::map<std::pair<int, int>, double> material;  // (subdet, layer) -> t/X0
  gear::CalorimeterFaces calorimeter;
  bool multipleScattering = true;
  int iterations = 3;
  double mass = 0.13957;

  double materialOf(int subdet, int layer) const {
    auto it = material.find({subdet, layer});
    return it == material.end() ? 0.0 : it->second;
  }
};

}  // namespace KalTest
}  // namespace MarlinTrk

#endif
