#include "EventLoop.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <utility>

#include "MarlinTrk/MarlinKalTest.h"
#include "Orvex/OrvexExceptions.h"
#include "Output.h"

namespace OrvexApp {

namespace {

// What each worker thread owns: its fitting system, road, judge and hit count.
struct Worker {
  Worker(const OrvexSim::Detector& detector, const gear::GearMgr& gearMgr, const RoadJob& job)
      : trkSystem(gearMgr),
        road(job.makeRoad(&trkSystem)),
        performance(job.makePerformance(*road)),
        occupancy(detector) {}
  MarlinTrk::MarlinKalTest trkSystem;
  std::unique_ptr<Road> road;
  std::unique_ptr<Performance> performance;
  OrvexSim::Occupancy occupancy;
};

}  // namespace

EventLoop::EventLoop(OrvexSim::Detector detector, const gear::GearMgr& gearMgr, int threads)
    : _detector(std::move(detector)), _gearMgr(gearMgr), _threads(threads < 1 ? 1 : threads) {}

void EventLoop::run(const RoadJob& job, long firstEvent, long count, EventObserver* firstEventObserver,
                    Performance& performance, OrvexSim::Occupancy& occupancy,
                    const std::function<void(EventRows&)>& consume) const {
  const OrvexSim::Simulator simulator(_detector, job.simOptions, job.seed);
  tbb::enumerable_thread_specific<std::unique_ptr<Worker>> workers(
      [this, &job] { return std::make_unique<Worker>(_detector, _gearMgr, job); });
  const long end = firstEvent + count;
  long next = firstEvent;
  // A few events per thread in flight: enough to keep every thread busy while
  // the in-order consumer waits for a slow event, few enough to keep memory small.
  const std::size_t inFlight = std::size_t(4 * _threads);

  // Events from files come in order from the source on the input stage;
  // simulated ones are made by the workers.
  EventSource* const source = job.source != nullptr && !job.source->onlySimulates() ? job.source : nullptr;
  struct Pending {
    long number = 0;
    std::unique_ptr<OrvexSim::Event> event;  // null: to be simulated
  };

  // One event on a worker: simulated, found, fitted, judged; only its rows leave.
  const auto processEvent = [&](Pending& pending) {
    Worker& worker = *workers.local();
    const long number = pending.number;
    auto rows = std::make_shared<EventRows>();
    rows->number = number;
    if (!pending.event)
      pending.event =
          std::make_unique<OrvexSim::Event>(simulator.simulateEvent(static_cast<std::uint64_t>(number), job.content));
    const OrvexSim::Event& event = *pending.event;
    worker.occupancy.addEvent(event);
    RoadOutput found;
    try {
      found = worker.road->process(event, number == firstEvent ? firstEventObserver : nullptr);
    } catch (const Orvex::ChainLimitExceeded& e) {
      // An event far too dense for the cuts: reported and skipped, the run goes on.
      rows->skipped = true;
      rows->skipReason = e.what();
      return rows;
    }
    rows->tracksFound = found.tracks.size();
    if (!job.judge) return rows;
    std::vector<Row> particleRows, trackRows;
    worker.performance->addEvent(int(number), event, found, particleRows, trackRows);
    rows->particles = Output::flatten(*worker.road, Output::particleBranches(), particleRows);
    rows->tracks = Output::flatten(*worker.road, Output::trackBranches(), trackRows);
    return rows;
  };

  tbb::task_arena arena(_threads);
  arena.execute([&] {
    tbb::parallel_pipeline(
        inFlight,
        tbb::make_filter<void, std::shared_ptr<Pending>>(tbb::filter_mode::serial_in_order,
                                                         [&](tbb::flow_control& control) {
                                                           auto pending = std::make_shared<Pending>();
                                                           if (next >= end) {
                                                             control.stop();
                                                             return pending;
                                                           }
                                                           pending->number = next++;
                                                           if (source != nullptr)
                                                             pending->event =
                                                                 std::make_unique<OrvexSim::Event>(source->next());
                                                           return pending;
                                                         }) &
            tbb::make_filter<std::shared_ptr<Pending>, std::shared_ptr<EventRows>>(
                tbb::filter_mode::parallel,
                [&](const std::shared_ptr<Pending>& pending) { return processEvent(*pending); }) &
            tbb::make_filter<std::shared_ptr<EventRows>, void>(
                tbb::filter_mode::serial_in_order, [&](const std::shared_ptr<EventRows>& rows) { consume(*rows); }));
  });
  for (const std::unique_ptr<Worker>& worker : workers) {
    performance.merge(*worker->performance);
    occupancy += worker->occupancy;
  }
}

}  // namespace OrvexApp
