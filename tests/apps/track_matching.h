#ifndef TESTS_APPS_TRACK_MATCHING_H
#define TESTS_APPS_TRACK_MATCHING_H

// Judging a road's found tracks against the simulated truth, as the program's summary does.

#include <map>

#include "OrvexSim/Event.h"
#include "Roads.h"

namespace trackmatching {

/// The particle that left at least `minPurity` of the track's hits, or -1 (a fake: noise hits belong to none).
inline int matchedParticle(const OrvexApp::FoundTrack& track, const OrvexSim::Event& event, double minPurity = 0.75) {
  std::map<int, int> hitsOf;
  for (const EVENT::TrackerHit* hit : track.hits) ++hitsOf[event.truthOf(hit).particle];
  int best = -1, most = 0;
  for (const auto& [particle, n] : hitsOf)
    if (n > most) best = particle, most = n;
  return most >= minPurity * double(track.hits.size()) ? best : -1;
}

}  // namespace trackmatching

#endif
