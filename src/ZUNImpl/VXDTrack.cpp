/*
 * Keeps a track candidate as a list of mini-vectors beside an event-data track holding their
 * tracker hits. addHit() fills both, so they stay in step. fit() works on the event-data track and
 * sets the probability that getQI() reports.
 */
#include "ZUNImpl/VXDTrack.h"

#include <algorithm>
#include <cmath>

#include "IPFitResult.h"
#include "Tools/Fitter.h"
#include "ZUNImpl/MiniVector.h"

// Orders by squared transverse radius, which needs no root; z plays no part.
bool compare_IHit_R_3Dhits(Orvex::IHit* a, Orvex::IHit* b) {
  const double r2_a = std::fabs(a->getX() * a->getX() + a->getY() * a->getY());
  const double r2_b = std::fabs(b->getX() * b->getX() + b->getY() * b->getY());
  return r2_a < r2_b;
}

namespace OrvexMarlin {

VXDTrack::VXDTrack(MarlinTrk::IMarlinTrkSystem* trkSystem) : _trkSystem(trkSystem), _chi2Prob(0.) {}

VXDTrack::VXDTrack(const std::vector<IMiniVector*>& hits, MarlinTrk::IMarlinTrkSystem* trkSystem)
    : VXDTrack(trkSystem) {
  _hits.reserve(hits.size());
  // Room for two tracker hits per mini-vector.
  _lcioTrack.reserveHits(2 * hits.size());
  for (IMiniVector* MV : hits) addHit(MV);
}

VXDTrack& VXDTrack::operator=(const VXDTrack& v) {
  if (this == &v) return *this;
  // Copies first, so that a failed copy leaves this candidate intact (the
  // event-data track's assignment is all or nothing).
  std::vector<IMiniVector*> hits = v._hits;
  _lcioTrack = v._lcioTrack;
  // Nothing from here on can throw: a swap and plain copies.
  _hits.swap(hits);
  _chi2Prob = v._chi2Prob;
  _trkSystem = v._trkSystem;
  return *this;
}

void VXDTrack::addHit(IMiniVector* MV) {
  if (MV == nullptr) return;
  _hits.push_back(MV);
  // The outer hit, then the inner hit.
  for (EVENT::TrackerHit* trackerHit : MV->getMiniVector()->getTrackerHitVec()) _lcioTrack.addHit(trackerHit);
}

std::vector<Orvex::IHit*> VXDTrack::getHits() const { return std::vector<Orvex::IHit*>(_hits.begin(), _hits.end()); }

std::vector<IMiniVector*> VXDTrack::getMVs() const { return _hits; }

// Reads 0 until fit() has stored a probability.
double VXDTrack::getQI() const { return std::clamp(_chi2Prob, 0., 1.); }

double VXDTrack::getNdf() const { return double(_lcioTrack.getNdf()); }

double VXDTrack::getChi2() const { return double(_lcioTrack.getChi2()); }

void VXDTrack::fit() {
  // Checks the input before a Fitter is built on it.
  detail::requireFitInput("VXDTrack", _trkSystem, _lcioTrack);
  Fitter fitter(&_lcioTrack, _trkSystem, 1);
  detail::storeFitAtIP(fitter, _lcioTrack, _chi2Prob);
}

}  // namespace OrvexMarlin
