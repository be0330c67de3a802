#include "Marlin/Global.h"

namespace marlin {

gear::GearMgr* Global::GEAR = nullptr;

}  // namespace marlin
