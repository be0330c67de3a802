#ifndef APPS_PARALLEL_H
#define APPS_PARALLEL_H

// Independent pieces of work of the program's serial parts (the end of a
// road, the report, the ROOT file's last trees) run side by side.

#include <functional>
#include <vector>

namespace OrvexApp {

/// Runs every task once, on up to `threads` threads (the calling one
/// included; threads of their own, so that ThreadSanitizer sees every
/// hand-over), and returns when all have finished. When tasks throw, the
/// exception of the first of them in the list is passed on, after all have
/// finished.
///
/// Threads: may be called from any thread; the tasks must not share data
/// that one of them writes.
void runSideBySide(const std::vector<std::function<void()>>& tasks, int threads);

}  // namespace OrvexApp

#endif
