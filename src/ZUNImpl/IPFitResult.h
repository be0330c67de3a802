#ifndef ZUNIMPL_IPFITRESULT_H
#define ZUNIMPL_IPFITRESULT_H

// What the FTD and VXD candidates keep of a fit: chi-squared, degrees of
// freedom and a copy of the state at the interaction point go into their
// event-data track, the probability becomes their quality.

#include <memory>

#include "IMPL/TrackImpl.h"
#include "IMPL/TrackStateImpl.h"
#include "Tools/Fitter.h"

namespace OrvexMarlin {
namespace detail {

/// Reads everything before storing anything, so that a FitterException
/// leaves the track and `chi2Prob` as they were.
inline void storeFitAtIP(Fitter& fitter, IMPL::TrackImpl& lcioTrack, double& chi2Prob) {
  const double chi2 = fitter.getChi2(EVENT::TrackState::AtIP);
  const int ndf = fitter.getNdf(EVENT::TrackState::AtIP);
  const double prob = fitter.getChi2Prob(EVENT::TrackState::AtIP);
  // The fitter's states die with it; the event-data track keeps a copy.
  auto trackState = std::make_unique<IMPL::TrackStateImpl>(*fitter.getTrackState(EVENT::TrackState::AtIP));
  trackState->setLocation(EVENT::TrackState::AtIP);

  lcioTrack.setChi2(float(chi2));
  lcioTrack.setNdf(ndf);
  chi2Prob = prob;
  lcioTrack.addTrackState(trackState.release());
}

}  // namespace detail
}  // namespace OrvexMarlin

#endif
