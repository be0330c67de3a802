#ifndef ORVEX_ISECTORCONNECTOR_H
#define ORVEX_ISECTORCONNECTOR_H

#include <set>

namespace Orvex {

/// Tells which sectors a segment starting in a sector may continue into.
///
/// Thread safety: getTargetSectors is not const and need not be safe to call
/// from several threads at once; each thread uses its own connector (with its
/// own SegmentBuilder) unless the implementation says otherwise.
class ISectorConnector {
public:
  virtual std::set<int> getTargetSectors(int sector) = 0;
  virtual ~ISectorConnector() = default;
};

}  // namespace Orvex

#endif
