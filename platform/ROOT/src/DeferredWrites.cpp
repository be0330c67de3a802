#include "ROOTIO/DeferredWrites.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "ROOTIO/Compression.h"

namespace ROOTIO {

namespace {

// The jobs offered to other threads. The list does not own them: a job its
// tree compressed itself and wrote is gone when a helper gets to it.
struct WaitingJobs {
  std::mutex mutex;
  std::condition_variable posted;  ///< a job was offered, or helpers are to stop
  std::deque<std::weak_ptr<PackingJob>> jobs;
};

WaitingJobs& waitingJobs() {
  static WaitingJobs waiting;
  return waiting;
}

}  // namespace

bool PackingJob::tryPack() {
  int expected = kWaiting;
  if (!_state.compare_exchange_strong(expected, kPacking, std::memory_order_acq_rel)) return false;
  _packed = compress(_data.data(), _data.size(), _setting);
  _state.store(kDone, std::memory_order_release);
  return true;
}

const std::vector<uint8_t>& PackingJob::packed() {
  // Another thread compressing it finishes within a basket's compression time.
  if (!tryPack())
    while (!done()) std::this_thread::yield();
  return _packed;
}

void postPacking(const std::shared_ptr<PackingJob>& job) {
  WaitingJobs& waiting = waitingJobs();
  const std::lock_guard<std::mutex> lock(waiting.mutex);
  // Without helpers the list would only grow: jobs already gone leave it here.
  while (!waiting.jobs.empty() && waiting.jobs.front().expired()) waiting.jobs.pop_front();
  waiting.jobs.push_back(job);
  waiting.posted.notify_one();
}

int packWaitingJobs() {
  WaitingJobs& waiting = waitingJobs();
  int packed = 0;
  for (;;) {
    std::shared_ptr<PackingJob> job;
    {
      const std::lock_guard<std::mutex> lock(waiting.mutex);
      if (waiting.jobs.empty()) return packed;
      job = waiting.jobs.front().lock();
      waiting.jobs.pop_front();
    }
    if (job && job->tryPack()) ++packed;
  }
}

PackingHelpers::PackingHelpers(int threads) {
  try {
    for (int i = 0; i < threads; ++i) _threads.emplace_back([this] { help(); });
  } catch (...) {
    stop();  // the threads already started
    throw;
  }
}

PackingHelpers::~PackingHelpers() { stop(); }

void PackingHelpers::stop() {
  WaitingJobs& waiting = waitingJobs();
  {
    const std::lock_guard<std::mutex> lock(waiting.mutex);
    _stop = true;
  }
  waiting.posted.notify_all();
  for (std::thread& thread : _threads) thread.join();
}

void PackingHelpers::help() {
  WaitingJobs& waiting = waitingJobs();
  for (;;) {
    std::shared_ptr<PackingJob> job;
    {
      std::unique_lock<std::mutex> lock(waiting.mutex);
      waiting.posted.wait(lock, [&] { return _stop || !waiting.jobs.empty(); });
      if (_stop) return;
      job = waiting.jobs.front().lock();
      waiting.jobs.pop_front();
    }
    if (job) job->tryPack();
  }
}

}  // namespace ROOTIO
