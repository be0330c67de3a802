// The helix criteria of the Orvex finder: exact helices from the luminous
// region pass from 0.1 to 50 GeV on disks and cylinders, tracks from outside
// the region, from off the beam line or below the lowest momentum sought do
// not, the scattering is Highland's, settings out of range are refused, and
// the window of the segment criterion holds every inner hit it accepts.

#include "Orvex/HelixCriteria.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrvexSim/Helix.h"

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// One set-up of the window audits: the criterion's settings and region.
struct AuditSetUp {
  const char* name;
  Orvex::HelixWindowSettings settings;
  Orvex::LuminousRegion region;
  /// Of the ranges of azimuth and z of the random inner hits near a track's line (stiff windows are narrower).
  double nearScale = 1.0;
};

constexpr double kBz = 3.5;

class PointHit : public Orvex::IHit {
public:
  PointHit(double x, double y, double z, bool isVirtual = false) {
    _x = float(x);
    _y = float(y);
    _z = float(z);
    _phiMV = 0.;
    _thetaMV = 0.;
    _3DAngle = 0.;
    _sector = 0;
    _isVirtual = isVirtual;
  }
  /// A mini-vector hit: position and direction.
  explicit PointHit(const OrvexSim::TrackPoint& p) : PointHit(p.position[0], p.position[1], p.position[2]) {
    _phiMV = p.phi();
    _thetaMV = std::atan2(1.0, p.tanLambda);
  }
  const Orvex::ISectorSystem* getSectorSystem() const override { return nullptr; }
};

struct Track {
  double pT, thetaDegrees, z0, d0;
  int charge;
};

// The start of a track as a point on the beam line (or d0 away from it) with its direction.
OrvexSim::TrackPoint startOf(const Track& t, double phi = 0.7) {
  const double tanLambda = 1.0 / std::tan(t.thetaDegrees * 3.14159265358979323846 / 180.0);
  const OrvexSim::Vec3 start{-t.d0 * std::sin(phi), t.d0 * std::cos(phi), t.z0};
  return OrvexSim::TrackPoint::at(start, phi, OrvexSim::curvature(t.charge, t.pT, kBz), tanLambda);
}

// The crossings of the disks at |z| (the side of the track's direction) outside their inner radii.
std::vector<PointHit> diskHits(const Track& t, const std::vector<double>& zs, const std::vector<double>& innerRadii) {
  std::vector<PointHit> hits;
  const OrvexSim::TrackPoint start = startOf(t);
  for (std::size_t i = 0; i < zs.size(); ++i) {
    const double s = OrvexSim::arcToPlaneZ(start, start.tanLambda > 0 ? zs[i] : -zs[i]);
    if (s < 0) continue;
    const OrvexSim::TrackPoint p = OrvexSim::advance(start, s);
    if (std::hypot(p.position[0], p.position[1]) < innerRadii[i]) continue;
    hits.emplace_back(p.position[0], p.position[1], p.position[2]);
  }
  return hits;
}

// Mini-vector hits: the inner hit of each double layer with the direction between its two crossings.
std::vector<PointHit> miniVectorHits(const Track& t, const std::vector<double>& innerRadii, double gap) {
  std::vector<PointHit> hits;
  const OrvexSim::TrackPoint start = startOf(t);
  for (double r : innerRadii) {
    const OrvexSim::TrackPoint in = OrvexSim::advance(start, OrvexSim::arcToCylinder(start, r));
    const OrvexSim::TrackPoint out = OrvexSim::advance(start, OrvexSim::arcToCylinder(start, r + gap));
    const double dx = out.position[0] - in.position[0], dy = out.position[1] - in.position[1];
    OrvexSim::TrackPoint direction = in;
    direction.cosPhi = dx / std::hypot(dx, dy);
    direction.sinPhi = dy / std::hypot(dx, dy);
    direction.tanLambda = (out.position[2] - in.position[2]) / std::hypot(dx, dy);
    hits.emplace_back(direction);
  }
  return hits;
}

Orvex::HelixWindowSettings diskSettings() {
  Orvex::HelixWindowSettings s;
  s.bz = kBz;
  s.hitResolution = 0.005;
  s.layerX0 = 0.0025;
  s.layerShape = Orvex::LayerShape::Disk;
  return s;
}

Orvex::HelixWindowSettings cylinderSettings() {
  Orvex::HelixWindowSettings s = diskSettings();
  s.hitResolution = 0.003;
  s.hitResolutionZ = 0.003;
  s.layerX0 = 0.0015;
  s.layerShape = Orvex::LayerShape::Cylinder;
  return s;
}

// Whether every segment and every triplet of the hits (outermost first, the IP last) passes.
bool chainPasses(const std::vector<PointHit>& hitsInwards, const std::vector<const Orvex::ITwoHitCriterion*>& two,
                 const Orvex::IThreeHitCriterion& three) {
  static const PointHit ip(0., 0., 0., true);
  std::vector<const Orvex::IHit*> chain;
  for (const PointHit& h : hitsInwards) chain.push_back(&h);
  chain.push_back(&ip);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i)
    for (const auto* c : two)
      if (!c->areCompatible(*chain[i], *chain[i + 1])) return false;
  for (std::size_t i = 0; i + 2 < chain.size(); ++i)
    if (!three.areCompatible(*chain[i], *chain[i + 1], *chain[i + 2])) return false;
  return true;
}

const std::vector<double> kDisks{220., 371., 645., 1020., 1370., 1720., 2070.};
const std::vector<double> kDiskInnerRadii{39., 49.6, 70., 100., 130., 160., 190.};
const std::vector<double> kDoubleLayers{16., 37., 58.};

struct Case {
  Track track;
  bool passes;
  const char* what;
};

TEST(HelixCriteria, ForwardTracksPassFromTheRegionAndFailFromOutsideOrBelowTheMomentumSought) {
  Orvex::LuminousRegion region;
  region.zHalfLength = 150.0;
  const Orvex::CritHelixSegment segment(diskSettings(), region);
  const Orvex::CritHelixTriplet triplet(diskSettings(), region);
  const std::vector<Case> cases{
      {{0.1, 20., 0., 0., 1}, true, "0.1 GeV at 20 degrees, past half a turn at the fourth disk"},
      {{0.1, 8., 0., 0., -1}, true, "0.1 GeV at 8 degrees, starting at the second disk"},
      {{0.2, 12., 100., 0., 1}, true, "0.2 GeV from z = 100 mm"},
      {{1.0, 15., -140., 0., -1}, true, "1 GeV from z = -140 mm"},
      {{50., 6.5, 0., 0., 1}, true, "50 GeV at 6.5 degrees, starting at the third disk"},
      {{50., 160., 0., 0., -1}, true, "50 GeV backwards"},
      {{5., 15., 250., 0., 1}, false, "5 GeV from z = 250 mm, outside the region"},
      {{5., 15., 0., 3., 1}, false, "5 GeV with d0 = 3 mm"},
      {{0.055, 20., 0., 0., 1}, false, "0.055 GeV, below the 0.08 GeV sought"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PointHit> hits = diskHits(c.track, kDisks, kDiskInnerRadii);
    ASSERT_GE(hits.size(), 3u);
    if (hits.size() > 4) hits.erase(hits.begin() + 4, hits.end());
    EXPECT_EQ(chainPasses({hits.rbegin(), hits.rend()}, {&segment}, triplet), c.passes);
  }
}

TEST(HelixCriteria, VertexTracksPassFromTheRegionAndFailFromOutsideOrBelowTheMomentumSought) {
  const Orvex::LuminousRegion point;
  const Orvex::CritHelixSegment segment(cylinderSettings(), point);
  const Orvex::CritMiniVectorHelix miniVector(cylinderSettings(), point, 2.0);
  const Orvex::CritHelixTriplet triplet(cylinderSettings(), point);
  const std::vector<Case> cases{
      {{0.1, 90., 0., 0., 1}, true, "0.1 GeV at 90 degrees"},
      {{0.1, 40., 0., 0., -1}, true, "0.1 GeV at 40 degrees"},
      {{1.0, 140., 0., 0., 1}, true, "1 GeV at 140 degrees"},
      {{50., 60., 0., 0., -1}, true, "50 GeV at 60 degrees"},
      {{5., 60., 2., 0., 1}, false, "5 GeV from z = 2 mm, off the point-like region"},
      {{5., 60., 0., 1., 1}, false, "5 GeV with d0 = 1 mm"},
      {{0.03, 90., 0., 0., 1}, false, "0.03 GeV, below the 0.08 GeV sought"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PointHit> hits = miniVectorHits(c.track, kDoubleLayers, 2.0);
    EXPECT_EQ(chainPasses({hits.rbegin(), hits.rend()}, {&segment, &miniVector}, triplet), c.passes);
  }
}

// The inner-hit window of the mini-vector criterion is a promise: every inner
// mini-vector it accepts lies inside. Tracks from a long region (0.05 to 50
// GeV, 20 to 160 degrees, z0 within 165 mm) give true pairs, and every outer
// with every inner of another track gives the near misses; the window must
// hold each accepted one and still leave out most of the layer's length.
TEST(HelixCriteria, TheMiniVectorWindowHoldsEveryInnerHitTheCriterionAccepts) {
  const Orvex::LuminousRegion region{0.0, 165.0, 0.0};
  Orvex::HelixWindowSettings settings = cylinderSettings();
  settings.minPt = 0.095;
  const Orvex::CritMiniVectorHelix criterion(settings, region, 2.0);
  std::vector<std::vector<PointHit>> tracks;
  for (int i = 0; i < 120; ++i) {
    const double pT = 0.05 * std::pow(1000.0, (i % 12) / 11.0);
    const Track t{pT, 20.0 + 140.0 * ((i * 7) % 13) / 12.0, -165.0 + 330.0 * ((i * 5) % 11) / 10.0, 0.0,
                  i % 2 == 0 ? 1 : -1};
    tracks.push_back(miniVectorHits(t, kDoubleLayers, 2.0));
  }
  int accepted = 0, truePairs = 0, narrow = 0, windows = 0;
  for (std::size_t layer = 1; layer < kDoubleLayers.size(); ++layer) {
    const Orvex::HitRegion innerRegion{{kDoubleLayers[layer - 1] - 0.5, kDoubleLayers[layer - 1] + 0.5}, {-400, 400}};
    for (std::size_t a = 0; a < tracks.size(); ++a) {
      const PointHit& outer = tracks[a][layer];
      const Orvex::InnerHitWindow window = criterion.innerHitWindow(outer, innerRegion);
      ++windows;
      if (window.z.max - window.z.min < 125.0) ++narrow;
      for (std::size_t b = 0; b < tracks.size(); ++b) {
        const PointHit& inner = tracks[b][layer - 1];
        if (!criterion.areCompatible(outer, inner)) continue;
        ++accepted;
        truePairs += a == b ? 1 : 0;
        const double dPhi =
            std::remainder(std::atan2(inner.getY(), inner.getX()) - std::atan2(outer.getY(), outer.getX()), kTwoPi);
        EXPECT_LE(std::fabs(dPhi), window.maxDeltaPhi) << "tracks " << a << ", " << b << ", layer " << layer;
        EXPECT_TRUE(window.z.contains(inner.getZ())) << "tracks " << a << ", " << b << ", layer " << layer;
      }
    }
  }
  EXPECT_GT(truePairs, 150);  // tracks above 0.095 GeV that cross the layers
  EXPECT_GT(accepted, truePairs);
  EXPECT_GT(narrow, windows / 2);
}

TEST(HelixCriteria, SegmentsEndingAtTheInteractionPointAreJudgedFurtherOutAndVirtualOuterHitsNever) {
  const Orvex::CritHelixSegment segment(diskSettings(), {});
  const Orvex::CritHelixTriplet triplet(diskSettings(), {});
  const PointHit ip(0., 0., 0., true);
  const PointHit a(40., 10., 220.), b(70., 20., 371.);
  EXPECT_TRUE(segment.areCompatible(a, ip));
  EXPECT_FALSE(segment.areCompatible(ip, a));
  EXPECT_TRUE(triplet.areCompatible(b, a, ip));
  EXPECT_FALSE(triplet.areCompatible(ip, b, a));
  // Two hits on one disk are never a segment.
  EXPECT_FALSE(segment.areCompatible(PointHit(41., 10., 220.), a));
}

// A kink at the middle hit as sharp as the scattering of a track of a few
// MeV is no track sought: its windows are those of the lowest momentum
// sought, not of the momentum the kink itself would mean (which made them
// wide enough to take any kink). Inner and middle hits on a line from the
// beam, the outer one turned by the kink; both region lengths.
TEST(HelixCriteria, TripletsKinkedFarBeyondTheMomentumSoughtAreRejected) {
  for (const double halfLength : {0.0, 165.0}) {
    const Orvex::CritHelixTriplet triplet(diskSettings(), {0.0, halfLength, 0.0});
    const double kappaSought = 0.299792458e-3 * diskSettings().bz / diskSettings().minPt;
    int kinked = 0;
    for (double rInner = 60; rInner <= 200; rInner += 20)
      for (double step = 5; step <= 60; step += 5)
        for (double kink = 0.1; kink <= 2.5; kink += 0.05) {
          const double rMiddle = rInner + step;
          const PointHit inner(rInner, 0, 300), middle(rMiddle, 0, 300 + 3 * step);
          const PointHit outer(rMiddle + step * std::cos(kink), step * std::sin(kink), 300 + 6 * step);
          const double kappa =
              2 * std::sin(kink) / std::hypot(rMiddle + step * std::cos(kink) - rInner, step * std::sin(kink));
          if (kappa < 2 * kappaSought) continue;
          ++kinked;
          EXPECT_FALSE(triplet.areCompatible(outer, middle, inner))
              << "r " << rInner << ", step " << step << ", kink " << kink << " rad: curvature " << kappa / kappaSought
              << " times the one sought, region +- " << halfLength << " mm";
        }
    EXPECT_GT(kinked, 1000);
  }
}

TEST(HelixCriteria, ScatteringIsHighlandsForThePathThroughTheLayer) {
  Orvex::HelixWindowSettings s = cylinderSettings();
  s.layerX0 = 0.01;
  const Orvex::HelixWindows windows(s, {});
  // pT = 1 GeV, tanLambda = 0.75: p = 1.25 GeV, a path of 1.25 x 0.01 X0 through a cylinder.
  const double absKappa = 0.299792458e-3 * kBz / 1.0;
  const double p = 1.25, m = s.mass, beta = p / std::sqrt(p * p + m * m), x = 0.0125;
  const double highland = 0.0136 / (beta * p) * std::sqrt(x) * (1.0 + 0.038 * std::log(x / (beta * beta)));
  EXPECT_NEAR(windows.scatteringAngle(absKappa, 0.75), highland, 1e-12);
  EXPECT_NEAR(windows.transverseMomentum(absKappa), 1.0, 1e-12);
  EXPECT_EQ(windows.scatteringAngle(0.0, 0.75), 0.0);
  s.layerShape = Orvex::LayerShape::Disk;  // through a disk the same track crosses 1.25 / 0.6 of the material
  const double xDisk = 0.01 * 1.25 / 0.75;
  const double highlandDisk = 0.0136 / (beta * p) * std::sqrt(xDisk) * (1.0 + 0.038 * std::log(xDisk / (beta * beta)));
  EXPECT_NEAR(Orvex::HelixWindows(s, {}).scatteringAngle(absKappa, 0.75), highlandDisk, 1e-12);
}

// Checks pairs of hits against the segment criterion and its windows, and
// counts: accepted pairs, accepted inner hits outside every window (as the
// segment builder's index reads them), and how many of the uniformly drawn
// inner hits lie inside.
class WindowAudit {
public:
  explicit WindowAudit(const Orvex::CritHelixSegment& criterion) : _criterion(criterion) {}

  /// Whether the criterion accepts the pair.
  bool check(const PointHit& outer, const PointHit& inner, const Orvex::HitRegion& region, bool uniform) {
    const bool inside = insideOne(_criterion.innerHitWindows(outer, region), outer, inner);
    if (uniform) {
      ++_uniformDrawn;
      _uniformInside += inside;
    }
    const bool kept = preTestKeeps(outer, inner);
    if (!_criterion.areCompatible(outer, inner)) {
      ++_rejected;
      _rejectedByPreTest += !kept;
      return false;
    }
    ++_accepted;
    const std::string pair = "outer " + describe(outer) + " inner " + describe(inner);
    if (!inside && ++_outside == 1) _firstOutside = pair;
    if (!kept && ++_lostByPreTest == 1) _firstLostByPreTest = pair;
    return true;
  }

  /// No accepted hit outside or removed by the pre-test, enough accepted
  /// pairs beyond the helices', at most that part of the uniform inner hits
  /// inside, and at least that part of the rejected pairs removed by the pre-test.
  void expectHolds(int helixPairs, double mostUniformInside, double leastRejectedByPreTest) const {
    EXPECT_EQ(_outside, 0) << "of " << _accepted << " accepted pairs; the first: " << _firstOutside;
    EXPECT_EQ(_lostByPreTest, 0) << "of " << _accepted << " accepted pairs; the first: " << _firstLostByPreTest;
    EXPECT_GT(helixPairs, 3000);
    EXPECT_GT(_accepted, helixPairs + 500);
    EXPECT_LT(_uniformInside, mostUniformInside * _uniformDrawn) << _uniformInside << " of " << _uniformDrawn;
    EXPECT_GT(_rejectedByPreTest, leastRejectedByPreTest * _rejected) << _rejectedByPreTest << " of " << _rejected;
  }

private:
  static bool insideOne(const Orvex::InnerHitWindows& windows, const Orvex::IHit& outer, const Orvex::IHit& inner) {
    const double r = std::hypot(double(inner.getX()), double(inner.getY()));
    const double dphi = std::fabs(std::remainder(
        std::atan2(double(inner.getY()), double(inner.getX())) - std::atan2(double(outer.getY()), double(outer.getX())),
        kTwoPi));
    for (std::size_t i = 0; i < windows.size; ++i) {
      const Orvex::InnerHitWindow& w = windows.windows[i];
      if (w.r.contains(r) && w.z.contains(inner.getZ()) && dphi <= w.maxDeltaPhi && dphi >= w.minDeltaPhi) return true;
    }
    return false;
  }
  bool preTestKeeps(const PointHit& outer, const PointHit& inner) const {
    const Orvex::HitPoint innerPoint = Orvex::HitPoint::of(inner);
    std::vector<std::size_t> candidates{0};
    _criterion.keepPossiblePartners(Orvex::HitPoint::of(outer), &innerPoint, candidates);
    return !candidates.empty();
  }
  static std::string describe(const PointHit& h) {
    return "(" + std::to_string(h.getX()) + ", " + std::to_string(h.getY()) + ", " + std::to_string(h.getZ()) + ")";
  }

  const Orvex::CritHelixSegment& _criterion;
  int _accepted = 0, _outside = 0, _uniformInside = 0, _uniformDrawn = 0;
  int _rejected = 0, _rejectedByPreTest = 0, _lostByPreTest = 0;
  std::string _firstOutside, _firstLostByPreTest;
};

// A track of 0.05 to 50 GeV (flat in log pT), either charge, mostly from
// within 3 mm of the region's edges in z, with d0 up to 1.2 times its
// transverse size.
Track trackFromTheRegion(std::mt19937& random, const Orvex::LuminousRegion& region, double thetaDegrees) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Track track;
  track.pT = 0.05 * std::pow(1000.0, u(random));
  track.charge = u(random) < 0.5 ? 1 : -1;
  track.thetaDegrees = thetaDegrees;
  const double edge = u(random) < 0.5 ? -1.0 : 1.0;
  track.z0 = region.zCentre + (u(random) < 0.7 ? edge * region.zHalfLength + 3.0 * (2.0 * u(random) - 1.0)
                                               : region.zHalfLength * (2.0 * u(random) - 1.0));
  track.d0 = 1.2 * region.transverseSize * (2.0 * u(random) - 1.0);
  return track;
}

// Every pair of disk hits the segment criterion accepts has its inner hit
// inside the criterion's window for the outer hit and the inner disk: hits
// of helices from 0.05 to 50 GeV started around the edges of the region
// (loopers past half a turn included), and random hits (uniform on the
// disks, near the outer hit, near where a track from the region would
// cross, on the outer hit's line through the axis). The windows must also
// leave out most of a disk, or the segment builder gains nothing.
TEST(HelixCriteria, SegmentWindowHoldsEveryInnerHitTheCriterionAccepts) {
  Orvex::LuminousRegion point;
  Orvex::LuminousRegion longRegion;
  longRegion.zHalfLength = 165.0;
  Orvex::LuminousRegion offCentre;
  offCentre.zCentre = 30.0;
  offCentre.zHalfLength = 20.0;
  offCentre.transverseSize = 0.5;
  Orvex::HelixWindowSettings program = diskSettings();
  program.minPt = 0.095;
  Orvex::HelixWindowSettings stiff = diskSettings();
  stiff.minPt = 0.9;
  stiff.hitResolutionZ = 0.01;
  stiff.nSigma = 3.0;
  const std::vector<AuditSetUp> setUps{
      {"point-like region, 0.095 GeV", program, point},
      {"165 mm region, 0.08 GeV", diskSettings(), longRegion},
      {"off-centre region with a transverse size, 0.08 GeV", diskSettings(), offCentre},
      {"point-like region, 0.9 GeV, 3 sigma, z resolution", stiff, point},
  };
  constexpr double kOuterRadius = 330.0;
  const std::vector<double> disks{220., 371., 645., 1020., 1370., 1720., 2070.};
  for (const AuditSetUp& setUp : setUps) {
    SCOPED_TRACE(setUp.name);
    const Orvex::CritHelixSegment criterion(setUp.settings, setUp.region);
    std::mt19937 random(20261221);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto regionOf = [&](std::size_t disk, double side) {
      return Orvex::HitRegion{{kDiskInnerRadii[disk] - 1.0, kOuterRadius},
                              {side * disks[disk] - 0.5, side * disks[disk] + 0.5}};
    };
    WindowAudit audit(criterion);
    int acceptedHelix = 0;
    int acceptedPastHalfTurn = 0;  // of them, with the outer hit past half a turn (the window's looper parts)
    // Helices: every pair of their disk crossings, in both orders.
    for (int i = 0; i < 6000; ++i) {
      const double theta = 3.0 + 40.0 * u(random);
      const Track track = trackFromTheRegion(random, setUp.region, u(random) < 0.5 ? theta : 180.0 - theta);
      const OrvexSim::TrackPoint start = startOf(track, kTwoPi * u(random));
      const double side = start.tanLambda > 0 ? 1.0 : -1.0;
      std::vector<PointHit> hits;
      std::vector<std::size_t> onDisk;
      std::vector<bool> pastHalfTurn;
      for (std::size_t d = 0; d < disks.size(); ++d) {
        const double s = OrvexSim::arcToPlaneZ(start, side * disks[d]);
        if (!(s >= 0)) continue;
        const OrvexSim::TrackPoint p = OrvexSim::advance(start, s);
        const double smear = setUp.settings.hitResolution * (u(random) < 0.5 ? 0.0 : 2.0);
        const double x = p.position[0] + smear * gauss(random), y = p.position[1] + smear * gauss(random);
        const double r = std::hypot(x, y);
        if (r < kDiskInnerRadii[d] || r > kOuterRadius) continue;
        hits.emplace_back(x, y, p.position[2]);
        onDisk.push_back(d);
        pastHalfTurn.push_back(std::fabs(start.omega) * s > 0.5 * kTwoPi);
      }
      for (std::size_t a = 0; a < hits.size(); ++a)
        for (std::size_t b = 0; b < hits.size(); ++b)
          if (a != b && audit.check(hits[a], hits[b], regionOf(onDisk[b], side), false) && b < a) {
            ++acceptedHelix;
            acceptedPastHalfTurn += pastHalfTurn[a];
          }
    }
    // The loopers' windows (parts past half a turn, skipped outside the whole range's bounds) are audited too.
    if (setUp.settings.minPt < 0.5) {
      EXPECT_GT(acceptedPastHalfTurn, 1000);
    }
    // Random hits.
    for (int i = 0; i < 40000; ++i) {
      const double side = u(random) < 0.5 ? 1.0 : -1.0;
      const std::size_t outerDisk = 1 + std::size_t(u(random) * 6.0);
      const std::size_t innerDisk = std::min<std::size_t>(5, std::size_t(u(random) * double(outerDisk + 1)));
      const double rB = kDiskInnerRadii[outerDisk] + (kOuterRadius - kDiskInnerRadii[outerDisk]) * u(random);
      const double phiB = kTwoPi * u(random);
      const bool onAxisLine = i % 97 == 0;
      const PointHit outer = onAxisLine ? PointHit(rB, 0.0, side * disks[outerDisk])
                                        : PointHit(rB * std::cos(phiB), rB * std::sin(phiB), side * disks[outerDisk]);
      const double zA = side * disks[innerDisk] + (u(random) - 0.5);
      const double rMin = kDiskInnerRadii[innerDisk];
      const int kind = i % 4;
      double rA = 0.0, phiA = 0.0;
      if (kind == 0) {  // uniform on the disk
        rA = rMin + (kOuterRadius - rMin) * u(random);
        phiA = phiB + kTwoPi * u(random);
      } else if (kind == 1) {  // within a few mm of the outer hit
        const double d = std::pow(10.0, -3.0 + 4.0 * u(random)), a = kTwoPi * u(random);
        const double x = double(outer.getX()) + d * std::cos(a), y = double(outer.getY()) + d * std::sin(a);
        rA = std::hypot(x, y);
        phiA = std::atan2(y, x);
      } else {  // around where a track from the region would cross, at the edges of the azimuth window
        const double f = (zA - setUp.region.zCentre) / (outer.getZ() - setUp.region.zCentre);
        rA = rB * f * (0.9 + 0.4 * u(random));
        phiA = phiB + (kind == 2 ? 0.5 : 1.3) * (2.0 * u(random) - 1.0);
      }
      if (rA < rMin || rA > kOuterRadius) continue;
      const PointHit inner = onAxisLine ? PointHit((u(random) < 0.5 ? rA : -rA), 0.0, zA)
                                        : PointHit(rA * std::cos(phiA), rA * std::sin(phiA), zA);
      audit.check(outer, inner, regionOf(innerDisk, side), kind == 0);
    }
    // Uniform inner hits inside the window: a small part of the disks.
    audit.expectHolds(acceptedHelix, 0.3, 0.95);
    // Inner hits on the outer hit's own disk: none is accepted, no window.
    const PointHit outer(120.0, 40.0, disks[3]), sameDisk(118.0, 41.0, disks[3]);
    EXPECT_FALSE(criterion.areCompatible(outer, sameDisk));
    EXPECT_EQ(criterion.innerHitWindows(outer, {{30.0, kOuterRadius}, {disks[3], disks[3]}}).size, 0u);
  }
}

// The same on cylinders (the segment criterion on mini-vector positions):
// helices from 0.05 to 50 GeV from around the region's edges, every pair of
// their layer crossings in both orders, and random hits on the layers.
TEST(HelixCriteria, SegmentWindowOnCylindersHoldsEveryInnerHitTheCriterionAccepts) {
  Orvex::LuminousRegion point;
  Orvex::LuminousRegion longRegion;
  longRegion.zHalfLength = 165.0;
  Orvex::LuminousRegion wide;
  wide.zCentre = -10.0;
  wide.zHalfLength = 20.0;
  wide.transverseSize = 0.3;
  Orvex::HelixWindowSettings program = cylinderSettings();
  program.minPt = 0.095;
  Orvex::HelixWindowSettings stiff = cylinderSettings();
  stiff.minPt = 1.0;
  const std::vector<AuditSetUp> setUps{
      {"point-like region, 0.095 GeV", program, point},
      {"165 mm region, 0.08 GeV", cylinderSettings(), longRegion},
      {"off-centre region with a transverse size, 0.08 GeV", cylinderSettings(), wide},
      {"point-like region, 1 GeV", stiff, point, 0.05},
  };
  const std::vector<double> radii{16., 37., 58., 100., 160.};
  const auto halfLength = [](double r) { return 60.0 + 2.5 * r; };
  for (const AuditSetUp& setUp : setUps) {
    SCOPED_TRACE(setUp.name);
    const Orvex::CritHelixSegment criterion(setUp.settings, setUp.region);
    std::mt19937 random(20261222);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto regionOf = [&](std::size_t layer) {
      return Orvex::HitRegion{{radii[layer] - 0.5, radii[layer] + 0.5},
                              {-halfLength(radii[layer]), halfLength(radii[layer])}};
    };
    WindowAudit audit(criterion);
    int acceptedHelix = 0;
    for (int i = 0; i < 6000; ++i) {
      const Track track = trackFromTheRegion(random, setUp.region, 15.0 + 150.0 * u(random));
      const OrvexSim::TrackPoint start = startOf(track, kTwoPi * u(random));
      std::vector<PointHit> hits;
      std::vector<std::size_t> onLayer;
      for (std::size_t l = 0; l < radii.size(); ++l) {
        const double arc = OrvexSim::arcToCylinder(start, radii[l]);
        if (!(arc > 0)) continue;
        const OrvexSim::TrackPoint p = OrvexSim::advance(start, arc);
        if (std::fabs(p.position[2]) > halfLength(radii[l])) continue;
        const double smear = u(random) < 0.5 ? 0.0 : 2.0;
        hits.emplace_back(p.position[0] + smear * setUp.settings.hitResolution * gauss(random),
                          p.position[1] + smear * setUp.settings.hitResolution * gauss(random),
                          p.position[2] + smear * setUp.settings.hitResolutionZ * gauss(random));
        onLayer.push_back(l);
      }
      for (std::size_t a = 0; a < hits.size(); ++a)
        for (std::size_t c = 0; c < hits.size(); ++c)
          if (a != c && audit.check(hits[a], hits[c], regionOf(onLayer[c]), false) && c < a) ++acceptedHelix;
    }
    for (int i = 0; i < 40000; ++i) {
      const std::size_t outerLayer = 1 + std::size_t(u(random) * 4.0);
      const std::size_t innerLayer = std::min<std::size_t>(outerLayer - 1, std::size_t(u(random) * double(outerLayer)));
      const double rB = radii[outerLayer] + (u(random) - 0.5), phiB = kTwoPi * u(random);
      const double zB = halfLength(radii[outerLayer]) * (2.0 * u(random) - 1.0);
      const PointHit outer(rB * std::cos(phiB), rB * std::sin(phiB), zB);
      const double rA = radii[innerLayer] + (u(random) - 0.5);
      const int kind = i % 3;
      double zA = 0.0, phiA = phiB + kTwoPi * u(random);
      if (kind == 0) {  // uniform on the layer
        zA = halfLength(radii[innerLayer]) * (2.0 * u(random) - 1.0);
      } else {  // near the line from the region, at the edges of the azimuth window
        const double z0 = setUp.region.zCentre + (setUp.region.zHalfLength + 5.0) * (2.0 * u(random) - 1.0);
        zA = z0 + (zB - z0) * rA / rB * (1.0 + 0.1 * setUp.nearScale * (2.0 * u(random) - 1.0));
        phiA = phiB + (kind == 1 ? 0.2 : 0.6) * setUp.nearScale * (2.0 * u(random) - 1.0);
      }
      if (std::fabs(zA) > halfLength(radii[innerLayer])) continue;
      audit.check(outer, PointHit(rA * std::cos(phiA), rA * std::sin(phiA), zA), regionOf(innerLayer), kind == 0);
    }
    // A layer is long: the window in z leaves out less of it than on disks.
    audit.expectHolds(acceptedHelix, 0.6, 0.9);
  }
}

// Triplets for the quick test: three hits of a helix from around the region
// on three successive layers (disks or cylinders), moved by up to a few
// sigma; or random hits on the same layers.
struct TripletDraw {
  PointHit outer, middle, inner;
};

TripletDraw helixTriplet(std::mt19937& random, const AuditSetUp& setUp, bool disks, bool randomHits) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const std::vector<double> cylinders{16., 37., 58., 80., 110., 150.};
  const std::vector<double>& layers = disks ? kDisks : cylinders;
  const std::size_t first = std::size_t(u(random) * double(layers.size() - 2));
  const double radius[3] = {layers[first], layers[first + 1], layers[first + 2]};  // inner, middle, outer
  std::vector<PointHit> hits;
  if (randomHits) {
    for (int i = 0; i < 3; ++i) {
      const double phi = 0.7 + 0.6 * (u(random) - 0.5);
      const double r = disks ? 40.0 + 300.0 * u(random) : radius[i];
      const double z = disks ? radius[i] : 300.0 * (u(random) - 0.5);
      hits.emplace_back(r * std::cos(phi), r * std::sin(phi), z);
    }
  } else {
    for (;;) {
      const Track track =
          trackFromTheRegion(random, setUp.region, disks ? 5.0 + 30.0 * u(random) : 20 + 140 * u(random));
      const OrvexSim::TrackPoint start = startOf(track);
      hits.clear();
      for (double layer : radius) {
        const double s = disks ? OrvexSim::arcToPlaneZ(start, layer) : OrvexSim::arcToCylinder(start, layer);
        if (!(s > 0.0) || !std::isfinite(s)) break;
        const OrvexSim::TrackPoint p = OrvexSim::advance(start, s);
        const double spread = 3.0 * setUp.settings.hitResolution;
        hits.emplace_back(p.position[0] + spread * (2.0 * u(random) - 1.0),
                          p.position[1] + spread * (2.0 * u(random) - 1.0), p.position[2]);
      }
      if (hits.size() == 3) break;
    }
  }
  return {hits[2], hits[1], hits[0]};
}

// The quick test of CritHelixTriplet rejects only triplets its full test
// rejects: helices of 0.05-50 GeV from around the region's edges, the same
// with the outer hit pushed to the edge of what the full test accepts (by
// bisection of a random shift), and random hits; on disks and cylinders, a
// point-like and a 165 mm region, the softest and a stiff lowest momentum
// sought. It must also reject most of the random triplets, or the automaton
// gains nothing.
TEST(HelixCriteria, TripletQuickTestRejectsOnlyWhatTheFullTestRejects) {
  Orvex::HelixWindowSettings stiff = diskSettings();
  stiff.minPt = 1.0;
  const Orvex::LuminousRegion point, long165{0.0, 165.0, 0.0};
  const std::vector<std::pair<AuditSetUp, bool>> setUps = {
      {{"disks, point-like", diskSettings(), point}, true},
      {{"disks, 165 mm", diskSettings(), long165}, true},
      {{"disks, 1 GeV sought, 165 mm", stiff, long165}, true},
      {{"cylinders, point-like", cylinderSettings(), point}, false},
      {{"cylinders, 165 mm, 0.5 mm across", cylinderSettings(), {0.0, 165.0, 0.5}}, false},
  };
  std::mt19937 random(20261221);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (const auto& [setUp, disks] : setUps) {
    const Orvex::CritHelixTriplet triplet(setUp.settings, setUp.region);
    ASSERT_TRUE(triplet.summarises());
    const auto quick = [&](const PointHit& o, const PointHit& m, const PointHit& i) {
      return triplet.mayBeCompatible(triplet.summarise(o, m), triplet.summarise(m, i));
    };
    int accepted = 0, edges = 0, randomRejected = 0, randomQuick = 0, broken = 0;
    for (int draw = 0; draw < 20000; ++draw) {
      const bool randomHits = draw % 2 == 1;
      TripletDraw t = helixTriplet(random, setUp, disks, randomHits);
      const bool full = triplet.areCompatible(t.outer, t.middle, t.inner);
      const bool mayBe = quick(t.outer, t.middle, t.inner);
      if (full && !mayBe) {
        ++broken;
        ADD_FAILURE() << setUp.name << ": accepted triplet rejected quickly, draw " << draw;
      }
      accepted += full;
      if (randomHits && !full) {
        ++randomRejected;
        randomQuick += !mayBe;
      }
      if (!full || draw % 4 != 0) continue;
      // To the edge: shift the outer hit until the full test flips.
      const double dx = 20.0 * (u(random) - 0.5), dy = 20.0 * (u(random) - 0.5);
      const auto shifted = [&](double f) {
        return PointHit(t.outer.getX() + f * dx, t.outer.getY() + f * dy, t.outer.getZ());
      };
      if (triplet.areCompatible(shifted(1.0), t.middle, t.inner)) continue;
      double in = 0.0, out = 1.0;
      for (int step = 0; step < 50; ++step) {
        const double mid = 0.5 * (in + out);
        (triplet.areCompatible(shifted(mid), t.middle, t.inner) ? in : out) = mid;
      }
      ++edges;
      const PointHit edge = shifted(in);
      if (triplet.areCompatible(edge, t.middle, t.inner) && !quick(edge, t.middle, t.inner)) {
        ++broken;
        ADD_FAILURE() << setUp.name << ": triplet at the edge of the full test rejected quickly, draw " << draw;
      }
    }
    EXPECT_EQ(broken, 0) << setUp.name;
    EXPECT_GT(accepted, 2000) << setUp.name;
    EXPECT_GT(edges, 500) << setUp.name;
    EXPECT_GT(randomQuick, randomRejected / 2) << setUp.name << ": " << randomQuick << " of " << randomRejected;
  }
}

TEST(HelixCriteria, SettingsOutOfRangeAreRefusedNamingTheValue) {
  const auto message = [](Orvex::HelixWindowSettings s, Orvex::LuminousRegion r) {
    try {
      Orvex::HelixWindows windows(s, r);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  Orvex::HelixWindowSettings s = diskSettings();
  s.minPt = -0.1;
  EXPECT_NE(message(s, {}).find("minPt (GeV) must be positive but is -0.1"), std::string::npos);
  s = diskSettings();
  s.nSigma = 0.0;
  EXPECT_NE(message(s, {}).find("nSigma"), std::string::npos);
  Orvex::LuminousRegion r;
  r.zHalfLength = -1.0;
  EXPECT_NE(message(diskSettings(), r).find("half-length of the luminous region (mm) must not be negative but is -1"),
            std::string::npos);
  EXPECT_THROW(Orvex::CritMiniVectorHelix(cylinderSettings(), {}, 0.0), std::invalid_argument);
}

}  // namespace
