#ifndef MARLIN_GLOBAL_H
#define MARLIN_GLOBAL_H

#include "gear/GearMgr.h"

namespace marlin {

/// Process-wide services of the framework. The application (or a test) sets
/// GEAR to its geometry manager; it is null until then and not owned here.
///
/// Thread safety: GEAR is a plain pointer, not synchronised. The program
/// (runJob) and the tests set it on one thread before any thread that reads it
/// starts (each Fitter fit and MarlinTrk::Factory read it) and reset it only
/// when those threads are done; it must not change while any of them runs.
/// The manager it points to is then only read, from several threads at once.
class Global {
public:
  static gear::GearMgr* GEAR;
};

}  // namespace marlin

#endif
