/*
 * Checks a tracking-detector simulation by running it with literal seeds and comparing its events
 * with geometry worked out independently in the tests. A Detector, SimOptions and a seed make a
 * Simulator. Its simulate() takes a gun or an explicit particle list and returns an Event holding
 * particles, hits and the true crossing behind each hit. The helpers turn a hit back into
 * geometry: its cell ID is decoded, the matching layer looked up, and its measurement directions
 * made into vectors that residuals are projected on. Tests share no state, but the statistical
 * ones depend on their seed, so a change in the order of random draws shifts their sampled values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "UTIL/BitField64.h"
#include "UTIL/BitSet32.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDHit01.h"
#include "gear/GearMgr.h"
#include "lcio.h"

namespace {

using OrvexSim::Detector;
using OrvexSim::Event;
using OrvexSim::ParticleGun;
using OrvexSim::ParticleState;
using OrvexSim::SimOptions;
using OrvexSim::Simulator;
using OrvexSim::Vec3;

constexpr double kPi = 3.14159265358979323846;

// Plain integers copied out of the bit field, so a test can compare and print them without keeping
// the decoder.
struct CellID {
  int subdet, side, layer, module, sensor;
};

// Loads only the first cell-ID word; the five fields used here are all read from it. A strip can
// be passed as well as a space point, since both are tracker hits.
CellID decode(const EVENT::TrackerHit* hit) {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(hit->getCellID0());
  return {int(decoder[UTIL::ZUNCellID0::subdet].value()), int(decoder[UTIL::ZUNCellID0::side].value()),
          int(decoder[UTIL::ZUNCellID0::layer].value()), int(decoder[UTIL::ZUNCellID0::module].value()),
          int(decoder[UTIL::ZUNCellID0::sensor].value())};
}

// Takes {polar angle from z, azimuth} in radians: {pi/2, 0} gives the x axis and {0, anything} the
// z axis. The inputs are floats, so the result is good to about 1e-7, which limits how tight a
// check on it can be.
Vec3 unitVector(const float* thetaPhi) {
  return {std::sin(thetaPhi[0]) * std::cos(thetaPhi[1]), std::sin(thetaPhi[0]) * std::sin(thetaPhi[1]),
          std::cos(thetaPhi[0])};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 minus(const double* a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Moves the atan2 range from [-pi, pi] to start at 0, so that dividing by a module width gives a
// non-negative number: (0, -1) gives -pi/2 + 2 pi = 4.712. A tiny negative angle such as -1e-17
// rounds to exactly 2 pi, so callers that turn the result into an index may need to clamp it.
double azimuth(double x, double y) {
  const double phi = std::atan2(y, x);
  return phi < 0. ? phi + 2. * kPi : phi;
}

bool hasBit(const EVENT::TrackerHit* hit, int bit) { return UTIL::BitSet32(hit->getType())[bit]; }

// Matches on subdetector and layer together, because layer numbers start again in each
// subdetector. The result points into the caller's detector and lasts only as long as that vector
// is left alone. A null result is an ordinary answer: the first test uses it to tell disk hits
// from barrel hits.
const OrvexSim::BarrelLayer* barrelLayerOf(const Detector& detector, const CellID& id) {
  for (const auto& layer : detector.barrelLayers)
    if (layer.subdetector == id.subdet && layer.layer == id.layer) return &layer;
  return nullptr;
}

const OrvexSim::DiskLayer* diskLayerOf(const Detector& detector, const CellID& id) {
  for (const auto& layer : detector.diskLayers)
    if (layer.subdetector == id.subdet && layer.layer == id.layer) return &layer;
  return nullptr;
}

// Stays 0.05 rad away from the beam at both ends. A particle exactly along the beam has no
// transverse momentum, and the simulator refuses it.
ParticleGun allDirections(int nParticles) {
  ParticleGun gun;
  gun.nParticles = nParticles;
  gun.momentumMin = 0.5;
  gun.momentumMax = 20.;
  gun.thetaMin = 0.05;
  gun.thetaMax = kPi - 0.05;
  return gun;
}

// Needs at least one value, as an empty vector gives 0/0. The tests check or fix their sample size
// before calling it.
double mean(const std::vector<double>& x) {
  double sum = 0.;
  for (double v : x) sum += v;
  return sum / double(x.size());
}

// Spread about the sample mean, not about zero, so a common offset does not show here and the
// tests check the mean separately. Dividing by n - 1 requires two values or more: {1, 2, 3} has
// squared deviations summing to 2, and 2 / 2 gives 1.
double rms(const std::vector<double>& x) {
  const double m = mean(x);
  double sum = 0.;
  for (double v : x) sum += (v - m) * (v - m);
  return std::sqrt(sum / double(x.size() - 1));
}

// The helix of `helix` moved to `reference`: d0 and z0 there are the
// transverse and longitudinal distances of the helix from that point.
OrvexSim::HelixParameters moveTo(const OrvexSim::HelixParameters& helix, const Vec3& reference) {
  // With zero arc and the origin as reference, pointOnHelix gives the state at the helix's own
  // perigee; perigeeOf then describes the same curve from the new point. If that point lies on the
  // helix, d0 and z0 both come out as zero, which is how the truth tests use it.
  return OrvexSim::perigeeOf(OrvexSim::pointOnHelix(helix, {0., 0., 0.}, 0.), reference);
}

// ---------------------------------------------------------------------------
// Geometry: where hits are, what their cell IDs and measurement planes say.

TEST(SimGeometry, EveryHitLiesOnItsLayerAndItsCellIDDescribesWhereItIs) {
  const Detector detector = Detector::defaultDetector();
  SimOptions options;
  options.noiseFraction = 0.05;
  Simulator simulator(detector, options, 11);
  const Event event = simulator.simulate(allDirections(400));
  ASSERT_GT(event.hits().size(), 2000u);
  // The noise fraction counts relative to the real hits, while hits() holds real and noise hits
  // together, so the noise is subtracted first. With 4000 real hits, 0.05 asks for 200 noise hits
  // and hits() has 4200.
  EXPECT_EQ(event.numberOfNoiseHits(),
            std::size_t(std::llround(0.05 * double(event.hits().size() - event.numberOfNoiseHits()))));

  int nBarrel = 0, nDisk = 0;
  for (const EVENT::TrackerHit* hit : event.hits()) {
    const CellID id = decode(hit);
    const double* x = hit->getPosition();
    // Cell IDs are compared with the true crossing, not with the smeared position. A hit smeared
    // over a module border still carries the module that was really crossed.
    const Vec3 truth = event.truthOf(hit).crossing;
    const double r = std::hypot(truth[0], truth[1]);
    const double phi = azimuth(truth[0], truth[1]);
    const auto* plane = dynamic_cast<const EVENT::TrackerHitPlane*>(hit);
    ASSERT_NE(plane, nullptr);
    const Vec3 u = unitVector(plane->getU());
    const Vec3 v = unitVector(plane->getV());
    EXPECT_NEAR(dot(u, v), 0., 1e-6);
    if (const auto* layer = barrelLayerOf(detector, id)) {
      ++nBarrel;
      EXPECT_TRUE(id.subdet == UTIL::ZUNDetID::VXD || id.subdet == UTIL::ZUNDetID::SIT);
      EXPECT_EQ(id.side, 0);
      EXPECT_NEAR(r, layer->radius, 1e-9);
      EXPECT_LE(std::abs(truth[2]), layer->halfLength);
      // Smearing moves the hit along the flat tangent, which lifts it off the cylinder by about s
      // * s / (2 R). A shift of 0.01 at a radius of 50 gives 1e-6, so this tolerance has to be
      // looser than the one on the true radius.
      EXPECT_NEAR(std::hypot(x[0], x[1]), layer->radius, 1e-5);
      // With 16 ladders each one spans 0.3927 rad, so phi = 1.0 gives int(2.546) = 2. The clamp
      // covers an azimuth that rounded up to 2 pi, which would otherwise give nLadders, one past
      // the last module.
      EXPECT_EQ(id.module, std::min(int(phi / (2. * kPi / layer->nLadders)), layer->nLadders - 1));
      // Sensors count from 1 and split the ladder at z = 0; a crossing at exactly zero belongs to
      // sensor 2.
      EXPECT_EQ(id.sensor, truth[2] < 0. ? 1 : 2);
      // u is the azimuthal tangent, v the beam direction.
      EXPECT_NEAR(dot(u, {-std::sin(phi), std::cos(phi), 0.}), 1., 1e-6);
      EXPECT_NEAR(v[2], 1., 1e-6);
      EXPECT_FLOAT_EQ(plane->getdU(), float(layer->resolutionU));
      EXPECT_FLOAT_EQ(plane->getdV(), float(layer->resolutionV));
    } else {
      const auto* disk = diskLayerOf(detector, id);
      ASSERT_NE(disk, nullptr) << "no layer for subdet " << id.subdet << " layer " << id.layer;
      ++nDisk;
      EXPECT_EQ(id.subdet, UTIL::ZUNDetID::FTD);
      ASSERT_TRUE(id.side == 1 || id.side == -1);
      // Compared as exact doubles because both smearing directions lie in the disk plane, so z
      // keeps the nominal value with the sign of the side.
      EXPECT_DOUBLE_EQ(x[2], id.side * disk->z);
      EXPECT_GE(r, disk->innerRadius);
      EXPECT_LE(r, disk->outerRadius);
      EXPECT_EQ(id.module, int(phi / (2. * kPi / 16)));
      // The petal is cut at the mean of its radii. For a disk from 39 to 152 the border is 95.5,
      // and a crossing exactly on it belongs to the outer sensor.
      EXPECT_EQ(id.sensor, r < 0.5 * (disk->innerRadius + disk->outerRadius) ? 1 : 2);
      // u along the azimuth, v radial, both in the disk plane.
      EXPECT_NEAR(dot(u, {-std::sin(phi), std::cos(phi), 0.}), 1., 1e-6);
      EXPECT_NEAR(dot(v, {std::cos(phi), std::sin(phi), 0.}), 1., 1e-6);
    }
  }
  // Makes sure both branches really ran; without these counts a sample with no disk hits would
  // pass unnoticed.
  EXPECT_GT(nBarrel, 500);
  EXPECT_GT(nDisk, 200);
}

// Hands simulated hits to the sector classes used by the track finding and checks that the sector
// computed there leads back to the same side, layer, module and sensor. The two numberings differ
// by fixed offsets, which the expectations spell out.
TEST(SimGeometry, HitAdaptorsAcceptTheHits) {
  Simulator simulator(Detector::defaultDetector(), SimOptions(), 12);
  ParticleGun gun = allDirections(1000);
  const Event event = simulator.simulate(gun);
  // FTD: 7 disks plus the interaction-point layer, 16 petals of 2 sensors.
  const OrvexMarlin::SectorSystemFTD ftdSectors(8, 16, 2);
  const std::vector<EVENT::TrackerHit*> ftdHits = event.hits(UTIL::ZUNDetID::FTD);
  ASSERT_GT(ftdHits.size(), 200u);
  for (EVENT::TrackerHit* hit : ftdHits) {
    const CellID id = decode(hit);
    const OrvexMarlin::FTDHit01 ftdHit(hit, &ftdSectors);
    EXPECT_EQ(ftdSectors.getSide(ftdHit.getSector()), id.side);
    // Sector layer 0 is the interaction point, so detector layer 0 becomes sector layer 1 and the
    // seventh disk, layer 6, becomes 7, the last of the 8.
    EXPECT_EQ(int(ftdSectors.getLayer(ftdHit.getSector())), id.layer + 1);
    EXPECT_EQ(int(ftdSectors.getModule(ftdHit.getSector())), id.module);
    // Sensors count from 1 in the cell ID and from 0 in the sector system.
    EXPECT_EQ(int(ftdSectors.getSensor(ftdHit.getSector())), id.sensor - 1);
  }
  // VXD and SIT: 6 + 2 layers plus the interaction point.
  const OrvexMarlin::SectorSystemVXD vxdSectors(9, 20, 20);
  std::vector<EVENT::TrackerHit*> barrelHits = event.hits(UTIL::ZUNDetID::VXD);
  const std::vector<EVENT::TrackerHit*> sitHits = event.hits(UTIL::ZUNDetID::SIT);
  ASSERT_GT(sitHits.size(), 50u);
  barrelHits.insert(barrelHits.end(), sitHits.begin(), sitHits.end());
  for (EVENT::TrackerHit* hit : barrelHits) {
    const CellID id = decode(hit);
    const OrvexMarlin::VXDHit01 vxdHit(hit, &vxdSectors);
    // SIT layers are stacked behind the six vertex layers: VXD 0 to 5 become 1 to 6, and SIT 0 and
    // 1 become 7 and 8. Changing the number of vertex layers means changing both the 7 and the 9
    // given to the sector system.
    EXPECT_EQ(int(vxdSectors.getLayer(vxdHit.getSector())), id.layer + (id.subdet == UTIL::ZUNDetID::SIT ? 7 : 1));
  }
}

TEST(SimGeometry, StripDisksGiveSpacePointsOfTwoStereoStrips) {
  const Detector detector = Detector::defaultDetector().onlySubdetector(UTIL::ZUNDetID::FTD).withStripDisks();
  Simulator simulator(detector, SimOptions(), 13);
  // Stiff tracks: a space point is formed on the line from the origin, which
  // a curved track leaves between the two planes.
  ParticleGun gun;
  gun.nParticles = 5000;
  gun.momentumMin = 100.;
  gun.momentumMax = 200.;
  gun.thetaMin = 0.12;
  gun.thetaMax = 0.5;
  gun.bothHemispheres = true;
  const Event event = simulator.simulate(gun);
  const double stereo = detector.stripGeometry.stereoAngle;
  std::vector<double> chi2;
  int nPixel = 0;
  for (const EVENT::TrackerHit* hit : event.hits()) {
    const CellID id = decode(hit);
    // Disk layers 0 and 1 stay pixel disks even with strip disks switched on; they give plane hits
    // with no raw strips and take no part in the chi2 sample.
    if (id.layer < 2) {
      ++nPixel;
      EXPECT_FALSE(hasBit(hit, UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT));
      EXPECT_NE(dynamic_cast<const EVENT::TrackerHitPlane*>(hit), nullptr);
      continue;
    }
    ASSERT_TRUE(hasBit(hit, UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT));
    EXPECT_FALSE(hasBit(hit, UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL));
    const double* x = hit->getPosition();
    EXPECT_NEAR(std::abs(x[2]), diskLayerOf(detector, id)->z, 1e-9);
    // Has to be fatal, as the next lines index both raw hits.
    ASSERT_EQ(hit->getRawHits().size(), 2u);
    const auto* nearStrip = dynamic_cast<const EVENT::TrackerHitPlane*>(hit->getRawHits()[0]);
    const auto* farStrip = dynamic_cast<const EVENT::TrackerHitPlane*>(hit->getRawHits()[1]);
    ASSERT_NE(nearStrip, nullptr);
    ASSERT_NE(farStrip, nullptr);
    for (const EVENT::TrackerHitPlane* strip : {nearStrip, farStrip}) {
      EXPECT_TRUE(hasBit(strip, UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL));
      EXPECT_FLOAT_EQ(strip->getdU(), 0.007f);
      EXPECT_EQ(decode(strip).layer, id.layer);
      EXPECT_EQ(decode(strip).side, id.side);
      // Strips have truth records of their own, separate from that of the space point, and must
      // name the same particle.
      EXPECT_EQ(event.particleOf(strip), event.particleOf(hit));
      // The strip measures its own crossing along u, nothing else.
      const Vec3 d = minus(strip->getPosition(), event.truthOf(strip).crossing);
      EXPECT_NEAR(dot(d, unitVector(strip->getV())), 0., 1e-8);  // directions are floats
      // Six standard deviations of the 0.007 resolution, wide enough that thousands of strips can
      // be checked one by one.
      EXPECT_LT(std::abs(dot(d, unitVector(strip->getU()))), 6. * 0.007);
    }
    // The nearer plane first, the planes a gap apart, the strips 2 x stereo apart.
    EXPECT_NEAR(std::abs(farStrip->getPosition()[2]) - std::abs(nearStrip->getPosition()[2]),
                detector.stripGeometry.gap, 1e-9);
    const Vec3 uNear = unitVector(nearStrip->getU());
    const Vec3 uFar = unitVector(farStrip->getU());
    // Rounding can push the product of two float-based unit vectors just above 1, where acos
    // returns NaN; the min prevents that.
    EXPECT_NEAR(std::acos(std::min(1., dot(uNear, uFar))), 2. * stereo, 1e-6);
    // Space point residual against its covariance.
    const EVENT::FloatVec& c = hit->getCovMatrix();
    ASSERT_EQ(c.size(), 6u);
    // The last element is the variance in z, zero because the point is placed exactly on the disk
    // plane. The full 3 x 3 matrix therefore cannot be inverted, and the chi2 below uses only the
    // x-y block c[0], c[1], c[2].
    EXPECT_EQ(c[5], 0.f);
    const Vec3 d = minus(x, event.truthOf(hit).crossing);
    const double det = double(c[0]) * c[2] - double(c[1]) * c[1];
    ASSERT_GT(det, 0.);
    // This is d^T C^-1 d with the 2 x 2 inverse written out, hence the swapped diagonal elements
    // and the division by the determinant, which was just required to be positive.
    chi2.push_back((d[0] * d[0] * c[2] - 2. * d[0] * d[1] * c[1] + d[1] * d[1] * c[0]) / det);
  }
  EXPECT_GT(nPixel, 1000);
  ASSERT_GT(chi2.size(), 5000u);
  // A chi2 with two degrees of freedom has a standard deviation of 2, so over 5000 points the mean
  // is known to about 2 / sqrt(5000) = 0.028. The tolerance is nearly three times that.
  EXPECT_NEAR(mean(chi2), 2., 0.08);  // two measured coordinates
}

// Propagates three fixed particles through a bare detector and compares helix and crossings with
// tabulated numbers, so an error shared by the simulator and its own helix functions would still
// show up.
TEST(SimGeometry, ExactCrossingsAgreeWithIndependentReferenceValues) {
  // Layers at the radii and z planes of the reference helices, long enough to catch every crossing.
  Detector detector;
  // Each layer takes the current vector size as its number, giving 0, 1, 2 without duplicates. The
  // thickness is 0 here and for the disks below, so nothing scatters and the path stays one helix.
  for (double radius : {16., 37., 58.})
    detector.barrelLayers.push_back(
        {UTIL::ZUNDetID::VXD, int(detector.barrelLayers.size()), radius, 2000., 0.003, 0.003, 0., 16});
  for (double z : {220., 370., 640.})
    detector.diskLayers.push_back(
        {UTIL::ZUNDetID::FTD, int(detector.diskLayers.size()), z, 1., 1000., 0.005, 0.005, 0., 16, false});
  SimOptions exact;
  exact.smearing = false;
  Simulator simulator(detector, exact, 1);

  // One tabulated track: its start state, the helix expected from it and the points where it meets
  // the layers.
  struct Reference {
    ParticleState particle;
    OrvexSim::HelixParameters helix;
    std::vector<Vec3> crossings;  // in the order the particle reaches them
  };
  // The helix entries follow from the particle: the second has charge -1, pT = 10 and pz = 20,
  // hence a negative omega a tenth the size of the first one's (pT = 1) and tanLambda = 20 / 10 =
  // 2. Crossings are sorted along the path, not by layer type: the first track meets the disk at z
  // = 220 at a radius of about 36.7, just before the barrel layer at 37.
  const std::vector<Reference> references = {
      {{+1, {-0.01288435374475382, 0.01529684374568977, -0.03}, {0.7648421872844885, 0.644217687237691, 6.0}},
       {0.02, 0.7, 0.001049273603, -0.03, 6.0},
       {{12.310802966803982, 10.219791109045726, 95.97205978479099},
        {28.482696168858546, 23.094445599698883, 220.},
        {28.74394164352274, 23.297764244531283, 221.98624171161273},
        {45.464872124693535, 36.01312819910629, 348.0273582735894},
        {48.40831924295701, 38.1919191266827, 370.},
        {85.24567396387107, 64.03051624980326, 640.}}},
      {{-1, {-0.03728526060883602, 0.033313801063991205, 0.12}, {-6.662760212798241, -7.457052121767203, 20.0}},
       {-0.05, -2.3, -0.0001049273603, 0.12, 2.0},
       {{-10.687658457273068, -11.906886944146212, 32.11993144939789},
        {-24.63593495680208, -27.60562820883121, 74.12017302199811},
        {-38.54959411827047, -43.33507578528744, 116.12044020013836},
        {-72.81318644482057, -82.37019202316661, 220.},
        {-121.91258420368519, -139.064284397593, 370.},
        {-209.16133891584877, -242.08054555043384, 640.}}},
      {{+1, {-0.03349881501559051, -0.0942222340668658, -0.2}, {-0.47111117033432903, 0.16749407507795255, -1.5}},
       {0.1, 2.8, 0.002098547206, -0.2, -3.0},
       {{-15.018220767918145, 5.518427762150389, -48.20635535953616},
        {-34.39167289862694, 13.64598238434482, -111.23915458044029},
        {-53.40405080804332, 22.627579572104636, -174.3256211511109},
        {-66.91220812183899, 29.649280866169413, -220.},
        {-109.57599115941463, 55.67827931814531, -370.},
        {-178.61491881437124, 113.20720035031977, -640.}}},
  };
  std::vector<ParticleState> particles;
  for (const Reference& ref : references) particles.push_back(ref.particle);
  const Event event = simulator.simulate(particles);
  for (std::size_t p = 0; p < references.size(); ++p) {
    SCOPED_TRACE(p);
    const OrvexSim::SimParticle& particle = event.particles()[p];
    const OrvexSim::HelixParameters& expected = references[p].helix;
    EXPECT_NEAR(particle.helix.d0, expected.d0, 1e-12);
    EXPECT_NEAR(particle.helix.phi0, expected.phi0, 1e-12);
    EXPECT_NEAR(particle.helix.omega, expected.omega, 1e-12);
    EXPECT_NEAR(particle.helix.z0, expected.z0, 1e-12);
    EXPECT_NEAR(particle.helix.tanLambda, expected.tanLambda, 1e-12);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(particle.hits.size(), references[p].crossings.size());
    for (std::size_t i = 0; i < particle.hits.size(); ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(particle.hits[i]->getPosition()[k], references[p].crossings[i][k], 1e-9);
  }
}

// ---------------------------------------------------------------------------
// Truth, smearing, material.

TEST(SimTruth, TrueHelixRunsThroughEveryNoiseFreeHit) {
  // Smearing is off and the detectors below have no material, so each particle follows a single
  // helix and every measured point must lie on it within rounding.
  SimOptions exact;
  exact.smearing = false;
  ParticleGun gun = allDirections(500);
  gun.vertexSigmaXY = 0.01;
  gun.vertexSigmaZ = 5.;
  for (const Detector& detector : {Detector::defaultDetector().withoutMaterial(),
                                   Detector::defaultDetector().withoutMaterial().withStripDisks()}) {
    Simulator simulator(detector, exact, 14);
    const Event event = simulator.simulate(gun);
    std::size_t nHits = 0;
    for (const OrvexSim::SimParticle& particle : event.particles()) {
      const double pT = std::hypot(particle.momentum[0], particle.momentum[1]);
      // The curvature is signed by the charge. With pT = 1 and a field of 3.5 it is about 0.00105
      // per mm, a radius of roughly 953 mm.
      EXPECT_NEAR(particle.helix.omega, particle.charge * OrvexSim::kSpeedOfLight * detector.bz / pT, 1e-15);
      EXPECT_NEAR(particle.helix.tanLambda, particle.momentum[2] / pT, 1e-12);
      // The vertex lies on the helix.
      const OrvexSim::HelixParameters atVertex = moveTo(particle.helix, particle.vertex);
      EXPECT_NEAR(atVertex.d0, 0., 1e-9);
      EXPECT_NEAR(atVertex.z0, 0., 1e-9);
      // Starts below zero because arcs count from the perigee, and with a spread vertex the path
      // need not begin there.
      double lastArc = -1.;
      std::vector<const EVENT::TrackerHit*> measurements;
      for (const EVENT::TrackerHit* hit : particle.hits) {
        if (!hasBit(hit, UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT)) {
          measurements.push_back(hit);
          continue;
        }
        // A space point is built from its strips; the strips are the measurements.
        for (const EVENT::LCObject* raw : hit->getRawHits())
          measurements.push_back(dynamic_cast<const EVENT::TrackerHit*>(raw));
      }
      for (const EVENT::TrackerHit* hit : measurements) {
        const double* x = hit->getPosition();
        const OrvexSim::HelixParameters atHit = moveTo(particle.helix, {x[0], x[1], x[2]});
        EXPECT_NEAR(atHit.d0, 0., 1e-8);
        EXPECT_NEAR(atHit.z0, 0., 1e-8);
        // Hits come in the order the particle reaches them.
        double arc = 0.;
        // The same calculation as moveTo, written out to obtain the arc length through the last
        // argument.
        OrvexSim::perigeeOf(OrvexSim::pointOnHelix(particle.helix, {0., 0., 0.}, 0.), {x[0], x[1], x[2]}, &arc);
        // Strictly increasing, so the two strips of one space point must also be listed in the
        // order they are crossed, near plane first.
        EXPECT_GT(arc, lastArc);
        lastArc = arc;
        ++nHits;
      }
    }
    EXPECT_GT(nHits, 3000u);
  }
}

// A pull is the residual divided by the resolution the hit itself reports. It is taken from the
// true crossing of that same layer, so scattering on the way does not widen it, and a wrong dU or
// dV shows up as a width other than 1.
TEST(SimTruth, SmearingPullsAreStandardNormal) {
  Simulator simulator(Detector::defaultDetector(), SimOptions(), 15);
  const Event event = simulator.simulate(allDirections(3000));
  std::vector<double> pullU, pullV;
  for (const EVENT::TrackerHit* hit : event.hits()) {
    const auto* plane = dynamic_cast<const EVENT::TrackerHitPlane*>(hit);
    ASSERT_NE(plane, nullptr);
    const Vec3 d = minus(hit->getPosition(), event.truthOf(hit).crossing);
    const Vec3 u = unitVector(plane->getU());
    const Vec3 v = unitVector(plane->getV());
    // The hit stays in the plane spanned by u and v at the true crossing.
    const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    EXPECT_NEAR(dot(d, n), 0., 1e-8);  // directions are floats
    pullU.push_back(dot(d, u) / plane->getdU());
    pullV.push_back(dot(d, v) / plane->getdV());
  }
  ASSERT_GT(pullU.size(), 20000u);
  for (const std::vector<double>* pulls : {&pullU, &pullV}) {
    // With more than 20000 pulls the mean is known to about 0.007 and the width to about 0.005, so
    // 0.02 leaves room for chance but not for a bias of a few percent.
    EXPECT_NEAR(mean(*pulls), 0., 0.02);
    EXPECT_NEAR(rms(*pulls), 1., 0.02);
  }
}

TEST(SimTruth, HighlandAngleMatchesReferenceValue) {
  // 6.079 GeV pion through 1 % X0 at the incidence of a tanL = 6 track.
  EXPECT_NEAR(Simulator::highlandAngle(6.0790471, 0.010137927), 0.00018600845, 2e-11);
  // The Highland formula contains the logarithm of the thickness, which diverges at zero, so a
  // massless layer has to give exactly 0 rather than NaN.
  EXPECT_EQ(Simulator::highlandAngle(1., 0.), 0.);
}

TEST(SimTruth, ScatteringKinksHaveTheHighlandWidth) {
  // A scatterer at 100 mm followed by two massless layers: the chord between
  // them turns by the kick of the scatterer in the transverse plane.
  Detector detector;
  // Only the first layer has thickness. The other two just record points, so their chord shows the
  // direction after the scatterer.
  detector.barrelLayers = {{UTIL::ZUNDetID::VXD, 0, 100., 1000., 0.003, 0.003, 0.01, 16},
                           {UTIL::ZUNDetID::VXD, 1, 110., 1000., 0.003, 0.003, 0., 16},
                           {UTIL::ZUNDetID::VXD, 2, 120., 1000., 0.003, 0.003, 0., 16}};
  SimOptions exact;
  exact.smearing = false;
  SimOptions straight = exact;
  straight.multipleScattering = false;
  std::vector<ParticleState> particles;
  // Steps of 0.001 rad spread the particles over almost a full turn, and the charges alternate so
  // that both bending directions contribute.
  for (int i = 0; i < 6000; ++i) {
    const double phi = 0.001 * i;
    particles.push_back({i % 2 ? 1 : -1, {0., 0., 0.}, {2. * std::cos(phi), 2. * std::sin(phi), 0.}});
  }
  const Event kinked = Simulator(detector, exact, 16).simulate(particles);
  // The same particles without scattering supply the reference direction for each track;
  // subtracting it removes the bending in the field.
  const Event unkinked = Simulator(detector, straight, 16).simulate(particles);
  std::vector<double> kinks;
  for (std::size_t i = 0; i < particles.size(); ++i) {
    ASSERT_EQ(kinked.particles()[i].hits.size(), 3u);
    auto chordAngle = [](const OrvexSim::SimParticle& p) {
      const double* a = p.hits[1]->getPosition();
      const double* b = p.hits[2]->getPosition();
      return std::atan2(b[1] - a[1], b[0] - a[0]);
    };
    // atan2 jumps by 2 pi at the negative x axis. Angles of 3.1415 and -3.1415 differ by 6.283 as
    // numbers but by only 0.0002 as directions, and a single unwrapped pair would ruin the width.
    kinks.push_back(OrvexSim::wrapAngle(chordAngle(kinked.particles()[i]) - chordAngle(unkinked.particles()[i])));
  }
  // At 90 degrees the path is the thickness; the curvature changes too little to matter here.
  EXPECT_NEAR(rms(kinks) / Simulator::highlandAngle(2., 0.01), 1., 0.03);
  EXPECT_NEAR(mean(kinks), 0., 3. * rms(kinks) / std::sqrt(kinks.size()));
}

// ---------------------------------------------------------------------------
// Events: seeds, ownership, noise, the geometry manager.

TEST(SimEvent, SameSeedSameEventOtherSeedOtherEvent) {
  SimOptions options;
  // Noise is switched on so that its random draws are compared too.
  options.noiseFraction = 0.02;
  const ParticleGun gun = allDirections(100);
  // Each simulator here is a temporary that is gone after its statement, so an event must stay
  // usable without the simulator that made it.
  const Event a = Simulator(Detector::defaultDetector().withStripDisks(), options, 99).simulate(gun);
  const Event b = Simulator(Detector::defaultDetector().withStripDisks(), options, 99).simulate(gun);
  const Event c = Simulator(Detector::defaultDetector().withStripDisks(), options, 100).simulate(gun);
  ASSERT_EQ(a.hits().size(), b.hits().size());
  for (std::size_t i = 0; i < a.hits().size(); ++i) {
    EXPECT_EQ(a.hits()[i]->getCellID0(), b.hits()[i]->getCellID0());
    // Exact equality on purpose: the same seed must repeat the same draws and arithmetic bit for
    // bit.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.hits()[i]->getPosition()[k], b.hits()[i]->getPosition()[k]);
  }
  EXPECT_NE(a.particles()[0].momentum[0], c.particles()[0].momentum[0]);

  // Reseeded mid-stream, a simulator continues as a new one with that seed.
  Simulator reseeded(Detector::defaultDetector().withStripDisks(), options, 7);
  ParticleGun oneGaussian;  // leaves the spare of a Gaussian pair behind
  oneGaussian.vertexSigmaZ = 1.;
  reseeded.drawParticle(oneGaussian);
  // Besides setting the seed, this must drop the stored Gaussian. If the spare survived, the first
  // Gaussian drawn afterwards would come from the seed 7 stream and the positions would no longer
  // match event a.
  reseeded.reseed(99);
  const Event d = reseeded.simulate(gun);
  ASSERT_EQ(d.hits().size(), a.hits().size());
  for (std::size_t i = 0; i < a.hits().size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.hits()[i]->getPosition()[k], d.hits()[i]->getPosition()[k]);
}

TEST(SimEvent, TruthFollowsTheHitsThroughAMove) {
  SimOptions options;
  options.noiseFraction = 0.1;
  Simulator simulator(Detector::defaultDetector(), options, 17);
  Event first = simulator.simulate(allDirections(50));
  // Copies the pointers, not the hits. They must stay valid after the move, which hands the hits
  // on without creating them anew.
  const std::vector<EVENT::TrackerHit*> hits = first.hits();
  const Event moved = std::move(first);
  std::size_t nNoise = 0;
  // particleOf returns the index into particles(), so the lookup has to agree with each particle's
  // own hit list.
  for (std::size_t p = 0; p < moved.particles().size(); ++p)
    for (const EVENT::TrackerHit* hit : moved.particles()[p].hits) EXPECT_EQ(moved.particleOf(hit), int(p));
  for (const EVENT::TrackerHit* hit : hits) {
    EXPECT_NO_THROW(hit->getPosition());
    // A negative particle index marks a noise hit.
    if (moved.particleOf(hit) < 0) ++nNoise;
  }
  EXPECT_EQ(nNoise, moved.numberOfNoiseHits());
  EXPECT_GT(nNoise, 30u);
  // A hit that is not part of the event is refused by exception, not answered with an empty
  // record.
  IMPL::TrackerHitPlaneImpl stranger;
  EXPECT_THROW(moved.truthOf(&stranger), std::invalid_argument);
}

TEST(SimEvent, DetectorGoesToTheGeometryManager) {
  const Detector detector = Detector::defaultDetector();
  gear::GearMgr gear;
  // Put in beforehand to show that applyTo replaces the whole material table instead of adding to
  // it: the value reads 0 afterwards, and the table holds just the 15 tracker layers.
  gear.setMaterial(UTIL::ZUNDetID::ECAL, 0, 1.);  // replaced
  detector.applyTo(gear);
  EXPECT_DOUBLE_EQ(gear.getBField().at(gear::Vector3D(0., 0., 0.)).z(), 3.5);
  EXPECT_DOUBLE_EQ(gear.getMaterial(UTIL::ZUNDetID::ECAL, 0), 0.);
  EXPECT_DOUBLE_EQ(gear.getMaterial(UTIL::ZUNDetID::VXD, 5), 0.0015);
  EXPECT_DOUBLE_EQ(gear.getMaterial(UTIL::ZUNDetID::SIT, 1), 0.0065);
  EXPECT_DOUBLE_EQ(gear.getMaterial(UTIL::ZUNDetID::FTD, 6), 0.0025);
  EXPECT_EQ(gear.getMaterials().size(), 6u + 2u + 7u);
  EXPECT_DOUBLE_EQ(gear.getCalorimeterFaces().barrelRadius, 1850.);
  EXPECT_DOUBLE_EQ(gear.getCalorimeterFaces().endcapZ, 2450.);

  // Applying a second detector to the same manager must overwrite the values of the first.
  detector.withoutMaterial().applyTo(gear);
  EXPECT_DOUBLE_EQ(gear.getMaterial(UTIL::ZUNDetID::FTD, 6), 0.);
}

TEST(SimEvent, BadInputIsRefusedWithTheValue) {
  Simulator simulator(Detector::defaultDetector(), SimOptions(), 1);
  try {
    // The fields are charge, position and momentum. The charge is the only fault here, so the
    // message must name it.
    simulator.simulate(std::vector<ParticleState>{{2, {0., 0., 0.}, {1., 0., 0.}}});
    FAIL() << "charge 2 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("charge 2"), std::string::npos) << e.what();
  }
  // Momentum purely along z means pT = 0, where the curvature, proportional to 1 / pT, is
  // undefined.
  EXPECT_THROW(simulator.simulate(std::vector<ParticleState>{{1, {0., 0., 0.}, {0., 0., 5.}}}), std::invalid_argument);
  SimOptions negative;
  negative.noiseFraction = -0.1;
  EXPECT_THROW(Simulator(Detector::defaultDetector(), negative, 1), std::invalid_argument);
  EXPECT_THROW(Detector::equallySpacedBarrel(1, 10., 100., 100., 0.01), std::invalid_argument);
  // Module numbers must fit their cell-ID field (8 bits).
  Detector tooManyLadders = Detector::defaultDetector();
  // 300 ladders need module numbers up to 299, but 8 bits end at 255. This is reported as
  // out_of_range, whereas a count that makes no sense, such as 0 below, is an invalid_argument.
  tooManyLadders.barrelLayers[0].nLadders = 300;
  EXPECT_THROW(Simulator(tooManyLadders, SimOptions(), 1), std::out_of_range);
  tooManyLadders.barrelLayers[0].nLadders = 0;
  EXPECT_THROW(Simulator(tooManyLadders, SimOptions(), 1), std::invalid_argument);
  // The simulator that refused two inputs above is used again, so a refusal must leave it in
  // working order.
  const Event event = simulator.simulate(allDirections(1));
  EXPECT_THROW(event.truthOf(nullptr), std::invalid_argument);
  // Strips along each other give no space point.
  Detector parallelStrips = Detector::defaultDetector().withStripDisks();
  // Without a stereo angle both strips measure the same coordinate, and nothing fixes the position
  // along them.
  parallelStrips.stripGeometry.stereoAngle = 0.;
  EXPECT_THROW(Simulator(parallelStrips, SimOptions(), 1), std::invalid_argument);
}

TEST(SimEvent, CopiedSimulatorStepsThroughItsOwnDetector) {
  // Held by pointer so that the original can be destroyed while the copy lives on.
  auto source = std::make_unique<Simulator>(Detector::defaultDetector().withStripDisks(), SimOptions(), 5);
  Simulator copy = *source;
  // Running the source first must not advance the copy, which still has to produce this same
  // number of hits.
  const std::size_t nHits = source->simulate(allDirections(50)).hits().size();
  // After this, anything in the copy that still pointed into the source's detector would dangle.
  source.reset();
  // The copy continues from the same state, through its own detector.
  EXPECT_EQ(copy.simulate(allDirections(50)).hits().size(), nHits);
}

// ---------------------------------------------------------------------------
// The detector description.

TEST(SimDetector, DefaultDescriptionHasItsDoubleLayersDivisionsAndSensors) {
  const Detector detector = Detector::defaultDetector();
  EXPECT_NO_THROW(detector.validate());
  // Pairs of indices into barrelLayers, inner layer first: the pair k = 1 must hold layers 2 and
  // 3.
  const auto pairs = detector.vertexDoubleLayers();
  ASSERT_EQ(pairs.size(), 3u);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_EQ(detector.barrelLayers[pairs[k].first].layer, int(2 * k));
    EXPECT_EQ(detector.barrelLayers[pairs[k].second].layer, int(2 * k + 1));
  }
  EXPECT_EQ(detector.vertexDivisions.phi, 16);
  EXPECT_EQ(detector.vertexDivisions.theta, 8);
  EXPECT_EQ(detector.disksOf(UTIL::ZUNDetID::FTD).size(), 7u);
  ASSERT_NE(detector.findDiskLayer(UTIL::ZUNDetID::FTD, 3), nullptr);
  EXPECT_DOUBLE_EQ(detector.findDiskLayer(UTIL::ZUNDetID::FTD, 3)->z, 1020.);
  // An unknown layer gives a null pointer and not an exception, so callers have to check.
  EXPECT_EQ(detector.findBarrelLayer(UTIL::ZUNDetID::SIT, 5), nullptr);
}

TEST(SimDetector, SensorsPerPetalAreEqualBandsInRadius) {
  Detector detector = Detector::defaultDetector().onlySubdetector(UTIL::ZUNDetID::FTD);
  for (auto& disk : detector.diskLayers) disk.sensorsPerPetal = 5;
  // Radial smearing could carry a hit into the neighbouring band while its cell ID stays with the
  // crossing; switched off, position and sensor can be compared directly.
  SimOptions exact;
  exact.smearing = false;
  Simulator simulator(detector, exact, 3);
  ParticleGun gun = allDirections(300);
  gun.thetaMin = 0.05;
  gun.thetaMax = 0.6;
  gun.bothHemispheres = true;
  const Event event = simulator.simulate(gun);
  std::set<int> sensors;
  for (const EVENT::TrackerHit* hit : event.hits()) {
    const CellID id = decode(hit);
    const OrvexSim::DiskLayer* disk = diskLayerOf(detector, id);
    ASSERT_NE(disk, nullptr);
    const double* x = hit->getPosition();
    // Position within the petal on a scale from 0 to 5. For radii 39 to 152 and r = 100 it is 61 /
    // 113 * 5 = 2.70, so band 2 and sensor 3. A hit exactly on the outer edge gives 5, which the
    // min below puts back into the last band.
    const double band = (std::hypot(x[0], x[1]) - disk->innerRadius) / (disk->outerRadius - disk->innerRadius) * 5.;
    EXPECT_EQ(id.sensor, std::min(int(band), 4) + 1);
    sensors.insert(id.sensor);
  }
  EXPECT_EQ(sensors.size(), 5u);
}

TEST(SimDetector, UnsoundDescriptionsAreRefusedNamingLayerAndValue) {
  // One way to spoil a good detector, with a piece of text the refusal must contain. The edit is a
  // plain function pointer, so its lambda cannot capture anything.
  struct Case {
    const char* what;
    void (*edit)(Detector&);
    const char* message;
  };
  // The edits rely on the layer order of the default detector: barrel index 6 is the first SIT
  // layer, after the six vertex layers, and giving disk 5 the layer number 4 makes it collide with
  // disk 4.
  const Case cases[] = {
      {"no field", [](Detector& d) { d.bz = 0.; }, "Bz = 0"},
      {"negative radius", [](Detector& d) { d.barrelLayers[2].radius = -37.; },
       "layer 2) needs a finite positive radius"},
      {"no resolution", [](Detector& d) { d.barrelLayers[6].resolutionV = 0.; }, "subdetector 2, layer 0"},
      {"not-a-number thickness", [](Detector& d) { d.diskLayers[1].thicknessX0 = std::nan(""); }, "thickness"},
      {"radii swapped", [](Detector& d) { std::swap(d.diskLayers[0].innerRadius, d.diskLayers[0].outerRadius); },
       "r = 152 to 39"},
      {"no petals", [](Detector& d) { d.diskLayers[4].nPetals = 0; }, "0 petals"},
      {"no sensors", [](Detector& d) { d.diskLayers[4].sensorsPerPetal = 0; }, "of 0 sensors"},
      {"two layers, one cell ID", [](Detector& d) { d.diskLayers[5].layer = 4; }, "share the cell ID"},
      {"no vertex divisions", [](Detector& d) { d.vertexDivisions.theta = 0; }, "0 in theta"},
      {"bad calorimeter", [](Detector& d) { d.calorimeter.endcapZ = -1.; }, "endcap z = -1"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one edit cannot cause the error expected from the next.
    Detector detector = Detector::defaultDetector();
    c.edit(detector);
    try {
      detector.validate();
      // Not fatal, unlike FAIL, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    // The constructor has to refuse the same description, so a simulator cannot be built by
    // skipping validate().
    EXPECT_THROW(Simulator(detector, SimOptions(), 1), std::invalid_argument) << c.what;
  }
  // Sensors beyond the cell-ID field's range.
  Detector tooManySensors = Detector::defaultDetector();
  tooManySensors.diskLayers[0].sensorsPerPetal = 1000;
  EXPECT_THROW(tooManySensors.validate(), std::out_of_range);
  // A vertex layer without its partner is no double layer.
  Detector single = Detector::defaultDetector();
  // Removes vertex layer 3, which leaves layer 2 without a partner.
  single.barrelLayers.erase(single.barrelLayers.begin() + 3);
  EXPECT_THROW(single.vertexDoubleLayers(), std::invalid_argument);
}

}  // namespace
