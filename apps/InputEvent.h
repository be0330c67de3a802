#ifndef APPS_INPUTEVENT_H
#define APPS_INPUTEVENT_H

// An event made from the records of a hit file (CSV event files or the
// program's ROOT hit file): the hits, and when there is truth the particles
// and the truth of every hit. All checks of consistency are made here, so
// every file format refuses the same faults with the same words; a record
// carries where it came from (file and line, or tree and entry).
//
// Free functions, no shared state: may be called from several threads.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "CsvEvent.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Event.h"

namespace OrvexApp {

struct HitRecord {
  long long hit = 0;
  double position[3] = {0., 0., 0.};
  int volume = 0, layer = 0, module = 0;
  std::size_t line = 0;  ///< where it was read (line or entry), for the messages
};

struct ParticleRecord {
  long long id = 0;
  OrvexSim::Vec3 vertex{0., 0., 0.}, momentum{0., 0., 0.};
  long long charge = 0, nHits = 0;
  std::size_t line = 0;
};

struct TruthRecord {
  long long hit = 0, particle = 0;  ///< particle 0: noise
  OrvexSim::Vec3 crossing{0., 0., 0.};
  std::size_t line = 0;
};

/// Names a record's place for a message: ("hits", line) -> "file line 12".
using RecordPlace = std::function<std::string(const char* table, std::size_t line)>;

/// The event of these records. Hits the map does not name are skipped and
/// added to `unmapped`. Throws InputError, naming the place of the record, for
/// a hit id given twice or not in the truth, truth of a hit that is not there,
/// a particle given twice or not in the particles, a charge other than +-1, a
/// particle without transverse momentum, nhits that disagree with the truth,
/// a non-finite number, a disk hit at z = 0.
OrvexSim::Event assembleEvent(const std::vector<HitRecord>& hits, const std::vector<ParticleRecord>* particles,
                              const std::vector<TruthRecord>* truth, const OrvexSim::Detector& detector,
                              const HitMap& map, const RecordPlace& place, std::size_t& unmapped);

/// The records of an event (the truth as the simulation knows it), for writers.
/// Throws InputError for a hit that is not a pixel hit or a layer the map does not name.
/// Hit ids count from 1 in the order of the event's hits, particle ids from 1
/// in the order of its particles; module_id is the cell ID's module + 1.
void recordsOf(const OrvexSim::Event& event, const HitMap& map, std::vector<HitRecord>& hits,
               std::vector<ParticleRecord>& particles, std::vector<TruthRecord>& truth);

}  // namespace OrvexApp

#endif
