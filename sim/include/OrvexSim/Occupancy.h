#ifndef ORVEXSIM_OCCUPANCY_H
#define ORVEXSIM_OCCUPANCY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "OrvexSim/Detector.h"
#include "OrvexSim/Event.h"

namespace OrvexSim {

/// Hits per unit area on every layer of a detector, summed over events and
/// split by origin: the event's particles, the beam-induced background and
/// noise. A disk layer counts both sides (its area is that of both disks);
/// a strip disk counts its space points.
///
/// Threads: not to be shared while events are added; one per thread, then
/// merged with operator+=.
class Occupancy {
public:
  struct Layer {
    std::string name;     ///< e.g. "VXD layer 0 (r = 16 mm)"
    double areaCm2 = 0.;  ///< sensitive area (cm^2)
    std::uint64_t particleHits = 0;
    std::uint64_t backgroundHits = 0;
    std::uint64_t noiseHits = 0;
  };

  explicit Occupancy(const Detector& detector);

  /// Counts the hits of one event; throws std::invalid_argument for a hit on
  /// a layer the detector does not have.
  void addEvent(const Event& event);
  /// Adds the counts of another occupancy of the same detector (throws
  /// std::invalid_argument for another detector's).
  Occupancy& operator+=(const Occupancy& other);

  const std::vector<Layer>& layers() const { return _layers; }
  std::size_t numberOfEvents() const { return _nEvents; }

  /// One line per layer: its area, the hits per cm^2 and event of the
  /// particles, the background and the noise, and, for crossings > 0, of the
  /// background per bunch crossing.
  void print(std::ostream& out, int crossings) const;

private:
  std::vector<Layer> _layers;
  std::map<std::pair<int, int>, std::size_t> _index;  ///< (subdetector, layer) -> _layers
  std::size_t _nEvents = 0;
};

}  // namespace OrvexSim

#endif
