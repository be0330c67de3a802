#ifndef APPS_EVENTLOOP_H
#define APPS_EVENTLOOP_H

// The loop over the events of one road: each event is simulated from its own
// seeds, found, fitted and judged on one of the worker threads, and its output
// rows are handed to the caller in event-number order, so that the ROOT trees
// and the summary are the same for any number of threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Input.h"
#include "MarlinTrk/IMarlinTrkSystem.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Helix.h"
#include "OrvexSim/Occupancy.h"
#include "OrvexSim/Simulator.h"
#include "Performance.h"
#include "Roads.h"
#include "gear/GearMgr.h"

namespace OrvexApp {

/// What one road's loop needs: how to make the road (one per thread, each
/// with its own fitting system) and its judge, what an event holds, the
/// simulation and the run seed (event k is simulated from (seed, k) alone,
/// so it is the same event whichever shard or thread simulates it).
struct RoadJob {
  std::function<std::unique_ptr<Road>(MarlinTrk::IMarlinTrkSystem*)> makeRoad;
  std::function<std::unique_ptr<Performance>(const Road&)> makePerformance;
  OrvexSim::EventContent content;
  OrvexSim::SimOptions simOptions;
  std::uint64_t seed = 1;
  /// The mass (GeV) the fits assume.
  double fitMass = OrvexSim::kMuonMass;
  /// Events read from files (or written as files) come from this source, one
  /// at a time in order; when it is null or only simulates, the workers
  /// simulate the events themselves.
  EventSource* source = nullptr;
  /// False for events without truth: they are found and counted, not judged.
  bool judge = true;
  /// Work for the ordered output that each worker thread takes on after each
  /// of its events (compressing the ROOT file's baskets); may be empty.
  /// Called from several threads at once.
  std::function<void()> betweenEvents;
};

/// The output of one event: its entries of the trees (Output::flatten), or why it was skipped.
struct EventRows {
  long number = 0;
  std::size_t tracksFound = 0;
  std::vector<float> particles;
  std::vector<float> tracks;
  /// True when the finder refused the event as too dense; `skipReason` says why.
  bool skipped = false;
  std::string skipReason;
};

/// One road's events in a run of the loop: events firstEvent .. firstEvent +
/// count - 1 of `job`, their judgement merged into `performance` and their
/// hits into `occupancy`, their rows handed to `consume` one event at a
/// time in event-number order; `finished` is called once the road's last
/// event has been consumed and its figures are merged (it may be empty).
/// The observer, when not null, is called for the road's first event.
struct RoadPass {
  const RoadJob* job = nullptr;
  long firstEvent = 0;
  long count = 0;
  EventObserver* firstEventObserver = nullptr;
  Performance* performance = nullptr;
  OrvexSim::Occupancy* occupancy = nullptr;
  std::function<void(EventRows&)> consume;
  std::function<void()> finished;
};

class EventLoop {
public:
  /// `threads` >= 1; the geometry manager must outlive the loop.
  EventLoop(OrvexSim::Detector detector, const gear::GearMgr& gearMgr, int threads);

  /// The events of every road, road after road (see RoadPass). An exception
  /// other than the finder's refusal of a dense event stops the loop and is
  /// passed on; so is one thrown by `consume` or `finished`.
  void run(const std::vector<RoadPass>& roads) const;

  int threads() const { return _threads; }
  const OrvexSim::Detector& detector() const { return _detector; }

private:
  OrvexSim::Detector _detector;
  const gear::GearMgr& _gearMgr;
  int _threads;
};

}  // namespace OrvexApp

#endif
