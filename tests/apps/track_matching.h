#ifndef TESTS_APPS_TRACK_MATCHING_H
#define TESTS_APPS_TRACK_MATCHING_H

// Judging a road's found tracks against the simulated truth, as the program's summary does.

#include <map>
#include <vector>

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

/// An event's found tracks against its particles: the tracks matched to each particle (by its index in the
/// event), the fakes and the clones (matched tracks beyond the first of their particle).
struct EventMatch {
  std::map<int, int> tracksOf;
  int tracks = 0, fakes = 0, clones = 0;
};

inline EventMatch matchTracks(const std::vector<OrvexApp::FoundTrack>& tracks, const OrvexSim::Event& event) {
  EventMatch match;
  for (const OrvexApp::FoundTrack& track : tracks) {
    const int best = matchedParticle(track, event);
    ++match.tracks;
    if (best < 0)
      ++match.fakes;
    else if (match.tracksOf[best]++ > 0)
      ++match.clones;
  }
  return match;
}

/// The findable particles of a bin and how many of them were found.
struct Count {
  int findable = 0, found = 0;
  double percent() const { return findable > 0 ? 100.0 * found / findable : 100.0; }
};

/// Lower edge of the bin of x among ascending edges (x below the first: -1).
inline double binOf(double x, const std::vector<double>& edges) {
  double low = -1.0;
  for (double edge : edges)
    if (x >= edge) low = edge;
  return low;
}

}  // namespace trackmatching

#endif
