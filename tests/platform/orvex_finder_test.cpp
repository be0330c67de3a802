// The track finder of the Orvex stand-in: criteria, segment building, the
// cellular automaton and the choice of compatible candidates, on a small
// hand-made detector (forward disks at fixed z, sectors = layer and phi
// division), independent of the library's own detectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Orvex/Automaton.h"
#include "Orvex/Criteria.h"
#include "Orvex/HelixCriteria.h"
#include "Orvex/IHit.h"
#include "Orvex/ISectorConnector.h"
#include "Orvex/ISectorSystem.h"
#include "Orvex/ITrack.h"
#include "Orvex/OrvexExceptions.h"
#include "Orvex/SegmentBuilder.h"
#include "Orvex/TrackSelection.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Layers 0 (the interaction point) to nLayers - 1, each split into nPhi
// divisions: sector = layer * nPhi + phi division.
class ToySectorSystem : public Orvex::ISectorSystem {
public:
  // _nLayers belongs to the base class, so it is assigned in the body and cannot stand in the
  // initializer list.
  ToySectorSystem(unsigned int nLayers, unsigned int nPhi) : _nPhi(nPhi) { _nLayers = nLayers; }
  unsigned int getLayer(int sector) const override {
    check(sector);
    // Integer division undoes sector(): with 8 divisions, code 19 = 2 * 8 + 3 lies in layer 2,
    // division 3.
    return unsigned(sector) / _nPhi;
  }
  std::string getInfoOnSector(int sector) const override {
    check(sector);
    return " (layer" + std::to_string(getLayer(sector)) + ",phi" + std::to_string(unsigned(sector) % _nPhi) + ")";
  }
  // Does no range check of its own; a layer or division too large gives a code that check()
  // refuses later or that belongs to another sector.
  int sector(unsigned int layer, unsigned int phi) const { return int(layer * _nPhi + phi); }
  // atan2 gives -pi to pi, so negative azimuths are moved up by a turn before the division is
  // counted. The point (0, -100) has -pi/2, becomes 3 pi/2 and falls in division 6 of 8. The
  // std::min keeps an azimuth that rounds up to a full turn in the last division.
  int sectorAt(unsigned int layer, double x, double y) const {
    double phi = std::atan2(y, x);
    if (phi < 0) phi += 2 * kPi;
    return sector(layer, std::min(_nPhi - 1, unsigned(phi / (2 * kPi / _nPhi))));
  }
  unsigned int nPhi() const { return _nPhi; }

private:
  void check(int sector) const {
    // Valid codes run from 0 to _nLayers * _nPhi - 1, that is 0 to 47 for six layers of eight
    // divisions.
    if (sector < 0 || unsigned(sector) >= _nLayers * _nPhi)
      throw Orvex::OutOfRange("ToySectorSystem: no sector " + std::to_string(sector));
  }
  unsigned int _nPhi;
};

// A hit whose values are all handed in by the test. The sector is stored as given and not derived
// from the position, which lets a test place a hit in an arbitrary or even invalid sector. The
// sector system is kept as a plain pointer and must outlive the hit.
class ToyHit : public Orvex::IHit {
public:
  ToyHit(float x, float y, float z, int sector, const ToySectorSystem* system, bool isVirtual = false, double phiMV = 0,
         double thetaMV = 0)
      : _system(system) {
    _x = x;
    _y = y;
    _z = z;
    _3DAngle = 0;
    _phiMV = phiMV;
    _thetaMV = thetaMV;
    _sector = sector;
    _isVirtual = isVirtual;
  }
  const Orvex::ISectorSystem* getSectorSystem() const override { return _system; }

private:
  const ToySectorSystem* _system;
};

// Inwards by up to layerStepMax layers, phi division +- 1 (wrapping); from
// layers up to lastLayerToIP also to the interaction point, sector 0.
class ToyConnector : public Orvex::ISectorConnector {
public:
  ToyConnector(const ToySectorSystem* system, unsigned int layerStepMax, unsigned int lastLayerToIP)
      : _system(system), _layerStepMax(layerStepMax), _lastLayerToIP(lastLayerToIP) {}
  // The condition step < layer keeps the ordinary steps out of layer 0, which is reached only
  // through the separate rule for the interaction point. Adding nPhi before the modulo keeps the
  // division from going negative: from sector 16 (layer 2, division 0) one step inwards gives 15,
  // 8 and 9. Layer 0 itself has no targets. With fewer than three divisions the neighbours
  // coincide and the set merges them.
  std::set<int> getTargetSectors(int sector) override {
    ++calls;
    const unsigned int layer = _system->getLayer(sector);
    const int phi = int(unsigned(sector) % _system->nPhi());
    const int nPhi = int(_system->nPhi());
    std::set<int> targets;
    for (unsigned int step = 1; step <= _layerStepMax && step < layer; ++step)
      for (int dPhi = -1; dPhi <= 1; ++dPhi)
        targets.insert(_system->sector(layer - step, unsigned((phi + dPhi + nPhi) % nPhi)));
    if (layer > 0 && layer <= _lastLayerToIP) targets.insert(0);
    return targets;
  }
  // Counts the questions asked, so that a test can see whether the segment builder reuses earlier
  // answers.
  int calls = 0;

private:
  const ToySectorSystem* _system;
  unsigned int _layerStepMax;
  unsigned int _lastLayerToIP;
};

// A candidate whose quality is given by the test.
class ToyTrack : public Orvex::ITrack {
public:
  ToyTrack(std::vector<Orvex::IHit*> hits, double qi) : _hits(std::move(hits)), _qi(qi) {}
  std::vector<Orvex::IHit*> getHits() const override { return _hits; }
  double getQI() const override { return _qi; }
  // Does nothing, so the quality given to the constructor stays in force however often a fit is
  // asked for.
  void fit() override {}
  double getNdf() const override { return 0; }
  double getChi2() const override { return 0; }
  double getChi2Prob() const override { return _qi; }

private:
  std::vector<Orvex::IHit*> _hits;
  double _qi;
};

// Six layers of eight divisions. It is global because the hits made by the helpers below keep a
// pointer to it.
ToySectorSystem gSystem(6, 8);

// Derives the sector from the unrounded position; the hit itself stores float coordinates.
ToyHit hitAt(double x, double y, double z, unsigned int layer) {
  return ToyHit(float(x), float(y), float(z), gSystem.sectorAt(layer, x, y), &gSystem);
}

// The virtual hit at the origin, in sector 0, at which chains of segments end.
ToyHit ipHit() { return ToyHit(0, 0, 0, 0, &gSystem, true); }

// ---------------------------------------------------------------------------
// Criteria

struct TwoHitCase {
  const char* name;
  // Shared, so that several rows of a table can use one criterion object.
  std::shared_ptr<Orvex::ITwoHitCriterion> criterion;
  // The hits are held by value, which keeps each row independent of the others.
  ToyHit outer;
  ToyHit inner;
  bool accepted;
};

TEST(OrvexCriteria, TwoHitCriteriaAcceptWhatComesFromTheIP) {
  const auto rz = std::make_shared<Orvex::CritRZRatio>(0.1);
  const auto dphi = std::make_shared<Orvex::CritDeltaPhi>(0.1);
  const auto mv = std::make_shared<Orvex::CritMiniVectorAngle>(0.05);
  // About 0.0997; a hit at (20, 0, 200) or (10, 0, 100) with this polar angle points straight back
  // to the origin.
  const double t = std::atan2(20.0, 200.0);  // polar angle of the line through (20, 0, 200)
  // The r-z rows compare r/z of the two hits: 0.105 against 0.1 passes a cut of 0.1, while 0.125
  // against 0.1 fails. The hits on either side of pi in azimuth lie only about 0.02 apart, so
  // their difference must be wrapped. Rows where a ratio or direction has no meaning, such as no
  // extent in z, expect a refusal and not an error.
  const std::vector<TwoHitCase> cases = {
      {"rz straight from the IP", rz, hitAt(20, 0, 200, 2), hitAt(10, 0, 100, 1), true},
      {"rz to the IP hit", rz, hitAt(20, 0, 200, 2), ipHit(), true},
      {"rz backward side", rz, hitAt(20, 0, -200, 2), hitAt(10, 0, -100, 1), true},
      {"rz backward side, 20 % off", rz, hitAt(25, 0, -200, 2), hitAt(10, 0, -100, 1), false},
      {"rz slope 20 % too steep", rz, hitAt(25, 0, 200, 2), hitAt(10, 0, 100, 1), false},
      {"rz slope 5 % off", rz, hitAt(10.5, 0, 100, 2), hitAt(5, 0, 50, 1), true},
      {"rz pointing away from the IP", rz, hitAt(20, 0, 200, 2), hitAt(10, 0, 300, 1), false},
      {"rz no extent in z", rz, hitAt(20, 0, 200, 2), hitAt(10, 0, 200, 1), false},
      {"rz outer hit at z = 0", rz, hitAt(20, 0, 0, 2), hitAt(10, 0, -100, 1), false},
      {"dphi small", dphi, hitAt(100 * std::cos(0.05), 100 * std::sin(0.05), 200, 2), hitAt(50, 0, 100, 1), true},
      {"dphi too large", dphi, hitAt(100 * std::cos(0.2), 100 * std::sin(0.2), 200, 2), hitAt(50, 0, 100, 1), false},
      {"dphi across pi", dphi, hitAt(-100, 1, 200, 2), hitAt(-100, -1, 100, 1), true},
      {"dphi virtual inner", dphi, hitAt(0, 100, 200, 2), ipHit(), true},
      {"mv parallel", mv, ToyHit(20, 0, 200, 16, &gSystem, false, 0.0, t),
       ToyHit(10, 0, 100, 8, &gSystem, false, 0.0, t), true},
      {"mv kinked", mv, ToyHit(20, 0, 200, 16, &gSystem, false, 0.0, t + 0.1),
       ToyHit(10, 0, 100, 8, &gSystem, false, 0.0, t), false},
      {"mv virtual outer hit", mv, ipHit(), ToyHit(10, 0, 100, 8, &gSystem, false, 0.0, t), false},
      {"mv pointing to the IP", mv, ToyHit(20, 0, 200, 16, &gSystem, false, 0.0, t), ipHit(), true},
      {"mv not pointing to the IP", mv, ToyHit(20, 0, 200, 16, &gSystem, false, 0.0, t + 0.1), ipHit(), false},
  };
  // EXPECT and not ASSERT, so a failing row is reported by name and the remaining rows still run.
  for (const TwoHitCase& c : cases) EXPECT_EQ(c.criterion->areCompatible(c.outer, c.inner), c.accepted) << c.name;
}

struct ThreeHitCase {
  const char* name;
  std::shared_ptr<Orvex::IThreeHitCriterion> criterion;
  ToyHit outer;
  ToyHit middle;
  ToyHit inner;
  bool accepted;
};

TEST(OrvexCriteria, ThreeHitCriteriaJudgeTheChangeOfDirection) {
  const auto angle = std::make_shared<Orvex::CritAngleChange>(0.05);
  const auto polar = std::make_shared<Orvex::CritPolarAngleChange>(0.01);
  const auto circle = std::make_shared<Orvex::CritIPCircleDistance>(1.0);
  // Three points on a circle of radius 1000 through the origin.
  const auto onCircle = [](double a, double z, unsigned int layer) {
    // The circle has its centre at (0, 1000), and a is the angle turned around it from the origin,
    // where a = 0. Equal steps of a give equal chords, so with equal steps in z the polar angle
    // between hits stays constant.
    return hitAt(1000 * std::sin(a), 1000 * (1 - std::cos(a)), z, layer);
  };
  // The same circle moved 5 mm away from the origin.
  const auto offCircle = [](double a, double z, unsigned int layer) {
    // The centre is now 1005 from the axis with the radius still 1000, so the circle misses the
    // axis by 5, above the cut of 1.
    return hitAt(1000 * std::sin(a), 1005 - 1000 * std::cos(a), z, layer);
  };
  // The gentle bend turns the direction from (10, 0, 100) to (10, 1, 100), about 0.01 rad and so
  // within 0.05. For the polar cut, a step of 15 instead of 10 in r over 100 in z changes the
  // polar angle from 0.100 to 0.149, well over 0.01. Two hits at one point define no direction and
  // must be refused.
  const std::vector<ThreeHitCase> cases = {
      {"angle straight", angle, hitAt(30, 0, 300, 3), hitAt(20, 0, 200, 2), hitAt(10, 0, 100, 1), true},
      {"angle right-angle kink", angle, hitAt(20, 10, 200, 3), hitAt(20, 0, 200, 2), hitAt(10, 0, 100, 1), false},
      {"angle two hits at one point", angle, hitAt(20, 0, 200, 3), hitAt(20, 0, 200, 2), hitAt(10, 0, 100, 1), false},
      {"angle backward straight", angle, hitAt(30, 0, -300, 3), hitAt(20, 0, -200, 2), hitAt(10, 0, -100, 1), true},
      {"angle gentle bend", angle, hitAt(30, 1, 300, 3), hitAt(20, 0, 200, 2), hitAt(10, 0, 100, 1), true},
      {"polar chord grows", polar, hitAt(0, 30, 300, 3), hitAt(20, 0, 200, 2), hitAt(10, 0, 100, 1), false},
      {"polar helix", polar, onCircle(0.3, 300, 3), onCircle(0.2, 200, 2), onCircle(0.1, 100, 1), true},
      {"polar backward helix", polar, onCircle(0.3, -300, 3), onCircle(0.2, -200, 2), onCircle(0.1, -100, 1), true},
      {"polar backward slope changes", polar, hitAt(35, 0, -300, 3), hitAt(20, 0, -200, 2), hitAt(10, 0, -100, 1),
       false},
      {"polar slope changes", polar, hitAt(35, 0, 300, 3), hitAt(20, 0, 200, 2), hitAt(10, 0, 100, 1), false},
      {"circle through the IP", circle, onCircle(0.3, 300, 3), onCircle(0.2, 200, 2), onCircle(0.1, 100, 1), true},
      {"circle 5 mm off the IP", circle, offCircle(0.3, 300, 3), offCircle(0.2, 200, 2), offCircle(0.1, 100, 1), false},
  };
  for (const ThreeHitCase& c : cases)
    EXPECT_EQ(c.criterion->areCompatible(c.outer, c.middle, c.inner), c.accepted) << c.name;
}

// The expected value is the shortest distance from the origin to the circle through three points,
// which must turn into the distance to a line when the points are collinear.
TEST(OrvexCriteria, CircleDistanceToTheAxis) {
  struct Case {
    const char* name;
    double x1, y1, x2, y2, x3, y3;
    double distance;
  };
  const double r = 100;
  const auto px = [r](double a) { return r * std::cos(a); };
  // The centre is at (0, 105) and the radius is 100, so the nearest point of the circle is 5 from
  // the origin whichever arc the three points come from.
  const auto py = [r](double a) { return 105 + r * std::sin(a); };
  // The last row approximates a circle of radius R = 1e7 by y = 5 + x^2 / (2R), so x = 1000 gives
  // 5.05. Centre distance and radius are then both near 1e7 while their difference is 5, which
  // exposes a loss of precision that the exactly straight rows cannot show.
  const std::vector<Case> cases = {
      {"circle of radius 100 centred 105 from the axis", px(-1.0), py(-1.0), px(-1.5), py(-1.5), px(-2.0), py(-2.0), 5},
      {"another arc of the same circle", px(0.5), py(0.5), px(2.0), py(2.0), px(4.0), py(4.0), 5},
      {"straight line y = 5", 0, 5, 1, 5, 2, 5, 5},
      {"straight line through the origin", 1, 1, 2, 2, 3, 3, 0},
      {"nearly straight (radius 1e7)", 1e3, 5 + 1e6 / 2e7, 2e3, 5 + 4e6 / 2e7, 3e3, 5 + 9e6 / 2e7, 5},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(Orvex::CritIPCircleDistance::distanceToAxis(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3), c.distance, 1e-6)
        << c.name;
}

// The window a two-hit criterion gives for an outer hit holds every inner
// hit it accepts, and restricts (else the segment builder gains nothing).
TEST(OrvexCriteria, WindowsHoldEveryAcceptedInnerHit) {
  struct Case {
    const char* name;
    std::shared_ptr<Orvex::ITwoHitCriterion> criterion;
  };
  const std::vector<Case> cases = {
      {"rz 0.03", std::make_shared<Orvex::CritRZRatio>(0.03)},
      {"rz 0.5", std::make_shared<Orvex::CritRZRatio>(0.5)},
      {"dphi 0.3", std::make_shared<Orvex::CritDeltaPhi>(0.3)},
      {"dphi 1e-3", std::make_shared<Orvex::CritDeltaPhi>(1e-3)},
      {"mv 0.05", std::make_shared<Orvex::CritMiniVectorAngle>(0.05)},
      {"mv 0.5", std::make_shared<Orvex::CritMiniVectorAngle>(0.5)},
  };
  // A fixed seed repeats the same engine sequence in each run, so a failure can be reproduced.
  std::mt19937 random(20261221);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Case& c : cases) {
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
      // Outer hits on both sides, some near the axis and near the poles of direction.
      const double zOuter = (i % 2 ? 1 : -1) * (300 + 200 * u(random));
      // Every 50th outer hit sits almost on the axis, where a relative cut on r/z leaves hardly
      // any room; the others have r between 10 and 190.
      const double rOuter = i % 50 == 0 ? 1e-3 : 100 + 90 * u(random);
      const double phiOuter = kPi * u(random);
      // Every 40th direction lies within 0.02 of the pole, where a small angle between directions
      // allows a large difference in azimuth; the others range from 0.1 to 3.1.
      const double thetaOuter = i % 40 == 0 ? 0.02 * std::fabs(u(random)) : 1.6 + 1.5 * u(random);
      // The sector is 0 whatever the position, since the criteria are called directly and no
      // sector search is involved.
      const ToyHit outer(float(rOuter * std::cos(phiOuter)), float(rOuter * std::sin(phiOuter)), float(zOuter), 0,
                         &gSystem, false, phiOuter + 0.1 * u(random), thetaOuter);
      // The inner hits' region: a slab in z, as for a disk.
      const double zInner = zOuter * (0.5 + 0.3 * u(random));
      // The window is asked for on the strength of this region, so the inner hit below is placed
      // inside the same slab of 5 to either side.
      const Orvex::HitRegion region{{0, 1000}, {zInner - 5, zInner + 5}};
      const double zHit = zInner + 5 * u(random);
      // Starts from the straight line to the origin and scales r by 0.4 to 1.6, so that the sample
      // holds both accepted and refused pairs.
      const double rHit = std::max(0.0, rOuter * zHit / zOuter * (1 + 0.6 * u(random)));
      const double phiHit = phiOuter + 0.5 * u(random);
      const ToyHit inner(float(rHit * std::cos(phiHit)), float(rHit * std::sin(phiHit)), float(zHit), 0, &gSystem,
                         false, outer.getPhi() + 0.6 * u(random), outer.getTheta() + 0.6 * u(random));
      // Computed from the outer hit and the region alone, before the inner hit is looked at, as a
      // search has to do it.
      const Orvex::InnerHitWindow window = c.criterion->innerHitWindow(outer, region);
      EXPECT_TRUE(window.restricts()) << c.name;
      // The promise runs one way: an accepted hit must lie in the window, but a hit in the window
      // may still be refused. Refused pairs therefore prove nothing here.
      if (!c.criterion->areCompatible(outer, inner)) continue;
      ++accepted;
      // Recomputed from the stored float coordinates, which are what the criterion saw, and not
      // from rHit.
      const double r = std::sqrt(double(inner.getX()) * inner.getX() + double(inner.getY()) * inner.getY());
      const double dphi =
          std::remainder(std::atan2(inner.getY(), inner.getX()) - std::atan2(outer.getY(), outer.getX()), 2 * kPi);
      // The remainder wraps the difference into -pi to pi: 3.1 and -3.1 differ by 6.2, which
      // becomes about -0.08.
      const double dDirectionPhi = std::remainder(inner.getPhi() - outer.getPhi(), 2 * kPi);
      // Directions are promised for polar angles in [0, pi] (others are always tested).
      const bool directionInScope = inner.getTheta() >= 0 && inner.getTheta() <= kPi;
      // ASSERT ends the test at the first violation, so that one bad window does not print
      // thousands of failures.
      ASSERT_TRUE(window.r.contains(r) && window.z.contains(inner.getZ()) && std::fabs(dphi) <= window.maxDeltaPhi &&
                  (!directionInScope || (std::fabs(dDirectionPhi) <= window.maxDeltaDirectionPhi &&
                                         window.directionTheta.contains(inner.getTheta()))))
          << c.name << ": accepted inner hit " << i << " outside the window";
    }
    // Without enough accepted pairs the loop would pass while checking almost nothing.
    EXPECT_GT(accepted, 20) << c.name;
  }
}

// In these cases no bound can be derived without risking the loss of an accepted hit, so the
// window has to stay open and leave the decision to areCompatible.
TEST(OrvexCriteria, WindowsRestrictNothingWhereTheCutCannotBeTurnedIntoOne) {
  const ToyHit onAxis(0, 0, 200, 0, &gSystem);
  // With z = 0 the ratio r/z has no finite value to build a range from.
  const ToyHit atZero(10, 0, 0, 0, &gSystem);
  const ToyHit real = hitAt(10, 0, 200, 2);
  const Orvex::HitRegion slab{{0, 100}, {90, 110}};
  // Default bounds leave the region open, so a cut on r/z cannot be turned into a finite range of
  // r.
  const Orvex::HitRegion open{};
  struct Case {
    const char* name;
    std::shared_ptr<Orvex::ITwoHitCriterion> criterion;
    const ToyHit& outer;
    Orvex::HitRegion region;
  };
  // A named local, because the rows keep references to their outer hits and a temporary would be
  // gone before the loop reads it.
  const ToyHit ip = ipHit();
  const std::vector<Case> cases = {
      {"rz, outer hit on the axis", std::make_shared<Orvex::CritRZRatio>(0.03), onAxis, slab},
      {"rz, outer hit at z = 0", std::make_shared<Orvex::CritRZRatio>(0.03), atZero, slab},
      {"rz, region open in z", std::make_shared<Orvex::CritRZRatio>(0.03), real, open},
      {"dphi, virtual outer hit", std::make_shared<Orvex::CritDeltaPhi>(0.3), ip, slab},
      {"dphi of pi", std::make_shared<Orvex::CritDeltaPhi>(kPi), real, slab},
      {"mv, virtual outer hit", std::make_shared<Orvex::CritMiniVectorAngle>(0.05), ip, slab},
      {"mv of pi", std::make_shared<Orvex::CritMiniVectorAngle>(kPi), real, slab},
      {"circle distance (three-hit default)", nullptr, real, slab},
  };
  for (const Case& c : cases) {
    if (!c.criterion) continue;
    EXPECT_FALSE(c.criterion->innerHitWindow(c.outer, c.region).restricts()) << c.name;
  }
}

// Unions of windows in z, [lo, hi] each; the other bounds restrict nothing.
Orvex::InnerHitWindows zUnion(const std::vector<std::pair<double, double>>& ranges) {
  // Starts from the empty union; a default one already admits everything, so adding windows to it
  // would restrict nothing.
  Orvex::InnerHitWindows u = Orvex::InnerHitWindows::none();
  for (const auto& [lo, hi] : ranges) {
    Orvex::InnerHitWindow w;
    w.z = {lo, hi};
    u.add(w);
  }
  return u;
}

std::vector<std::pair<double, double>> zRanges(const Orvex::InnerHitWindows& u) {
  std::vector<std::pair<double, double>> ranges;
  // The count in size decides which entries belong to the union, so the loop stops there and does
  // not run over the whole of windows.
  for (std::size_t i = 0; i < u.size; ++i) ranges.emplace_back(u.windows[i].z.min, u.windows[i].z.max);
  return ranges;
}

// An intersection takes each window of the first union with each of the second, in that order, and
// leaves out empty results.
TEST(OrvexCriteria, UnionsOfWindowsIntersectPairwiseInOrder) {
  using Ranges = std::vector<std::pair<double, double>>;
  struct Case {
    const char* name;
    Ranges mine, other, expected;
  };
  // In the row of two and three, [0, 5] meets [0, 1] and [4, 6] but not [9, 10], then [5, 10]
  // gives [5, 6] and [9, 10]. Three by three makes nine pairs, more than eight, so the other union
  // is first replaced by its hull [1, 9]. That widens the result, [4, 6] instead of [5, 5.5], but
  // loses nothing.
  const std::vector<Case> cases = {
      {"one and one", {{0, 10}}, {{5, 20}}, {{5, 10}}},
      {"one and one apart: none", {{0, 10}}, {{11, 20}}, {}},
      {"one and three, the empty one left out", {{0, 10}}, {{-5, 1}, {20, 30}, {8, 9}}, {{0, 1}, {8, 9}}},
      {"three and one", {{0, 2}, {4, 6}, {8, 10}}, {{1, 9}}, {{1, 2}, {4, 6}, {8, 9}}},
      {"two and three: (mine, other) order",
       {{0, 5}, {5, 10}},
       {{0, 1}, {4, 6}, {9, 10}},
       {{0, 1}, {4, 5}, {5, 6}, {9, 10}}},
      {"three and three: more than eight pairs, the hull of the other",
       {{0, 2}, {4, 6}, {8, 10}},
       {{1, 1.5}, {5, 5.5}, {7, 9}},
       {{1, 2}, {4, 6}, {8, 9}}},
      {"with none", {{0, 10}, {20, 30}}, {}, {}},
      {"none with one", {}, {{0, 10}}, {}},
  };
  for (const Case& c : cases) {
    Orvex::InnerHitWindows u = zUnion(c.mine);
    u.intersect(zUnion(c.other));
    EXPECT_EQ(zRanges(u), c.expected) << c.name;
  }
  // The default union restricts nothing: intersecting with it keeps the other.
  Orvex::InnerHitWindows any;
  any.intersect(zUnion({{1, 2}, {3, 4}}));
  EXPECT_EQ(zRanges(any), (Ranges{{1, 2}, {3, 4}}));
  Orvex::InnerHitWindows self = zUnion({{0, 4}, {2, 6}});
  // The argument is the object being changed, so its windows must be read before they are
  // overwritten. The overlap [2, 4] appears twice because it comes from two different pairs, and
  // equal results are not merged.
  self.intersect(self);
  EXPECT_EQ(zRanges(self), (Ranges{{0, 4}, {2, 4}, {2, 4}, {2, 6}}));
}

TEST(OrvexCriteria, DescribeNamesTheCut) {
  EXPECT_EQ(Orvex::CritRZRatio(0.05).describe(), "CritRZRatio(maxDeviation = 0.05)");
  EXPECT_EQ(Orvex::CritIPCircleDistance(2).describe(), "CritIPCircleDistance(maxDistance = 2)");
}

// ---------------------------------------------------------------------------
// The automaton on hand-made segments

class OrvexAutomatonTest : public ::testing::Test {
protected:
  // Wraps two hits as a segment, outer one first, and hands its ownership to the automaton. The
  // returned pointer is for inspection only and must not be deleted.
  Orvex::Segment* add(ToyHit& outer, ToyHit& inner) {
    return automaton.addSegment(std::make_unique<Orvex::Segment>(std::vector<Orvex::IHit*>{&outer, &inner}));
  }
  Orvex::Automaton automaton;
  ToyHit ip = ipHit();
  // The hits a to d lie on one straight line from the origin with r/z = 0.1, one in each of the
  // layers 1 to 4, so direction criteria have no reason to refuse them.
  ToyHit a = hitAt(10, 0, 100, 1);
  ToyHit b = hitAt(20, 0, 200, 2);
  ToyHit c = hitAt(30, 0, 300, 3);
  ToyHit d = hitAt(40, 0, 400, 4);
  ToyHit stray = hitAt(25, 5, 250, 2);  // no way from it to the IP
};

TEST_F(OrvexAutomatonTest, StatesCountTheSegmentsInwards) {
  Orvex::Segment* aIp = add(a, ip);
  Orvex::Segment* ba = add(b, a);
  Orvex::Segment* cb = add(c, b);
  Orvex::Segment* dc = add(d, c);
  // An empty list of criteria lets every pair of segments that meet in a hit be linked: d-c with
  // c-b, c-b with b-a, and b-a with a-ip.
  EXPECT_EQ(automaton.connectSegments({}), 3u);
  EXPECT_EQ(automaton.removeSegmentsNotReachingIP(), 0u);
  EXPECT_EQ(automaton.growStates(), 3u);
  // The segment ending at the interaction point keeps state 0, and each segment further out is one
  // above its inner neighbour.
  EXPECT_EQ(aIp->getInnerState(), 0);
  EXPECT_EQ(ba->getInnerState(), 1);
  EXPECT_EQ(cb->getInnerState(), 2);
  EXPECT_EQ(dc->getInnerState(), 3);
  // The argument is the least number of real hits, so 1 lets all chains through.
  const auto chains = automaton.getLongestChains(1);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0], (std::vector<Orvex::IHit*>{&d, &c, &b, &a, &ip}));
}

TEST_F(OrvexAutomatonTest, SegmentsMadeHereAndGivenKeepTheirOrderAndPlace) {
  // More than one chunk of the automaton's own storage, with given segments between.
  std::vector<const Orvex::Segment*> added;
  for (int k = 0; k < 10000; ++k) {
    // Every thousandth segment is made by the test and handed over; the other 9990 are made by the
    // automaton from two hit pointers. Both kinds have to appear in one common order of insertion.
    added.push_back(k % 1000 == 0 ? add(b, a) : automaton.addSegment(&c, &b));
    EXPECT_EQ(added.back()->getState(), Orvex::Segment::States{0});
  }
  EXPECT_EQ(automaton.getSegments(), added);
  EXPECT_EQ(added[1]->getHits(), (std::vector<Orvex::IHit*>{&c, &b}));
  EXPECT_EQ(added[1000]->getHits(), (std::vector<Orvex::IHit*>{&b, &a}));
  // Moving the automaton moves no segment.
  const Orvex::Automaton moved = std::move(automaton);
  EXPECT_EQ(moved.getSegments(), added);
}

TEST_F(OrvexAutomatonTest, SegmentsThatCannotReachTheIPAreRemoved) {
  add(a, ip);
  add(b, a);
  Orvex::Segment* cStray = add(c, stray);  // stray has no segment inwards
  add(d, c);
  Orvex::Segment* cb = add(c, b);
  automaton.connectSegments({});
  // Reachability is judged by the links, so connectSegments has to come first. The segment c-stray
  // ends in a real hit from which nothing leads inwards, so it goes, and the link from d-c to it
  // must go with it.
  EXPECT_EQ(automaton.removeSegmentsNotReachingIP(), 1u);
  const auto left = automaton.getSegments();
  EXPECT_EQ(left.size(), 4u);
  EXPECT_EQ(std::count(left.begin(), left.end(), cStray), 0);
  automaton.growStates();
  // Two segments lie further in, b-a and a-ip, so the state is 2.
  EXPECT_EQ(cb->getInnerState(), 2);
  // d -> c keeps only its link to c -> b.
  const auto chains = automaton.getLongestChains(1);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0], (std::vector<Orvex::IHit*>{&d, &c, &b, &a, &ip}));
}

TEST_F(OrvexAutomatonTest, OnlyTheLongestWayInwardsIsFollowed) {
  add(a, ip);
  add(b, a);
  add(c, b);
  add(c, a);   // skips layer 2
  add(b, ip);  // skips layer 1
  add(d, c);
  add(d, b);  // a shorter way in from the same first hit
  automaton.connectSegments({});
  automaton.growStates();
  const auto chains = automaton.getLongestChains(1);
  // The shortcuts c-a, b-ip and d-b only leave out hits of the full chain, so they must not add
  // chains of their own.
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0], (std::vector<Orvex::IHit*>{&d, &c, &b, &a, &ip}));
}

TEST_F(OrvexAutomatonTest, AShorterWayToAnotherInnerHitIsFollowedToo) {
  // From d the longest way in runs through c, b, a; the way through e is
  // shorter but no mere skip of a hit of the longer one: where a track's
  // outer hit continues on a longer neighbour, its own way in is this one.
  ToyHit e = hitAt(22, -3, 200, 2);
  add(a, ip);
  add(b, a);
  add(c, b);
  add(d, c);
  add(e, ip);
  add(d, e);
  automaton.connectSegments({});
  automaton.growStates();
  const auto chains = automaton.getLongestChains(1);
  // The longer chain comes first, although both begin with the same hit d.
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0], (std::vector<Orvex::IHit*>{&d, &c, &b, &a, &ip}));
  EXPECT_EQ(chains[1], (std::vector<Orvex::IHit*>{&d, &e, &ip}));
}

TEST_F(OrvexAutomatonTest, ThreeHitCriteriaDecideTheLinks) {
  add(a, ip);
  add(b, a);
  add(c, b);
  Orvex::Segment* strayC = add(stray, c);  // turns back from layer 3 to 2.5 in z
  const Orvex::CritAngleChange angle(0.1);
  // The links c-b to b-a and b-a to a-ip are straight and pass. The step from stray to c goes up
  // in z and the next one comes down again, a turn of nearly pi against a cut of 0.1.
  EXPECT_EQ(automaton.connectSegments({&angle}), 2u);
  EXPECT_TRUE(strayC->getInnerNeighbours().empty());
  // Counts the pairs put to the criteria, refused ones included, which is why it is one more than
  // the number of links.
  EXPECT_EQ(automaton.linkStatistics().pairs, 3u);  // each segment with the one from its inner hit
}

// Each segment starts where the other ends, so by shared hits alone they would link in both
// directions and form a loop of two. Such a pair is left out before it is counted as tested.
TEST_F(OrvexAutomatonTest, ASegmentIsNeverLinkedToItsReverse) {
  ToyHit b2 = hitAt(20, 1, 201, 2);
  Orvex::Segment* forth = add(b, b2);
  Orvex::Segment* back = add(b2, b);
  automaton.connectSegments({});
  EXPECT_TRUE(forth->getInnerNeighbours().empty());
  EXPECT_TRUE(back->getInnerNeighbours().empty());
  EXPECT_EQ(automaton.linkStatistics().pairs, 0u);
}

TEST_F(OrvexAutomatonTest, MinimumOfRealHitsAndMaximumOfChains) {
  add(a, ip);
  add(b, a);
  ToyHit a2 = hitAt(10, 1, 100, 1);
  add(a2, ip);
  add(b, a2);
  automaton.connectSegments({});
  automaton.growStates();
  // Both chains, through a and through a2, hold two real hits. The virtual hit at the end does not
  // count, so a minimum of 3 leaves none.
  EXPECT_EQ(automaton.getLongestChains(2).size(), 2u);
  EXPECT_EQ(automaton.getLongestChains(3).size(), 0u);
  try {
    // The second argument is the largest number of chains allowed; two chains against a limit of 1
    // must throw and not return a shortened list.
    automaton.getLongestChains(2, 1);
    FAIL() << "expected an exception";
  } catch (const Orvex::ChainLimitExceeded& e) {
    EXPECT_EQ(e.getChains(), 2u);
    EXPECT_EQ(e.getLimit(), 1u);
    EXPECT_STREQ(e.what(),
                 "Orvex::Automaton: 2 chains, more than the limit of 1; the cuts are too loose for this event");
  }
  // The automaton is unchanged: the event can still be read with a higher limit.
  EXPECT_EQ(automaton.getLongestChains(2, 2).size(), 2u);
}

TEST_F(OrvexAutomatonTest, TheChainLimitNamesTheExactNumberOfChains) {
  // Four layers of three hits each, every hit linked to every hit of the
  // next layer inwards: 3^4 chains, far more than the limit allows.
  std::vector<std::vector<ToyHit>> layers(4);
  // All hits are made before the first segment is added. Segments keep pointers to hits, and a
  // vector that grows may move its elements.
  for (unsigned int layer = 1; layer <= 4; ++layer)
    for (int k = 0; k < 3; ++k) layers[layer - 1].push_back(hitAt(10.0 * layer, k, 100.0 * layer, layer));
  for (ToyHit& h : layers[0]) add(h, ip);
  // Each of the three steps between layers adds 9 segments, which with the 3 to the interaction
  // point makes 30 in all.
  for (unsigned int layer = 1; layer < 4; ++layer)
    for (ToyHit& outer : layers[layer])
      for (ToyHit& inner : layers[layer - 1]) add(outer, inner);
  automaton.connectSegments({});
  automaton.growStates();
  struct Case {
    std::size_t minRealHits, limit;
    std::uint64_t chains;  // 0: within the limit
  };
  // A limit equal to the count is still allowed, so 81 passes and 80 throws. Each chain has four
  // real hits, so a minimum of five leaves no chains and even a limit of 0 holds. The count
  // reported is the full 81 and not merely the limit plus one.
  const std::vector<Case> cases = {{4, 5, 81}, {4, 80, 81}, {4, 81, 0}, {5, 0, 0}, {1, 10, 81}};
  for (const Case& limitCase : cases) {
    try {
      const auto chains = automaton.getLongestChains(limitCase.minRealHits, limitCase.limit);
      // Reached only when nothing was thrown, so a row that expects an exception fails here.
      EXPECT_EQ(limitCase.chains, 0u) << "limit " << limitCase.limit;
      EXPECT_EQ(chains.size(), limitCase.minRealHits <= 4 ? 81u : 0u) << "limit " << limitCase.limit;
    } catch (const Orvex::ChainLimitExceeded& e) {
      EXPECT_EQ(e.getChains(), limitCase.chains) << "limit " << limitCase.limit;
      EXPECT_EQ(e.getLimit(), limitCase.limit);
    }
  }
}

// In the ring b-b2-b3-b each segment has an inner neighbour, so none can be the innermost and the
// states would rise without end. Growing them has to stop with an exception.
TEST_F(OrvexAutomatonTest, AClosedLoopOfNeighboursIsReported) {
  ToyHit b2 = hitAt(20, 1, 201, 2);
  ToyHit b3 = hitAt(20, 2, 202, 2);
  add(b, b2);
  add(b2, b3);
  add(b3, b);
  automaton.connectSegments({});
  EXPECT_THROW(automaton.growStates(), Orvex::OrvexException);
}

// ---------------------------------------------------------------------------
// Segment building

TEST(OrvexSegmentBuilder, PairsHitsOfConnectedSectorsThatPassTheCriteria) {
  // Both ways of searching must give the same segments and the same counts on this small event.
  for (const auto search : {Orvex::SegmentBuilder::Search::Exhaustive, Orvex::SegmentBuilder::Search::Indexed}) {
    SCOPED_TRACE(search == Orvex::SegmentBuilder::Search::Indexed ? "indexed" : "exhaustive");
    ToyConnector connector(&gSystem, 1, 1);
    ToyConnector sameAgain(&gSystem, 1, 1);  // gives the same targets: no duplicate segments
    const Orvex::CritRZRatio rz(0.1);
    // A new builder for each search, since it remembers the connectors' answers and the count of
    // calls below would otherwise start from a filled store.
    Orvex::SegmentBuilder builder;
    builder.setSearch(search);
    builder.addSectorConnector(&connector);
    builder.addSectorConnector(&sameAgain);
    builder.addCriterion(&rz);

    ToyHit ip = ipHit();
    ToyHit a = hitAt(10, 0, 100, 1);
    ToyHit b = hitAt(20, 0, 200, 2);
    // Its r/z of 0.15 against 0.1 is also too far from c, so both pairs with bOff are tested and
    // refused.
    ToyHit bOff = hitAt(30, 0, 200, 2);  // fails the r-z ratio to a
    // Azimuth pi falls in division 4, while division 0 is reached only from divisions 7, 0 and 1.
    ToyHit far = hitAt(-20, 0, 200, 2);  // phi division 4: not connected to a
    ToyHit c = hitAt(30, 0, 300, 3);     // layer 3 connects to layer 2 only
    std::vector<Orvex::IHit*> hits{&ip, &a, &b, &bOff, &far, &c};

    Orvex::Automaton automaton = builder.buildSegments(hits);
    std::vector<std::vector<Orvex::IHit*>> segments;
    for (const Orvex::Segment* s : automaton.getSegments()) segments.push_back(s->getHits());
    // Outermost layer first.
    const std::vector<std::vector<Orvex::IHit*>> expected{{&c, &b}, {&b, &a}, {&a, &ip}};
    EXPECT_EQ(segments, expected);
    // c-b, c-bOff, b-a, bOff-a, a-ip (far has no targets with hits); sectors
    // this small are searched without the index.
    EXPECT_EQ(builder.getPairsTested(), 5u);
    EXPECT_EQ(builder.getPairsAccepted(), 3u);

    // The connectors' answers are kept: a second event asks them nothing new.
    const int callsAfterFirst = connector.calls;
    // The same sectors occur again, so the targets kept from the first event have to be enough.
    builder.buildSegments(hits);
    EXPECT_EQ(connector.calls, callsAfterFirst);
  }
}

// An event with more segments than the builder's limit stops at the first
// one over it, as an event too dense for the cuts; at the limit it is built.
TEST(OrvexSegmentBuilder, MoreSegmentsThanTheLimitIsAnEventTooDense) {
  ToyConnector connector(&gSystem, 1, 1);
  const Orvex::CritRZRatio rz(0.1);
  Orvex::SegmentBuilder builder;
  builder.addSectorConnector(&connector);
  builder.addCriterion(&rz);
  EXPECT_EQ(builder.getMaxSegments(), Orvex::SegmentBuilder::kDefaultMaxSegments);
  ToyHit ip = ipHit();
  ToyHit a = hitAt(10, 0, 100, 1);
  ToyHit b = hitAt(20, 0, 200, 2);
  ToyHit c = hitAt(30, 0, 300, 3);
  // The chain c-b, b-a, a-ip; other pairs are not offered, as the connector goes one layer at a
  // time.
  const std::vector<Orvex::IHit*> hits{&ip, &a, &b, &c};  // 3 segments
  builder.setMaxSegments(3);
  EXPECT_EQ(builder.buildSegments(hits).getSegments().size(), 3u);
  builder.setMaxSegments(2);
  try {
    builder.buildSegments(hits);
    FAIL() << "expected an exception";
  } catch (const Orvex::EventTooDense& e) {
    EXPECT_STREQ(e.what(), "Orvex::SegmentBuilder: more than 2 segments; the cuts are too loose for this event");
    // Caught as the general error and then checked for its specific type, so callers may handle
    // either one.
    ASSERT_NE(dynamic_cast<const Orvex::SegmentLimitExceeded*>(&e), nullptr);
  }
}

// The indexed search gives the segments of the exhaustive one, in the same
// order, for dense events with noise and awkward hits (on the axis, not a
// number, at one place twice, virtual), whatever criteria restrict.
TEST(OrvexSegmentBuilder, IndexedSearchGivesTheSegmentsOfTestingEveryPair) {
  ToySectorSystem system(6, 8);
  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<std::unique_ptr<ToyHit>> owned;
  std::vector<Orvex::IHit*> hits;
  // The hits live behind unique_ptr, so the raw pointers in hits stay valid while owned grows.
  const auto add = [&](double x, double y, double z, unsigned int layer, double phiMV, double thetaMV) {
    owned.push_back(std::make_unique<ToyHit>(float(x), float(y), float(z), system.sectorAt(layer, x, y), &system, false,
                                             phiMV, thetaMV));
    hits.push_back(owned.back().get());
  };
  owned.push_back(std::make_unique<ToyHit>(0, 0, 0, 0, &system, true));
  hits.push_back(owned.back().get());
  for (int t = 0; t < 300; ++t) {  // straight tracks from the IP, with a scatter of directions
    const double phi = 2 * kPi * uniform(random);
    const double theta = 0.1 + 0.5 * uniform(random);
    // One hit in each of the layers 1 to 5, so the 300 tracks give 1500 hits.
    for (unsigned int layer = 1; layer < 6; ++layer) {
      const double z = 150.0 * layer;
      // Scatters r by up to 1 % around the straight line, inside the r-z cut of 0.03, so that true
      // pairs are found.
      const double r = z * std::tan(theta) * (1 + 0.02 * (uniform(random) - 0.5));
      const double phiHit = phi + 0.05 * (uniform(random) - 0.5);
      add(r * std::cos(phiHit), r * std::sin(phiHit), z, layer, phi + 0.04 * (uniform(random) - 0.5),
          theta + 0.04 * (uniform(random) - 0.5));
    }
  }
  for (int n = 0; n < 300; ++n) {  // noise
    const unsigned int layer = 1 + unsigned(5 * uniform(random));
    const double r = 20 + 400 * uniform(random);
    const double phi = 2 * kPi * uniform(random);
    add(r * std::cos(phi), r * std::sin(phi), 150.0 * layer, layer, 2 * kPi * uniform(random), kPi * uniform(random));
  }
  add(0, 0, 300, 2, 0, 0);            // on the beam axis
  // These two azimuths are near pi and -pi, almost a full turn apart as numbers but next to each
  // other in space. An index sorted by azimuth must look across that seam.
  add(-100, 1e-4, 450, 3, kPi, 0.2);  // across the azimuth -pi/pi
  add(-100, -1e-4, 300, 2, -kPi, 0.2);
  add(60, 5, 300, 2, 0.1, -0.03);  // a direction polar angle below 0
  add(90, 7, 450, 3, 0.1, 0.02);
  // Index 0 is the virtual hit and each track adds five, so this is the second track's hit in
  // layer 2.
  hits.push_back(hits[7]);  // the same hit twice
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The sector is given by hand, since an azimuth that is not a number cannot be turned into a
  // division. Comparisons with such a value are false, which an ordered index has to cope with.
  owned.push_back(std::make_unique<ToyHit>(nan, 10.f, 300.f, system.sector(2, 0), &system, false, 0.1, 0.2));
  hits.push_back(owned.back().get());

  const Orvex::CritRZRatio rz(0.03);
  const Orvex::CritDeltaPhi dphi(0.3);
  const Orvex::CritMiniVectorAngle mv(0.08);
  // The two helix criteria differ only in minPt, so the index is tried with two settings of the
  // same cut.
  Orvex::HelixWindowSettings soft;
  soft.minPt = 0.3;
  const Orvex::CritHelixSegment helix(soft, {});
  Orvex::HelixWindowSettings stiff;
  stiff.minPt = 1.0;
  const Orvex::CritHelixSegment stiffHelix(stiff, {});
  struct Case {
    const char* name;
    std::vector<const Orvex::ITwoHitCriterion*> criteria;
    bool spares;  // the index tests fewer pairs
  };
  const std::vector<Case> cases = {
      {"r-z ratio and azimuth", {&rz, &dphi}, true},
      {"azimuth only", {&dphi}, true},
      {"mini-vector directions", {&mv}, true},
      {"r-z ratio and directions", {&rz, &mv}, true},
      {"helix segment, on disks", {&helix}, true},
      {"helix segment and azimuth", {&helix, &dphi}, true},
      {"helix segment of stiff tracks, on disks", {&stiffHelix}, true},
      {"no criteria", {}, false},
  };
  for (const Case& c : cases) {
    // Index 0 holds the results of the exhaustive search and index 1 those of the indexed one.
    std::vector<std::vector<Orvex::IHit*>> segments[2];
    std::size_t tested[2] = {0, 0};
    const Orvex::SegmentBuilder::Search searches[2] = {Orvex::SegmentBuilder::Search::Exhaustive,
                                                       Orvex::SegmentBuilder::Search::Indexed};
    for (int k = 0; k < 2; ++k) {
      ToyConnector connector(&system, 2, 2);
      Orvex::SegmentBuilder builder;
      builder.setSearch(searches[k]);
      builder.addSectorConnector(&connector);
      for (const Orvex::ITwoHitCriterion* criterion : c.criteria) builder.addCriterion(criterion);
      const Orvex::Automaton automaton = builder.buildSegments(hits);
      // Copies the hit pointers out, because the automaton and its segments end with this pass of
      // the loop.
      for (const Orvex::Segment* s : automaton.getSegments()) segments[k].push_back(s->getHits());
      tested[k] = builder.getPairsTested();
    }
    // Comparing vectors checks the order as well as the contents.
    EXPECT_EQ(segments[1], segments[0]) << c.name;
    // Guards against two empty or nearly empty results that would agree trivially.
    EXPECT_GT(segments[0].size(), 300u) << c.name;
    // The index has to save more than half of the tests where a criterion gives windows. Without
    // criteria there is nothing to narrow the search with, so both searches must test the same
    // number of pairs.
    if (c.spares)
      EXPECT_LT(tested[1], tested[0] / 2) << c.name;
    else
      EXPECT_EQ(tested[1], tested[0]) << c.name;
  }
}

// A sector whose hits spread over more than half a turn: an outer hit
// outside their arc of azimuth is nearer its far end the other way round.
TEST(OrvexSegmentBuilder, IndexedSearchReachesAWideSectorAroundEitherEnd) {
  // One division per layer, so all hits of a layer share one sector however far apart they are.
  const ToySectorSystem system(3, 1);
  const auto at = [&](double degrees, double z, unsigned int layer) {
    const double phi = degrees * kPi / 180;
    return std::make_unique<ToyHit>(float(100 * std::cos(phi)), float(100 * std::sin(phi)), float(z),
                                    system.sector(layer, 0), &system);
  };
  std::vector<std::unique_ptr<ToyHit>> owned;
  // The inner hits cover azimuths from -20 to 170 degrees, an arc of 190.
  for (const double degrees : {0.0, -20.0, 40.0, 80.0, 120.0, 170.0}) owned.push_back(at(degrees, 100, 1));
  for (const double degrees : {-110.0, -60.0, 60.0}) owned.push_back(at(degrees, 200, 2));
  std::vector<Orvex::IHit*> hits;
  for (const auto& h : owned) hits.push_back(h.get());
  // Seen from -110, the nearer end by plain numbers is -20, but that is 90 degrees away and fails
  // the cut of 85. The far end at 170 is 280 away by numbers and 80 the other way round, so it
  // must be accepted.
  const Orvex::CritDeltaPhi dphi(85 * kPi / 180);  // -110 and 170 degrees are 80 apart
  std::vector<std::vector<Orvex::IHit*>> segments[2];
  for (const auto search : {Orvex::SegmentBuilder::Search::Exhaustive, Orvex::SegmentBuilder::Search::Indexed}) {
    // The last argument, 0, adds no targets at the interaction point; this test has no virtual
    // hit.
    ToyConnector connector(&system, 1, 0);
    Orvex::SegmentBuilder builder;
    builder.setSearch(search);
    builder.addSectorConnector(&connector);
    builder.addCriterion(&dphi);
    const Orvex::Automaton automaton = builder.buildSegments(hits);
    for (const Orvex::Segment* seg : automaton.getSegments())
      segments[search == Orvex::SegmentBuilder::Search::Indexed].push_back(seg->getHits());
  }
  EXPECT_EQ(segments[1], segments[0]);
  // owned[6] is the outer hit at -110 degrees and owned[5] the inner one at 170. Checking the pair
  // by itself makes sure that both searches did not miss it together.
  const std::vector<Orvex::IHit*> across = {owned[6].get(), owned[5].get()};
  EXPECT_EQ(std::count(segments[0].begin(), segments[0].end(), across), 1);
}

TEST(OrvexSegmentBuilder, ABadSectorCodeReachesTheCaller) {
  ToyConnector connector(&gSystem, 1, 1);
  Orvex::SegmentBuilder builder;
  builder.addSectorConnector(&connector);
  // The highest valid code is 47. The sector system's exception has to pass through the builder
  // unchanged.
  ToyHit bad(0, 0, 100, 999, &gSystem);
  EXPECT_THROW(builder.buildSegments({&bad}), Orvex::OutOfRange);
}

// ---------------------------------------------------------------------------
// Choice of compatible candidates

TEST(OrvexTrackSelection, KeepsTheBestCandidatesThatShareNoRealHit) {
  ToyHit ip = ipHit();
  ToyHit h[6] = {hitAt(10, 0, 100, 1), hitAt(20, 0, 200, 2), hitAt(30, 0, 300, 3),
                 hitAt(0, 10, 100, 1), hitAt(0, 20, 200, 2), hitAt(0, 30, 300, 3)};
  ToyTrack good({&h[2], &h[1], &h[0], &ip}, 0.8);
  ToyTrack clone({&h[2], &h[1], &ip}, 0.9);         // better QI, but shares two hits with good
  ToyTrack other({&h[5], &h[4], &h[3], &ip}, 0.3);  // shares only the virtual hit
  ToyTrack mixed({&h[5], &h[1], &h[0], &ip}, 0.5);  // shares hits with both
  ToyTrack sameQuality({&h[4], &h[3], &ip}, 0.3);   // equal QI to other, fewer hits

  struct Case {
    const char* name;
    // Given in varying order, while kept also fixes the order of the result, best first.
    std::vector<Orvex::ITrack*> input;
    std::vector<Orvex::ITrack*> kept;
  };
  // In the row with mixed, other and good, good (0.8) is taken first. This rules out mixed (0.5),
  // which shares h[1] and h[0] with it. Because mixed is not chosen, its shared h[5] does not
  // count against other (0.3), which is kept.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"disjoint candidates all kept, best first", {&other, &good}, {&good, &other}},
      {"higher quality wins a shared hit", {&good, &clone}, {&clone}},
      {"virtual hits may be shared", {&good, &other, &mixed}, {&good, &other}},
      {"the chosen one excludes later ones", {&mixed, &other, &good}, {&good, &other}},
      {"equal quality: more hits first", {&sameQuality, &other}, {&other}},
  };
  for (const Case& c : cases) EXPECT_EQ(Orvex::selectBestCompatibleTracks(c.input), c.kept) << c.name;
}

// ---------------------------------------------------------------------------
// The whole chain on simulated helices with known truth

struct TrueTrack {
  std::vector<Orvex::IHit*> hits;  // outermost first, IP last
};

// Runs the full order of steps: build segments, link them, drop those that cannot reach the
// interaction point, grow the states, read the chains and choose among them. The result is
// compared with the simulated tracks hit by hit.
TEST(OrvexFinder, FindsEveryHelixOnceAmongNoise) {
  // Five disks at z = 150 ... 750 mm, 8 phi divisions, 3.5 T.
  ToySectorSystem system(6, 8);
  ToyConnector connector(&system, 2, 2);
  const Orvex::CritRZRatio rz(0.05);
  const Orvex::CritDeltaPhi dphi(0.4);
  const Orvex::CritAngleChange angle(0.1);
  const Orvex::CritPolarAngleChange polar(0.01);
  const Orvex::CritIPCircleDistance circle(1.0);
  Orvex::SegmentBuilder builder;
  builder.addSectorConnector(&connector);
  builder.addCriterion(&rz);
  builder.addCriterion(&dphi);

  std::mt19937 random(20261220);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::normal_distribution<double> smear(0, 0.01);
  std::vector<std::unique_ptr<ToyHit>> owned;
  owned.push_back(std::make_unique<ToyHit>(0, 0, 0, system.sector(0, 0), &system, true));
  Orvex::IHit* ip = owned.back().get();
  // Returns a plain pointer to a hit that owned keeps alive until the next event begins.
  const auto makeHit = [&](double x, double y, double z, unsigned int layer) {
    owned.push_back(std::make_unique<ToyHit>(float(x), float(y), float(z), system.sectorAt(layer, x, y), &system));
    return owned.back().get();
  };

  const int nEvents = 5;
  const int nTracks = 50;
  int found = 0;
  int fakes = 0;
  for (int event = 0; event < nEvents; ++event) {
    // Drops the hits of the last event but keeps the first entry, the virtual hit, so that ip
    // stays valid for all events.
    owned.resize(1);
    std::vector<TrueTrack> truth;
    std::vector<Orvex::IHit*> hits{ip};
    for (int t = 0; t < nTracks; ++t) {
      const double pT = 1 + 9 * uniform(random);      // GeV
      // The radius in mm follows from pT in a field of 3.5 T: 1 GeV gives about 952 and 10 GeV
      // about 9524.
      const double radius = 1000 * pT / (0.3 * 3.5);  // mm
      const double charge = uniform(random) < 0.5 ? -1 : 1;
      const double phi0 = 2 * kPi * uniform(random);
      const double tanTheta = std::tan(0.1 + 0.5 * uniform(random));
      TrueTrack track;
      for (unsigned int layer = 1; layer < 6; ++layer) {
        const double z = 150.0 * layer;
        // The path in the transverse plane, z * tanTheta, divided by the radius gives the angle
        // turned up to this disk.
        const double turn = z * tanTheta / radius;
        // At turn 0 the difference of the sines vanishes, so the helix starts at the origin in
        // direction phi0. The charge sets the side to which it bends.
        const double x = charge * radius * (std::sin(phi0 + charge * turn) - std::sin(phi0)) + smear(random);
        const double y = -charge * radius * (std::cos(phi0 + charge * turn) - std::cos(phi0)) + smear(random);
        // Disks are passed from the inside out, so inserting in front leaves the outermost hit
        // first, the order in which chains come out.
        track.hits.insert(track.hits.begin(), makeHit(x, y, z, layer));
      }
      track.hits.push_back(ip);
      // The last entry is the virtual hit, which hits holds already; adding it for each track
      // would enter it many times.
      hits.insert(hits.end(), track.hits.begin(), track.hits.end() - 1);
      truth.push_back(track);
    }
    for (int n = 0; n < 25; ++n) {  // noise, about 10 % of the hits
      const unsigned int layer = 1 + unsigned(5 * uniform(random));
      const double r = 20 + 400 * uniform(random);
      const double phi = 2 * kPi * uniform(random);
      hits.push_back(makeHit(r * std::cos(phi), r * std::sin(phi), 150.0 * layer, layer));
    }
    // The outcome must not depend on the order in which the hits are given.
    std::shuffle(hits.begin(), hits.end(), random);

    Orvex::Automaton automaton = builder.buildSegments(hits);
    automaton.connectSegments({&angle, &polar, &circle});
    automaton.removeSegmentsNotReachingIP();
    automaton.growStates();
    // Requires four real hits of the five a track leaves.
    const auto chains = automaton.getLongestChains(4);

    std::vector<std::unique_ptr<ToyTrack>> candidates;
    std::vector<Orvex::ITrack*> pointers;
    for (const auto& chain : chains) {
      // The quality rises with length: a full track of six hits, the virtual one included, gets
      // 0.6 and a chain with one hit less gets 0.5. The complete chain therefore wins over those
      // that share its hits.
      candidates.push_back(std::make_unique<ToyTrack>(chain, double(chain.size()) / 10));
      pointers.push_back(candidates.back().get());
    }
    const auto chosen = Orvex::selectBestCompatibleTracks(pointers);
    // A track counts as found only if a chosen candidate has exactly its hits in the same order;
    // one noise hit too many or one hit missed is not enough.
    for (const TrueTrack& t : truth) {
      const bool isFound =
          std::any_of(chosen.begin(), chosen.end(), [&t](const Orvex::ITrack* c) { return c->getHits() == t.hits; });
      found += isFound;
    }
    // Counts the chosen candidates that match no true track at all.
    fakes +=
        int(chosen.size()) - int(std::count_if(chosen.begin(), chosen.end(), [&truth](const Orvex::ITrack* c) {
          return std::any_of(truth.begin(), truth.end(), [c](const TrueTrack& t) { return c->getHits() == t.hits; });
        }));
  }
  // All 250 tracks must be found; any cut made tighter in this test or in the criteria can show up
  // here.
  EXPECT_EQ(found, nEvents * nTracks);
  EXPECT_EQ(fakes, 0);
}

}  // namespace
