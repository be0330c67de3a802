#include "OrvexSim/Event.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace OrvexSim {

namespace {

const auto byHit = [](const std::pair<const EVENT::TrackerHit*, HitTruth>& a,
                      const std::pair<const EVENT::TrackerHit*, HitTruth>& b) {
  return std::less<const EVENT::TrackerHit*>()(a.first, b.first);
};

}  // namespace

std::vector<EVENT::TrackerHit*> Event::hits(int subdetector) const {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  std::vector<EVENT::TrackerHit*> selected;
  for (EVENT::TrackerHit* hit : _hits) {
    decoder.setValue(hit->getCellID0());
    if (decoder[UTIL::ZUNCellID0::subdet].value() == subdetector) selected.push_back(hit);
  }
  return selected;
}

std::vector<EVENT::TrackerHit*> Event::hits(int subdetector, int side) const {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  std::vector<EVENT::TrackerHit*> selected;
  for (EVENT::TrackerHit* hit : _hits) {
    decoder.setValue(hit->getCellID0());
    if (decoder[UTIL::ZUNCellID0::subdet].value() == subdetector && decoder[UTIL::ZUNCellID0::side].value() == side)
      selected.push_back(hit);
  }
  return selected;
}

const HitTruth& Event::truthOf(const EVENT::TrackerHit* hit) const {
  const std::pair<const EVENT::TrackerHit*, HitTruth> key{hit, HitTruth()};
  const auto found = std::lower_bound(_truth.begin(), _truth.end(), key, byHit);
  if (found == _truth.end() || found->first != hit) {
    std::ostringstream msg;
    msg << "Event::truthOf: the hit " << hit << " does not belong to this event";
    throw std::invalid_argument(msg.str());
  }
  return found->second;
}

IMPL::TrackerHitPlaneImpl& Event::newPlaneHit(const HitTruth& truth) {
  IMPL::TrackerHitPlaneImpl& hit = _planeHits.emplace_back();
  _truth.emplace_back(&hit, truth);
  return hit;
}

IMPL::TrackerHitImpl& Event::newSpacePoint(const HitTruth& truth) {
  IMPL::TrackerHitImpl& hit = _spacePoints.emplace_back();
  _truth.emplace_back(&hit, truth);
  return hit;
}

void Event::finish() { std::sort(_truth.begin(), _truth.end(), byHit); }

}  // namespace OrvexSim
