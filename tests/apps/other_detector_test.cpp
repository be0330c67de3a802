// A detector other than the built-in one, described only in a steering file
// (2 T, seven disks per side at other z and radii, 24 petals of 3 sensors):
// the program finds 1-10 GeV muons as well as in the built-in detector, and
// its fit's pulls stay at 1.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

namespace {

// Runs the program through the shell with standard error folded into the returned text. `status`
// receives the raw wait status from pclose, not the exit code, so callers compare it with 0 or
// decode it with WIFEXITED and WEXITSTATUS.
std::string runProgram(const std::string& arguments, int& status) {
  const std::string command = std::string(OM_PROGRAM) + " " + arguments + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  // release() gives up ownership first, so the deleter does not close the same pipe a second time.
  status = pclose(pipe.release());
  return out;
}

// Returns the first capture group of the first match. Without a match it records a failure and
// returns -1, so the calling test carries on but cannot pass.
double number(const std::string& out, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(pattern))) {
    ADD_FAILURE() << "no " << pattern << " in\n" << out;
    return -1.;
  }
  return std::stod(m[1]);
}

TEST(OtherDetector, FromASteeringFileOnlyTracksAreFoundAndPullsAreOne) {
  int status = 0;
  const std::string out =
      runProgram("--steering " + std::string(OM_SOURCE_DIR) + "/tests/apps/steering/other-detector.xml", status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("field 2 T"), std::string::npos) << out;
  EXPECT_NE(out.find("petals=\"24 24 24 24 24 24 24\""), std::string::npos) << out;
  EXPECT_GE(number(out, R"(efficiency\s+([0-9.]+) %)"), 99.5) << out;
  EXPECT_LE(number(out, R"(fake rate\s+([0-9.]+) %)"), 0.5) << out;
  // These names are pasted into a regular expression, hence the escaped brackets.
  for (const char* parameter : {"d0 \\[mm\\]", "phi0 \\[rad\\]", "omega \\[1/mm\\]", "z0 \\[mm\\]", "tanLambda"}) {
    SCOPED_TRACE(parameter);
    // Skips two columns after the name and captures the third.
    const double pullWidth = number(out, std::string(parameter) + R"(\s+\S+\s+\S+\s+([0-9.]+))");
    EXPECT_GE(pullWidth, 0.95);
    EXPECT_LE(pullWidth, 1.05);
  }
}

TEST(OtherDetector, ABadSteeringFileRunsNothingAndExitsWithStatus2) {
  int status = 0;
  const std::string root = std::string(OM_TEST_OUTPUT_DIR) + "/bad-steering.root";
  // A file left by an earlier run would make the last check fail.
  std::remove(root.c_str());
  const std::string out = runProgram("--steering " + std::string(OM_SOURCE_DIR) +
                                         "/tests/apps/steering/other-detector.xml --ForwardDisks.petals=24 "
                                         "--Output.rootFile=" +
                                         root,
                                     status);
  // WEXITSTATUS means something only after a normal exit, so this check must stop the test.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << out;
  EXPECT_NE(out.find("ForwardDisks.z"), std::string::npos) << out;
  EXPECT_EQ(out.find("==="), std::string::npos) << out;
  EXPECT_EQ(std::fopen(root.c_str(), "r"), nullptr);
}

}  // namespace
