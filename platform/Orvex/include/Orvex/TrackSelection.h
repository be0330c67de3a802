#ifndef ORVEX_TRACKSELECTION_H
#define ORVEX_TRACKSELECTION_H

#include <vector>

#include "Orvex/ITrack.h"

namespace Orvex {

/// Chooses a best compatible set of track candidates: no two chosen tracks
/// share a real hit (virtual hits, such as the interaction point, may be
/// shared). Greedy by quality: candidates are taken in order of decreasing
/// getQI (equal quality: more hits first, then the given order), each one
/// kept if it shares no real hit with those kept before. Returns the kept
/// candidates in that order; the candidates are not owned and not changed.
///
/// Thread safety: keeps no state; calls on different candidates may run on
/// several threads at once (it only reads the candidates: getQI, getHits).
std::vector<ITrack*> selectBestCompatibleTracks(const std::vector<ITrack*>& tracks);

}  // namespace Orvex

#endif
