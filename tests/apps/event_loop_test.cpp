// The event loop: the summary and the content of the ROOT file do not depend
// on the number of threads, and event k is the same event in any shard.

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Detector.h"
#include "Output.h"
#include "Performance.h"
#include "Roads.h"
#include "apps/program_run.h"
#include "apps/tree_contents.h"

namespace {

using programrun::run;

// The summary without the measured times, which differ from run to run, and
// without the settings that differ on purpose (threads, file names), with
// their continuation lines.
std::string withoutTimes(const std::string& summary) {
  std::istringstream lines(summary);
  std::string line, kept;
  bool inDroppedSetting = false;
  const auto starts = [&line](const char* text) { return line.rfind(text, 0) == 0; };
  while (std::getline(lines, line)) {
    if (starts("  Job:") || starts("  Output:") || starts("  Input:")) {
      inDroppedSetting = true;
      continue;
    }
    if (inDroppedSetting && starts("     ")) continue;
    inDroppedSetting = false;
    if (line.find("time per event") == std::string::npos && !starts("ROOT file:")) kept += line + "\n";
  }
  return kept;
}

// A saved summary state without the stage times (doubles summed per thread in
// any order; the rest are exact counts).
std::vector<double> withoutTicks(std::vector<double> state) {
  constexpr std::size_t kFirstTick = 13, kTicks = 5;  // after the mark, the road and 11 counts
  for (std::size_t i = kFirstTick; i < kFirstTick + kTicks && i < state.size(); ++i) state[i] = 0;
  return state;
}

// Equal tables, a NaN (an empty bin's figure) equal to a NaN.
bool sameValues(const treecontents::Table& a, const treecontents::Table& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, column] : a) {
    const auto other = b.find(name);
    if (other == b.end() || other->second.size() != column.size()) return false;
    for (std::size_t i = 0; i < column.size(); ++i)
      if (!(column[i] == other->second[i] || (std::isnan(column[i]) && std::isnan(other->second[i])))) return false;
  }
  return true;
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
  const auto oneState = OrvexApp::Output::readSummaryStates(folder + "/one.root");
  const auto fourState = OrvexApp::Output::readSummaryStates(folder + "/four.root");
  ASSERT_EQ(oneState.size(), 2u);
  for (const auto& [road, state] : oneState) EXPECT_EQ(withoutTicks(state), withoutTicks(fourState.at(road))) << road;
}

TEST(EventLoop, ShardsHoldTheSameEventsAsOneRun) {
  const std::string folder = programrun::freshFolder("event_loop_shards");
  ASSERT_EQ(run(folder, kRun + "-n 12 --threads 3 --root-file all.root").status, 0);
  ASSERT_EQ(run(folder, kRun + "-n 5 --threads 2 --root-file a.root").status, 0);
  ASSERT_EQ(run(folder, kRun + "--first-event 5 -n 7 --threads 1 --root-file b.root").status, 0);
  const programrun::Result whole = run(folder, kRun + "-n 12 --threads 2 --root-file whole.root");
  const programrun::Result merged = run(folder, kRun + "-n 12 --merge a.root,b.root --root-file merged.root");
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(withoutTimes(merged.out), withoutTimes(whole.out));
  for (const char* tree : {"particles", "tracks", "efficiencyBins", "resolutionBins", "chi2ProbBins"}) {
    const treecontents::Table expected = treecontents::read(folder + "/whole.root", tree);
    ASSERT_FALSE(expected.empty()) << tree;
    EXPECT_TRUE(sameValues(treecontents::read(folder + "/merged.root", tree), expected)) << tree;
  }
  // Shards out of order, or not all of the run's events, are refused.
  const programrun::Result reversed = run(folder, kRun + "-n 12 --merge b.root,a.root --root-file r.root");
  EXPECT_EQ(reversed.status, 1);
  EXPECT_NE(reversed.err.find("give the shards in event order"), std::string::npos) << reversed.err;
  const programrun::Result part = run(folder, kRun + "-n 12 --merge a.root --root-file p.root");
  EXPECT_EQ(part.status, 1);
  EXPECT_NE(part.err.find("the shards hold 5 events of the forward road, Generator.events (--events) says 12"),
            std::string::npos)
      << part.err;
  // A shard that also writes its hits runs the shard's events, not the run's first ones.
  ASSERT_EQ(run(folder, kRun + "--first-event 5 -n 7 --threads 1 --write-hits c-hits.root --root-file c.root").status,
            0);
  for (const char* tree : {"particles", "tracks"}) {
    const treecontents::Table all = treecontents::read(folder + "/all.root", tree);
    const treecontents::Table a = treecontents::read(folder + "/a.root", tree);
    const treecontents::Table b = treecontents::read(folder + "/b.root", tree);
    ASSERT_FALSE(all.empty()) << tree;
    EXPECT_EQ(treecontents::read(folder + "/c.root", tree), b) << tree;
    for (float road : {0.f, 1.f})
      EXPECT_EQ(treecontents::select(all, "road", road),
                treecontents::concatenate(treecontents::select(a, "road", road), treecontents::select(b, "road", road)))
          << tree << ", road " << road;
  }

  // The summary states stored in the shards' files merge into the one of the whole run.
  const OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  gear::GearMgr gearMgr;
  detector.applyTo(gearMgr);
  marlin::Global::GEAR = &gearMgr;
  MarlinTrk::MarlinKalTest trkSystem(gearMgr);
  const OrvexApp::ForwardRoad forward(&trkSystem);
  const OrvexApp::VertexRoad vertex(&trkSystem);
  const auto all = OrvexApp::Output::readSummaryStates(folder + "/all.root");
  EXPECT_EQ(withoutTicks(OrvexApp::Output::readSummaryStates(folder + "/merged.root").at("vertex")),
            withoutTicks(all.at("vertex")));
  const auto a = OrvexApp::Output::readSummaryStates(folder + "/a.root");
  const auto b = OrvexApp::Output::readSummaryStates(folder + "/b.root");
  for (const OrvexApp::Road* road : std::initializer_list<const OrvexApp::Road*>{&forward, &vertex}) {
    OrvexApp::Performance fromShards(*road, detector.bz);
    fromShards.mergeState(b.at(road->name()));
    fromShards.mergeState(a.at(road->name()));
    EXPECT_EQ(withoutTicks(fromShards.state()), withoutTicks(all.at(road->name()))) << road->name();
  }
  marlin::Global::GEAR = nullptr;
}

TEST(EventLoop, EventTooDenseForTheFinderIsSkippedCountedAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "SKIPPED: the finder counts the 10^10 chains of the dense event, minutes in the sanitizer "
                  "build; the optimised build runs this test";
#endif
  // Windows a thousand times their width, in one pass (a stiff first pass
  // would take the tracks' hits away): of events 1 to 3, events 2 and 3 have
  // more chains than the finder's limit.
  const std::string folder = programrun::freshFolder("event_loop_dense");
  const programrun::Result result =
      run(folder,
          "--first-event 1 -n 3 --particles 50 --road forward --threads 2 --picture '' --root-file d.root "
          "--ForwardRoad.windowSigmas=1000 --ForwardRoad.minPt=0.001 --ForwardRoad.passMinPt=");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("skipped events  2 (too dense for the finder; not in the figures above): 2, 3"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("forward road, event 2 skipped: Orvex::Automaton: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("chains, more than the limit of 100000"), std::string::npos) << result.err;
  // Event 1 is in the trees, the skipped ones are not.
  const treecontents::Table particles = treecontents::read(folder + "/d.root", "particles");
  ASSERT_EQ(particles.at("event").size(), 50u);
  for (float event : particles.at("event")) EXPECT_EQ(event, 1.f);
}

}  // namespace

TEST(EventLoop, EventsWithoutTruthKeepTheirFoundTracksUnmatched) {
  const std::string folder = programrun::freshFolder("event_loop_no_truth");
  const std::string common = "--road forward --particles 20 --picture '' ";
  ASSERT_EQ(run(folder, common + "-n 3 --write-hits w --root-file ''").status, 0);
  ASSERT_EQ(run(folder, common + "--input w/forward --root-file truth.root").status, 0);
  for (int event = 0; event < 3; ++event)
    for (const char* kind : {"truth", "particles"}) {
      const std::string name = folder + "/w/forward/event00000000" + std::to_string(event) + "-" + kind + ".csv";
      ASSERT_TRUE(std::filesystem::remove(name)) << name;
    }
  const programrun::Result hitsOnly = run(folder, common + "--input w/forward --root-file hits.root");
  ASSERT_EQ(hitsOnly.status, 0) << hitsOnly.err;

  const treecontents::Table judged = treecontents::read(folder + "/truth.root", "tracks");
  const treecontents::Table found = treecontents::read(folder + "/hits.root", "tracks");
  ASSERT_FALSE(judged.empty());
  ASSERT_EQ(found.size(), judged.size()) << "every branch is written";
  const std::size_t n = found.at("event").size();
  EXPECT_NE(hitsOnly.out.find("tracks found " + std::to_string(n) + "\n"), std::string::npos) << hitsOnly.out;
  // The fit is the same as with truth; only the judgement is missing.
  for (const char* branch : {"event", "nHits", "chi2", "ndf", "fitted", "d0", "phi0", "omega", "z0", "tanLambda",
                             "sigmaD0", "sigmaOmega", "sigmaTanLambda", "pT"})
    EXPECT_EQ(found.at(branch), judged.at(branch)) << branch;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(found.at("matched")[i], 0.f);
    EXPECT_EQ(found.at("particle")[i], -1.f);
    for (const char* branch : {"purity", "trueD0", "trueOmega", "truePT"})
      EXPECT_TRUE(std::isnan(found.at(branch)[i])) << branch << ", track " << i;
  }
}

// The hit output of one run is never mixed with another's; the folder it
// wrote is the input of both roads.
TEST(EventLoop, HitOutputIsNeverMixedAndReadsBackForBothRoads) {
  const std::string folder = programrun::freshFolder("event_loop_hit_output");
  const std::string common = "--particles 5 --picture '' --root-file '' ";
  ASSERT_EQ(run(folder, common + "-n 2 --write-hits w").status, 0);
  const programrun::Result again = run(folder, common + "-n 1 --seed 7 --write-hits w");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("w/forward already holds event files (event00000000"), std::string::npos) << again.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/w/forward/event000000002-hits.csv"));

  const programrun::Result both = run(folder, common + "--input w");
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.out.find("hits read from w/forward: 2 events with truth"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("hits read from w/vertex: 2 events with truth"), std::string::npos) << both.out;

  ASSERT_EQ(run(folder, common + "-n 2 --write-hits h.root").status, 0);
  const programrun::Result file = run(folder, common + "-n 1 --write-hits h.root");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.out.find("the existing h-forward.root was moved aside to h-forward.1.root"), std::string::npos)
      << file.out;
  EXPECT_EQ(treecontents::read(folder + "/h-vertex.1.root", "particles").at("event").size(), 10u);
  EXPECT_EQ(treecontents::read(folder + "/h-vertex.root", "particles").at("event").size(), 5u);
  const programrun::Result one = run(folder, common + "--input h-vertex.root");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.find("=== forward road"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("=== vertex road: 1 events"), std::string::npos) << one.out;
}
