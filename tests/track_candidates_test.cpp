// Track candidates end to end: simulated tracks of the toy detector, wrapped
// as FTD hits or mini-vectors, fitted on the Kalman fitting system. The
// quality indicator of correctly found tracks must be flat in [0, 1]; a track
// with a hit of another track in it must come out near 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "IMPL/TrackImpl.h"
#include "Marlin/Global.h"
#include "MarlinTrk/Factory.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "Math/ProbFuncMathCore.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Tools/Fitter.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/FTDTrack.h"
#include "ZUNImpl/MiniVector.h"
#include "ZUNImpl/MiniVectorHit01.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDTrack.h"
#include "gear/GearMgr.h"

namespace {

using OrvexSim::Detector;
using OrvexSim::Event;
using OrvexSim::ParticleGun;
using OrvexSim::SimOptions;
using OrvexSim::Simulator;

constexpr double kPi = 3.14159265358979323846;

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer builds run much slower, so they use a smaller sample. The strip disk test fits
// half of this number.
constexpr int kTracks = 300;
#else
constexpr int kTracks = 2000;
#endif

/// Kolmogorov-Smirnov probability that `values` come from the uniform
/// distribution on [0, 1] (asymptotic distribution with Stephens' correction).
double ksProbabilityUniform(std::vector<double> values) {
  // Sorting makes the index i count the values below values[i], which the distance loop relies on.
  // The vector is taken by value, so the caller's order is kept.
  std::sort(values.begin(), values.end());
  const double n = double(values.size());
  double d = 0.;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The empirical distribution jumps from i/n to (i+1)/n at each value, so the largest gap to
    // the straight line can sit on either side of the jump. For {0.2, 0.9} the gaps are 0.3 and
    // 0.2 at the first value, 0.1 and 0.4 at the second, so d = 0.4.
    d = std::max(d, std::max(double(i + 1) / n - values[i], values[i] - double(i) / n));
  }
  // The sample must not be empty: with n = 0 the bracket is infinite, and its product with d = 0
  // is not a number.
  const double lambda = (std::sqrt(n) + 0.12 + 0.11 / std::sqrt(n)) * d;
  double p = 0.;
  // Alternating series with quickly shrinking terms: for lambda = 1 the first term is 0.271 and
  // the second -0.0007, so p is about 0.27. Larger distances give smaller probabilities.
  for (int k = 1; k <= 100; ++k) p += 2. * ((k % 2) ? 1. : -1.) * std::exp(-2. * k * k * lambda * lambda);
  return std::clamp(p, 0., 1.);
}

// Reads one field out of the hit's packed CellID0. The result is a signed int because callers test
// the side field for being above zero.
int fieldOf(const EVENT::TrackerHit* hit, unsigned index) {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(hit->getCellID0());
  return int(decoder[index].value());
}

/// The toy detector reduced to one subdetector, in geometry, fitting system and simulation.
class EndToEnd : public ::testing::Test {
protected:
  // Fixtures call this from SetUp. The geometry goes into gearMgr first, because the fitting
  // system is then built from it. The former global GEAR pointer is saved on the way, so that
  // TearDown can put it back.
  void setUpDetector(int subdetector) {
    detector = Detector::defaultDetector().onlySubdetector(subdetector);
    detector.applyTo(gearMgr);
    previousGear = marlin::Global::GEAR;
    marlin::Global::GEAR = &gearMgr;
    kalTest = std::make_unique<MarlinTrk::MarlinKalTest>(gearMgr);
  }
  // Runs before the fixture's members are destroyed, so the global never keeps pointing at a dead
  // gearMgr when the next test starts.
  void TearDown() override { marlin::Global::GEAR = previousGear; }

  // Checks the shape first, then the range. The ASSERT lines leave only this helper at the first
  // value outside [0, 1]; the calling test carries on.
  static void expectFlat(const std::vector<double>& qi, const char* what) {
    const double p = ksProbabilityUniform(qi);
    std::printf("%s: %zu tracks, KS probability of a flat quality indicator %.3f\n", what, qi.size(), p);
    EXPECT_GT(p, 0.01) << what;
    for (double q : qi) {
      ASSERT_GE(q, 0.) << what;
      ASSERT_LE(q, 1.) << what;
    }
  }

  // Share of values strictly above the cut: {0, 0.005, 0.2, 0.5} with cut 0.01 gives 0.5. The list
  // must not be empty, as its size is the divisor.
  static double fractionAbove(const std::vector<double>& qi, double cut) {
    return double(std::count_if(qi.begin(), qi.end(), [cut](double q) { return q > cut; })) / double(qi.size());
  }

  Detector detector;
  gear::GearMgr gearMgr;
  gear::GearMgr* previousGear = nullptr;
  // Declared after gearMgr, so it is destroyed before the geometry it was built from.
  std::unique_ptr<MarlinTrk::MarlinKalTest> kalTest;
};

// ---------------------------------------------------------------- forward disks

class FTDEndToEnd : public EndToEnd {
protected:
  void SetUp() override { setUpDetector(UTIL::ZUNDetID::FTD); }

  /// Forward tracks of 4 or more disk hits, one per event.
  std::vector<Event> simulateTracks(const Detector& simulated, int nTracks, std::uint64_t seed) {
    Simulator simulator(simulated, SimOptions{}, seed);
    ParticleGun gun;
    gun.momentumMin = 1.;
    gun.momentumMax = 10.;
    gun.thetaMin = 7. * kPi / 180.;
    gun.thetaMax = 25. * kPi / 180.;
    gun.bothHemispheres = true;
    std::vector<Event> events;
    while (int(events.size()) < nTracks) {
      Event event = simulator.simulate(gun);
      // Shorter tracks are thrown away and another event is drawn, so the result always holds
      // nTracks entries. With 4 two-dimensional hits against 5 track parameters, at least 3
      // degrees of freedom remain.
      if (event.particles()[0].hits.size() >= 4) events.push_back(std::move(event));
    }
    return events;
  }

  OrvexMarlin::SectorSystemFTD sectorSystem{8, 16, 2};
};

TEST_F(FTDEndToEnd, QualityIsFlatForTrueTracksAndNearZeroWithAForeignHit) {
  const std::vector<Event> events = simulateTracks(detector, kTracks, 20261220);
  // Every hit by disk and side, with the track it belongs to.
  auto diskOf = [](const EVENT::TrackerHit* hit) {
    // Packs disk and side into one key: layer 3 gives 7 on the positive side and 6 otherwise, so
    // opposite disks with the same layer number never mix.
    return 2 * fieldOf(hit, UTIL::ZUNCellID0::layer) + (fieldOf(hit, UTIL::ZUNCellID0::side) > 0);
  };
  // The second half of each pair is the event index, which lets the search for a foreign hit skip
  // the track's own hits.
  std::map<int, std::vector<std::pair<EVENT::TrackerHit*, std::size_t>>> hitsByDisk;
  for (std::size_t i = 0; i < events.size(); ++i)
    for (EVENT::TrackerHit* hit : events[i].particles()[0].hits) hitsByDisk[diskOf(hit)].emplace_back(hit, i);

  std::vector<double> qiTrue;
  std::vector<double> qiSwapped;
  int swappable = 0;
  std::vector<double> distances;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& trackHits = events[i].particles()[0].hits;
    std::vector<std::unique_ptr<OrvexMarlin::FTDHit01>> ftdHits;
    for (EVENT::TrackerHit* hit : trackHits)
      ftdHits.push_back(std::make_unique<OrvexMarlin::FTDHit01>(hit, &sectorSystem));

    OrvexMarlin::FTDTrack candidate(kalTest.get());
    for (auto& hit : ftdHits) candidate.addHit(hit.get());
    // A correct track has to fit without throwing, whereas the swapped track further down is
    // allowed to fail.
    ASSERT_NO_THROW(candidate.fit()) << "track " << i;
    qiTrue.push_back(candidate.getQI());
    // The event-data track carries the fit.
    const EVENT::TrackState* ip = candidate.getLcioTrack()->getTrackState(EVENT::TrackState::AtIP);
    ASSERT_NE(ip, nullptr);
    // Each disk hit measures two coordinates and the helix has five parameters, so 4 hits give 2 *
    // 4 - 5 = 3.
    EXPECT_EQ(candidate.getNdf(), 2. * double(trackHits.size()) - 5.);
    EXPECT_EQ(candidate.getLcioTrack()->getTrackStates().size(), 1u);
    // The stored probability must be the upper tail of the chi2 distribution for the candidate's
    // own chi2 and ndf, recomputed here independently.
    EXPECT_NEAR(candidate.getChi2Prob(), ROOT::Math::chisquared_cdf_c(candidate.getChi2(), candidate.getNdf(), 0.),
                1e-5);

    // The same track with its middle hit replaced by the nearest hit any
    // other track left on the same disk and side: the hardest swap there is.
    const std::size_t middle = trackHits.size() / 2;
    const EVENT::TrackerHit* replaced = trackHits[middle];
    EVENT::TrackerHit* foreign = nullptr;
    double nearest = 0.;
    for (const auto& [hit, event] : hitsByDisk[diskOf(replaced)]) {
      if (event == i) continue;
      // Both hits lie on the same disk and side, so the distance is taken in x and y only.
      const double distance = std::hypot(hit->getPosition()[0] - replaced->getPosition()[0],
                                         hit->getPosition()[1] - replaced->getPosition()[1]);
      if (foreign == nullptr || distance < nearest) {
        foreign = hit;
        nearest = distance;
      }
    }
    // Without another track on this disk no swap is possible. The swappable counter makes such a
    // skip visible, since the test later demands one swap per track.
    if (foreign == nullptr) continue;
    distances.push_back(nearest);
    ++swappable;
    OrvexMarlin::FTDHit01 foreignHit(foreign, &sectorSystem);
    OrvexMarlin::FTDTrack swapped(kalTest.get());
    // The wrapped true hits are used again; only the middle position gets the foreign one, so the
    // order of the hits stays the same.
    for (std::size_t k = 0; k < ftdHits.size(); ++k) swapped.addHit(k == middle ? &foreignHit : ftdHits[k].get());
    try {
      swapped.fit();
      qiSwapped.push_back(swapped.getQI());
    } catch (const FitterException&) {
      qiSwapped.push_back(0.);  // no fit is as good as a rejected one
    }
  }
  expectFlat(qiTrue, "FTD, true tracks");
  // Stops the test if any track went without a swap. It also guarantees that the median lookup
  // below has an element to read.
  ASSERT_EQ(swappable, kTracks);
  const double passing = fractionAbove(qiSwapped, 0.01);
  std::sort(distances.begin(), distances.end());
  std::printf("FTD, one hit of another track (median distance %.2f mm): %zu tracks, fraction with QI > 0.01: %.4f\n",
              distances[distances.size() / 2], qiSwapped.size(), passing);
  // True tracks with a flat quality would pass the 0.01 cut about 99% of the time; wrong ones may
  // do so in fewer than 5% of cases.
  EXPECT_LT(passing, 0.05);
}

TEST_F(FTDEndToEnd, StripDiskSpacePointsAreFittedThroughTheirStrips) {
  // The outer disks as double-sided strip disks: their hits are space points
  // whose two strips are what the fit measures.
  const Detector strips = detector.withStripDisks(2);
  // SetUp built the fitting system for the detector without strips, so the geometry is written
  // again and the system rebuilt from it, in this order, before any fit.
  strips.applyTo(gearMgr);
  kalTest = std::make_unique<MarlinTrk::MarlinKalTest>(gearMgr);
  const std::vector<Event> events = simulateTracks(strips, kTracks / 2, 77);
  std::vector<double> qi;
  int withSpacePoints = 0;
  for (const Event& event : events) {
    const auto& trackHits = event.particles()[0].hits;
    std::vector<std::unique_ptr<OrvexMarlin::FTDHit01>> ftdHits;
    // Starts at minus the five helix parameters. Each hit without raw hits adds 2, a space point
    // adds one per strip: two plain hits and two space points of two strips give -5 + 4 + 4 = 3.
    int expectedNdf = -5;
    for (EVENT::TrackerHit* hit : trackHits) {
      ftdHits.push_back(std::make_unique<OrvexMarlin::FTDHit01>(hit, &sectorSystem));
      expectedNdf += hit->getRawHits().empty() ? 2 : int(hit->getRawHits().size());
    }
    // With no degree of freedom left there is no chi2 probability to test.
    if (expectedNdf < 1) continue;
    withSpacePoints += std::any_of(trackHits.begin(), trackHits.end(),
                                   [](EVENT::TrackerHit* hit) { return !hit->getRawHits().empty(); });
    std::vector<OrvexMarlin::IFTDHit*> bare;
    for (auto& hit : ftdHits) bare.push_back(hit.get());
    // Hands all hits to the constructor at once, where the previous test adds them one by one.
    OrvexMarlin::FTDTrack candidate(bare, kalTest.get());
    ASSERT_NO_THROW(candidate.fit());
    EXPECT_EQ(candidate.getNdf(), double(expectedNdf));
    qi.push_back(candidate.getQI());
  }
  // Guards against a hollow pass: more than half of the fitted tracks must really contain a space
  // point.
  EXPECT_GT(withSpacePoints, int(qi.size()) / 2);
  expectFlat(qi, "FTD with strip disks, true tracks");
}

/// Distance between a state's reference point and a hit.
double distance(const EVENT::TrackState* state, const EVENT::TrackerHit* hit) {
  const float* ref = state->getReferencePoint();
  const double* pos = hit->getPosition();
  return std::sqrt(std::pow(ref[0] - pos[0], 2) + std::pow(ref[1] - pos[1], 2) + std::pow(ref[2] - pos[2], 2));
}

// The parameter chooses whether the Kalman system is registered as the current one (true) or none
// is (false). The fits use kalTest in both cases.
class FittedStates : public FTDEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(FittedStates, AtTheIPTheFirstAndLastHitAndTheCalorimeterEndcap) {
  // The endcap face is named by the ECAL code when the current fitting
  // system is the Kalman one, by the ECAL_ENDCAP code otherwise.
  struct CurrentSystem {
    explicit CurrentSystem(MarlinTrk::IMarlinTrkSystem* system) {
      MarlinTrk::Factory::setCurrentMarlinTrkSystem(system);
    }
    ~CurrentSystem() { MarlinTrk::Factory::setCurrentMarlinTrkSystem(previous); }
    // This initializer runs before the constructor body, so it captures the old system before it
    // is replaced. The destructor then restores it however the test ends, while kalTest still
    // exists.
    MarlinTrk::IMarlinTrkSystem* previous = MarlinTrk::Factory::getCurrentMarlinTrkSystem();
  } current(GetParam() ? kalTest.get() : nullptr);
  Simulator simulator(detector, SimOptions{}, 99);
  ParticleGun gun;
  gun.momentumMin = 2.;
  gun.momentumMax = 10.;
  gun.thetaMin = 10. * kPi / 180.;
  gun.thetaMax = 25. * kPi / 180.;
  gun.bothHemispheres = true;
  int fitted = 0;
  while (fitted < 50) {
    const Event event = simulator.simulate(gun);
    std::vector<EVENT::TrackerHit*> hits = event.particles()[0].hits;
    if (hits.size() < 4) continue;
    ++fitted;
    // Only the copy is sorted; the fitter receives the event's own list. The ends of the copy are
    // the hits that the first and last states are compared with.
    std::sort(hits.begin(), hits.end(), compare_TrackerHit_z);
    Fitter fitter(event.particles()[0].hits, kalTest.get());
    const EVENT::TrackState* ip = fitter.getTrackState(EVENT::TrackState::AtIP);
    const EVENT::TrackState* first = fitter.getTrackState(EVENT::TrackState::AtFirstHit);
    const EVENT::TrackState* last = fitter.getTrackState(EVENT::TrackState::AtLastHit);
    const EVENT::TrackState* calo = fitter.getTrackState(EVENT::TrackState::AtCalorimeter);
    EXPECT_EQ(ip->getLocation(), EVENT::TrackState::AtIP);
    EXPECT_EQ(first->getLocation(), EVENT::TrackState::AtFirstHit);
    EXPECT_EQ(last->getLocation(), EVENT::TrackState::AtLastHit);
    EXPECT_EQ(calo->getLocation(), EVENT::TrackState::AtCalorimeter);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ip->getReferencePoint()[i], 0.f);
    EXPECT_LT(distance(first, hits.front()), 0.05);
    EXPECT_LT(distance(last, hits.back()), 0.05);
    // Tracks go into both hemispheres, so the sign of the last hit's z tells which endcap face the
    // track must reach.
    const double zSide = hits.back()->getPosition()[2] > 0 ? 1. : -1.;
    EXPECT_NEAR(calo->getReferencePoint()[2], zSide * gearMgr.getCalorimeterFaces().endcapZ, 1e-3);
    // Compares pointers: a second request for the same location must return the same state object,
    // not a new one.
    EXPECT_EQ(fitter.getTrackState(EVENT::TrackState::AtCalorimeter), calo);
    // Carrying the fit to another place adds no measurement, so the degrees of freedom must agree.
    EXPECT_EQ(fitter.getNdf(EVENT::TrackState::AtIP), fitter.getNdf(EVENT::TrackState::AtCalorimeter));
  }
}

INSTANTIATE_TEST_SUITE_P(CurrentSystem, FittedStates, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& testInfo) {
                           return std::string(testInfo.param ? "MarlinKalTest" : "None");
                         });

// ---------------------------------------------------------------- vertex detector

class VXDEndToEnd : public EndToEnd {
protected:
  void SetUp() override { setUpDetector(UTIL::ZUNDetID::VXD); }

  OrvexMarlin::SectorSystemVXD sectorSystem{8, 16, 8};
};

/// The mini-vectors of one track: each double layer's outer and inner hit.
std::vector<std::unique_ptr<OrvexMarlin::MiniVector>> miniVectorsOf(const std::vector<EVENT::TrackerHit*>& hits) {
  std::map<int, EVENT::TrackerHit*> byLayer;
  // A second hit in the same layer would overwrite the first, so each layer contributes at most
  // one hit.
  for (EVENT::TrackerHit* hit : hits) byLayer[fieldOf(hit, UTIL::ZUNCellID0::layer)] = hit;
  std::vector<std::unique_ptr<OrvexMarlin::MiniVector>> miniVectors;
  // Pairs layers 0 and 1, 2 and 3, 4 and 5, and leaves out a pair that lacks either hit. The
  // result runs from the inside out, so with three entries index 1 is the middle one.
  for (int inner = 0; inner < 6; inner += 2) {
    if (byLayer.count(inner) && byLayer.count(inner + 1))
      miniVectors.push_back(std::make_unique<OrvexMarlin::MiniVector>(byLayer[inner + 1], byLayer[inner]));
  }
  return miniVectors;
}

TEST_F(VXDEndToEnd, QualityIsFlatForTrueTracksAndNearZeroWithAForeignMiniVector) {
  Simulator simulator(detector, SimOptions{}, 4242);
  ParticleGun gun;
  gun.momentumMin = 1.;
  gun.momentumMax = 10.;
  gun.thetaMin = 40. * kPi / 180.;
  gun.thetaMax = 140. * kPi / 180.;

  std::vector<Event> events;
  std::vector<std::vector<std::unique_ptr<OrvexMarlin::MiniVector>>> miniVectors;
  while (int(events.size()) < kTracks) {
    Event event = simulator.simulate(gun);
    auto mvs = miniVectorsOf(event.particles()[0].hits);
    // Both the fixed ndf and the indices 0 to 2 used below rely on exactly three mini-vectors per
    // track.
    if (mvs.size() != 3) continue;
    events.push_back(std::move(event));
    // Pushed together with the event, so index i means the same track in both lists.
    miniVectors.push_back(std::move(mvs));
  }

  std::vector<double> qiTrue;
  std::vector<double> qiSwapped;
  for (std::size_t i = 0; i < events.size(); ++i) {
    std::vector<std::unique_ptr<OrvexMarlin::MiniVectorHit01>> mvHits;
    for (auto& mv : miniVectors[i])
      mvHits.push_back(std::make_unique<OrvexMarlin::MiniVectorHit01>(mv.get(), &sectorSystem));
    OrvexMarlin::VXDTrack candidate(kalTest.get());
    for (auto& hit : mvHits) candidate.addHit(hit.get());
    ASSERT_NO_THROW(candidate.fit()) << "track " << i;
    qiTrue.push_back(candidate.getQI());
    // Three mini-vectors of two hits with two coordinates each give 12 measurements, less 5 helix
    // parameters.
    EXPECT_EQ(candidate.getNdf(), 7.);
    ASSERT_NE(candidate.getLcioTrack()->getTrackState(EVENT::TrackState::AtIP), nullptr);
    EXPECT_NEAR(candidate.getChi2Prob(), ROOT::Math::chisquared_cdf_c(candidate.getChi2(), candidate.getNdf(), 0.),
                1e-5);
    if (i < 50) {
      // A central track leaves through the calorimeter's barrel face.
      Fitter fitter(candidate.getLcioTrack(), kalTest.get(), 1);
      const float* ref = fitter.getTrackState(EVENT::TrackState::AtCalorimeter)->getReferencePoint();
      EXPECT_NEAR(std::hypot(ref[0], ref[1]), gearMgr.getCalorimeterFaces().barrelRadius, 1e-3);
    }

    // The middle mini-vector taken from the next track.
    OrvexMarlin::MiniVectorHit01 foreign(miniVectors[(i + 1) % events.size()][1].get(), &sectorSystem);
    OrvexMarlin::VXDTrack swapped({mvHits[0].get(), &foreign, mvHits[2].get()}, kalTest.get());
    try {
      swapped.fit();
      qiSwapped.push_back(swapped.getQI());
    } catch (const FitterException&) {
      // A failed fit counts as quality 0, so every track adds one entry and the fraction below
      // refers to the whole sample.
      qiSwapped.push_back(0.);
    }
  }
  expectFlat(qiTrue, "VXD, true tracks");
  const double passing = fractionAbove(qiSwapped, 0.01);
  std::printf("VXD, one mini-vector of another track: %zu tracks, fraction with QI > 0.01: %.4f\n", qiSwapped.size(),
              passing);
  EXPECT_LT(passing, 0.05);
}

}  // namespace
