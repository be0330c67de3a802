/*
 * Implements a track that owns its track states but only refers to its hits. Copying therefore
 * clones the states and shares the hit pointers, and destruction deletes the states alone. Each
 * constructed track draws a fresh id, which assignment leaves in place.
 */
#include "IMPL/TrackImpl.h"

#include "IMPL/LCObjectImpl.h"
#include "IMPL/TrackStateImpl.h"

#include <utility>

namespace IMPL {

TrackImpl::TrackImpl() : _id(nextObjectId()) {}

TrackImpl::TrackImpl(const TrackImpl& o)
    : EVENT::Track(o),
      _id(nextObjectId()),
      _type(o._type),
      _chi2(o._chi2),
      _ndf(o._ndf),
      _dEdx(o._dEdx),
      _dEdxError(o._dEdxError),
      _radiusOfInnermostHit(o._radiusOfInnermostHit),
      _hits(o._hits) {
  _trackStates.reserve(o._trackStates.size());
  for (const EVENT::TrackState* s : o._trackStates) _trackStates.push_back(new TrackStateImpl(*s));
}

// Copies first and then swaps, so an exception while copying leaves this track unchanged. The old
// states move into the local copy, whose destructor deletes them; _id is deliberately not among
// the swapped members.
TrackImpl& TrackImpl::operator=(const TrackImpl& o) {
  if (this != &o) {
    TrackImpl copy(o);
    std::swap(_type, copy._type);
    std::swap(_chi2, copy._chi2);
    std::swap(_ndf, copy._ndf);
    std::swap(_dEdx, copy._dEdx);
    std::swap(_dEdxError, copy._dEdxError);
    std::swap(_radiusOfInnermostHit, copy._radiusOfInnermostHit);
    std::swap(_trackStates, copy._trackStates);
    std::swap(_hits, copy._hits);
  }
  return *this;
}

TrackImpl::~TrackImpl() { deleteStates(); }

void TrackImpl::deleteStates() {
  for (EVENT::TrackState* s : _trackStates) delete s;
  _trackStates.clear();
}

// Returns the first match in order of addition, or null; the track keeps ownership of the state.
const EVENT::TrackState* TrackImpl::getTrackState(int location) const {
  for (const EVENT::TrackState* s : _trackStates)
    if (s->getLocation() == location) return s;
  return nullptr;
}

// Takes ownership: the state must come from new and be added only once, because deleteStates
// deletes each stored pointer. Null is ignored.
void TrackImpl::addTrackState(EVENT::TrackState* state) {
  if (state) _trackStates.push_back(state);
}

}  // namespace IMPL
