#ifndef APPS_CSVEVENT_H
#define APPS_CSVEVENT_H

// Hits in the CSV event files of the common tracking toolkits and public
// tracking challenges, one set of files per event in one folder:
//
//   eventNNNNNNNNN-hits.csv       hit_id,x,y,z,volume_id,layer_id,module_id
//   eventNNNNNNNNN-truth.csv      hit_id,particle_id,tx,ty,tz,tpx,tpy,tpz,weight
//   eventNNNNNNNNN-particles.csv  particle_id,vx,vy,vz,px,py,pz,q,nhits
//
// (mm, GeV; particle_id 0 is noise). Columns are found by their names in the
// header line, so others may be present and the order is free. A hit map
// tells which (volume_id, layer_id) is which layer of the detector; the petal
// (or ladder) and sensor of a hit follow from its position, its measurement
// directions and resolutions from its layer, as the simulation makes them.
// Hits on layers the map does not name are ignored and counted.
//
// Pixel disks and barrel layers only: a strip disk's space point needs its
// two strips, which these files do not hold.
//
// A reader is not for use from several threads at once; separate readers may
// run in parallel. read() reads the truth files on a thread of its own while it
// reads the hits.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvexSim/Detector.h"
#include "OrvexSim/Event.h"

namespace OrvexApp {

/// Damaged or inconsistent input; what() names the file and the line.
class InputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// (volume_id, layer_id) of the files -> a layer of the detector.
struct HitMapEntry {
  int volume = 0;
  int layer = 0;
  int subdetector = 0;    ///< UTIL::ZUNDetID code
  int detectorLayer = 0;  ///< cell-ID layer
  /// Disks: -1 or +1 for the volume of one side, 0 for both (the sign of z decides); barrel: 0.
  int side = 0;
};

class HitMap {
public:
  explicit HitMap(std::vector<HitMapEntry> entries) : _entries(std::move(entries)) {}
  /// The map of the files this program writes: volume 7 the disks at -z, 9 those at +z, 8 the VXD layers,
  /// 13 the SIT layers, layer_id = 2 * (cell-ID layer + 1).
  static HitMap standard(const OrvexSim::Detector& detector);

  /// The entry of a volume and layer for a hit at z, or null.
  const HitMapEntry* find(int volume, int layer, double z) const;
  /// The entry of a layer of the detector (and side, for a disk), or null.
  const HitMapEntry* findLayer(int subdetector, int detectorLayer, int side) const;
  const std::vector<HitMapEntry>& entries() const { return _entries; }

private:
  std::vector<HitMapEntry> _entries;
};

/// Writes the files of one event (with truth) into a folder that exists.
/// Each file is written under a temporary name and renamed once complete;
/// throws InputError (naming the file and the reason) when one cannot be
/// written, and then leaves none of the three behind.
void writeCsvEvent(const std::string& folder, std::size_t eventNumber, const OrvexSim::Event& event,
                   const OrvexSim::Detector& detector, const HitMap& map);

/// The event files of one folder, in the order of their numbers.
class CsvEventReader {
public:
  /// Finds the events; throws InputError for a folder without event files,
  /// for an event with only one of its truth files, or a detector with strip disks.
  CsvEventReader(std::string folder, const OrvexSim::Detector& detector, HitMap map);

  std::size_t numberOfEvents() const { return _events.size(); }
  /// All events come with truth (-truth.csv and -particles.csv); else none may.
  bool hasTruth() const { return _hasTruth; }
  /// Reads event i (0-based in the folder's order); throws InputError naming file and line.
  OrvexSim::Event read(std::size_t i);
  /// Hits ignored so far because the map does not name their (volume, layer).
  std::size_t unmappedHits() const { return _unmapped; }
  const std::string& folder() const { return _folder; }
  /// "event000001000" of event i.
  const std::string& eventName(std::size_t i) const { return _events.at(i); }

private:
  std::string _folder;
  const OrvexSim::Detector& _detector;
  HitMap _map;
  std::vector<std::string> _events;
  bool _hasTruth = false;
  std::size_t _unmapped = 0;
};

}  // namespace OrvexApp

#endif
