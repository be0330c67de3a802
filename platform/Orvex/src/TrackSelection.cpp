/*
 * Greedily selects tracks that share no non-virtual hit: candidates are ranked by quality, then
 * hit count, and each is kept unless a track kept earlier already uses one of its hits.
 */
#include "Orvex/TrackSelection.h"

#include <algorithm>
#include <cstddef>

#include "Orvex/PointerMap.h"

namespace Orvex {

std::vector<ITrack*> selectBestCompatibleTracks(const std::vector<ITrack*>& tracks) {
  // The candidates' hits one after another, each entry pointing to its own.
  struct Entry {
    ITrack* track;
    double quality;
    std::size_t firstHit, hitCount;
  };
  std::vector<Entry> entries;
  std::vector<IHit*> hits;
  entries.reserve(tracks.size());
  for (ITrack* track : tracks) {
    const std::vector<IHit*> own = track->getHits();
    // Records an offset rather than an iterator, because later inserts may reallocate the list.
    entries.push_back({track, track->getQI(), hits.size(), own.size()});
    hits.insert(hits.end(), own.begin(), own.end());
  }
  // Stable, so full ties keep their input order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    return a.hitCount > b.hitCount;
  });

  PointerSet used(hits.size());
  std::vector<ITrack*> kept;
  for (const Entry& e : entries) {
    const auto first = hits.begin() + std::ptrdiff_t(e.firstHit);
    const auto last = first + std::ptrdiff_t(e.hitCount);
    const bool sharesHit =
        std::any_of(first, last, [&used](const IHit* h) { return !h->isVirtual() && used.contains(h); });
    if (sharesHit) continue;
    // Only kept tracks claim hits; a rejected track blocks no later one.
    for (auto h = first; h != last; ++h)
      if (!(*h)->isVirtual()) used.insert(*h);
    kept.push_back(e.track);
  }
  return kept;
}

}  // namespace Orvex
