// Kalman fits through Fitter from several threads at once, each thread with its
// own fitting system and its own hits' fits: the results are those of the same
// fits made one after another in one thread, bit for bit. Run under
// ThreadSanitizer this also shows that the fits share no unguarded state.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <thread>
#include <vector>

#include "EVENT/TrackState.h"
#include "Marlin/Global.h"
#include "MarlinTrk/Factory.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Tools/Fitter.h"
#include "UTIL/ZUNConf.h"
#include "gear/GearMgr.h"

namespace {

/// What a fit gives: the five parameters at the IP and at the first hit, and the probability.
using FitResult = std::array<double, 11>;

FitResult fitOne(const std::vector<EVENT::TrackerHit*>& hits, MarlinTrk::IMarlinTrkSystem* system) {
  Fitter fitter(hits, system);
  FitResult r{};
  const EVENT::TrackState* ip = fitter.getTrackState(EVENT::TrackState::AtIP);
  const EVENT::TrackState* first = fitter.getTrackState(EVENT::TrackState::AtFirstHit);
  const EVENT::TrackState* states[2] = {ip, first};
  for (int s = 0; s < 2; ++s) {
    r[5 * s + 0] = states[s]->getD0();
    r[5 * s + 1] = states[s]->getPhi();
    r[5 * s + 2] = states[s]->getOmega();
    r[5 * s + 3] = states[s]->getZ0();
    r[5 * s + 4] = states[s]->getTanLambda();
  }
  r[10] = fitter.getChi2Prob(EVENT::TrackState::AtIP);
  return r;
}

TEST(FitterThreads, FitsInSeveralThreadsGiveTheResultsOfOneThread) {
  const OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector().onlySubdetector(UTIL::ZUNDetID::FTD);
  gear::GearMgr gear;
  detector.applyTo(gear);
  gear::GearMgr* previous = marlin::Global::GEAR;
  marlin::Global::GEAR = &gear;  // the field every fit reads; not changed while they run

  OrvexSim::ParticleGun gun;
  gun.nParticles = 40;
  gun.thetaMin = 0.12;
  gun.thetaMax = 0.32;
  gun.bothHemispheres = true;
  OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions(), 77);
  const OrvexSim::Event event = simulator.simulate(gun);
  std::vector<std::vector<EVENT::TrackerHit*>> tracks;
  for (const OrvexSim::SimParticle& particle : event.particles())
    if (particle.hits.size() >= 4) tracks.push_back(particle.hits);
  ASSERT_GT(tracks.size(), 10u);

  // One thread, one system: the reference.
  std::vector<FitResult> expected;
  {
    MarlinTrk::MarlinKalTest system(gear);
    for (const auto& hits : tracks) expected.push_back(fitOne(hits, &system));
  }
  // Four threads, each with its own system (one of them from the factory),
  // each fitting every track.
  constexpr int kThreads = 4;
  std::vector<std::vector<FitResult>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<MarlinTrk::MarlinKalTest> own;
      MarlinTrk::IMarlinTrkSystem* system = nullptr;
      if (t == 0) {
        system = MarlinTrk::Factory::createMarlinTrkSystem("MarlinKalTest", &gear);
      } else {
        own = std::make_unique<MarlinTrk::MarlinKalTest>(gear);
        system = own.get();
      }
      for (const auto& hits : tracks) results[t].push_back(fitOne(hits, system));
    });
  }
  for (std::thread& thread : threads) thread.join();
  marlin::Global::GEAR = previous;
  MarlinTrk::Factory::setCurrentMarlinTrkSystem(nullptr);

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(results[t][i], expected[i]) << "thread " << t << " track " << i;
  }
}

}  // namespace
