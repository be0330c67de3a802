/*
 * Supplies the version string, a literal that callers must not free.
 */
#include "Tools/Version.h"

namespace OrvexMarlin {

const char* version() { return "0.1.0"; }

}  // namespace OrvexMarlin
