#ifndef ORVEX_ISECTORCONNECTOR_H
#define ORVEX_ISECTORCONNECTOR_H

#include <set>

namespace Orvex {

/// Tells which sectors a segment starting in a sector may continue into.
class ISectorConnector {
public:
  virtual std::set<int> getTargetSectors(int sector) = 0;
  virtual ~ISectorConnector() = default;
};

}  // namespace Orvex

#endif
