#ifndef APPS_JOB_H
#define APPS_JOB_H

// The program's run: the roads over a range of events on some threads, their
// summaries on a stream, the ROOT file and the pictures.

#include <ostream>

#include "SteeringOptions.h"

namespace OrvexApp {

/// The program's exit statuses.
enum ExitStatus : int {
  kSuccess = 0,
  kFailed = 1,         ///< the run could not be done (an output not written, ...)
  kBadInvocation = 2,  ///< a bad option, steering file or value
  kLowEfficiency = 3,  ///< a road's efficiency below Job.minEfficiency
};

/// Runs the job the steering describes; the summary goes to `out`, problems
/// to `err`. Returns the exit status. A road without findable particles says
/// so and is not a low efficiency.
int runJob(const ProgramSteering& steering, std::ostream& out, std::ostream& err);

}  // namespace OrvexApp

#endif
