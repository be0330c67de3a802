#ifndef APPS_INPUT_H
#define APPS_INPUT_H

// Where a road's events come from: the simulation (the particle gun of the
// steering) or the CSV event files of a folder (Input.directory); on the way
// they may be written as CSV event files (Output.hitDirectory).
//
// Not for use from several threads: one source feeds one road's event loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CsvEvent.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Event.h"
#include "OrvexSim/Simulator.h"
#include "SteeringOptions.h"

namespace OrvexApp {

class EventSource {
public:
  /// The events of road `road` ("forward", "vertex"): read from the options'
  /// input folder when it is set (all its events), else `options.events`
  /// events of `content` simulated with `seed`, each from its own seeds. Throws InputError for an input
  /// folder that cannot be read.
  EventSource(const Options& options, const OrvexSim::Detector& detector, const HitMap& map,
              const OrvexSim::EventContent& content, std::uint64_t seed, const std::string& road);

  std::size_t numberOfEvents() const { return _nEvents; }
  /// Simulated events and files with truth have it; then every summary can be made.
  bool hasTruth() const { return _reader == nullptr || _reader->hasTruth(); }
  /// The next event (written as CSV files when asked to); throws InputError.
  OrvexSim::Event next();
  /// What was read or written, for the terminal; empty for plain simulation.
  std::string describe() const;

private:
  const OrvexSim::Detector& _detector;
  const HitMap& _map;
  OrvexSim::EventContent _content;
  std::unique_ptr<OrvexSim::Simulator> _simulator;
  std::unique_ptr<CsvEventReader> _reader;
  std::string _writeFolder;
  std::size_t _nEvents = 0;
  std::size_t _next = 0;
};

}  // namespace OrvexApp

#endif
