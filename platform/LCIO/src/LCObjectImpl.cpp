#include "IMPL/LCObjectImpl.h"

#include <atomic>

namespace IMPL {

int nextObjectId() {
  static std::atomic<int> counter{0};
  return ++counter;
}

}  // namespace IMPL
