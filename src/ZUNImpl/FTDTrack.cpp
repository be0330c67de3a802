#include "ZUNImpl/FTDTrack.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "IMPL/TrackStateImpl.h"
#include "Tools/Fitter.h"

bool compare_IHit_z(Orvex::IHit* a, Orvex::IHit* b) { return std::fabs(a->getZ()) < std::fabs(b->getZ()); }

namespace OrvexMarlin {

FTDTrack::FTDTrack(MarlinTrk::IMarlinTrkSystem* trkSystem)
    : _lcioTrack(new IMPL::TrackImpl()), _trkSystem(trkSystem), _chi2Prob(0.) {}

FTDTrack::FTDTrack(std::vector<IFTDHit*> hits, MarlinTrk::IMarlinTrkSystem* trkSystem) : FTDTrack(trkSystem) {
  _hits.reserve(hits.size());
  for (IFTDHit* hit : hits) addHit(hit);
}

FTDTrack::FTDTrack(const FTDTrack& f)
    : _hits(f._hits), _lcioTrack(new IMPL::TrackImpl(*f._lcioTrack)), _trkSystem(f._trkSystem),
      _chi2Prob(f._chi2Prob) {}

FTDTrack& FTDTrack::operator=(const FTDTrack& f) {
  if (this == &f) return *this;
  // Copy before letting go, so that a failed copy leaves this candidate intact.
  auto* lcioTrack = new IMPL::TrackImpl(*f._lcioTrack);
  delete _lcioTrack;
  _lcioTrack = lcioTrack;
  _hits = f._hits;
  _chi2Prob = f._chi2Prob;
  _trkSystem = f._trkSystem;
  return *this;
}

FTDTrack::~FTDTrack() { delete _lcioTrack; }

void FTDTrack::addHit(IFTDHit* hit) {
  if (hit == nullptr) return;
  // The list is kept sorted, so the new hit goes straight to its place.
  _hits.insert(std::upper_bound(_hits.begin(), _hits.end(), hit, compare_IHit_z), hit);
  _lcioTrack->addHit(hit->getTrackerHit());
}

std::vector<Orvex::IHit*> FTDTrack::getHits() const { return std::vector<Orvex::IHit*>(_hits.begin(), _hits.end()); }

double FTDTrack::getQI() const { return std::clamp(_chi2Prob, 0., 1.); }

double FTDTrack::getNdf() const { return double(_lcioTrack->getNdf()); }

double FTDTrack::getChi2() const { return double(_lcioTrack->getChi2()); }

void FTDTrack::fit() {
  Fitter fitter(_lcioTrack, _trkSystem);

  // Everything is read before anything is stored: a failure leaves the
  // candidate and its event-data track as they were.
  const double chi2 = fitter.getChi2(EVENT::TrackState::AtIP);
  const int ndf = fitter.getNdf(EVENT::TrackState::AtIP);
  const double chi2Prob = fitter.getChi2Prob(EVENT::TrackState::AtIP);
  // The fitter's states die with it; the event-data track keeps a copy.
  auto trackState = std::make_unique<IMPL::TrackStateImpl>(*fitter.getTrackState(EVENT::TrackState::AtIP));
  trackState->setLocation(EVENT::TrackState::AtIP);

  _lcioTrack->setChi2(float(chi2));
  _lcioTrack->setNdf(ndf);
  _chi2Prob = chi2Prob;
  _lcioTrack->addTrackState(trackState.release());
}

}  // namespace OrvexMarlin
