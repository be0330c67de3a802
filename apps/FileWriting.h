#ifndef APPS_FILEWRITING_H
#define APPS_FILEWRITING_H

// Checks of the program's output before a run, so that a file that cannot
// be written fails the run at once, with the reason.

#include <stdexcept>
#include <string>

// Threads: OutputError holds only its message; copies may be used from any
// thread. checkFolderWritable keeps no state but calls std::strerror, which
// need not be thread-safe: call it from one thread at a time.

namespace OrvexApp {

/// A file of the program's output could not be written.
class OutputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Throws OutputError with the reason when no file can be made in the folder of `path`.
void checkFolderWritable(const std::string& path, const std::string& what);

}  // namespace OrvexApp

#endif
