#include "EventLoop.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "MarlinTrk/MarlinKalTest.h"
#include "Orvex/OrvexExceptions.h"
#include "Output.h"
#include "Parallel.h"

namespace OrvexApp {

namespace {

// What each worker thread owns for one road: its fitting system, road, judge and hit count.
struct RoadWorker {
  RoadWorker(const OrvexSim::Detector& detector, const gear::GearMgr& gearMgr, const RoadJob& job)
      : trkSystem(gearMgr),
        road(job.makeRoad(&trkSystem)),
        performance(job.makePerformance(*road)),
        occupancy(detector) {}
  MarlinTrk::MarlinKalTest trkSystem;
  std::unique_ptr<Road> road;
  std::unique_ptr<Performance> performance;
  OrvexSim::Occupancy occupancy;
};

// What each worker thread owns: a RoadWorker per road, made when the thread
// takes the road's first event, let go when the road's figures are merged.
// The slot of a road is written by its thread while it works on the road's
// events and by the output stage after the road's last event: never both.
struct Worker {
  explicit Worker(std::size_t numberOfRoads) : roads(numberOfRoads) {}
  std::vector<std::unique_ptr<RoadWorker>> roads;
};

// An item passed from one stage of the pipeline to the next: a pointer read
// and written only atomically, with release on the way out and acquire on the
// way in, so that the hand-over of what it points to is visible as such
// (see the comment in run()). Owns nothing: run() keeps the items alive.
template <typename T>
class HandOver {
public:
  // Every write is an atomic store, the first one included.
  HandOver() { _item.store(nullptr, std::memory_order_release); }
  explicit HandOver(T* item) { _item.store(item, std::memory_order_release); }
  HandOver(const HandOver& other) { _item.store(other.get(), std::memory_order_release); }
  HandOver& operator=(const HandOver& other) {
    _item.store(other.get(), std::memory_order_release);
    return *this;
  }
  ~HandOver() = default;
  T* get() const { return _item.load(std::memory_order_acquire); }

private:
  std::atomic<T*> _item;
};

// Merges the RoadWorkers of one road into the run's judgement and hit
// count on up to `threads` threads, and lets them go.
void mergeRoadWorkers(std::vector<std::unique_ptr<RoadWorker>*> merging, int threads, Performance& performance,
                      OrvexSim::Occupancy& occupancy) {
  // In pairs, side by side: worker i takes in worker i + step, for step 1, 2, 4, ...;
  // each merged worker is let go at once. The merged figures do not depend on the order.
  for (std::size_t step = 1; step < merging.size(); step *= 2) {
    std::vector<std::function<void()>> pairs;
    for (std::size_t i = 0; i + step < merging.size(); i += 2 * step)
      pairs.push_back([into = merging[i], from = merging[i + step]] {
        (*into)->performance->merge(*(*from)->performance);
        (*into)->occupancy += (*from)->occupancy;
        from->reset();
      });
    runSideBySide(pairs, threads);
  }
  if (merging.empty()) return;
  performance.merge(*(*merging.front())->performance);
  occupancy += (*merging.front())->occupancy;
  merging.front()->reset();
}

}  // namespace

EventLoop::EventLoop(OrvexSim::Detector detector, const gear::GearMgr& gearMgr, int threads)
    : _detector(std::move(detector)), _gearMgr(gearMgr), _threads(threads < 1 ? 1 : threads) {}

void EventLoop::run(const std::vector<RoadPass>& roads) const {
  std::vector<std::unique_ptr<OrvexSim::Simulator>> simulators;
  for (const RoadPass& pass : roads)
    simulators.push_back(std::make_unique<OrvexSim::Simulator>(_detector, pass.job->simOptions, pass.job->seed));
  // Every worker, for merging a road's figures while other threads take on
  // the next road's events (the thread-specific list is not to be read
  // while threads add to it).
  std::mutex workersMutex;
  std::vector<Worker*> allWorkers;
  tbb::enumerable_thread_specific<std::unique_ptr<Worker>> workers([&] {
    auto worker = std::make_unique<Worker>(roads.size());
    const std::lock_guard<std::mutex> lock(workersMutex);
    allWorkers.push_back(worker.get());
    return worker;
  });
  // The events of all roads, one after the other: event i of the run is
  // event firstEvent + i - (the events of the roads before) of its road.
  std::vector<long> roadEnds;
  for (const RoadPass& pass : roads) roadEnds.push_back((roadEnds.empty() ? 0 : roadEnds.back()) + pass.count);
  const long end = roadEnds.empty() ? 0 : roadEnds.back();
  long next = 0;
  std::size_t nextRoad = 0;
  // A few events per thread in flight: enough to keep every thread busy while
  // the in-order consumer waits for a slow event, few enough to keep memory small.
  const std::size_t inFlight = std::size_t(4 * _threads);

  // Events from files come in order from the source on the input stage;
  // simulated ones are made by the workers.
  const auto sourceOf = [](const RoadJob& job) {
    return job.source != nullptr && !job.source->onlySimulates() ? job.source : nullptr;
  };
  struct Pending {
    std::size_t road = 0;
    long index = 0;                          // in the run
    long number = 0;                         // in the road
    std::unique_ptr<OrvexSim::Event> event;  // null: to be simulated
  };
  struct Rows {
    std::size_t road = 0;
    long index = 0;
    EventRows rows;
  };
  // The events in flight and their rows, in slots by their index in the run:
  // event i enters the pipeline only when fewer than inFlight events are in
  // it, so event i - inFlight has left it, and its slots are free.
  std::vector<std::unique_ptr<Pending>> pendingSlots(inFlight);
  std::vector<std::unique_ptr<Rows>> rowSlots(inFlight);
  const auto slotOf = [inFlight](long index) { return std::size_t(index) % inFlight; };

  // oneTBB hands the events from stage to stage and runs each serial stage
  // on one thread at a time, but its library is not built for
  // ThreadSanitizer, which then cannot see these hand-overs. The items
  // (HandOver) and the atomics below state them in the program itself
  // (release where data is handed on, acquire where it is taken up); they
  // cost a few nanoseconds per event.
  std::atomic<long> inputTurn{0}, outputTurn{0}, eventsDone{0};

  // One event on a worker: simulated, found, fitted, judged; only its rows leave.
  const auto processEvent = [&](Pending& pending, EventRows& rows) {
    const RoadPass& pass = roads[pending.road];
    const RoadJob& job = *pass.job;
    std::unique_ptr<RoadWorker>& slot = workers.local()->roads[pending.road];
    if (!slot) slot = std::make_unique<RoadWorker>(_detector, _gearMgr, job);
    RoadWorker& worker = *slot;
    // Whatever happens to this event, the main thread sees this worker's work once the loop is done.
    struct Done {
      std::atomic<long>& count;
      ~Done() { count.fetch_add(1, std::memory_order_release); }
    } done{eventsDone};
    const long number = pending.number;
    rows.number = number;
    if (!pending.event)
      pending.event = std::make_unique<OrvexSim::Event>(
          simulators[pending.road]->simulateEvent(static_cast<std::uint64_t>(number), job.content));
    const OrvexSim::Event& event = *pending.event;
    worker.occupancy.addEvent(event);
    RoadOutput found;
    try {
      found = worker.road->process(event, number == pass.firstEvent ? pass.firstEventObserver : nullptr);
    } catch (const Orvex::EventTooDense& e) {
      // An event far too dense for the cuts: reported and skipped, the run goes on.
      rows.skipped = true;
      rows.skipReason = e.what();
      return;
    }
    rows.tracksFound = found.tracks.size();
    std::vector<Row> particleRows, trackRows;
    if (job.judge)
      worker.performance->addEvent(int(number), event, found, particleRows, trackRows);
    else
      worker.performance->addUnjudgedEvent(int(number), found, trackRows);
    rows.particles = Output::flatten(*worker.road, Output::particleBranches(), particleRows);
    rows.tracks = Output::flatten(*worker.road, Output::trackBranches(), trackRows);
  };

  const auto input = [&](tbb::flow_control& control) {
    (void)inputTurn.load(std::memory_order_acquire);
    (void)outputTurn.load(std::memory_order_acquire);  // the slots of the event that left
    while (nextRoad < roads.size() && next >= roadEnds[nextRoad]) ++nextRoad;
    if (next >= end) {
      control.stop();
      inputTurn.fetch_add(1, std::memory_order_release);
      return HandOver<Pending>();
    }
    const RoadPass& pass = roads[nextRoad];
    std::unique_ptr<Pending>& slot = pendingSlots[slotOf(next)];
    slot = std::make_unique<Pending>();
    slot->road = nextRoad;
    slot->number = pass.firstEvent + next - (roadEnds[nextRoad] - pass.count);
    EventSource* const source = sourceOf(*pass.job);
    if (source != nullptr) slot->event = std::make_unique<OrvexSim::Event>(source->next());
    slot->index = next++;
    inputTurn.fetch_add(1, std::memory_order_release);
    return HandOver<Pending>(slot.get());
  };
  const auto work = [&](const HandOver<Pending>& item) {
    Pending& pending = *item.get();
    std::unique_ptr<Rows>& slot = rowSlots[slotOf(pending.index)];
    slot = std::make_unique<Rows>();
    slot->road = pending.road;
    slot->index = pending.index;
    processEvent(pending, slot->rows);
    pendingSlots[slotOf(pending.index)].reset();  // the event itself is no longer needed
    if (roads[slot->road].job->betweenEvents) roads[slot->road].job->betweenEvents();
    return HandOver<Rows>(slot.get());
  };
  // After a road's last event: its figures merged, while the other threads
  // go on with the next road's events; then its `finished`.
  const auto finishRoad = [&](std::size_t road) {
    std::vector<std::unique_ptr<RoadWorker>*> merging;
    {
      const std::lock_guard<std::mutex> lock(workersMutex);
      for (Worker* worker : allWorkers)
        if (worker->roads[road]) merging.push_back(&worker->roads[road]);
    }
    const RoadPass& pass = roads[road];
    mergeRoadWorkers(merging, _threads, *pass.performance, *pass.occupancy);
    if (pass.finished) pass.finished();
  };
  std::size_t outputRoad = 0;  // the road of the next event out
  const auto finishRoadsUpTo = [&](long index) {
    for (; outputRoad < roads.size() && roadEnds[outputRoad] <= index; ++outputRoad) finishRoad(outputRoad);
  };
  const auto output = [&](const HandOver<Rows>& item) {
    (void)outputTurn.load(std::memory_order_acquire);
    Rows& rows = *item.get();
    finishRoadsUpTo(rows.index);  // roads without events
    roads[rows.road].consume(rows.rows);
    finishRoadsUpTo(rows.index + 1);
    rowSlots[slotOf(rows.index)].reset();
    outputTurn.fetch_add(1, std::memory_order_release);
  };

  // oneTBB keeps to the cores the process may use unless told otherwise:
  // the threads asked for run even where there are fewer cores.
  const tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, std::size_t(_threads));
  tbb::task_arena arena(_threads);
  arena.execute([&] {
    tbb::parallel_pipeline(inFlight,
                           tbb::make_filter<void, HandOver<Pending>>(tbb::filter_mode::serial_in_order, input) &
                               tbb::make_filter<HandOver<Pending>, HandOver<Rows>>(tbb::filter_mode::parallel, work) &
                               tbb::make_filter<HandOver<Rows>, void>(tbb::filter_mode::serial_in_order, output));
  });
  (void)inputTurn.load(std::memory_order_acquire);
  (void)eventsDone.load(std::memory_order_acquire);
  (void)outputTurn.load(std::memory_order_acquire);
  finishRoadsUpTo(end);  // roads without events at the end
}

}  // namespace OrvexApp
