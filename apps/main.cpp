// orvex-tracking: simulates events in the built-in toy detector, finds the
// tracks of the forward disks and of the vertex detector with the library
// and the Orvex track finder, fits and chooses them, and reports how well
// and how fast.

#include <cstdio>
#include <iostream>
#include <optional>

#include "Job.h"
#include "SteeringOptions.h"

namespace {

// The summary is the program's result: a standard output that cannot take
// it (a full disk, a closed pipe) fails the run.
int checkedStdout(int status) {
  std::cout.flush();
  if (std::cout.fail() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "orvex-tracking: the summary could not be written to standard output\n";
    return status == OrvexApp::kSuccess ? OrvexApp::kFailed : status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  OrvexApp::ProgramSteering steering;
  if (const std::optional<int> status = steering.readCommandLine(argc, argv, std::cout, std::cerr))
    return checkedStdout(*status);
  return checkedStdout(OrvexApp::runJob(steering, std::cout, std::cerr));
}
