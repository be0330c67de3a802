/*
 * Makes fitting systems by name and remembers the current one. A new system goes into a
 * process-wide registry that owns it, then becomes current. The caller of the creation gets a
 * plain pointer it must not delete.
 */
#include "MarlinTrk/Factory.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"

namespace MarlinTrk {

namespace {

/// Every system made, kept to the end of the process, and the current one.
struct Registry {
  std::mutex mutex;  // guards `made`
  std::vector<std::unique_ptr<IMarlinTrkSystem>> made;
  std::atomic<IMarlinTrkSystem*> current{nullptr};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

IMarlinTrkSystem* Factory::createMarlinTrkSystem(const std::string& systemType, const gear::GearMgr* gearMgr,
                                                 const std::string& options) {
  (void)options;
  if (systemType != "MarlinKalTest")
    throw Exception("Factory::createMarlinTrkSystem(): unknown fitting system \"" + systemType +
                    "\" (known: MarlinKalTest)");
  // A manager passed in wins over the global one; the system keeps only a reference, so it must
  // outlive the system.
  const gear::GearMgr* geometry = gearMgr ? gearMgr : marlin::Global::GEAR;
  if (!geometry)
    throw Exception("Factory::createMarlinTrkSystem(): no geometry manager given and marlin::Global::GEAR is null");
  auto system = std::make_unique<MarlinKalTest>(*geometry);
  // Taken before the move below, which leaves `system` null.
  IMarlinTrkSystem* made = system.get();
  Registry& reg = registry();
  {
    const std::lock_guard<std::mutex> lock(reg.mutex);
    reg.made.push_back(std::move(system));
  }
  // Outside the lock: of concurrent creations, the last store wins.
  reg.current.store(made);
  return made;
}

IMarlinTrkSystem* Factory::getCurrentMarlinTrkSystem() { return registry().current.load(); }

// Takes no ownership: the system must stay alive while current. Null leaves none current.
void Factory::setCurrentMarlinTrkSystem(IMarlinTrkSystem* system) { registry().current.store(system); }

}  // namespace MarlinTrk
