// The event loop: the summary and the content of the ROOT file do not depend
// on the number of threads, and event k is the same event in any shard.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "apps/program_run.h"
#include "apps/tree_contents.h"

namespace {

using programrun::run;

// The summary without the measured times, which differ from run to run, and
// without the settings that differ on purpose (threads, file names).
std::string withoutTimes(const std::string& summary) {
  std::istringstream lines(summary);
  std::string line, kept;
  const auto starts = [&line](const char* text) { return line.rfind(text, 0) == 0; };
  while (std::getline(lines, line))
    if (line.find("time per event") == std::string::npos && !starts("ROOT file:") && !starts("  Job:") &&
        !starts("  Output:"))
      kept += line + "\n";
  return kept;
}

const std::string kRun = "--particles 40 --noise 0.05 --picture '' ";

TEST(EventLoop, SummaryAndTreesAreTheSameForAnyNumberOfThreads) {
  const std::string folder = programrun::freshFolder("event_loop_threads");
  const programrun::Result one = run(folder, kRun + "-n 24 --threads 1 --root-file one.root");
  const programrun::Result four = run(folder, kRun + "-n 24 --threads 4 --root-file four.root");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(withoutTimes(one.out), withoutTimes(four.out));
  for (const char* tree : {"particles", "tracks"}) {
    const treecontents::Table a = treecontents::read(folder + "/one.root", tree);
    ASSERT_FALSE(a.empty()) << tree;
    EXPECT_EQ(a, treecontents::read(folder + "/four.root", tree)) << tree;
  }
}

TEST(EventLoop, ShardsHoldTheSameEventsAsOneRun) {
  const std::string folder = programrun::freshFolder("event_loop_shards");
  ASSERT_EQ(run(folder, kRun + "-n 12 --threads 3 --root-file all.root").status, 0);
  ASSERT_EQ(run(folder, kRun + "-n 5 --threads 2 --root-file a.root").status, 0);
  ASSERT_EQ(run(folder, kRun + "--first-event 5 -n 7 --threads 1 --root-file b.root").status, 0);
  for (const char* tree : {"particles", "tracks"}) {
    const treecontents::Table all = treecontents::read(folder + "/all.root", tree);
    const treecontents::Table a = treecontents::read(folder + "/a.root", tree);
    const treecontents::Table b = treecontents::read(folder + "/b.root", tree);
    ASSERT_FALSE(all.empty()) << tree;
    for (float road : {0.f, 1.f})
      EXPECT_EQ(treecontents::select(all, "road", road),
                treecontents::concatenate(treecontents::select(a, "road", road), treecontents::select(b, "road", road)))
          << tree << ", road " << road;
  }
}

}  // namespace
