#include "Orvex/TrackSelection.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

namespace Orvex {

std::vector<ITrack*> selectBestCompatibleTracks(const std::vector<ITrack*>& tracks) {
  struct Entry {
    ITrack* track;
    double quality;
    std::vector<IHit*> hits;
  };
  std::vector<Entry> entries;
  entries.reserve(tracks.size());
  for (ITrack* track : tracks) entries.push_back({track, track->getQI(), track->getHits()});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    return a.hits.size() > b.hits.size();
  });

  std::unordered_set<const IHit*> used;
  std::vector<ITrack*> kept;
  for (const Entry& e : entries) {
    const bool sharesHit = std::any_of(e.hits.begin(), e.hits.end(),
                                       [&used](const IHit* h) { return !h->isVirtual() && used.count(h) > 0; });
    if (sharesHit) continue;
    for (const IHit* h : e.hits)
      if (!h->isVirtual()) used.insert(h);
    kept.push_back(e.track);
  }
  return kept;
}

}  // namespace Orvex
