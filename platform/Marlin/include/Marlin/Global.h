#ifndef MARLIN_GLOBAL_H
#define MARLIN_GLOBAL_H

#include "gear/GearMgr.h"

namespace marlin {

/// Process-wide services of the framework. The application (or a test) sets
/// GEAR to its geometry manager; it is null until then and not owned here.
class Global {
public:
  static gear::GearMgr* GEAR;
};

}  // namespace marlin

#endif
