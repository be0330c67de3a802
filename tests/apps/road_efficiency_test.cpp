// Efficiency of both roads per bin of transverse momentum, from 0.1 to 50 GeV,
// on a small fixed-seed sample of muons and pions flat in log(pT): the
// finder's criteria must hold for soft tracks as for stiff ones. The limits
// sit below the figures of the large samples (README) by the statistics of
// the small one.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string runProgram(const std::string& arguments, int& status) {
  const std::string command = std::string(OM_PROGRAM) + " " + arguments + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  status = pclose(pipe.release());
  return out;
}

double percent(const std::string& out, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\n  " + name + R"(\s+([0-9.]+) %)"))) {
    ADD_FAILURE() << "no " << name << " in\n" << out;
    return -1.;
  }
  return std::stod(m[1]);
}

// Under the sanitizers the program is some ten times slower: a sample that
// only shows the road runs clean, with limits for its size.
#ifdef __SANITIZE_ADDRESS__
constexpr int kEvents = 2;
constexpr double kSlack = 4.0;
#else
constexpr int kEvents = 20;
constexpr double kSlack = 0.0;
#endif

struct Bin {
  const char* road;
  double ptMin, ptMax;
  double minEfficiency, maxFake;
};

TEST(RoadEfficiency, EveryPtBinOfBothRoadsIsFoundFrom01To50GeV) {
  const Bin bins[] = {
      {"forward", 0.1, 0.2, 98.0, 1.0}, {"forward", 0.2, 0.5, 99.0, 1.0}, {"forward", 0.5, 2.0, 99.0, 1.0},
      {"forward", 2.0, 50., 99.0, 1.0}, {"vertex", 0.1, 0.2, 98.0, 1.0},  {"vertex", 0.2, 0.5, 99.0, 1.0},
      {"vertex", 0.5, 2.0, 99.0, 1.0},  {"vertex", 2.0, 50., 99.0, 1.0},
  };
  for (const Bin& bin : bins) {
    std::ostringstream args, name;
    name << bin.road << " road, pT " << bin.ptMin << " to " << bin.ptMax << " GeV";
    SCOPED_TRACE(name.str());
    args << "--road " << bin.road << " --events " << kEvents << " --particles 50 --seed 7 --pt-min " << bin.ptMin
         << " --pt-max " << bin.ptMax
         << " --Generator.species=both --Generator.logPt=true --no-progress --root-file '' --picture ''";
    int status = 0;
    const std::string out = runProgram(args.str(), status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_GE(percent(out, "efficiency"), bin.minEfficiency - kSlack) << out;
    EXPECT_LE(percent(out, "fake rate"), bin.maxFake + kSlack) << out;
    EXPECT_LE(percent(out, "clone rate"), bin.maxFake + kSlack) << out;
  }
}

// Event 10 of the default sample at 300 particles holds a 25 GeV muon whose
// hit on the second disk lies 4.2 sigma off its track: the chain through it
// fails the window of 5 sigma, and the particle is found by the chain that
// bridges that disk. The forward road finds every particle there by default;
// the rule that a crossed disk gives a hit loses that one.
TEST(RoadEfficiency, ATrackWithAHitFarOutIsFoundByBridgingItsDisk) {
  const std::string event =
      "--road forward --first-event 10 --events 1 --particles 300 --no-progress --root-file '' --picture ''";
  const struct {
    const char* option;
    const char* found;
  } cases[] = {{"", "(193 / 193)"}, {"--ForwardRoad.hitOnEveryCrossedDisk=true", "(192 / 193)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    int status = 0;
    const std::string out = runProgram(event + " " + c.option, status);
    ASSERT_EQ(status, 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n  efficiency +[0-9.]+ % +(\([0-9]+ / [0-9]+\)))"))) << out;
    EXPECT_EQ(m[1], c.found) << out;
  }
}

}  // namespace
