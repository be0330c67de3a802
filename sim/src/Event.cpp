/*
 * Looks up particle properties and keeps an event's hits together with their true origin. The
 * new... functions create a hit inside the event and append a truth record holding its address, so
 * stored hits must stay in place as more are added. hits() selects by decoded cell ID and
 * truthOf() searches the records by hit number. That search needs sorted records: call finish() or
 * finishAdding() after the last hit is made.
 */
#include "OrvexSim/Event.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace OrvexSim {

namespace {

// Event-data objects are numbered in the order they are made, so the truth
// records, made with their hits, come sorted by the hits' numbers.
const auto byId = [](const std::pair<const EVENT::TrackerHit*, HitTruth>& a,
                     const std::pair<const EVENT::TrackerHit*, HitTruth>& b) { return a.first->id() < b.first->id(); };

}  // namespace

// The switch covers the enumerators; a value cast from some other integer drops through to the
// throw.
double massOf(Species species) {
  switch (species) {
    case Species::Muon:
      return kMuonMass;
    case Species::Pion:
      return kPionMass;
    case Species::Electron:
      return kElectronMass;
  }
  throw std::invalid_argument("massOf: unknown species");
}

const char* nameOf(Species species) {
  switch (species) {
    case Species::Muon:
      return "muon";
    case Species::Pion:
      return "pion";
    case Species::Electron:
      return "electron";
  }
  throw std::invalid_argument("nameOf: unknown species");
}

int pdgCode(Species species, int charge) {
  // Negative leptons and positive pions carry the positive codes.
  switch (species) {
    case Species::Muon:
      return charge < 0 ? 13 : -13;
    case Species::Pion:
      return charge > 0 ? 211 : -211;
    case Species::Electron:
      return charge < 0 ? 11 : -11;
  }
  throw std::invalid_argument("pdgCode: unknown species");
}

// The pointers refer to hits held by the event and must not outlive it. The order is that of the
// event's hit list.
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
  // A null hit goes straight to end(), because byId would dereference it. The empty HitTruth is
  // filler that the comparison ignores. The search finds the first number not below the hit's, so
  // the address test that follows decides whether it is this very hit.
  const auto found =
      hit ? std::lower_bound(_truth.begin(), _truth.end(), std::make_pair(hit, HitTruth()), byId) : _truth.end();
  if (found == _truth.end() || found->first != hit) {
    std::ostringstream msg;
    msg << "Event::truthOf: the hit " << hit << " does not belong to this event";
    throw std::invalid_argument(msg.str());
  }
  return found->second;
}

// Stores the hit and its truth but does not list it in _hits. The strips under a space point stay
// out of hits() this way, yet truthOf() knows them.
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

IMPL::TrackerHitPlaneImpl& Event::addPlaneHit(const HitTruth& truth) {
  IMPL::TrackerHitPlaneImpl& hit = newPlaneHit(truth);
  _hits.push_back(&hit);
  return hit;
}

void Event::finishAdding() {
  // Counts afresh from the truth records, so repeated calls do not add up.
  _nNoiseHits = static_cast<std::size_t>(
      std::count_if(_truth.begin(), _truth.end(),
                    [](const std::pair<const EVENT::TrackerHit*, HitTruth>& t) { return t.second.particle < 0; }));
  finish();
}

// Records normally arrive in order, so one linear pass usually saves the sort.
void Event::finish() {
  if (!std::is_sorted(_truth.begin(), _truth.end(), byId)) std::sort(_truth.begin(), _truth.end(), byId);
}

}  // namespace OrvexSim
