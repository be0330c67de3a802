#ifndef MARLINTRK_FACTORY_H
#define MARLINTRK_FACTORY_H

#include <string>

#include "MarlinTrk/IMarlinTrkSystem.h"
#include "gear/GearMgr.h"

namespace MarlinTrk {

/// Makes fitting systems and keeps the one currently in use (process-wide,
/// not thread safe, like the framework).
class Factory {
public:
  /// Makes a fitting system of the given kind for the geometry, makes it the
  /// current system and returns it. The factory owns it until the end of the
  /// process (or until the same kind is made again, which replaces it).
  /// Kinds: "KalTest" and "DDKalTest", both our Kalman fitter MarlinKalTest.
  /// A null gearMgr means marlin::Global::GEAR. `options` is not used by
  /// these kinds. Throws MarlinTrk::Exception for an unknown kind or when no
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
