/*
 * Runs a list of tasks on the calling thread and some helpers, each taking the next index from one
 * atomic counter until the list is used up.
 */
#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace OrvexApp {

void runSideBySide(const std::vector<std::function<void()>>& tasks, int threads) {
  // One slot per task, so no two threads write the same one.
  std::vector<std::exception_ptr> failures(tasks.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) {
      try {
        tasks[i]();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  if (tasks.empty()) return;
  // The caller works too: 5 tasks on 3 threads start 2 helpers.
  const std::size_t helpers = std::min<std::size_t>(tasks.size(), std::size_t(std::max(threads, 1))) - 1;
  std::vector<std::thread> started;
  started.reserve(helpers);
  try {
    for (std::size_t i = 0; i < helpers; ++i) started.emplace_back(work);
  } catch (...) {
    // No more threads: the ones started and this one do all the tasks.
  }
  work();
  for (std::thread& thread : started) thread.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace OrvexApp
