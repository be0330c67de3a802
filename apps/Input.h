#ifndef APPS_INPUT_H
#define APPS_INPUT_H

// Where a road's events come from: the simulation (the event content of the
// steering), the program's ROOT hit file or the CSV event files of a folder
// (Input.hits); on the way they may be written as either (Output.hits).
//
// Not for use from several threads: one source feeds one road's event loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CsvEvent.h"
#include "InputRoot.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Event.h"
#include "OrvexSim/Simulator.h"
#include "SteeringOptions.h"

namespace OrvexApp {

/// The road a hit input names as the hit output writes them (NAME-<road>.root,
/// <folder>/<road>/): "forward", "vertex", or empty when its name says none.
std::string roadNamed(const std::string& input);

class EventSource {
public:
  /// The events of road `road` ("forward", "vertex"): read from the options'
  /// input (a name ending in .root is a hit file, anything else a folder of
  /// CSV event files; all of its events) when it is set, else
  /// `options.events` events of `content` simulated with `seed`, each from
  /// its own seeds, numbered from `options.firstEvent`. Throws InputError
  /// for an input that cannot be read or an output that cannot be made.
  EventSource(const Options& options, const OrvexSim::Detector& detector, const HitMap& map,
              const OrvexSim::EventContent& content, std::uint64_t seed, const std::string& road);
  ~EventSource();

  std::size_t numberOfEvents() const { return _nEvents; }
  /// True when the events are only simulated (no files read or written):
  /// then event k is OrvexSim::Simulator::simulateEvent(k, content) with the
  /// seed, and an event loop may simulate the events on several threads itself.
  bool onlySimulates() const { return simulates() && _csvFolder.empty() && !_rootWriter; }
  /// True when the events are simulated (and perhaps written): they are then
  /// numbered from the first event of the shard, files read are numbered from 0.
  bool simulates() const { return _simulator != nullptr; }
  /// The number of the first event.
  std::size_t firstEvent() const { return _first; }
  /// Simulated events and files with truth have it; then every summary can be made.
  bool hasTruth() const;
  /// The next event (written to the hit output when asked to); throws InputError.
  OrvexSim::Event next();
  /// Completes the hit output (a hit file takes its name only now); throws InputError.
  void finish();
  /// What was read or written, for the terminal; empty for plain simulation.
  std::string describe() const;

private:
  const OrvexSim::Detector& _detector;
  const HitMap& _map;
  OrvexSim::EventContent _content;
  std::unique_ptr<OrvexSim::Simulator> _simulator;
  std::unique_ptr<CsvEventReader> _csvReader;
  std::unique_ptr<RootHitReader> _rootReader;
  std::string _csvFolder;
  std::unique_ptr<RootHitWriter> _rootWriter;
  std::size_t _nEvents = 0;
  std::size_t _first = 0;
  std::size_t _next = 0;
};

}  // namespace OrvexApp

#endif
