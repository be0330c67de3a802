#include "Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using OrvexApp::runSideBySide;

// Every task runs exactly once, whatever the numbers of tasks and threads
// (none at all included), and all have run when the call returns.
TEST(SideBySide, EveryTaskRunsOnce) {
  const std::vector<std::pair<int, int>> cases = {{0, 4}, {1, 4}, {5, 1}, {3, 0}, {64, 8}, {7, 100}};
  for (const auto& [count, threads] : cases) {
    SCOPED_TRACE(std::to_string(count) + " tasks on " + std::to_string(threads) + " threads");
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < count; ++i) tasks.push_back([&runs, i] { runs[std::size_t(i)].fetch_add(1); });
    runSideBySide(tasks, threads);
    for (int i = 0; i < count; ++i) EXPECT_EQ(runs[std::size_t(i)].load(), 1) << "task " << i;
  }
}

// The failure passed on is that of the first failing task in the list, after
// the other tasks have all run.
TEST(SideBySide, TheFirstFailureInTheListIsPassedOnAfterAllTasks) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<int> done{0};
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < 12; ++i)
      tasks.push_back([&done, i] {
        done.fetch_add(1);
        if (i == 3 || i == 7) throw std::runtime_error("task " + std::to_string(i));
      });
    try {
      runSideBySide(tasks, threads);
      FAIL() << "no failure passed on";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 3");
    }
    EXPECT_EQ(done.load(), 12);
  }
}

}  // namespace
