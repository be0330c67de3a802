#include "ZUNImpl/FTDTrack.h"

#include <algorithm>
#include <cmath>

#include "IPFitResult.h"
#include "Tools/Fitter.h"

bool compare_IHit_z(Orvex::IHit* a, Orvex::IHit* b) { return std::fabs(a->getZ()) < std::fabs(b->getZ()); }

namespace OrvexMarlin {

FTDTrack::FTDTrack(MarlinTrk::IMarlinTrkSystem* trkSystem) : _trkSystem(trkSystem), _chi2Prob(0.) {}

FTDTrack::FTDTrack(const std::vector<IFTDHit*>& hits, MarlinTrk::IMarlinTrkSystem* trkSystem) : FTDTrack(trkSystem) {
  _hits.reserve(hits.size());
  _lcioTrack.reserveHits(hits.size());
  for (IFTDHit* hit : hits) addHit(hit);
}

FTDTrack& FTDTrack::operator=(const FTDTrack& f) {
  if (this == &f) return *this;
  // Copies first, so that a failed copy leaves this candidate intact (the
  // event-data track's assignment is all or nothing).
  std::vector<IFTDHit*> hits = f._hits;
  _lcioTrack = f._lcioTrack;
  _hits.swap(hits);
  _chi2Prob = f._chi2Prob;
  _trkSystem = f._trkSystem;
  return *this;
}

void FTDTrack::addHit(IFTDHit* hit) {
  if (hit == nullptr) return;
  // The list is kept sorted, so the new hit goes straight to its place.
  _hits.insert(std::upper_bound(_hits.begin(), _hits.end(), hit, compare_IHit_z), hit);
  _lcioTrack.addHit(hit->getTrackerHit());
}

std::vector<Orvex::IHit*> FTDTrack::getHits() const { return std::vector<Orvex::IHit*>(_hits.begin(), _hits.end()); }

double FTDTrack::getQI() const { return std::clamp(_chi2Prob, 0., 1.); }

double FTDTrack::getNdf() const { return double(_lcioTrack.getNdf()); }

double FTDTrack::getChi2() const { return double(_lcioTrack.getChi2()); }

void FTDTrack::fit() {
  detail::requireFitInput("FTDTrack", _trkSystem, _lcioTrack);
  Fitter fitter(&_lcioTrack, _trkSystem);
  detail::storeFitAtIP(fitter, _lcioTrack, _chi2Prob);
}

}  // namespace OrvexMarlin
