// The program's refusals and failures: every bad invocation and every output
// that cannot be written ends the run with a message that names the value
// or the file and the reason, and a non-zero exit status; nothing is
// reported as done that was not.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/program_run.h"

namespace {

namespace fs = std::filesystem;
using programrun::run;

// Exit statuses of the program.
constexpr int kFailed = 1, kBadInvocation = 2;

struct Case {
  const char* what;
  std::string arguments;
  int status;
  std::string message;  ///< expected in standard error
};

// A small, fast run; the cases add or override options.
const std::string kSmall = "-n 2 --particles 5 --threads 2 ";

TEST(ProgramInvocation, RefusesBadValuesWithAClearMessage) {
  const std::vector<Case> cases = {
      {"no events", "--events 0", kBadInvocation, "--events 0: parameter Generator.events (int): 0 is not at least 1"},
      {"negative seed", "--seed -1", kBadInvocation, "\"-1\" is not a whole number from 0 to 18446744073709551615"},
      {"seed above 2^64 - 1", "--seed 18446744073709551616", kBadInvocation,
       "\"18446744073709551616\" is above the largest value, 18446744073709551615"},
      {"seed in floating point", "--seed 1e23", kBadInvocation, "\"1e23\" is not a whole number"},
      {"pT not a number", "--pt-min nan", kBadInvocation, "Generator.ptMin (double): \"nan\" is not a finite number"},
      {"negative first event", "--first-event -3", kBadInvocation, "Generator.firstEvent (int): -3 is not at least 0"},
      {"shard beyond the last event number", "--first-event 2147483000 -n 1000", kBadInvocation,
       "goes beyond event 2147483647"},
      {"negative threads", "--threads -1", kBadInvocation, "Job.threads (int): -1 is not between 0 and 1024"},
      {"ROOT file in a missing folder", "--root-file nodir/x.root", kFailed,
       "cannot write the ROOT file nodir/x.root: the folder nodir does not exist"},
      {"ROOT file under a file", "--root-file afile/x.root", kFailed,
       "cannot write the ROOT file afile/x.root: afile is not a folder"},
      {"ROOT file not named .root", "--root-file result.dat", kFailed,
       "the ROOT file's name must end in .root: result.dat"},
      {"pictures into a missing folder", "--picture nodir/p", kFailed,
       "cannot write the pictures nodir/p-*.svg: the folder nodir does not exist"},
  };
  const std::string folder = programrun::freshFolder("program_invocation");
  std::ofstream(folder + "/afile") << "not a folder";
  for (const Case& c : cases) {
    // A small run, except where the case sets the number of events or threads itself.
    std::string arguments = c.arguments + " --particles 5";
    if (c.arguments.find("--events") == std::string::npos && c.arguments.find("-n ") == std::string::npos)
      arguments += " -n 2";
    if (c.arguments.find("--threads") == std::string::npos) arguments += " --threads 2";
    const programrun::Result result = run(folder, arguments);
    EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": stderr is\n" << result.err;
    EXPECT_EQ(result.err.find("1797693"), std::string::npos) << c.what << ": a 309-digit bound";
  }
  // None of the refused runs left a ROOT file or a picture behind.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "afile" || name[0] == '.') << "left behind: " << name;
  }
}

TEST(ProgramInvocation, OutputThatDoesNotFitOnTheDiskFailsTheRun) {
  // A file-size limit stands in for a full disk: writes beyond it fail with
  // "File too large" (the signal it would raise is ignored).
  const std::string limit = "trap '' XFSZ; ulimit -f 24;";
  const std::string folder = programrun::freshFolder("program_full_disk");

  const programrun::Result root =
      run(folder, "-n 40 --particles 50 --threads 2 --picture '' --root-file big.root", limit);
  EXPECT_EQ(root.status, kFailed) << root.err;
  EXPECT_NE(root.err.find("big.root"), std::string::npos) << root.err;
  EXPECT_NE(root.err.find("File too large"), std::string::npos) << root.err;
  EXPECT_EQ(root.out.find("ROOT file: big.root"), std::string::npos) << "reported as written:\n" << root.out;

  const programrun::Result picture =
      run(folder, "-n 1 --particles 400 --road forward --root-file '' --picture big", limit);
  EXPECT_EQ(picture.status, kFailed) << picture.err;
  EXPECT_NE(picture.err.find("cannot write the picture to big-forward-segments.svg: File too large"), std::string::npos)
      << picture.err;
  // Neither the picture nor its temporary file is left half-written.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find("big-"), std::string::npos) << entry.path();
}

TEST(ProgramInvocation, ReadOnlyFolderFailsTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "SKIPPED: runs as root, for whom no folder is read-only";
  const std::string folder = programrun::freshFolder("program_read_only");
  fs::create_directory(folder + "/ro");
  fs::permissions(folder + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
  const programrun::Result root = run(folder, kSmall + "--root-file ro/x.root");
  const programrun::Result picture = run(folder, kSmall + "--root-file '' --picture ro/p");
  fs::permissions(folder + "/ro", fs::perms::owner_all);
  EXPECT_EQ(root.status, kFailed);
  EXPECT_NE(root.err.find("cannot write the ROOT file ro/x.root: folder ro: Permission denied"), std::string::npos)
      << root.err;
  EXPECT_EQ(picture.status, kFailed);
  EXPECT_NE(picture.err.find("Permission denied"), std::string::npos) << picture.err;
}

TEST(ProgramInvocation, SummaryLostOnStandardOutputFailsTheRun) {
  const std::string folder = programrun::freshFolder("program_stdout_full");
  const programrun::Result result = run(folder, kSmall + "--root-file '' --picture ''", "", "/dev/full");
  EXPECT_EQ(result.status, kFailed);
  EXPECT_NE(result.err.find("the summary could not be written to standard output"), std::string::npos) << result.err;
}

TEST(ProgramInvocation, NoFindableParticleIsSaidAndNotAFailedEfficiency) {
  const std::string folder = programrun::freshFolder("program_no_findable");
  // Below 10 MeV no particle reaches enough layers to be findable.
  const programrun::Result result =
      run(folder, kSmall + "--pt-min 1e-6 --pt-max 1e-5 --min-efficiency 50 --root-file '' --picture ''");
  EXPECT_EQ(result.status, 0) << result.err;
  std::size_t said = 0;
  for (std::size_t at = result.out.find("efficiency      no findable particles"); at != std::string::npos;
       at = result.out.find("efficiency      no findable particles", at + 1))
    ++said;
  EXPECT_EQ(said, 2u) << "once per road:\n" << result.out;
}

TEST(ProgramInvocation, LowEfficiencyExitsWithStatusThree) {
  const std::string folder = programrun::freshFolder("program_low_efficiency");
  // Only candidates of chi-squared probability above 0.9 are chosen: about 10 % of the particles are found.
  const programrun::Result result = run(folder,
                                        "-n 3 --particles 50 --road forward --ForwardRoad.minChi2Probability=0.9 "
                                        "--min-efficiency 50 --root-file '' --picture ''");
  EXPECT_EQ(result.status, 3) << result.out << result.err;
  EXPECT_NE(result.err.find("is below Job.minEfficiency (--min-efficiency) 50 %"), std::string::npos) << result.err;
}

}  // namespace
