#ifndef TESTS_APP_PROGRAM_RUN_H
#define TESTS_APP_PROGRAM_RUN_H

// Runs the program orvex-tracking (OM_PROGRAM) through the shell, in a fresh
// folder of the test output, and gives its exit status and what it wrote.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace programrun {

struct Result {
  int status = -1;  ///< exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/// A fresh, empty folder of the test output.
inline std::string freshFolder(const std::string& name) {
  const std::string folder = std::string(OM_TEST_OUTPUT_DIR) + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

/// Runs `prefix orvex-tracking arguments` with /bin/sh in `folder`; `prefix`
/// may set limits ("ulimit -f 8;"). Standard output goes to `stdoutTo` when
/// given (for example /dev/full), else it is captured.
inline Result run(const std::string& folder, const std::string& arguments, const std::string& prefix = "",
                  const std::string& stdoutTo = "") {
  const std::string outFile = folder + "/.stdout", errFile = folder + "/.stderr";
  const std::string command = "cd '" + folder + "' && " + prefix + " exec '" + OM_PROGRAM + "' --no-progress " +
                              arguments + " >" + (stdoutTo.empty() ? outFile : stdoutTo) + " 2>" + errFile;
  const int raw = std::system(command.c_str());
  Result result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  result.out = stdoutTo.empty() ? readFile(outFile) : std::string();
  result.err = readFile(errFile);
  return result;
}

}  // namespace programrun

#endif
