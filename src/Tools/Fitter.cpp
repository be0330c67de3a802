#include "Tools/Fitter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <sstream>
#include <utility>

#include "DD4hep/LCDD.h"
#include "IMPL/TrackStateImpl.h"
#include "Marlin/Global.h"
#include "MarlinTrk/Factory.h"
#include "MarlinTrk/IMarlinTrack.h"
#include "MarlinTrk/IMarlinTrkSystem.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "MarlinUtil/HelixTrack.h"
#include "Math/ProbFuncMathCore.h"
#include "Tools/OrvexMarlinTools.h"
#include "UTIL/BitField64.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"
#include "gear/BField.h"
#include "gear/GEAR.h"
#include "gear/GearMgr.h"
#include "gear/Vector3D.h"
#include "streamlog/streamlog.h"

std::atomic<float> Fitter::_bField{3.5f};

namespace {

using HitsInFit = std::vector<std::pair<EVENT::TrackerHit*, double>>;

bool isSet(const EVENT::TrackerHit* hit, int bit) { return UTIL::BitSet32(hit->getType())[bit]; }

std::string propagationFailure(const char* place, int returnCode) {
  std::stringstream s;
  s << "Fitter::getTrackStatePlus(): Couldn't create TrackState at " << place
    << ", return code from propagation = " << returnCode << "\n";
  return s.str();
}

}  // namespace

bool compare_TrackerHit_z(EVENT::TrackerHit* a, EVENT::TrackerHit* b) {
  return std::fabs(a->getPosition()[2]) < std::fabs(b->getPosition()[2]);
}

bool compare_TrackerHit_R(EVENT::TrackerHit* a, EVENT::TrackerHit* b) {
  const double* pa = a->getPosition();
  const double* pb = b->getPosition();
  return pa[0] * pa[0] + pa[1] * pa[1] < pb[0] * pb[0] + pb[1] * pb[1];
}

Fitter::Fitter(EVENT::Track* track, MarlinTrk::IMarlinTrkSystem* trkSystem)
    : _trackerHits(track->getTrackerHits()), _trkSystem(trkSystem), _marlinTrk(nullptr) {
  fitAndCleanUpOnFailure(false);
}

Fitter::Fitter(std::vector<EVENT::TrackerHit*> trackerHits, MarlinTrk::IMarlinTrkSystem* trkSystem)
    : _trackerHits(std::move(trackerHits)), _trkSystem(trkSystem), _marlinTrk(nullptr) {
  fitAndCleanUpOnFailure(false);
}

Fitter::Fitter(EVENT::Track* track, MarlinTrk::IMarlinTrkSystem* trkSystem, int /*VXDFlag*/)
    : _trackerHits(track->getTrackerHits()), _trkSystem(trkSystem), _marlinTrk(nullptr) {
  fitAndCleanUpOnFailure(true);
}

Fitter::~Fitter() { releaseAll(); }

void Fitter::releaseAll() {
  for (const TrackStatePlus* trackStatePlus : _trackStatesPlus) {
    delete trackStatePlus->getTrackState();
    delete trackStatePlus;
  }
  _trackStatesPlus.clear();
  delete _marlinTrk;
  _marlinTrk = nullptr;
}

void Fitter::fitAndCleanUpOnFailure(bool vertexDetectorFit) {
  // A constructor that throws runs no destructor: whatever the failure (ours
  // or one of the fitting system's), the fitting-system track goes with it.
  try {
    if (vertexDetectorFit)
      fitVXD();
    else
      fit();
  } catch (...) {
    releaseAll();
    throw;
  }
}

void Fitter::fit() { fitHits(compare_TrackerHit_z, OrvexMarlin::compare_TrackerHit_z, false); }

void Fitter::fitVXD() { fitHits(compare_TrackerHit_R, OrvexMarlin::compare_TrackerHit_R, true); }

void Fitter::fitHits(bool (*compareHits)(EVENT::TrackerHit*, EVENT::TrackerHit*),
                     bool (*compareRawHits)(EVENT::TrackerHit*, EVENT::TrackerHit*), bool seedFrom2DHitsOnly) {
  _marlinTrk = _trkSystem->createTrack();

  std::sort(_trackerHits.begin(), _trackerHits.end(), compareHits);

  unsigned number_of_added_hits = 0;
  unsigned ndof_added = 0;
  std::vector<EVENT::TrackerHit*> added_hits;
  added_hits.reserve(_trackerHits.size());

  for (unsigned index = 0; index < _trackerHits.size(); ++index) {
    EVENT::TrackerHit* trkHit = _trackerHits[index];
    bool isSuccessful = false;

    if (isSet(trkHit, UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT)) {
      // The measurements of a composite space point are its raw hits; raw
      // objects that are no tracker hits have nothing to measure.
      std::vector<EVENT::TrackerHit*> rawHits;
      rawHits.reserve(trkHit->getRawHits().size());
      for (EVENT::LCObject* rawObject : trkHit->getRawHits()) {
        if (auto* rawHit = dynamic_cast<EVENT::TrackerHit*>(rawObject)) rawHits.push_back(rawHit);
      }
      std::sort(rawHits.begin(), rawHits.end(), compareRawHits);
      for (EVENT::TrackerHit* rawHit : rawHits) {
        if (_marlinTrk->addHit(rawHit) == MarlinTrk::IMarlinTrack::success) {
          isSuccessful = true;
          ndof_added += 1;
        }
      }
    } else if (_marlinTrk->addHit(trkHit) == 0) {
      isSuccessful = true;
      ndof_added += 2;
    }

    if (isSuccessful) {
      added_hits.push_back(trkHit);
      ++number_of_added_hits;
    } else {
      streamlog_out(DEBUG2) << "Fitter::fit(): Hit " << index << " Dropped " << std::endl;
    }
  }

  if (ndof_added < 6) {
    std::stringstream s;
    s << "Fitter::fit(): Cannot fit less with less than 6 degrees of freedom. Number of hits =  "
      << number_of_added_hits << " ndof = " << ndof_added << "\n";
    throw FitterException(s.str());
  }

  // The vertex-detector fit takes its seed points from two-dimensional hits only.
  std::vector<EVENT::TrackerHit*> added_hits_2D;
  if (seedFrom2DHitsOnly) {
    added_hits_2D.reserve(added_hits.size());
    for (EVENT::TrackerHit* hit : added_hits) {
      if (!isSet(hit, UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL)) added_hits_2D.push_back(hit);
    }
    if (added_hits_2D.empty()) {
      std::stringstream s;
      s << "Fitter::fit(): Cannot seed the fit: no two-dimensional hit among the added hits. "
           "Number of added hits = "
        << number_of_added_hits << "\n";
      throw FitterException(s.str());
    }
  }
  const std::vector<EVENT::TrackerHit*>& seedHits = seedFrom2DHitsOnly ? added_hits_2D : added_hits;
  const std::size_t n = seedHits.size();
  const double* x1 = seedHits[0]->getPosition();
  const double* x2 = seedHits[n / 2]->getPosition();
  const double* x3 = seedHits[n - 1]->getPosition();

  const float bField = init_BField();

  HelixTrack helixTrack(x1, x2, x3, bField, HelixTrack::forwards);
  helixTrack.moveRefPoint(0.0, 0.0, 0.0);

  const float referencePoint[3] = {float(helixTrack.getRefPointX()), float(helixTrack.getRefPointY()),
                                   float(helixTrack.getRefPointZ())};

  // The seed's covariance: broad, so that the hits alone determine the fit.
  static const EVENT::FloatVec covMatrix = [] {
    EVENT::FloatVec c(15, 0.f);
    c[0] = 1.e6f;   // d0, d0
    c[2] = 100.f;   // phi0, phi0
    c[5] = 1.e-4f;  // omega, omega
    c[9] = 1.e6f;   // z0, z0
    c[14] = 100.f;  // tanLambda, tanLambda
    return c;
  }();

  const IMPL::TrackStateImpl trackState(
      EVENT::TrackState::AtOther, float(helixTrack.getD0()), float(helixTrack.getPhi0()), float(helixTrack.getOmega()),
      float(helixTrack.getZ0()), float(helixTrack.getTanLambda()), covMatrix, referencePoint);

  _marlinTrk->initialise(trackState, double(bField), MarlinTrk::IMarlinTrack::backward);

  int fit_status = 0;
  try {
    fit_status = _marlinTrk->fit(DBL_MAX);
  } catch (const MarlinTrk::Exception& e) {
    std::stringstream s;
    s << "Fitter::fit(): Couldn't fit, MarlinTrk->fit() gave: " << e.what() << "\n";
    throw FitterException(s.str());
  }
  if (fit_status != MarlinTrk::IMarlinTrack::success) {
    std::stringstream s;
    s << "Fitter::fit(): MarlinTrk->fit() wasn't successful, fit_status = " << fit_status << "\n";
    throw FitterException(s.str());
  }

  HitsInFit hits_in_fit;
  hits_in_fit.reserve(2 * _trackerHits.size());  // room for the raw hits of composite hits
  _marlinTrk->getHitsInFit(hits_in_fit);
  if (hits_in_fit.size() < 3) {
    std::stringstream s;
    s << "Fitter::fit() Less than 3 hits in fit: Only " << hits_in_fit.size() << " of " << _trackerHits.size()
      << " hits\n";
    throw FitterException(s.str());
  }

  if (hits_in_fit.back().first == nullptr)
    throw FitterException("Fitter::fit(): TrackerHit pointer to first hit == NULL ");
  if (hits_in_fit.front().first == nullptr)
    throw FitterException("Fitter::fit(): TrackerHit pointer to last hit == NULL ");
}

float Fitter::init_BField() {
  // Without a geometry manager there is no field to ask it for either: the
  // detector description is the other place the field can come from.
  gear::GearMgr* gearMgr = marlin::Global::GEAR;
  if (gearMgr != nullptr) {
    try {
      const float bField = float(gearMgr->getBField().at(gear::Vector3D(0., 0., 0.)).z());
      _bField.store(bField);
      streamlog_out(DEBUG1) << "---- Fitter - init_BField - _bField = " << bField << std::endl;
      return bField;
    } catch (const gear::UnknownParameterException&) {
    }
  }
  const double position[3] = {0., 0., 0.};
  double bFieldVec[3] = {0., 0., 0.};
  DD4hep::Geometry::LCDD::getInstance().field().magneticField(position, bFieldVec);
  const float bField = float(bFieldVec[2] / DD4hep::tesla);
  _bField.store(bField);
  return bField;
}

const EVENT::TrackState* Fitter::getTrackState(int trackStateLocation) {
  return getTrackStatePlus(trackStateLocation)->getTrackState();
}

double Fitter::getChi2(int trackStateLocation) { return getTrackStatePlus(trackStateLocation)->getChi2(); }

int Fitter::getNdf(int trackStateLocation) { return getTrackStatePlus(trackStateLocation)->getNdf(); }

double Fitter::getChi2Prob(int trackStateLocation) {
  const double chi2 = getChi2(trackStateLocation);
  const int ndf = getNdf(trackStateLocation);
  return ROOT::Math::chisquared_cdf_c(chi2, double(ndf), 0);
}

const TrackStatePlus* Fitter::getTrackStatePlus(int trackStateLocation) {
  for (const TrackStatePlus* trackStatePlus : _trackStatesPlus) {
    if (trackStatePlus->getTrackState()->getLocation() == trackStateLocation) return trackStatePlus;
  }

  // Held until it is cached, so that it goes on every failure, also when the
  // fitting system throws.
  auto trackStateImpl = std::make_unique<IMPL::TrackStateImpl>();
  int return_code = 0;
  double chi2 = 0.;
  int ndf = 0;
  const char* place = nullptr;

  switch (trackStateLocation) {
    case EVENT::TrackState::AtIP: {
      return_code = _marlinTrk->propagate(gear::Vector3D(0., 0., 0.), *trackStateImpl, chi2, ndf);
      place = "IP";
      break;
    }
    case EVENT::TrackState::AtFirstHit: {
      HitsInFit hits_in_fit;
      _marlinTrk->getHitsInFit(hits_in_fit);
      EVENT::TrackerHit* first_hit_in_fit = hits_in_fit.back().first;
      return_code = _marlinTrk->getTrackState(first_hit_in_fit, *trackStateImpl, chi2, ndf);
      place = "first hit";
      break;
    }
    case EVENT::TrackState::AtLastHit: {
      HitsInFit hits_in_fit;
      _marlinTrk->getHitsInFit(hits_in_fit);
      EVENT::TrackerHit* last_hit_in_fit = hits_in_fit.front().first;
      return_code = _marlinTrk->getTrackState(last_hit_in_fit, *trackStateImpl, chi2, ndf);
      place = "last hit";
      break;
    }
    case EVENT::TrackState::AtCalorimeter: {
      HitsInFit hits_in_fit;
      _marlinTrk->getHitsInFit(hits_in_fit);
      EVENT::TrackerHit* last_hit_in_fit = hits_in_fit.front().first;

      UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
      encoder.reset();

      const int ecal_barrel_face_ID = UTIL::ZUNDetID::ECAL;
      int ecal_endcap_face_ID = UTIL::ZUNDetID::ECAL_ENDCAP;

      // The Kalman fitting system names the endcap face with the barrel's code.
      MarlinTrk::IMarlinTrkSystem* trksystem = MarlinTrk::Factory::getCurrentMarlinTrkSystem();
      if (dynamic_cast<MarlinTrk::MarlinKalTest*>(trksystem) != nullptr) ecal_endcap_face_ID = UTIL::ZUNDetID::ECAL;

      encoder[UTIL::ZUNCellID0::subdet] = ecal_barrel_face_ID;
      encoder[UTIL::ZUNCellID0::side] = UTIL::ZUNDetID::barrel;
      encoder[UTIL::ZUNCellID0::layer] = 0;

      int detElementID = 0;
      return_code = _marlinTrk->propagateToLayer(encoder.lowWord(), last_hit_in_fit, *trackStateImpl, chi2, ndf,
                                                 detElementID, MarlinTrk::IMarlinTrack::modeForward);

      if (return_code == MarlinTrk::IMarlinTrack::no_intersection) {
        encoder[UTIL::ZUNCellID0::subdet] = ecal_endcap_face_ID;
        const EVENT::TrackState* trkStateLastHit = getTrackStatePlus(EVENT::TrackState::AtLastHit)->getTrackState();
        if (trkStateLastHit->getTanLambda() > 0)
          encoder[UTIL::ZUNCellID0::side] = UTIL::ZUNDetID::fwd;
        else
          encoder[UTIL::ZUNCellID0::side] = UTIL::ZUNDetID::bwd;
        return_code = _marlinTrk->propagateToLayer(encoder.lowWord(), last_hit_in_fit, *trackStateImpl, chi2, ndf,
                                                   detElementID, MarlinTrk::IMarlinTrack::modeForward);
      }
      place = "Calorimeter";
      break;
    }
    default: {
      std::stringstream s;
      s << "Creation of a trackState for the given location " << trackStateLocation
        << " is not yet implemented for the class Fitter. \nImplemented are: AtIP, AtFirstHit, AtLastHit, "
           "AtCalorimeter.\n"
        << "If another location is desired, it must be implemented in the method Fitter::getTrackStatePlus.\n";
      throw FitterException(s.str());
    }
  }

  if (return_code != MarlinTrk::IMarlinTrack::success) throw FitterException(propagationFailure(place, return_code));

  trackStateImpl->setLocation(trackStateLocation);
  auto trackStatePlus = std::make_unique<TrackStatePlus>(trackStateImpl.get(), chi2, ndf);
  _trackStatesPlus.push_back(trackStatePlus.get());
  trackStatePlus.release();
  trackStateImpl.release();
  return _trackStatesPlus.back();
}
