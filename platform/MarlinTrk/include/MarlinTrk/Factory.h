#ifndef MARLINTRK_FACTORY_H
#define MARLINTRK_FACTORY_H

#include <string>

#include "MarlinTrk/IMarlinTrkSystem.h"
#include "gear/GearMgr.h"

namespace MarlinTrk {

/// Makes fitting systems and keeps the one currently in use, process-wide.
///
/// Thread safety: every call may be made from any thread at any time. A
/// system the factory made lives until the end of the process, also when
/// another one is made later (in this or another thread), so a pointer it
/// handed out never dangles; each call therefore keeps one more system alive.
/// The current system is one for the whole process: the last one made or set.
class Factory {
public:
  /// Makes a fitting system of the given kind for the geometry, makes it the
  /// current system and returns it (owned by the factory, see above).
  /// Kind: "MarlinKalTest", our Kalman fitter MarlinKalTest. A null gearMgr
  /// means marlin::Global::GEAR (read at this call). `options` is not used by
  /// this kind. Throws MarlinTrk::Exception for an unknown kind or when no
  /// geometry is available.
  static IMarlinTrkSystem* createMarlinTrkSystem(const std::string& systemType, const gear::GearMgr* gearMgr,
                                                 const std::string& options = "");

  /// The fitting system currently in use, or null.
  static IMarlinTrkSystem* getCurrentMarlinTrkSystem();

  /// Makes `system` (not owned, may be null) the current one.
  static void setCurrentMarlinTrkSystem(IMarlinTrkSystem* system);
};

}  // namespace MarlinTrk

#endif
