#ifndef TOOLS_VERSION_H
#define TOOLS_VERSION_H

namespace OrvexMarlin {

/// The library's version, "major.minor.patch".
const char* version();

}  // namespace OrvexMarlin

#endif
