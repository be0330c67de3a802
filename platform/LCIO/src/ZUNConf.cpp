/*
 * Defines the tracker cell description, whose field order must match the ZUNCellID0 index
 * constants.
 */
#include "UTIL/ZUNConf.h"

namespace UTIL {

const std::string ZUNCellID0::encoder_string = "subdet:5,side:-2,layer:9,module:8,sensor:8";

}  // namespace UTIL
