#ifndef IMPL_TRACKIMPL_H
#define IMPL_TRACKIMPL_H

#include <cstddef>

#include "EVENT/Track.h"

namespace IMPL {

/// A track that keeps its hits (not owned) in insertion order and owns the
/// track states added to it. Copying a track copies its states; the copy
/// shares the hits.
///
/// Thread safety: a plain value (its id comes from nextObjectId(), safe on
/// any thread); concurrent reads are safe, a change needs the only access.
/// The hits are shared and follow their own rules.
class TrackImpl : public EVENT::Track {
public:
  TrackImpl();
  TrackImpl(const TrackImpl& o);
  TrackImpl& operator=(const TrackImpl& o);
  ~TrackImpl() override;

  int id() const override { return _id; }
  int getType() const override { return _type; }
  float getChi2() const override { return _chi2; }
  int getNdf() const override { return _ndf; }
  float getdEdx() const override { return _dEdx; }
  float getdEdxError() const override { return _dEdxError; }
  float getRadiusOfInnermostHit() const override { return _radiusOfInnermostHit; }
  const EVENT::TrackStateVec& getTrackStates() const override { return _trackStates; }
  const EVENT::TrackState* getTrackState(int location) const override;
  const EVENT::TrackerHitVec& getTrackerHits() const override { return _hits; }

  void setType(int type) { _type = type; }
  void setChi2(float chi2) { _chi2 = chi2; }
  void setNdf(int ndf) { _ndf = ndf; }
  void setdEdx(float dEdx) { _dEdx = dEdx; }
  void setdEdxError(float dEdxError) { _dEdxError = dEdxError; }
  void setRadiusOfInnermostHit(float r) { _radiusOfInnermostHit = r; }
  /// Appends a hit; the track does not own it.
  void addHit(EVENT::TrackerHit* hit) { _hits.push_back(hit); }
  /// Makes room for `n` hits in all, so that adding up to that many allocates nothing.
  void reserveHits(std::size_t n) { _hits.reserve(n); }
  /// Appends a state and takes ownership of it (it is deleted with the track).
  void addTrackState(EVENT::TrackState* state);

private:
  void deleteStates();

  int _id;
  int _type = 0;
  float _chi2 = 0.f;
  int _ndf = 0;
  float _dEdx = 0.f;
  float _dEdxError = 0.f;
  float _radiusOfInnermostHit = 0.f;
  EVENT::TrackStateVec _trackStates;
  EVENT::TrackerHitVec _hits;
};

}  // namespace IMPL

#endif
