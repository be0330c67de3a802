#include "EventLoop.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <functional>
#include <utility>

#include "MarlinTrk/MarlinKalTest.h"
#include "Orvex/OrvexExceptions.h"
#include "Output.h"
#include "Parallel.h"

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

// Merges the workers' judgements and hit counts into the run's on up to
// `threads` threads, and lets the workers go.
void mergeWorkers(tbb::enumerable_thread_specific<std::unique_ptr<Worker>>& workers, int threads,
                  Performance& performance, OrvexSim::Occupancy& occupancy) {
  // In pairs, side by side: worker i takes in worker i + step, for step 1, 2, 4, ...;
  // each merged worker is let go at once. The merged figures do not depend on the order.
  std::vector<std::unique_ptr<Worker>*> merging;
  for (std::unique_ptr<Worker>& worker : workers) merging.push_back(&worker);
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
  // The events in flight and their rows, in slots by event number: event k
  // enters the pipeline only when fewer than inFlight events are in it, so
  // event k - inFlight has left it, and its slots are free.
  std::vector<std::unique_ptr<Pending>> pendingSlots(inFlight);
  std::vector<std::unique_ptr<EventRows>> rowSlots(inFlight);
  const auto slotOf = [inFlight](long number) { return std::size_t(number) % inFlight; };

  // oneTBB hands the events from stage to stage and runs each serial stage
  // on one thread at a time, but its library is not built for
  // ThreadSanitizer, which then cannot see these hand-overs. The items
  // (HandOver) and the atomics below state them in the program itself
  // (release where data is handed on, acquire where it is taken up); they
  // cost a few nanoseconds per event.
  std::atomic<long> inputTurn{0}, outputTurn{0}, eventsDone{0};

  // One event on a worker: simulated, found, fitted, judged; only its rows leave.
  const auto processEvent = [&](Pending& pending) {
    Worker& worker = *workers.local();
    // Whatever happens to this event, the main thread sees this worker's work once the loop is done.
    struct Done {
      std::atomic<long>& count;
      ~Done() { count.fetch_add(1, std::memory_order_release); }
    } done{eventsDone};
    const long number = pending.number;
    auto rows = std::make_unique<EventRows>();
    rows->number = number;
    if (!pending.event)
      pending.event =
          std::make_unique<OrvexSim::Event>(simulator.simulateEvent(static_cast<std::uint64_t>(number), job.content));
    const OrvexSim::Event& event = *pending.event;
    worker.occupancy.addEvent(event);
    RoadOutput found;
    try {
      found = worker.road->process(event, number == firstEvent ? firstEventObserver : nullptr);
    } catch (const Orvex::EventTooDense& e) {
      // An event far too dense for the cuts: reported and skipped, the run goes on.
      rows->skipped = true;
      rows->skipReason = e.what();
      return rows;
    }
    rows->tracksFound = found.tracks.size();
    std::vector<Row> particleRows, trackRows;
    if (job.judge)
      worker.performance->addEvent(int(number), event, found, particleRows, trackRows);
    else
      worker.performance->addUnjudgedEvent(int(number), found, trackRows);
    rows->particles = Output::flatten(*worker.road, Output::particleBranches(), particleRows);
    rows->tracks = Output::flatten(*worker.road, Output::trackBranches(), trackRows);
    return rows;
  };

  const auto input = [&](tbb::flow_control& control) {
    (void)inputTurn.load(std::memory_order_acquire);
    (void)outputTurn.load(std::memory_order_acquire);  // the slots of the event that left
    if (next >= end) {
      control.stop();
      inputTurn.fetch_add(1, std::memory_order_release);
      return HandOver<Pending>();
    }
    std::unique_ptr<Pending>& slot = pendingSlots[slotOf(next)];
    slot = std::make_unique<Pending>();
    slot->number = next++;
    if (source != nullptr) slot->event = std::make_unique<OrvexSim::Event>(source->next());
    inputTurn.fetch_add(1, std::memory_order_release);
    return HandOver<Pending>(slot.get());
  };
  const auto work = [&](const HandOver<Pending>& item) {
    Pending& pending = *item.get();
    std::unique_ptr<EventRows>& slot = rowSlots[slotOf(pending.number)];
    slot = processEvent(pending);
    pendingSlots[slotOf(pending.number)].reset();  // the event itself is no longer needed
    if (job.betweenEvents) job.betweenEvents();
    return HandOver<EventRows>(slot.get());
  };
  const auto output = [&](const HandOver<EventRows>& item) {
    (void)outputTurn.load(std::memory_order_acquire);
    EventRows& rows = *item.get();
    consume(rows);
    rowSlots[slotOf(rows.number)].reset();
    outputTurn.fetch_add(1, std::memory_order_release);
  };

  // oneTBB keeps to the cores the process may use unless told otherwise:
  // the threads asked for run even where there are fewer cores.
  const tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, std::size_t(_threads));
  tbb::task_arena arena(_threads);
  arena.execute([&] {
    tbb::parallel_pipeline(
        inFlight, tbb::make_filter<void, HandOver<Pending>>(tbb::filter_mode::serial_in_order, input) &
                      tbb::make_filter<HandOver<Pending>, HandOver<EventRows>>(tbb::filter_mode::parallel, work) &
                      tbb::make_filter<HandOver<EventRows>, void>(tbb::filter_mode::serial_in_order, output));
  });
  (void)inputTurn.load(std::memory_order_acquire);
  (void)eventsDone.load(std::memory_order_acquire);
  (void)outputTurn.load(std::memory_order_acquire);
  mergeWorkers(workers, _threads, performance, occupancy);
}

}  // namespace OrvexApp
