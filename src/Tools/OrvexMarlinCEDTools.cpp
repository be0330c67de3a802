#include "Tools/OrvexMarlinCEDTools.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "CLHEP/Random/RandFlat.h"
#include "ced_cli.h"

namespace OrvexMarlin {

int segmentStateColor(int innerState) {
  // Beyond 0 to 7 the formula leaves the colour range (red above 255, negative
  // green and blue; no number at all below 0), so the ends of the scale hold.
  if (innerState > 7) innerState = 7;
  if (innerState < 0) innerState = 0;
  const float p = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(innerState) / 7.0f)));
  const int red = static_cast<int>(std::floor(255.0f * p));
  const int green = static_cast<int>(std::ceil((1.0 - p) * 255.0));
  const int blue = green;
  return red * 65536 + green * 256 + blue;
}

void drawAutomatonSegments(const Orvex::Automaton& automaton) {
  const std::vector<const Orvex::Segment*> segments = automaton.getSegments();
  for (const Orvex::Segment* segment : segments) {
    const std::vector<Orvex::IHit*> hits = segment->getHits();
    if (hits.size() == 1) {
      ced_hit(hits[0]->getX(), hits[0]->getY(), hits[0]->getZ(), 0, 3, 0xFF0000);
      continue;
    }
    for (std::size_t j = 1; j < hits.size(); ++j) {
      const int state = segment->getInnerState();
      const unsigned int width = static_cast<unsigned int>(state) + 2u;
      const unsigned int color = static_cast<unsigned int>(segmentStateColor(state));
      ced_line_ID(hits[j]->getX(), hits[j]->getY(), hits[j]->getZ(), hits[j - 1]->getX(), hits[j - 1]->getY(),
                  hits[j - 1]->getZ(), 2, width, color, 0);
    }
  }
}

void drawTrack(Orvex::ITrack* track, int color) {
  const std::vector<Orvex::IHit*> hits = track->getHits();
  for (std::size_t j = 1; j < hits.size(); ++j) {
    ced_line_ID(hits[j]->getX(), hits[j]->getY(), hits[j]->getZ(), hits[j - 1]->getX(), hits[j - 1]->getY(),
                hits[j - 1]->getZ(), 2, 5, static_cast<unsigned int>(color), 0);
  }
}

void drawTrackRandColor(Orvex::ITrack* track) {
  int red = 0, green = 0, blue = 0;
  int dist = 0;
  const int distmin = 60;
  // CLHEP's default engine is one object for the whole process: threads take
  // their three draws in turn, so each colour is a whole draw of the engine's
  // sequence and the engine's state is never torn.
  static std::mutex engineMutex;
  std::unique_lock<std::mutex> lock(engineMutex);
  while (dist < distmin) {
    red = static_cast<int>(CLHEP::RandFlat::shootInt(256));
    green = static_cast<int>(CLHEP::RandFlat::shootInt(256));
    blue = static_cast<int>(CLHEP::RandFlat::shootInt(256));
    dist = std::abs(red - green);
    if (std::abs(green - blue) > dist) dist = std::abs(green - blue);
    if (std::abs(red - blue) > dist) dist = std::abs(red - blue);
  }
  lock.unlock();
  drawTrack(track, red * 65536 + green * 256 + blue);
}

}  // namespace OrvexMarlin
