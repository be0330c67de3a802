/*
 * Fits a track through tracker hits with a MarlinTrk fitting system and hands out track states at
 * the IP, the first hit, the last hit and the calorimeter. The constructor does the whole fit: it
 * sorts the hits, adds them to the fitting-system track, seeds that track with a helix through
 * three of them and fits backward. Track states are made only when asked for, by propagating the
 * fitted track, and are then cached per location together with their chi-squared and degrees of
 * freedom. The getters therefore depend on the fitting-system track staying alive as long as the
 * object.
 */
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

// Shared by all fitters and overwritten by each init_BField() call; 3.5 holds only until the first
// one. A fit works with the value that call returns, not with this one, so another thread's store
// cannot change the field halfway through.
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

/// The seed handed to the fitting system: the helix through three hits with
/// a broad covariance, so that the hits alone determine the fit. Lives on
/// the stack for the one call that reads it.
class SeedState final : public EVENT::TrackState {
public:
  // Copies the helix as it stands, parameters and reference point together, so any moveRefPoint()
  // has to come before this.
  explicit SeedState(const HelixTrack& helix)
      : _d0(float(helix.getD0())),
        _phi(float(helix.getPhi0())),
        _omega(float(helix.getOmega())),
        _z0(float(helix.getZ0())),
        _tanLambda(float(helix.getTanLambda())),
        _reference{float(helix.getRefPointX()), float(helix.getRefPointY()), float(helix.getRefPointZ())} {}

  int id() const override { return 0; }
  int getLocation() const override { return AtOther; }
  float getD0() const override { return _d0; }
  float getPhi() const override { return _phi; }
  float getOmega() const override { return _omega; }
  float getZ0() const override { return _z0; }
  float getTanLambda() const override { return _tanLambda; }
  const EVENT::FloatVec& getCovMatrix() const override { return covariance(); }
  const float* getReferencePoint() const override { return _reference; }

private:
  // Lower triangle of the symmetric 5 x 5 matrix, row by row: diagonal element i sits at i * (i +
  // 3) / 2, which gives 0, 2, 5, 9 and 14. It is built once and shared, because getCovMatrix()
  // returns a reference that must outlive the call.
  static const EVENT::FloatVec& covariance() {
    static const EVENT::FloatVec c = [] {
      EVENT::FloatVec m(15, 0.f);
      m[0] = 1.e6f;   // d0, d0
      m[2] = 100.f;   // phi0, phi0
      m[5] = 1.e-4f;  // omega, omega
      m[9] = 1.e6f;   // z0, z0
      m[14] = 100.f;  // tanLambda, tanLambda
      return m;
    }();
    return c;
  }

  float _d0, _phi, _omega, _z0, _tanLambda;
  float _reference[3];
};

}  // namespace

// Orders by distance from the z = 0 plane, so hits at z = -100 and z = 100 count as equal and
// std::sort may leave them in either order.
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

// The extra int only selects this overload and its value is not read: passing 0 also runs the
// radius-ordered vertex-detector fit.
Fitter::Fitter(EVENT::Track* track, MarlinTrk::IMarlinTrkSystem* trkSystem, int /*VXDFlag*/)
    : _trackerHits(track->getTrackerHits()), _trkSystem(trkSystem), _marlinTrk(nullptr) {
  fitAndCleanUpOnFailure(true);
}

Fitter::~Fitter() { releaseAll(); }

// Serves both the destructor and a constructor that fails. The cached states go first, then the
// fitting-system track this object owns; the pointer is nulled so that a second call deletes
// nothing.
void Fitter::releaseAll() {
  for (MadeState& made : _states) made = MadeState{};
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

// Common body of both fits. The two comparators order the hits and the raw hits inside a composite
// space point by the same measure, |z| or radius; the flag restricts which hits may shape the seed
// helix, not which ones are fitted.
void Fitter::fitHits(bool (*compareHits)(EVENT::TrackerHit*, EVENT::TrackerHit*),
                     bool (*compareRawHits)(EVENT::TrackerHit*, EVENT::TrackerHit*), bool seedFrom2DHitsOnly) {
  _marlinTrk = _trkSystem->createTrack();

  std::sort(_trackerHits.begin(), _trackerHits.end(), compareHits);

  // The accepted hits stay at the front of _trackerHits, in order.
  const std::size_t number_of_hits = _trackerHits.size();
  std::size_t number_of_added_hits = 0;
  unsigned ndof_added = 0;

  for (std::size_t index = 0; index < number_of_hits; ++index) {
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
        // Each accepted raw hit counts as one measurement, so a space point with two accepted raw
        // hits adds 2, like a plain hit below. One accepted raw hit is enough to keep the space
        // point.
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
      // Compacts in place: the write index never passes the read index, so no unread hit is
      // overwritten. With hits A, B, C and B refused, C moves to slot 1 and the resize below cuts
      // the list to two.
      _trackerHits[number_of_added_hits++] = trkHit;
    } else {
      streamlog_out(DEBUG2) << "Fitter::fit(): Hit " << index << " Dropped " << std::endl;
    }
  }
  _trackerHits.resize(number_of_added_hits);

  // A helix has five parameters, so six measurements are the least that leave the fit a degree of
  // freedom: three plain hits, for example, or three space points with two raw hits each.
  if (ndof_added < 6) {
    std::stringstream s;
    s << "Fitter::fit(): Cannot fit less with less than 6 degrees of freedom. Number of hits =  "
      << number_of_added_hits << " ndof = " << ndof_added << "\n";
    throw FitterException(s.str());
  }

  // The seed helix runs through the first, the middle and the last seed hit:
  // all accepted hits, or for the vertex-detector fit its two-dimensional ones.
  const auto isSeedHit = [seedFrom2DHitsOnly](const EVENT::TrackerHit* hit) {
    return !seedFrom2DHitsOnly || !isSet(hit, UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL);
  };
  const std::size_t n = std::size_t(std::count_if(_trackerHits.begin(), _trackerHits.end(), isSeedHit));
  if (n == 0) {
    std::stringstream s;
    s << "Fitter::fit(): Cannot seed the fit: no two-dimensional hit among the added hits. "
         "Number of added hits = "
      << number_of_added_hits << "\n";
    throw FitterException(s.str());
  }
  // The index k counts seed hits only, while index runs over all accepted hits. For n = 5 the seed
  // takes hits 0, 2 and 4; for n = 4 it takes 0, 2 and 3. The tests are separate ifs because one
  // hit can fill several places when n is small.
  const double* seedPoints[3] = {nullptr, nullptr, nullptr};
  for (std::size_t index = 0, k = 0; index < _trackerHits.size(); ++index) {
    if (!isSeedHit(_trackerHits[index])) continue;
    if (k == 0) seedPoints[0] = _trackerHits[index]->getPosition();
    if (k == n / 2) seedPoints[1] = _trackerHits[index]->getPosition();
    if (k == n - 1) seedPoints[2] = _trackerHits[index]->getPosition();
    ++k;
  }

  const float bField = init_BField();

  HelixTrack helixTrack(seedPoints[0], seedPoints[1], seedPoints[2], bField, HelixTrack::forwards);
  // Moves the helix parameters to the origin before SeedState copies them, so d0 and z0 of the
  // seed refer to (0, 0, 0).
  helixTrack.moveRefPoint(0.0, 0.0, 0.0);

  const SeedState trackState(helixTrack);
  // Backward means from the last added hit towards the first. This is why getHitsInFit() lists the
  // outermost hit at the front and the innermost at the back, an order the checks below and
  // getTrackStatePlus() rely on.
  _marlinTrk->initialise(trackState, double(bField), MarlinTrk::IMarlinTrack::backward);

  int fit_status = 0;
  try {
    // The argument is the largest chi-squared increment a hit may bring; DBL_MAX means that no hit
    // is left out for fitting badly.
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

  // One list per thread, reused: its room stays from fit to fit.
  thread_local HitsInFit hits_in_fit;
  _marlinTrk->getHitsInFit(hits_in_fit);
  // The fit may use fewer hits than were added, so they are counted again here. This also makes
  // sure that the list is not empty before back() and front() are read.
  if (hits_in_fit.size() < 3) {
    std::stringstream s;
    s << "Fitter::fit() Less than 3 hits in fit: Only " << hits_in_fit.size() << " of " << number_of_hits << " hits\n";
    throw FitterException(s.str());
  }

  if (hits_in_fit.back().first == nullptr)
    throw FitterException("Fitter::fit(): TrackerHit pointer to first hit == NULL ");
  if (hits_in_fit.front().first == nullptr)
    throw FitterException("Fitter::fit(): TrackerHit pointer to last hit == NULL ");
}

// Returns the z component of the field at the origin. GEAR is asked first; if there is no manager,
// or it does not know the parameter, the DD4hep description answers, and its value is divided by
// DD4hep::tesla to give tesla.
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

// The returned state stays owned by the cache, so callers must not delete it. A slot can be known
// yet empty after releaseTrackState(); clearing the flag makes the second call propagate again
// instead of returning the empty slot.
const EVENT::TrackState* Fitter::getTrackState(int trackStateLocation) {
  MadeState& made = getTrackStatePlus(trackStateLocation);
  if (!made.state) {
    // Released before: made anew.
    made.known = false;
    return getTrackStatePlus(trackStateLocation).state.get();
  }
  return made.state.get();
}

double Fitter::getChi2(int trackStateLocation) { return getTrackStatePlus(trackStateLocation).plus.getChi2(); }

int Fitter::getNdf(int trackStateLocation) { return getTrackStatePlus(trackStateLocation).plus.getNdf(); }

double Fitter::getChi2Prob(int trackStateLocation) {
  const TrackStatePlus& plus = getTrackStatePlus(trackStateLocation).plus;
  // The upper tail of the chi-squared distribution: the chance of a value at least this large. For
  // 2 degrees of freedom it is exp(-chi2 / 2), so a chi2 of 2 gives about 0.37.
  return ROOT::Math::chisquared_cdf_c(plus.getChi2(), double(plus.getNdf()), 0);
}

// Hands the state over to the caller. The first call makes sure that the slot holds a state, even
// after an earlier release; the second fetches that slot from the cache.
std::unique_ptr<IMPL::TrackStateImpl> Fitter::releaseTrackState(int trackStateLocation) {
  getTrackState(trackStateLocation);
  MadeState& made = getTrackStatePlus(trackStateLocation);
  // The chi-squared and degrees of freedom stay; the state goes.
  made.plus = TrackStatePlus(nullptr, made.plus.getChi2(), made.plus.getNdf());
  return std::move(made.state);
}

// Returns the cache slot of a location and fills it on first use. A slot is written only after the
// propagation succeeded, so a failed request throws, leaves the slot unknown and is tried afresh
// next time.
Fitter::MadeState& Fitter::getTrackStatePlus(int trackStateLocation) {
  const bool cachedLocation =
      trackStateLocation >= EVENT::TrackState::AtIP && trackStateLocation <= EVENT::TrackState::AtCalorimeter;
  // Slots are numbered from AtIP, which is slot 0. The range test comes first, so an unsupported
  // location never indexes the array and reaches the default branch instead.
  if (cachedLocation && _states[std::size_t(trackStateLocation - EVENT::TrackState::AtIP)].known)
    return _states[std::size_t(trackStateLocation - EVENT::TrackState::AtIP)];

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
      // The innermost hit was fitted last, so it is at the back of the list.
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

      // The barrel face is tried first; only if the track does not cross it does the endcap get
      // its turn. Any other failure skips the retry and is reported below.
      encoder[UTIL::ZUNCellID0::subdet] = ecal_barrel_face_ID;
      encoder[UTIL::ZUNCellID0::side] = UTIL::ZUNDetID::barrel;
      encoder[UTIL::ZUNCellID0::layer] = 0;

      int detElementID = 0;
      return_code = _marlinTrk->propagateToLayer(encoder.lowWord(), last_hit_in_fit, *trackStateImpl, chi2, ndf,
                                                 detElementID, MarlinTrk::IMarlinTrack::modeForward);

      if (return_code == MarlinTrk::IMarlinTrack::no_intersection) {
        encoder[UTIL::ZUNCellID0::subdet] = ecal_endcap_face_ID;
        const EVENT::TrackState* trkStateLastHit = getTrackState(EVENT::TrackState::AtLastHit);
        // The sign of tanLambda tells which way along z the track runs and so which endcap it can
        // reach: 0.8 selects fwd, while -0.8 and exactly 0 select bwd. Asking for the last-hit
        // state fills that cache slot as well.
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
  MadeState& made = _states[std::size_t(trackStateLocation - EVENT::TrackState::AtIP)];
  made.state = std::move(trackStateImpl);
  // This entry points at the state held by the slot, so the two must be replaced together, as
  // releaseTrackState() does.
  made.plus = TrackStatePlus(made.state.get(), chi2, ndf);
  made.known = true;
  return made;
}
