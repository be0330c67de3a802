#ifndef EVENT_TRACK_H
#define EVENT_TRACK_H

#include "EVENT/TrackState.h"
#include "EVENT/TrackerHit.h"

namespace EVENT {

/// A reconstructed track: its hits, its fitted states and the fit quality.
///
/// Thread safety: the getters only read; implementations allow several
/// threads to read a track at once while none changes it.
class Track : public LCObject {
public:
  virtual int getType() const = 0;
  virtual float getChi2() const = 0;
  virtual int getNdf() const = 0;
  virtual float getdEdx() const = 0;
  virtual float getdEdxError() const = 0;
  virtual float getRadiusOfInnermostHit() const = 0;
  /// The track states in the order they were added.
  virtual const TrackStateVec& getTrackStates() const = 0;
  /// The first state with this location code, or nullptr.
  virtual const TrackState* getTrackState(int location) const = 0;
  /// The hits in the order they were added.
  virtual const TrackerHitVec& getTrackerHits() const = 0;
};

using TrackVec = std::vector<Track*>;

}  // namespace EVENT

#endif
