// Physics acceptance of the Kalman fitting system on tracks of the toy
// detector simulation: pulls of the five parameters at the interaction point,
// flatness of the chi-squared probability (also for tracks whose fitted hits
// leave layers with material out), the transverse-momentum resolution
// against Gluckstern's limit, and noise-free tracks given back exactly. Every
// sample has a fixed seed; the plots go to the test output folder as SVG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "EVENT/TrackState.h"
#include "IMPL/TrackStateImpl.h"
#include "MarlinTrk/IMarlinTrack.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "MarlinUtil/HelixTrack.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "OrvexSim/Validation.h"
#include "UTIL/BitField64.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"
#include "gear/GearMgr.h"

namespace {

using MarlinTrk::IMarlinTrack;
using OrvexSim::Detector;
using OrvexSim::Moments;
using OrvexSim::ParticleGun;
using OrvexSim::SimOptions;
using OrvexSim::SimParticle;
using OrvexSim::Simulator;

constexpr double kPi = 3.14159265358979323846;

// The criteria hold for samples of kFullSample tracks. The sanitizer build
// (slow, run for memory and undefined-behaviour errors) fits a smaller sample
// and widens each tolerance about the ideal value by the growth of the
// statistical error, sqrt(kFullSample / kTracks), so that a criterion keeps
// the same significance; the chi-squared p-value limits are used as they are.
constexpr int kFullSample = 10000;
#ifdef __SANITIZE_ADDRESS__
constexpr int kTracks = 500;
#else
constexpr int kTracks = kFullSample;
#endif
const double kToleranceScale = std::sqrt(double(kFullSample) / kTracks);

const char* const kParameterNames[5] = {"d0", "phi0", "omega", "z0", "tanLambda"};

bool hasBit(const EVENT::TrackerHit* hit, int bit) { return UTIL::BitSet32(hit->getType())[bit]; }

double absZ(const EVENT::TrackerHit* hit) { return std::abs(hit->getPosition()[2]); }

int cellIDField(const EVENT::TrackerHit* hit, unsigned field) {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(static_cast<UTIL::long64>(static_cast<unsigned>(hit->getCellID0())));
  return static_cast<int>(decoder[field].value());
}

bool isFTDHit(const EVENT::TrackerHit* hit) {
  return cellIDField(hit, UTIL::ZUNCellID0::subdet) == UTIL::ZUNDetID::FTD;
}

/// VXD layers 0, 2, 4 and the SIT: the fit crosses VXD layers 1, 3 and 5 between two hits.
bool everyOtherVXDLayerAndSIT(const EVENT::TrackerHit* hit) {
  return cellIDField(hit, UTIL::ZUNCellID0::subdet) == UTIL::ZUNDetID::SIT ||
         cellIDField(hit, UTIL::ZUNCellID0::layer) % 2 == 0;
}

double radius2(const EVENT::TrackerHit* hit) {
  const double* x = hit->getPosition();
  return x[0] * x[0] + x[1] * x[1];
}

/// The outcome of fitting one simulated particle, at the interaction point.
struct FitOutcome {
  int code = -1;  ///< the first return code that was not success
  double parameters[5] = {0., 0., 0., 0., 0.};
  double sigmas[5] = {0., 0., 0., 0., 0.};
  double chi2 = 0.;
  int ndf = 0;
  std::unique_ptr<IMarlinTrack> track;  ///< the fitted track
};

/// Fits the hits of one particle as the fit wrapper does: hits in ascending
/// |z| (forward) or radius (barrel), space points replaced by their strips,
/// the seed helix through the first, middle and last two-dimensional hit
/// moved to the origin with a broad covariance, the fit run backward, and the
/// result propagated to the origin.
FitOutcome fitParticle(MarlinTrk::IMarlinTrkSystem& system, const SimParticle& particle, double bz,
                       bool orderByRadius) {
  auto before = [orderByRadius](const EVENT::TrackerHit* a, const EVENT::TrackerHit* b) {
    return orderByRadius ? radius2(a) < radius2(b) : absZ(a) < absZ(b);
  };
  std::vector<EVENT::TrackerHit*> hits = particle.hits;
  std::sort(hits.begin(), hits.end(), before);

  FitOutcome outcome;
  outcome.track.reset(system.createTrack());
  IMarlinTrack* track = outcome.track.get();
  for (EVENT::TrackerHit* hit : hits) {
    std::vector<EVENT::TrackerHit*> measurements{hit};
    if (hasBit(hit, UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT)) {
      measurements.clear();
      for (EVENT::LCObject* raw : hit->getRawHits()) measurements.push_back(dynamic_cast<EVENT::TrackerHit*>(raw));
      std::sort(measurements.begin(), measurements.end(), before);
    }
    for (EVENT::TrackerHit* measurement : measurements) {
      const int code = track->addHit(measurement);
      if (code != IMarlinTrack::success) {
        outcome.code = code;
        return outcome;
      }
    }
  }
  const std::size_t n = hits.size();
  HelixTrack seed(hits[0]->getPosition(), hits[n / 2]->getPosition(), hits[n - 1]->getPosition(), bz,
                  HelixTrack::forwards);
  seed.moveRefPoint(0., 0., 0.);
  EVENT::FloatVec cov(15, 0.f);
  cov[0] = 1.0e6f;
  cov[2] = 100.f;
  cov[5] = 1.0e-4f;
  cov[9] = 1.0e6f;
  cov[14] = 100.f;
  const float reference[3] = {float(seed.getRefPointX()), float(seed.getRefPointY()), float(seed.getRefPointZ())};
  const IMPL::TrackStateImpl seedState(EVENT::TrackState::AtOther, float(seed.getD0()), float(seed.getPhi0()),
                                       float(seed.getOmega()), float(seed.getZ0()), float(seed.getTanLambda()), cov,
                                       reference);
  track->initialise(seedState, bz, IMarlinTrack::backward);
  outcome.code = track->fit(DBL_MAX);
  if (outcome.code != IMarlinTrack::success) return outcome;

  IMPL::TrackStateImpl atIP;
  outcome.code = track->propagate(gear::Vector3D(0., 0., 0.), atIP, outcome.chi2, outcome.ndf);
  if (outcome.code != IMarlinTrack::success) return outcome;
  const double values[5] = {atIP.getD0(), atIP.getPhi(), atIP.getOmega(), atIP.getZ0(), atIP.getTanLambda()};
  for (int i = 0; i < 5; ++i) {
    outcome.parameters[i] = values[i];
    outcome.sigmas[i] = std::sqrt(double(atIP.getCovMatrix()[i * (i + 1) / 2 + i]));
  }
  return outcome;
}

double trueParameter(const SimParticle& particle, int i) {
  const OrvexSim::HelixParameters& h = particle.helix;
  const double values[5] = {h.d0, h.phi0, h.omega, h.z0, h.tanLambda};
  return values[i];
}

double difference(double fitted, double truth, int i) {
  return i == 1 ? OrvexSim::wrapAngle(fitted - truth) : fitted - truth;
}

std::string outputPath(const std::string& name) { return std::string(OM_TEST_OUTPUT_DIR) + "/" + name; }

// ---------------------------------------------------------------------------
// Pulls and chi-squared probability.

struct Criteria {
  double maxMean;  ///< |mean| of each pull below this (0: not asserted)
  double minWidth, maxWidth;
  double minKsP;  ///< chi-squared probability flat at this p-value
};
const Criteria kNoMaterial{0.05, 0.95, 1.05, 0.01};
const Criteria kWithMaterial{0., 0.9, 1.1, 0.001};
// Material crossed where no hit is fitted: the fit must know it from the geometry.
const Criteria kWithPassiveMaterial{0.05, 0.9, 1.1, 0.001};

struct PullCase {
  const char* name;
  Detector detector;
  ParticleGun gun;
  bool orderByRadius;
  int minHits;
  Criteria criteria;
  unsigned seed;
  /// The particle's hits that are fitted (null: all); the material of the
  /// others is still crossed.
  bool (*fitted)(const EVENT::TrackerHit*) = nullptr;
  /// Tracks for which the criteria hold; fewer in the sanitizer build, as for kFullSample.
  int fullSample = kFullSample;
};

ParticleGun muons(double thetaMin, double thetaMax, bool bothHemispheres) {
  ParticleGun gun;
  gun.nParticles = 100;
  gun.momentumMin = 1.;
  gun.momentumMax = 10.;
  gun.thetaMin = thetaMin;
  gun.thetaMax = thetaMax;
  gun.bothHemispheres = bothHemispheres;
  return gun;
}

const Detector kFTD = Detector::defaultDetector().onlySubdetector(UTIL::ZUNDetID::FTD);
const Detector kVXD = Detector::defaultDetector().onlySubdetector(UTIL::ZUNDetID::VXD);
// Forward: where the disks give most tracks 4 or more hits; barrel: within the outer VXD layers.
const ParticleGun kForwardGun = muons(0.12, 0.32, true);
const ParticleGun kBarrelGun = muons(0.65, kPi - 0.65, false);
// The forward road in the whole detector: above about 14 degrees the
// particles also cross VXD layers, whose hits are not fitted.
ParticleGun forwardRoadGun() {
  ParticleGun gun = muons(5. * kPi / 180., 20. * kPi / 180., true);
  gun.momentumMax = 50.;
  return gun;
}

std::vector<PullCase> pullCases() {
  return {
      {"forward_pixels_no_material", kFTD.withoutMaterial(), kForwardGun, false, 4, kNoMaterial, 101},
      {"forward_pixels_material", kFTD, kForwardGun, false, 4, kWithMaterial, 102},
      {"forward_strips_no_material", kFTD.withoutMaterial().withStripDisks(), kForwardGun, false, 4, kNoMaterial, 103},
      {"forward_strips_material", kFTD.withStripDisks(), kForwardGun, false, 4, kWithMaterial, 104},
      {"forward_all_strips_no_material", kFTD.withoutMaterial().withStripDisks(0), kForwardGun, false, 4, kNoMaterial,
       107},
      {"forward_all_strips_material", kFTD.withStripDisks(0), kForwardGun, false, 4, kWithMaterial, 108},
      {"vxd_pixels_no_material", kVXD.withoutMaterial(), kBarrelGun, true, 4, kNoMaterial, 105},
      {"vxd_pixels_material", kVXD, kBarrelGun, true, 4, kWithMaterial, 106},
      {"forward_ftd_hits_in_full_detector", Detector::defaultDetector(), forwardRoadGun(), false, 4,
       kWithPassiveMaterial, 109, isFTDHit, 4000},
      {"barrel_layers_crossed_between_hits", Detector::defaultDetector(), kBarrelGun, true, 4, kWithPassiveMaterial,
       110, everyOtherVXDLayerAndSIT},
  };
}

class KalmanPulls : public ::testing::TestWithParam<PullCase> {};

TEST_P(KalmanPulls, PullsAtTheIPAreUnitAndChi2ProbabilityIsFlat) {
  const PullCase& c = GetParam();
  gear::GearMgr gear;
  c.detector.applyTo(gear);
  MarlinTrk::MarlinKalTest system(gear);
  Simulator simulator(c.detector, SimOptions(), c.seed);

  const int nTracks = std::min(c.fullSample, kTracks);
  const double toleranceScale = std::sqrt(double(c.fullSample) / nTracks);
  std::vector<double> pulls[5];
  std::vector<double> probabilities;
  int nFitted = 0, nTooShort = 0, nFailed = 0;
  int firstFailure = IMarlinTrack::success;
  while (nFitted + nFailed < nTracks) {
    const OrvexSim::Event event = simulator.simulate(c.gun);
    for (SimParticle particle : event.particles()) {
      if (nFitted + nFailed == nTracks) break;
      if (c.fitted) {
        auto other = [&c](const EVENT::TrackerHit* hit) { return !c.fitted(hit); };
        particle.hits.erase(std::remove_if(particle.hits.begin(), particle.hits.end(), other), particle.hits.end());
      }
      if (int(particle.hits.size()) < c.minHits) {
        ++nTooShort;
        continue;
      }
      const FitOutcome fit = fitParticle(system, particle, c.detector.bz, c.orderByRadius);
      if (fit.code != IMarlinTrack::success) {
        if (nFailed++ == 0) firstFailure = fit.code;
        continue;
      }
      ++nFitted;
      for (int i = 0; i < 5; ++i)
        pulls[i].push_back(difference(fit.parameters[i], trueParameter(particle, i), i) / fit.sigmas[i]);
      probabilities.push_back(OrvexSim::chi2Probability(fit.chi2, fit.ndf));
    }
  }
  EXPECT_EQ(nFailed, 0) << "first failure code " << firstFailure;

  std::cout << "[ " << c.name << " ] " << nFitted << " tracks fitted, " << nFailed << " failed, " << nTooShort
            << " with fewer than " << c.minHits << " hits skipped\n";
  for (int i = 0; i < 5; ++i) {
    const Moments m = OrvexSim::moments(pulls[i]);
    std::cout << "  pull " << kParameterNames[i] << ": mean " << m.mean << " +- " << m.meanError << ", width "
              << m.width << " +- " << m.widthError << "\n";
    OrvexSim::writeSvgHistogram(outputPath(std::string("pull_") + c.name + "_" + kParameterNames[i] + ".svg"),
                                std::string(c.name) + ": pull of " + kParameterNames[i] + " at the IP", "pull",
                                pulls[i], 60, -6., 6., OrvexSim::Expectation::UnitGaussian);
    if (c.criteria.maxMean > 0.) {
      EXPECT_LT(std::abs(m.mean), c.criteria.maxMean * toleranceScale) << kParameterNames[i];
    }
    EXPECT_GT(m.width, 1. - (1. - c.criteria.minWidth) * toleranceScale) << kParameterNames[i];
    EXPECT_LT(m.width, 1. + (c.criteria.maxWidth - 1.) * toleranceScale) << kParameterNames[i];
  }
  const double ksP = OrvexSim::ksUniformPValue(probabilities);
  std::cout << "  chi2 probability: mean " << OrvexSim::moments(probabilities).mean << ", KS p-value " << ksP << "\n";
  OrvexSim::writeSvgHistogram(outputPath(std::string("chi2prob_") + c.name + ".svg"),
                              std::string(c.name) + ": chi2 probability", "P(chi2, ndf)", probabilities, 50, 0., 1.,
                              OrvexSim::Expectation::Flat);
  EXPECT_GT(ksP, c.criteria.minKsP);
}

INSTANTIATE_TEST_SUITE_P(Samples, KalmanPulls, ::testing::ValuesIn(pullCases()),
                         [](const ::testing::TestParamInfo<PullCase>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

// ---------------------------------------------------------------------------
// Resolution against Gluckstern's limit.

TEST(KalmanResolution, TransverseMomentumResolutionMatchesGluckstern) {
  // N equally spaced barrel layers, no material, tracks at 90 degrees.
  const int nLayers = 10;
  const double firstRadius = 100., lastRadius = 1000., sigma = 0.01;
  const Detector detector = Detector::equallySpacedBarrel(nLayers, firstRadius, lastRadius, 50., sigma);
  gear::GearMgr gear;
  detector.applyTo(gear);
  MarlinTrk::MarlinKalTest system(gear);
  Simulator simulator(detector, SimOptions(), 201);
  ParticleGun gun;
  gun.nParticles = 100;
  gun.momentumMin = 10.;
  gun.momentumMax = 100.;
  gun.thetaMin = gun.thetaMax = 0.5 * kPi;

  std::vector<double> omegaErrors;
  double sumFittedSigma = 0.;
  int nFailed = 0, firstFailure = IMarlinTrack::success;
  while (int(omegaErrors.size()) + nFailed < kTracks) {
    const OrvexSim::Event event = simulator.simulate(gun);
    for (const SimParticle& particle : event.particles()) {
      ASSERT_EQ(int(particle.hits.size()), nLayers);
      const FitOutcome fit = fitParticle(system, particle, detector.bz, true);
      if (fit.code != IMarlinTrack::success) {
        if (nFailed++ == 0) firstFailure = fit.code;
        continue;
      }
      omegaErrors.push_back(fit.parameters[2] - particle.helix.omega);
      sumFittedSigma += fit.sigmas[2];
    }
  }
  // sigma(omega) = sigma / L'^2 * sqrt(720 (N-1)^3 / ((N-2) N (N+1) (N+2))) for N equally spaced points;
  // sigma(pT) / pT^2 = sigma(omega) / (c B).
  const double n = nLayers, lever = lastRadius - firstRadius;
  const double gluckstern =
      sigma / (lever * lever) * std::sqrt(720. * std::pow(n - 1., 3) / ((n - 2.) * n * (n + 1.) * (n + 2.)));
  const double glucksternLarge = sigma / (lever * lever) * std::sqrt(720. / (n + 4.));
  EXPECT_EQ(nFailed, 0) << "first failure code " << firstFailure;
  const Moments m = OrvexSim::moments(omegaErrors);
  const double toGeV = 1. / (OrvexSim::kSpeedOfLight * detector.bz);
  std::cout << "[ Gluckstern ] " << m.n << " tracks: sigma(pT)/pT^2 = " << m.width * toGeV << " +- "
            << m.widthError * toGeV << " /GeV; fitted errors " << sumFittedSigma / double(m.n) * toGeV
            << "; Gluckstern (N = " << nLayers << ") " << gluckstern * toGeV << ", large-N form "
            << glucksternLarge * toGeV << "\n";
  std::vector<double> pulls;
  for (double e : omegaErrors) pulls.push_back(e / gluckstern);
  OrvexSim::writeSvgHistogram(outputPath("gluckstern_omega_residual.svg"),
                              "omega residual / Gluckstern limit, 10 equally spaced layers", "(omega - true) / sigma",
                              pulls, 60, -6., 6., OrvexSim::Expectation::UnitGaussian);
  EXPECT_NEAR(m.width / gluckstern, 1., 0.05 * kToleranceScale);
}

// ---------------------------------------------------------------------------
// Noise-free tracks.

TEST(KalmanExactness, NoiseFreeTracksGiveTheTrueHelixBack) {
  SimOptions exact;
  exact.smearing = false;
  struct Case {
    const char* name;
    Detector detector;
    ParticleGun gun;
    bool orderByRadius;
  };
  ParticleGun forward = kForwardGun;
  ParticleGun barrel = kBarrelGun;
  for (ParticleGun* gun : {&forward, &barrel}) {
    gun->nParticles = std::min(300, kTracks / 3);
    gun->vertexSigmaXY = 0.05;
    gun->vertexSigmaZ = 1.;
  }
  const Case cases[] = {
      {"forward pixels", kFTD.withoutMaterial(), forward, false},
      {"forward strips", kFTD.withoutMaterial().withStripDisks(), forward, false},
      {"vxd pixels", kVXD.withoutMaterial(), barrel, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gear::GearMgr gear;
    c.detector.applyTo(gear);
    MarlinTrk::MarlinKalTest system(gear);
    const OrvexSim::Event event = Simulator(c.detector, exact, 301).simulate(c.gun);
    int nFitted = 0, nOff = 0;
    double largestChi2 = 0., largestDeviation = 0., largestInSigma = 0.;
    std::string worst;
    for (const SimParticle& particle : event.particles()) {
      if (particle.hits.size() < 4) continue;
      const FitOutcome fit = fitParticle(system, particle, c.detector.bz, c.orderByRadius);
      ASSERT_EQ(fit.code, IMarlinTrack::success);
      ++nFitted;
      largestChi2 = std::max(largestChi2, fit.chi2);
      bool off = false;
      for (int i = 0; i < 5; ++i) {
        const double truth = trueParameter(particle, i);
        const double deviation = difference(fit.parameters[i], truth, i);
        if (std::abs(deviation) > 1e-6 * std::abs(truth)) off = true;
        if (std::abs(deviation / truth) > largestDeviation) {
          largestDeviation = std::abs(deviation / truth);
          worst = std::string(kParameterNames[i]) + " " + std::to_string(fit.parameters[i]) + " instead of " +
                  std::to_string(truth) + ", " + std::to_string(particle.hits.size()) + " hits";
        }
        largestInSigma = std::max(largestInSigma, std::abs(deviation / fit.sigmas[i]));
      }
      if (off) ++nOff;
    }
    std::cout << "[ " << c.name << " ] " << nFitted << " noise-free tracks: largest chi2 " << largestChi2
              << ", largest relative deviation at the IP " << largestDeviation << " (" << largestInSigma << " sigma)\n";
    // Residuals far below the resolution, parameters to 1e-6 relative.
    EXPECT_LT(largestChi2, 1e-4);
    EXPECT_EQ(nOff, 0) << "tracks off by more than 1e-6 relative; the worst: " << worst;
    EXPECT_GT(nFitted, 50);
  }
}

// ---------------------------------------------------------------------------
// Propagation to the calorimeter faces.

TEST(KalmanCalorimeter, FittedTracksReachTheFacesWhereTheTrueHelixDoes) {
  // Noise-free barrel or forward tracks, from curlers that never reach the
  // barrel face to stiff ones; the fitted track is carried forward from its
  // last hit to the barrel face or, failing that, to the endcap face of its
  // side, and must arrive where the true helix crosses it.
  SimOptions exact;
  exact.smearing = false;
  struct Case {
    const char* name;
    Detector detector;
    ParticleGun gun;
    bool orderByRadius;
  };
  ParticleGun forward = kForwardGun;
  ParticleGun barrel = kBarrelGun;
  for (ParticleGun* gun : {&forward, &barrel}) {
    gun->nParticles = std::min(300, kTracks / 3);
    gun->momentumMin = 0.5;
    gun->momentumMax = 20.;
  }
  const Case cases[] = {{"forward", kFTD.withoutMaterial(), forward, false},
                        {"vxd", kVXD.withoutMaterial(), barrel, true}};
  const gear::CalorimeterFaces faces = Detector::defaultDetector().calorimeter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gear::GearMgr gear;
    c.detector.applyTo(gear);
    MarlinTrk::MarlinKalTest system(gear);
    const OrvexSim::Event event = Simulator(c.detector, exact, 401).simulate(c.gun);
    int nBarrel = 0, nEndcap = 0, nMissed = 0;
    double largestMiss = 0.;
    for (const SimParticle& particle : event.particles()) {
      if (particle.hits.size() < 4) continue;
      // Where the true helix meets the faces.
      const double pT =
          std::sqrt(particle.momentum[0] * particle.momentum[0] + particle.momentum[1] * particle.momentum[1]);
      const OrvexSim::TrackPoint start =
          OrvexSim::TrackPoint::at(particle.vertex, std::atan2(particle.momentum[1], particle.momentum[0]),
                                   particle.helix.omega, particle.momentum[2] / pT);
      const double sBarrel = OrvexSim::arcToCylinder(start, faces.barrelRadius);
      const int side = start.tanLambda > 0. ? UTIL::ZUNDetID::fwd : UTIL::ZUNDetID::bwd;
      const double sEndcap = OrvexSim::arcToPlaneZ(start, side * faces.endcapZ);
      const OrvexSim::Vec3 atBarrel = OrvexSim::advance(start, sBarrel).position;
      const OrvexSim::Vec3 atEndcap = OrvexSim::advance(start, sEndcap).position;
      const bool reachesBarrel = sBarrel > 0. && std::abs(atBarrel[2]) <= faces.barrelHalfLength;
      const double rEndcap = std::sqrt(atEndcap[0] * atEndcap[0] + atEndcap[1] * atEndcap[1]);
      const bool reachesEndcap =
          sEndcap > 0. && rEndcap >= faces.endcapInnerRadius && rEndcap <= faces.endcapOuterRadius;
      // Crossings within a millimetre of an edge are left out: float states cannot tell the side.
      if ((sBarrel > 0. && std::abs(std::abs(atBarrel[2]) - faces.barrelHalfLength) < 1.) ||
          std::abs(rEndcap - faces.endcapInnerRadius) < 1. || std::abs(rEndcap - faces.endcapOuterRadius) < 1.) {
        continue;
      }

      const FitOutcome fit = fitParticle(system, particle, c.detector.bz, c.orderByRadius);
      ASSERT_EQ(fit.code, IMarlinTrack::success);
      IMarlinTrack* track = fit.track.get();
      std::vector<std::pair<EVENT::TrackerHit*, double>> hitsInFit;
      ASSERT_EQ(track->getHitsInFit(hitsInFit), IMarlinTrack::success);
      EVENT::TrackerHit* lastHit = hitsInFit.front().first;

      UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
      encoder[UTIL::ZUNCellID0::subdet] = UTIL::ZUNDetID::ECAL;
      encoder[UTIL::ZUNCellID0::side] = UTIL::ZUNDetID::barrel;
      IMPL::TrackStateImpl state;
      double chi2 = 0.;
      int ndf = 0, element = 0;
      int code = track->propagateToLayer(int(encoder.lowWord()), lastHit, state, chi2, ndf, element,
                                         IMarlinTrack::modeForward);
      const OrvexSim::Vec3* expected = nullptr;
      if (reachesBarrel) {
        EXPECT_EQ(code, IMarlinTrack::success) << "barrel face, pT " << pT;
        expected = &atBarrel;
        ++nBarrel;
      } else {
        EXPECT_EQ(code, IMarlinTrack::no_intersection) << "barrel face, pT " << pT;
        for (int endcapCode : {UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::ECAL_ENDCAP}) {
          encoder[UTIL::ZUNCellID0::subdet] = endcapCode;
          encoder[UTIL::ZUNCellID0::side] = side;
          code = track->propagateToLayer(int(encoder.lowWord()), lastHit, state, chi2, ndf, element,
                                         IMarlinTrack::modeForward);
          EXPECT_EQ(code, reachesEndcap ? IMarlinTrack::success : IMarlinTrack::no_intersection)
              << "endcap face code " << endcapCode << ", pT " << pT << ", r " << rEndcap;
        }
        if (reachesEndcap) {
          expected = &atEndcap;
          ++nEndcap;
        } else {
          ++nMissed;
        }
      }
      if (!expected || code != IMarlinTrack::success) continue;
      // The crossing from the state: its reference point moved by d0 and z0.
      const float* ref = state.getReferencePoint();
      const OrvexSim::Vec3 reached{ref[0] - state.getD0() * std::sin(state.getPhi()),
                                   ref[1] + state.getD0() * std::cos(state.getPhi()), ref[2] + state.getZ0()};
      double scale = 0.;
      for (int k = 0; k < 3; ++k) scale = std::max(scale, std::abs((*expected)[k]));
      // Two units in the last place of a float coordinate: what a state can resolve.
      const double tolerance = 2. * (std::nextafter(float(scale), 1e30f) - float(scale));
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(reached[k], (*expected)[k], tolerance) << "coordinate " << k << ", pT " << pT;
        largestMiss = std::max(largestMiss, std::abs(reached[k] - (*expected)[k]));
      }
    }
    std::cout << "[ " << c.name << " ] calorimeter: " << nBarrel << " on the barrel face, " << nEndcap
              << " on the endcap face, " << nMissed << " reaching neither; largest distance " << largestMiss << " mm\n";
    EXPECT_GT(nBarrel + nEndcap, 20);
  }
}

}  // namespace
