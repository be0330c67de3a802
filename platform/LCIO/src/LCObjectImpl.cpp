#include "IMPL/LCObjectImpl.h"

#include <atomic>

namespace IMPL {

int nextObjectId() {
  // Each thread takes the ids in blocks, so that threads making objects at
  // once do not contend for one counter; one thread alone counts 1, 2, 3, ...
  constexpr int kBlock = 4096;
  static std::atomic<int> blocks{0};
  thread_local int next = 0, end = 0;
  if (next == end) {
    next = blocks.fetch_add(kBlock, std::memory_order_relaxed) + 1;
    end = next + kBlock;
  }
  return next++;
}

}  // namespace IMPL
