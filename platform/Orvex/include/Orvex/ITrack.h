#ifndef ORVEX_ITRACK_H
#define ORVEX_ITRACK_H

#include <vector>

#include "Orvex/IHit.h"

namespace Orvex {

/// A track candidate: its hits and a quality indicator in [0, 1].
///
/// Thread safety: fit() changes the candidate; a candidate is used by one
/// thread at a time. Implementations say whether more is allowed.
class ITrack {
public:
  virtual std::vector<IHit*> getHits() const = 0;
  virtual double getQI() const = 0;
  virtual void fit() = 0;
  virtual double getNdf() const = 0;
  virtual double getChi2() const = 0;
  virtual double getChi2Prob() const = 0;
  virtual ~ITrack() = default;
};

}  // namespace Orvex

#endif
