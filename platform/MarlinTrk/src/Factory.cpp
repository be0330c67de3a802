#include "MarlinTrk/Factory.h"

#include <map>
#include <memory>

#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"

namespace MarlinTrk {

namespace {

struct Registry {
  std::map<std::string, std::unique_ptr<IMarlinTrkSystem>> owned;
  IMarlinTrkSystem* current = nullptr;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

IMarlinTrkSystem* Factory::createMarlinTrkSystem(const std::string& systemType, const gear::GearMgr* gearMgr,
                                                 const std::string& options) {
  (void)options;
  if (systemType != "KalTest" && systemType != "DDKalTest")
    throw Exception("Factory::createMarlinTrkSystem(): unknown fitting system \"" + systemType +
                    "\" (known: KalTest, DDKalTest)");
  const gear::GearMgr* geometry = gearMgr ? gearMgr : marlin::Global::GEAR;
  if (!geometry)
    throw Exception("Factory::createMarlinTrkSystem(): no geometry manager given and marlin::Global::GEAR is null");
  Registry& reg = registry();
  auto system = std::make_unique<MarlinKalTest>(*geometry);
  IMarlinTrkSystem* made = system.get();
  if (reg.current == reg.owned[systemType].get()) reg.current = nullptr;
  reg.owned[systemType] = std::move(system);
  reg.current = made;
  return made;
}

IMarlinTrkSystem* Factory::getCurrentMarlinTrkSystem() { return registry().current; }

void Factory::setCurrentMarlinTrkSystem(IMarlinTrkSystem* system) { registry().current = system; }

}  // namespace MarlinTrk
