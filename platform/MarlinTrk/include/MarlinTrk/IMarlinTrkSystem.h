#ifndef MARLINTRK_IMARLINTRKSYSTEM_H
#define MARLINTRK_IMARLINTRKSYSTEM_H

#include "MarlinTrk/Exception.h"
#include "MarlinTrk/IMarlinTrack.h"

namespace MarlinTrk {

/// A fitting system: makes tracks. Whether createTrack() may be called from
/// several threads at once is for each system to say (MarlinKalTest: yes).
class IMarlinTrkSystem {
public:
  virtual ~IMarlinTrkSystem() = default;
  /// A new, empty track, owned by the caller (release it with delete).
  virtual IMarlinTrack* createTrack() = 0;
};

}  // namespace MarlinTrk

#endif
