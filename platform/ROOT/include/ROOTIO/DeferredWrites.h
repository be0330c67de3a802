#ifndef ROOTIO_DEFERREDWRITES_H
#define ROOTIO_DEFERREDWRITES_H

// Baskets compressed off the thread that fills their tree, and written in
// their order afterwards (TFile::SetDeferredCompression).

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class TTree;

namespace ROOTIO {

/// A basket's entries waiting to be compressed.
///
/// Threads: the tree that made it reads data() and packed() on its own
/// thread; any thread may call tryPack() at the same time. Whichever call
/// comes first compresses, once.
class PackingJob {
public:
  PackingJob(std::vector<uint8_t> data, int setting) : _data(std::move(data)), _setting(setting) {}
  PackingJob(const PackingJob&) = delete;
  PackingJob& operator=(const PackingJob&) = delete;

  const std::vector<uint8_t>& data() const { return _data; }
  /// Compresses the entries unless another thread has begun; returns whether this call did.
  bool tryPack();
  /// True once the compressed bytes are there.
  bool done() const { return _state.load(std::memory_order_acquire) == kDone; }
  /// compress() of the entries (empty: stored raw); compresses them here when
  /// no other thread has begun, else waits for the one that has.
  const std::vector<uint8_t>& packed();

private:
  enum State { kWaiting, kPacking, kDone };
  const std::vector<uint8_t> _data;
  const int _setting;
  std::vector<uint8_t> _packed;
  std::atomic<int> _state{kWaiting};
};

/// Offers a job to the threads that call packWaitingJobs(); the caller keeps
/// it (the offer lapses when the job is gone).
///
/// Threads: the offered jobs wait in one list for the whole process, under a
/// mutex; postPacking and packWaitingJobs may be called from any thread at once.
void postPacking(const std::shared_ptr<PackingJob>& job);
/// Compresses offered jobs until none waits; returns how many this call compressed.
int packWaitingJobs();

/// Threads of their own that compress the offered jobs as they come, while
/// this object lives: for stretches where no other thread calls
/// packWaitingJobs() (the end of a run, when the last baskets and trees are
/// written). Between jobs they sleep.
///
/// Threads: made and destroyed on one thread; its threads take jobs under
/// the list's mutex, as packWaitingJobs() does.
class PackingHelpers {
public:
  explicit PackingHelpers(int threads);
  /// Stops the helpers (a job one has begun is finished) and waits for them.
  ~PackingHelpers();
  PackingHelpers(const PackingHelpers&) = delete;
  PackingHelpers& operator=(const PackingHelpers&) = delete;

private:
  void help();
  void stop();

  bool _stop = false;  ///< under the list's mutex
  std::vector<std::thread> _threads;
};

/// One flush of a tree whose baskets are being compressed: written, with the
/// commit that followed it, once they are (TTree::writeFlush).
///
/// Threads: used by the thread of its file only.
struct DeferredFlush {
  struct Basket {
    std::size_t branch;  ///< index among the tree's branches
    std::shared_ptr<PackingJob> job;
    int32_t entries;    ///< entries in the basket
    int64_t lastEntry;  ///< the branch's entries once the basket was full
  };
  TTree* tree = nullptr;
  std::vector<Basket> baskets;
  /// Followed by a commit when one is due (a flush from Fill); false for the
  /// last baskets that TTree::Write writes before the tree's own record.
  bool commit = true;
  /// The entry counts of the tree and of each branch at the flush: what the commit records.
  int64_t treeEntries = 0;
  std::vector<int64_t> branchEntries, branchEntryNumbers;

  bool ready() const {
    for (const Basket& b : baskets)
      if (!b.job->done()) return false;
    return true;
  }
};

}  // namespace ROOTIO

#endif
