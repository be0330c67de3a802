// What events are made of: species and their scattering, the log-pT gun,
// jets, the beam spot, the pair background and its loopers, the random
// streams and the per-event seeds, the hit density per layer.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "OrvexSim/Detector.h"
#include "OrvexSim/Occupancy.h"
#include "OrvexSim/Simulator.h"
#include "OrvexSim/Validation.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace {

using OrvexSim::Detector;
using OrvexSim::Event;
using OrvexSim::EventContent;
using OrvexSim::ParticleState;
using OrvexSim::SimOptions;
using OrvexSim::Simulator;
using OrvexSim::Species;
using OrvexSim::Vec3;

constexpr double kPi = 3.14159265358979323846;

double transverse(const Vec3& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1]); }

// Hits of two events are the same: same cell IDs and positions, bit for bit.
void expectSameHits(const std::vector<EVENT::TrackerHit*>& a, const std::vector<EVENT::TrackerHit*>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->getCellID0(), b[i]->getCellID0()) << "hit " << i;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a[i]->getPosition()[k], b[i]->getPosition()[k]) << "hit " << i;
  }
}

std::vector<EVENT::TrackerHit*> physicsHits(const Event& event) {
  std::vector<EVENT::TrackerHit*> hits;
  for (const auto& particle : event.particles()) hits.insert(hits.end(), particle.hits.begin(), particle.hits.end());
  return hits;
}

// Particles of every kind the program makes: a gun of muons and pions flat in
// log pT from 0.05 GeV, two jets, a beam spot.
EventContent busyContent() {
  EventContent content;
  content.gun.nParticles = 30;
  content.gun.momentumMin = 0.05;
  content.gun.momentumMax = 50.;
  content.gun.logMomentum = true;
  content.gun.species = {Species::Muon, Species::Pion};
  content.gun.thetaMin = 0.1;
  content.gun.thetaMax = kPi - 0.1;
  content.jets.nJets = 2;
  content.beamSpot = {0.01, 20.};
  return content;
}

// ---------------------------------------------------------------------------
// Random streams and per-event seeds.

TEST(SimStreams, BackgroundAndNoiseLeaveThePhysicsAsItWas) {
  SimOptions quiet;
  SimOptions noisy;
  noisy.noiseFraction = 0.2;
  EventContent clean = busyContent();
  EventContent withBackground = clean;
  withBackground.background.particlesPerCrossing = 300.;
  withBackground.background.crossings = 2;

  const Simulator plain(Detector::defaultDetector(), quiet, 11);
  const Simulator withNoise(Detector::defaultDetector(), noisy, 11);
  const Event a = plain.simulateEvent(5, clean);
  const Event b = withNoise.simulateEvent(5, withBackground);
  const Event c = withNoise.simulateEvent(5, clean);
  ASSERT_GT(b.numberOfBackgroundHits(), 100u);
  ASSERT_GT(b.numberOfNoiseHits(), 10u);
  ASSERT_EQ(a.particles().size(), b.particles().size());
  expectSameHits(physicsHits(a), physicsHits(b));
  // The noise is the same with and without background.
  const auto noiseOf = [](const Event& e) {
    return std::vector<EVENT::TrackerHit*>(e.hits().end() - static_cast<long>(e.numberOfNoiseHits()), e.hits().end());
  };
  expectSameHits(noiseOf(b), noiseOf(c));

  // Every hit says where it comes from.
  std::size_t nBackground = 0, nNoise = 0;
  for (const EVENT::TrackerHit* hit : b.hits()) {
    const OrvexSim::HitTruth& truth = b.truthOf(hit);
    if (truth.isBackground()) {
      ++nBackground;
      EXPECT_EQ(truth.particle, -1);
      ASSERT_LT(std::size_t(truth.background), b.backgroundParticles().size());
      EXPECT_EQ(b.backgroundParticles()[std::size_t(truth.background)].species, Species::Electron);
    } else if (truth.isNoise()) {
      ++nNoise;
    }
  }
  EXPECT_EQ(nBackground, b.numberOfBackgroundHits());
  EXPECT_EQ(nNoise, b.numberOfNoiseHits());

  // The running engines too: noise in one event no longer shifts the next.
  Simulator runningQuiet(Detector::defaultDetector(), quiet, 3);
  Simulator runningNoisy(Detector::defaultDetector(), noisy, 3);
  for (int i = 0; i < 2; ++i) {
    const Event q = runningQuiet.simulate(busyContent().gun);
    const Event n = runningNoisy.simulate(busyContent().gun);
    expectSameHits(physicsHits(q), physicsHits(n));
  }
}

TEST(SimStreams, EventKIsTheSameWhateverCameBeforeAndOnEveryThread) {
  EventContent content = busyContent();
  content.background.particlesPerCrossing = 100.;
  content.background.crossings = 1;
  SimOptions options;
  options.noiseFraction = 0.05;
  const Simulator simulator(Detector::defaultDetector().withStripDisks(), options, 2024);

  std::vector<Event> sequential;
  for (std::uint64_t k = 0; k < 8; ++k) sequential.push_back(simulator.simulateEvent(k, content));
  // Event 6 alone, by a fresh simulator of the same seed.
  const Simulator fresh(Detector::defaultDetector().withStripDisks(), options, 2024);
  expectSameHits(fresh.simulateEvent(6, content).hits(), sequential[6].hits());
  // Neighbouring events and runs differ.
  EXPECT_NE(sequential[6].particles()[0].momentum[0], sequential[7].particles()[0].momentum[0]);
  const Simulator otherRun(Detector::defaultDetector().withStripDisks(), options, 2025);
  EXPECT_NE(otherRun.simulateEvent(6, content).particles()[0].momentum[0], sequential[6].particles()[0].momentum[0]);

  // Four threads share the simulator, each taking every fourth event.
  std::vector<Event> parallel(8);
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::uint64_t k = t; k < 8; k += 4) parallel[k] = simulator.simulateEvent(k, content);
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t k = 0; k < 8; ++k) expectSameHits(parallel[k].hits(), sequential[k].hits());
}

// ---------------------------------------------------------------------------
// Particles: species, the gun, jets, the beam spot.

TEST(SimParticles, EachSpeciesScattersByHighlandWithItsOwnMass) {
  // A scatterer at 100 mm followed by two massless layers 1 mm apart: the
  // chord between them turns by the transverse kick of the scatterer.
  Detector detector;
  detector.barrelLayers = {{UTIL::ZUNDetID::VXD, 0, 100., 1000., 0.003, 0.003, 0.01, 16},
                           {UTIL::ZUNDetID::VXD, 1, 101., 1000., 0.003, 0.003, 0., 16},
                           {UTIL::ZUNDetID::VXD, 2, 102., 1000., 0.003, 0.003, 0., 16}};
  SimOptions exact;
  exact.smearing = false;
  SimOptions straight = exact;
  straight.multipleScattering = false;
  const double p = 0.15;  // GeV: a muon is 12 % faster than a pion
  std::map<Species, double> width;
  for (Species species : {Species::Muon, Species::Pion, Species::Electron}) {
    std::vector<ParticleState> particles;
    for (int i = 0; i < 6000; ++i) {
      const double phi = 0.001 * i;
      particles.push_back({i % 2 ? 1 : -1, {0., 0., 0.}, {p * std::cos(phi), p * std::sin(phi), 0.}, species});
    }
    const Event kinked = Simulator(detector, exact, 16).simulate(particles);
    const Event unkinked = Simulator(detector, straight, 16).simulate(particles);
    std::vector<double> kinks;
    for (std::size_t i = 0; i < particles.size(); ++i) {
      ASSERT_EQ(kinked.particles()[i].hits.size(), 3u);
      auto chordAngle = [](const OrvexSim::SimParticle& particle) {
        const double* a = particle.hits[1]->getPosition();
        const double* b = particle.hits[2]->getPosition();
        return std::atan2(b[1] - a[1], b[0] - a[0]);
      };
      kinks.push_back(OrvexSim::wrapAngle(chordAngle(kinked.particles()[i]) - chordAngle(unkinked.particles()[i])));
    }
    // The track crosses the scatterer at the angle alpha to its normal,
    // sin(alpha) = r / 2R for a circle of radius R from the origin.
    const double sinAlpha = 100. / (2. * p / (OrvexSim::kSpeedOfLight * 3.5));
    const double path = 0.01 / std::sqrt(1. - sinAlpha * sinAlpha);
    const OrvexSim::Moments m = OrvexSim::moments(kinks);
    const double highland = Simulator::highlandAngle(p, path, OrvexSim::massOf(species));
    EXPECT_NEAR(m.width / highland, 1., 3. * m.widthError / highland + 0.005) << OrvexSim::nameOf(species);
    width[species] = m.width;
  }
  // Slower at the same momentum, a pion scatters more than a muon, which scatters more than an electron.
  const double expected =
      Simulator::highlandAngle(p, 0.01, OrvexSim::kPionMass) / Simulator::highlandAngle(p, 0.01, OrvexSim::kMuonMass);
  EXPECT_GT(expected, 1.1);
  EXPECT_NEAR(width[Species::Pion] / width[Species::Muon], expected, 0.04);
  EXPECT_GT(width[Species::Muon], width[Species::Electron]);
}

TEST(SimParticles, GunFlatInLogPtWithBothSpecies) {
  Simulator simulator(Detector::defaultDetector(), SimOptions(), 8);
  OrvexSim::ParticleGun gun;
  gun.momentumMin = 0.05;
  gun.momentumMax = 50.;
  gun.logMomentum = true;
  gun.species = {Species::Muon, Species::Pion};
  std::vector<double> logFraction, linearFraction;
  int muons = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const ParticleState state = simulator.drawParticle(gun);
    const double pT = transverse(state.momentum);
    ASSERT_GE(pT, gun.momentumMin);
    ASSERT_LE(pT, gun.momentumMax);
    logFraction.push_back(std::log(pT / gun.momentumMin) / std::log(gun.momentumMax / gun.momentumMin));
    linearFraction.push_back((pT - gun.momentumMin) / (gun.momentumMax - gun.momentumMin));
    muons += state.species == Species::Muon;
  }
  EXPECT_GT(OrvexSim::ksUniformPValue(logFraction), 0.001);
  EXPECT_LT(OrvexSim::ksUniformPValue(linearFraction), 1e-6);
  EXPECT_NEAR(muons, n / 2, 4. * std::sqrt(n / 4.));
  gun.momentumMin = 0.;
  EXPECT_THROW(simulator.drawParticle(gun), std::invalid_argument);
}

TEST(SimParticles, JetsAreCollimatedBunchesWithAFallingSpectrumDownTo100MeV) {
  const Simulator simulator(Detector::defaultDetector(), SimOptions(), 4);
  EventContent content;
  content.gun.nParticles = 0;
  content.gun.thetaMin = 0.5;
  content.gun.thetaMax = kPi - 0.5;
  content.jets.nJets = 3;
  content.jets.particlesPerJet = 20;
  content.jets.coneSize = 0.1;
  std::size_t below300MeV = 0, total = 0;
  for (std::uint64_t k = 0; k < 40; ++k) {
    const Event event = simulator.simulateEvent(k, content);
    ASSERT_EQ(event.particles().size(), 60u);
    for (std::size_t i = 0; i < 60; ++i) {
      const Vec3& p = event.particles()[i].momentum;
      const double pT = transverse(p);
      ASSERT_GE(pT, 0.1);
      ASSERT_LE(pT, 20.);
      below300MeV += pT < 0.3;
      ++total;
      // Two particles of one jet are at most two cone sizes apart.
      const Vec3& q = event.particles()[20 * (i / 20)].momentum;
      const double cosine =
          (p[0] * q[0] + p[1] * q[1] + p[2] * q[2]) /
          std::sqrt((p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) * (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
      EXPECT_GT(cosine, std::cos(2. * content.jets.coneSize) - 1e-12);
    }
  }
  // pT^-2 on [0.1, 20]: P(pT < 0.3) = (1/0.1 - 1/0.3) / (1/0.1 - 1/20).
  const double expected = (10. - 1. / 0.3) / (10. - 0.05);
  const double fraction = double(below300MeV) / double(total);
  EXPECT_NEAR(fraction, expected, 4. * std::sqrt(expected * (1. - expected) / double(total)));
}

TEST(SimParticles, BeamSpotSpreadIsTheOneSetAndGivesTrueImpactParameters) {
  const Simulator simulator(Detector::defaultDetector(), SimOptions(), 9);
  EventContent content;
  content.gun.nParticles = 1;
  content.gun.momentumMin = 5.;
  content.gun.thetaMin = 0.5;
  content.gun.thetaMax = kPi - 0.5;
  content.beamSpot = {0.02, 55.};  // a long interaction region
  std::vector<double> x, z, d0, z0;
  for (std::uint64_t k = 0; k < 1500; ++k) {
    const Event event = simulator.simulateEvent(k, content);
    x.push_back(event.vertex()[0]);
    z.push_back(event.vertex()[2]);
    EXPECT_EQ(event.particles()[0].vertex, event.vertex());
    d0.push_back(event.particles()[0].helix.d0);
    z0.push_back(event.particles()[0].helix.z0);
  }
  for (const auto& [values, sigma] : {std::make_pair(x, 0.02), std::make_pair(z, 55.), std::make_pair(d0, 0.02)}) {
    const OrvexSim::Moments m = OrvexSim::moments(values);
    EXPECT_NEAR(m.mean, 0., 4. * m.meanError);
    EXPECT_NEAR(m.width, sigma, 4. * m.widthError);
  }
  // z0 of a helix from the vertex is the vertex's z, up to terms of d0 * tanLambda.
  for (std::size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z0[i], z[i], 0.1);
}

// ---------------------------------------------------------------------------
// Background: loopers and the hit density they leave.

TEST(SimBackground, ALooperCrossesALayerTwicePerTurn) {
  // One massless cylinder at r = 16 mm; an electron of pT 12 MeV in 3.5 T
  // (circle of diameter 22.9 mm through the origin) crosses it on its way out
  // and on its way back in, every turn.
  Detector detector;
  detector.barrelLayers = {{UTIL::ZUNDetID::VXD, 0, 16., 1000., 0.003, 0.003, 0., 16}};
  SimOptions options;
  options.smearing = false;
  options.maxTurningAngle = 3. * 2. * kPi;
  const ParticleState looper{-1, {0., 0., 0.}, {0.012, 0., 0.0012}, Species::Electron};
  const Event event = Simulator(detector, options, 1).simulate(std::vector<ParticleState>{looper});
  const auto& hits = event.particles()[0].hits;
  ASSERT_EQ(hits.size(), 6u);
  double lastZ = -1.;
  for (const EVENT::TrackerHit* hit : hits) {
    const double* x = hit->getPosition();
    EXPECT_NEAR(std::hypot(x[0], x[1]), 16., 1e-9);
    EXPECT_GT(x[2], lastZ);  // onwards along z, turn by turn
    lastZ = x[2];
  }
  // The crossings agree with a brute-force walk along the helix.
  OrvexSim::TrackPoint point = OrvexSim::TrackPoint::at({0., 0., 0.}, 0., OrvexSim::curvature(-1, 0.012, 3.5), 0.1);
  std::vector<double> z;
  const double step = 0.001;
  for (double s = 0.; s < 3. * 2. * kPi / std::abs(point.omega); s += step) {
    const OrvexSim::TrackPoint next = OrvexSim::advance(point, step);
    if ((transverse(point.position) - 16.) * (transverse(next.position) - 16.) < 0.) z.push_back(next.position[2]);
    point = next;
  }
  ASSERT_EQ(z.size(), hits.size());
  for (std::size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(hits[i]->getPosition()[2], z[i], 2. * step * 0.1);

  // Without curvature a line from outside crosses twice, then never again.
  const OrvexSim::TrackPoint line = OrvexSim::TrackPoint::at({-30., 0., 0.}, 0., 0., 0.);
  EXPECT_NEAR(OrvexSim::arcToNextCylinderCrossing(line, 16., 1e-6), 14., 1e-12);
  EXPECT_NEAR(OrvexSim::arcToNextCylinderCrossing(line, 16., 15.), 46., 1e-12);
  EXPECT_LT(OrvexSim::arcToNextCylinderCrossing(line, 16., 47.), 0.);

  // Its outgoing half turn only, it leaves one.
  const Event halfTurn = Simulator(detector, SimOptions(), 1).simulate(std::vector<ParticleState>{looper});
  EXPECT_EQ(halfTurn.particles()[0].hits.size(), 1u);
}

TEST(SimBackground, PairsLeaveRepeatedHitsFallingWithRadiusAndTheDensityIsCounted) {
  const Detector detector = Detector::defaultDetector();
  const Simulator simulator(detector, SimOptions(), 5);
  EventContent content;
  content.gun.nParticles = 0;
  content.background.particlesPerCrossing = 500.;
  content.background.crossings = 2;
  OrvexSim::Occupancy occupancy(detector);
  std::size_t repeated = 0, nBackground = 0;
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  for (std::uint64_t k = 0; k < 5; ++k) {
    const Event event = simulator.simulateEvent(k, content);
    nBackground += event.backgroundParticles().size();
    occupancy.addEvent(event);
    for (const auto& particle : event.backgroundParticles()) {
      std::map<std::pair<long, long>, int> perLayer;
      for (const EVENT::TrackerHit* hit : particle.hits) {
        decoder.setValue(hit->getCellID0());
        ++perLayer[{decoder[UTIL::ZUNCellID0::subdet].value(), decoder[UTIL::ZUNCellID0::layer].value()}];
      }
      for (const auto& entry : perLayer) repeated += entry.second > 1;
    }
  }
  // Poisson of mean 1000 per event.
  EXPECT_NEAR(double(nBackground), 5000., 4. * std::sqrt(5000.));
  EXPECT_GT(repeated, 100u);
  const auto& layers = occupancy.layers();
  ASSERT_EQ(layers.size(), detector.barrelLayers.size() + detector.diskLayers.size());
  EXPECT_EQ(occupancy.numberOfEvents(), 5u);
  EXPECT_NEAR(layers[0].areaCm2, 2. * kPi * 1.6 * 12.5, 1e-9);
  // The steep spectrum: the innermost layer sees most, the outer VXD layers less per area.
  const auto density = [&](std::size_t i) { return double(layers[i].backgroundHits) / layers[i].areaCm2; };
  EXPECT_GT(density(0), 0.5);
  EXPECT_GT(density(0), 3. * density(2));
  EXPECT_GT(density(2), density(4));
  for (const auto& layer : layers) EXPECT_EQ(layer.particleHits + layer.noiseHits, 0u) << layer.name;
  // Merged counts are the sum.
  OrvexSim::Occupancy twice = occupancy;
  twice += occupancy;
  EXPECT_EQ(twice.layers()[0].backgroundHits, 2 * layers[0].backgroundHits);
  EXPECT_THROW(twice += OrvexSim::Occupancy(detector.onlySubdetector(UTIL::ZUNDetID::FTD)), std::invalid_argument);
}

}  // namespace
