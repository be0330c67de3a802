#ifndef ZUNIMPL_IPFITRESULT_H
#define ZUNIMPL_IPFITRESULT_H

// What the FTD and VXD candidates keep of a fit: chi-squared, degrees of
// freedom and the state at the interaction point go into their
// event-data track, the probability becomes their quality.

#include <cmath>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>

#include "IMPL/TrackImpl.h"
#include "IMPL/TrackStateImpl.h"
#include "Tools/Fitter.h"

namespace OrvexMarlin {
namespace detail {

/// Throws FitterException, naming the candidate `who`, when it has no fitting
/// system or one of its tracker hits has a position that is not finite (the
/// fit would otherwise drop that hit in silence).
inline void requireFitInput(const char* who, const MarlinTrk::IMarlinTrkSystem* trkSystem,
                            const IMPL::TrackImpl& lcioTrack) {
  if (trkSystem == nullptr)
    throw FitterException(std::string(who) + "::fit(): no fitting system (the candidate was made with a null one)");
  const EVENT::TrackerHitVec& hits = lcioTrack.getTrackerHits();
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const double* pos = hits[i]->getPosition();
    if (std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2])) continue;
    std::ostringstream s;
    s << who << "::fit(): tracker hit " << i << " at (" << pos[0] << ", " << pos[1] << ", " << pos[2]
      << ") has a position that is not finite";
    throw FitterException(s.str());
  }
}

/// Reads everything before storing anything, so that a FitterException
/// leaves the track and `chi2Prob` as they were.
inline void storeFitAtIP(Fitter& fitter, IMPL::TrackImpl& lcioTrack, double& chi2Prob) {
  const double chi2 = fitter.getChi2(EVENT::TrackState::AtIP);
  const int ndf = fitter.getNdf(EVENT::TrackState::AtIP);
  const double prob = fitter.getChi2Prob(EVENT::TrackState::AtIP);
  // The event-data track takes the fitter's state over.
  std::unique_ptr<IMPL::TrackStateImpl> trackState = fitter.releaseTrackState(EVENT::TrackState::AtIP);

  lcioTrack.setChi2(float(chi2));
  lcioTrack.setNdf(ndf);
  chi2Prob = prob;
  lcioTrack.addTrackState(trackState.release());
}

}  // namespace detail
}  // namespace OrvexMarlin

#endif
