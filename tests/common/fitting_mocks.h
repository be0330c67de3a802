#ifndef TESTS_COMMON_FITTING_MOCKS_H
#define TESTS_COMMON_FITTING_MOCKS_H

// A fitting system that records every call (GoogleMock), the hits and the
// fixture shared by the tests of the Kalman fit wrapper and of the track
// candidates: which operation, with what, in which order, how often.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DD4hep/LCDD.h"
#include "IMPL/TrackImpl.h"
#include "IMPL/TrackStateImpl.h"
#include "IMPL/TrackerHitImpl.h"
#include "Marlin/Global.h"
#include "MarlinTrk/Factory.h"
#include "MarlinTrk/IMarlinTrack.h"
#include "MarlinTrk/IMarlinTrkSystem.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "MarlinUtil/HelixTrack.h"
#include "Math/ProbFuncMathCore.h"
#include "Tools/Fitter.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDTrack.h"
#include "ZUNImpl/IFTDHit.h"
#include "ZUNImpl/IMiniVector.h"
#include "ZUNImpl/MiniVector.h"
#include "ZUNImpl/VXDTrack.h"
#include "gear/GearMgr.h"
#include "seed_state.h"
#include "streamlog/streamlog.h"

namespace fittingmocks {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Eq;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::SetArgReferee;
using ::testing::StrictMock;
using ::testing::Throw;

using HitsInFit = std::vector<std::pair<EVENT::TrackerHit*, double>>;
using EVENT::TrackState;

class MockMarlinTrack : public MarlinTrk::IMarlinTrack {
public:
  ~MockMarlinTrack() override { Die(); }
  MOCK_METHOD(void, Die, ());
  MOCK_METHOD(int, addHit, (EVENT::TrackerHit*), (override));
  MOCK_METHOD(int, initialise, (const EVENT::TrackState&, double, bool), (override));
  MOCK_METHOD(int, fit, (double), (override));
  MOCK_METHOD(int, getTrackState, (EVENT::TrackerHit*, IMPL::TrackStateImpl&, double&, int&), (override));
  MOCK_METHOD(int, getHitsInFit, ((std::vector<std::pair<EVENT::TrackerHit*, double>>&)), (override));
  MOCK_METHOD(int, propagate, (const gear::Vector3D&, IMPL::TrackStateImpl&, double&, int&), (override));
  MOCK_METHOD(int, propagateToLayer, (int, EVENT::TrackerHit*, IMPL::TrackStateImpl&, double&, int&, int&, int),
              (override));
};

class MockMarlinTrkSystem : public MarlinTrk::IMarlinTrkSystem {
public:
  MOCK_METHOD(MarlinTrk::IMarlinTrack*, createTrack, (), (override));
};

inline constexpr int kSuccess = MarlinTrk::IMarlinTrack::success;
inline constexpr int kNoIntersection = MarlinTrk::IMarlinTrack::no_intersection;
inline constexpr int kOneDim = UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL;
inline constexpr int kComposite = UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT;

/// Owns the hits of one test; their addresses stay fixed.
class HitStore {
public:
  IMPL::TrackerHitImpl* make(double x, double y, double z, int typeBit = -1) {
    hits.emplace_back();
    IMPL::TrackerHitImpl& hit = hits.back();
    const double pos[3] = {x, y, z};
    hit.setPosition(pos);
    if (typeBit >= 0) hit.setType(1 << typeBit);
    return &hit;
  }
  /// A forward-disk hit at |z| = z on a gently curving track.
  IMPL::TrackerHitImpl* onTrack(double z, int typeBit = -1) {
    const double s = std::fabs(z) * 0.4;
    return make(s * std::cos(0.3 + 1e-4 * s), s * std::sin(0.3 + 1e-4 * s), z, typeBit);
  }
  std::deque<IMPL::TrackerHitImpl> hits;
};

/// The seed state the wrapper must hand to initialise for three seed points.
inline IMPL::TrackStateImpl expectedSeed(const EVENT::TrackerHit* a, const EVENT::TrackerHit* b,
                                         const EVENT::TrackerHit* c, double bField) {
  return seedstate::seedThrough(a->getPosition(), b->getPosition(), c->getPosition(), bField);
}

/// Equal as floats, or both not a number.
inline bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

inline void expectSameState(const EVENT::TrackState& actual, const EVENT::TrackState& expected) {
  EXPECT_EQ(actual.getLocation(), expected.getLocation());
  EXPECT_PRED2(sameFloat, actual.getD0(), expected.getD0());
  EXPECT_PRED2(sameFloat, actual.getPhi(), expected.getPhi());
  EXPECT_PRED2(sameFloat, actual.getOmega(), expected.getOmega());
  EXPECT_PRED2(sameFloat, actual.getZ0(), expected.getZ0());
  EXPECT_PRED2(sameFloat, actual.getTanLambda(), expected.getTanLambda());
  EXPECT_EQ(actual.getCovMatrix(), expected.getCovMatrix());
  for (int i = 0; i < 3; ++i) EXPECT_PRED2(sameFloat, actual.getReferencePoint()[i], expected.getReferencePoint()[i]);
}

inline HitsInFit reversed(const std::vector<EVENT::TrackerHit*>& added) {
  HitsInFit hits;
  for (auto it = added.rbegin(); it != added.rend(); ++it) hits.emplace_back(*it, 0.5);
  return hits;
}

inline std::vector<EVENT::TrackerHit*> asHits(std::initializer_list<IMPL::TrackerHitImpl*> list) {
  return std::vector<EVENT::TrackerHit*>(list.begin(), list.end());
}

/// The cell-ID word of a calorimeter face.
inline int faceID(int subdet, int side) {
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  encoder.reset();
  encoder[UTIL::ZUNCellID0::subdet] = subdet;
  encoder[UTIL::ZUNCellID0::side] = side;
  encoder[UTIL::ZUNCellID0::layer] = 0;
  return int(encoder.lowWord());
}

/// A vertex-detector hit at radius r on a gently curving track.
inline IMPL::TrackerHitImpl* vxdHit(HitStore& store, double r, double z, int typeBit = -1) {
  const double phi = 1.1 + 2e-4 * r;
  return store.make(r * std::cos(phi), r * std::sin(phi), z, typeBit);
}

/// Fills a propagated state with recognisable values (and a wrong location).
inline auto fillState(double chi2, int ndf, float d0 = 0.25f) {
  return [chi2, ndf, d0](IMPL::TrackStateImpl& ts, double& c, int& n) {
    ts.setD0(d0);
    ts.setLocation(TrackState::AtVertex);
    c = chi2;
    n = ndf;
    return kSuccess;
  };
}

/// Every test starts with a geometry whose field (4 T) differs from the
/// wrapper's starting value, and with no current fitting system.
class FitterMock : public ::testing::Test {
protected:
  void SetUp() override {
    gearMgr.setBField(4.0);
    previousGear = marlin::Global::GEAR;
    marlin::Global::GEAR = &gearMgr;
    previousSystem = MarlinTrk::Factory::getCurrentMarlinTrkSystem();
    MarlinTrk::Factory::setCurrentMarlinTrkSystem(nullptr);
    track = new StrictMock<MockMarlinTrack>();
    EXPECT_CALL(system, createTrack()).WillOnce(Return(track));
  }
  void TearDown() override {
    marlin::Global::GEAR = previousGear;
    MarlinTrk::Factory::setCurrentMarlinTrkSystem(previousSystem);
    DD4hep::Geometry::LCDD::getInstance().setUniformField(0., 0., 3.5 * DD4hep::tesla);
  }

  /// Hits all accepted, the fit succeeds and reports the hits back in visit order.
  void expectGoodFit(const std::vector<EVENT::TrackerHit*>& addOrder) {
    InSequence seq;
    for (EVENT::TrackerHit* hit : addOrder) EXPECT_CALL(*track, addHit(hit)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(addOrder)), Return(kSuccess)));
  }

  /// A fitter of four forward hits, all accepted; the hits in fit are h[3], h[2], h[1], h[0].
  std::unique_ptr<Fitter> goodFitter() {
    h = asHits({hits.onTrack(250), hits.onTrack(-400), hits.onTrack(600), hits.onTrack(-900)});
    EXPECT_CALL(*track, Die());
    expectGoodFit(h);
    return std::make_unique<Fitter>(h, &system);
  }

  gear::GearMgr gearMgr;
  gear::GearMgr* previousGear = nullptr;
  MarlinTrk::IMarlinTrkSystem* previousSystem = nullptr;
  MockMarlinTrkSystem system;
  StrictMock<MockMarlinTrack>* track = nullptr;  // owned by the fitter under test
  HitStore hits;
  std::vector<EVENT::TrackerHit*> h;
};

}  // namespace fittingmocks

#endif
