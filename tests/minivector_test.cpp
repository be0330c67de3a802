/*
 * Checks the mini-vector, which joins an outer and an inner hit, and the MiniVectorHit01 that
 * files it under a sector. makePair builds two hits and a mini-vector over them, and the tests
 * compare its direction, angles and printed line with values worked out by hand. The sector tests
 * pass such a pair on together with the shared kSystem and compare the layer, phi and theta
 * divisions, or the text of the Orvex::OutOfRange. A closing random test tries many cell IDs and
 * works out for itself which must be accepted. Mini-vectors refer to their hits by plain pointer,
 * so the hits have to outlive them.
 */
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ZUNImpl/MiniVector.h"
#include "ZUNImpl/MiniVectorHit01.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "hit_fixtures.h"

namespace {

using hitfixtures::CellFields;
using hitfixtures::makeHit;
using hitfixtures::outOfRangeText;
using OrvexMarlin::MiniVector;
using OrvexMarlin::MiniVectorHit01;
using OrvexMarlin::SectorSystemVXD;

constexpr int kVXD = UTIL::ZUNDetID::VXD;
constexpr int kSIT = UTIL::ZUNDetID::SIT;
const double kPi = std::acos(-1.);

// 10 layers, 8 phi and 4 theta divisions: 80 codes per theta division.
const SectorSystemVXD kSystem(10, 8, 4);

/// Two event-data hits and the mini-vector joining them.
struct Pair {
  // Declared before miniVector, so the hits are destroyed after the mini-vector that points to
  // them. Moving a Pair leaves the hits where they are on the heap, and the pointers stay good.
  std::unique_ptr<IMPL::TrackerHitPlaneImpl> outer, inner;
  std::unique_ptr<MiniVector> miniVector;
};

// The outer hit is on VXD layer 3 in every pair. The inner cell can be chosen because
// MiniVectorHit01 takes the layer of its sector from the inner hit.
Pair makePair(const double outer[3], const double inner[3], CellFields innerCell = {kVXD, 0, 2, 0, 0}) {
  Pair p;
  p.outer = makeHit({kVXD, 0, 3, 0, 0}, outer[0], outer[1], outer[2]);
  p.inner = makeHit(innerCell, inner[0], inner[1], inner[2]);
  p.miniVector = std::make_unique<MiniVector>(p.outer.get(), p.inner.get());
  return p;
}

/// Runs get3DAngleMV and hands back what it wrote to standard output.
double angleCapturingOutput(const MiniVector& a, MiniVector& b, std::string& output) {
  // The capture is ended right after the call, so that gtest's own messages do not end up in the
  // text under test; gtest allows only one capture of standard output at a time.
  testing::internal::CaptureStdout();
  const double angle = a.get3DAngleMV(&b);
  output = testing::internal::GetCapturedStdout();
  return angle;
}

TEST(MiniVector, DirectionPositionAndAngles) {
  const double outer[3] = {16., 0., 2.};
  const double inner[3] = {15., 0., 1.};
  Pair p = makePair(outer, inner);
  const MiniVector& mv = *p.miniVector;

  // The direction is outer minus inner, here (1, 0, 1): azimuth 0 and 45 degrees from the z axis.
  EXPECT_DOUBLE_EQ(mv.getPhi(), 0.);
  EXPECT_DOUBLE_EQ(mv.getTheta(), kPi / 4.);
  // getPosition and getXYZ return arrays that the caller must delete, so each is put into a
  // unique_ptr. The position is that of the inner hit.
  const std::unique_ptr<double[]> pos(mv.getPosition());
  EXPECT_EQ(pos[0], 15.);
  EXPECT_EQ(pos[1], 0.);
  EXPECT_EQ(pos[2], 1.);
  const std::unique_ptr<double[]> dir(mv.getXYZ());
  EXPECT_EQ(dir[0], 1.);
  EXPECT_EQ(dir[1], 0.);
  EXPECT_EQ(dir[2], 1.);
  // Each call hands out a new array.
  const std::unique_ptr<double[]> again(mv.getXYZ());
  EXPECT_NE(again.get(), dir.get());

  const EVENT::TrackerHitVec hits = mv.getTrackerHitVec();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], p.outer.get());
  EXPECT_EQ(hits[1], p.inner.get());
  // A mini-vector by itself belongs to no sector system; the MiniVectorHit01 tests below pass one
  // in.
  EXPECT_EQ(mv.getSectorSystem(), nullptr);
}

TEST(MiniVector, AnglesOfTheDirectionAndOfItsReverse) {
  struct Case {
    double dx, dy, dz;
    double phi, theta;
  };
  const double r2 = std::sqrt(2.);
  // The fourth row has transverse length sqrt(2) and dz = -sqrt(2), so its polar angle is 135
  // degrees. The two rows along z have no azimuth of their own and are expected to give 0.
  const Case cases[] = {
      {1., 0., 1., 0., kPi / 4.},
      {0., -1., 0., -kPi / 2., kPi / 2.},  // along -y
      {-1., 0., 0., kPi, kPi / 2.},        // azimuth pi, not -pi
      {-1., -1., -r2, -3. * kPi / 4., 3. * kPi / 4.},
      {0., 0., 5., 0., 0.},
      {0., 0., -5., 0., kPi},
      {3., 4., 0., std::atan2(4., 3.), kPi / 2.},
  };
  // Away from the origin, so that angles taken from a hit's position instead of the difference
  // would not pass.
  const double inner[3] = {20., -7., 33.};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + " " + std::to_string(c.dy) + " " + std::to_string(c.dz));
    const double outer[3] = {inner[0] + c.dx, inner[1] + c.dy, inner[2] + c.dz};
    Pair p = makePair(outer, inner);
    EXPECT_NEAR(p.miniVector->getPhi(), c.phi, 1e-12);
    EXPECT_NEAR(p.miniVector->getTheta(), c.theta, 1e-12);

    // Swapping outer and inner reverses the direction.
    const MiniVector swapped(p.inner.get(), p.outer.get());
    // Reversing adds pi to the azimuth, give or take a full turn, which remainder removes. For -y:
    // pi/2 + pi/2 - pi = 0. For -x: 0 - pi - pi = -2 pi, which also becomes 0.
    const double turned = std::remainder(swapped.getPhi() - c.phi - kPi, 2. * kPi);
    // Along the beam the azimuth is 0 both ways, so it does not turn by pi and the check would
    // fail.
    if (c.dx != 0. || c.dy != 0.) {
      EXPECT_NEAR(turned, 0., 1e-12);
    }
    EXPECT_NEAR(swapped.getTheta(), kPi - c.theta, 1e-12);
  }
}

TEST(MiniVector, AcceptsOnlyAPairOfHits) {
  auto a = makeHit({kVXD, 0, 0, 0, 0}, 1., 2., 3.);
  auto b = makeHit({kVXD, 0, 1, 0, 0}, 4., 5., 6.);
  const MiniVector pair(EVENT::TrackerHitVec{a.get(), b.get()});
  // The order of the vector is kept, so the first hit is the outer one.
  EXPECT_EQ(pair.HitVec[0], a.get());
  EXPECT_EQ(pair.HitVec[1], b.get());

  const EVENT::TrackerHitVec bad[] = {{}, {a.get()}, {a.get(), b.get(), a.get()}};
  const char* texts[] = {"MiniVector: a mini-vector is made of exactly 2 hits (outer, inner), not 0",
                         "MiniVector: a mini-vector is made of exactly 2 hits (outer, inner), not 1",
                         "MiniVector: a mini-vector is made of exactly 2 hits (outer, inner), not 3"};
  for (int i = 0; i < 3; ++i) {
    // Written with try and catch rather than EXPECT_THROW because the message is compared too. An
    // exception of another type leaves the test body and fails the test.
    try {
      const MiniVector mv(bad[i]);
      ADD_FAILURE() << "accepted " << bad[i].size() << " hits";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), texts[i]);
    }
  }
}

TEST(MiniVector, AngleBetweenTwoMiniVectorsAndTheLineItWrites) {
  const double inner[3] = {15., 0., 1.};
  const double up[3] = {16., 0., 2.};    // direction (1, 0, 1)
  const double down[3] = {16., 0., 0.};  // direction (1, 0, -1)
  Pair a = makePair(up, inner);
  Pair b = makePair(down, inner);
  std::string line;
  EXPECT_NEAR(angleCapturingOutput(*a.miniVector, *b.miniVector, line), kPi / 2., 1e-15);
  // The numbers appear with the six significant digits a stream prints by default, so sqrt(2)
  // reads 1.41421.
  const std::string lineAB =
      "####### MINIVECTOR::get3DAngle, Scalar product 0 mag. of the instantiate mv 1.41421 mag. of the second mv "
      "1.41421\n";
  EXPECT_EQ(line, lineAB);

  const double far[3] = {15., 3., 5.};  // direction (0, 3, 4)
  Pair c = makePair(far, inner);
  // The scalar product of (1, 0, 1) and (0, 3, 4) is 4 and the lengths are sqrt(2) and 5, so the
  // cosine is about 0.566 and the angle about 0.97 rad.
  EXPECT_NEAR(angleCapturingOutput(*a.miniVector, *c.miniVector, line), std::acos(4. / (std::sqrt(2.) * 5.)), 1e-15);
  EXPECT_EQ(line,
            "####### MINIVECTOR::get3DAngle, Scalar product 4 mag. of the instantiate mv 1.41421 mag. of the second "
            "mv 5\n");

  // The line is written on every call, also when the result is dropped.
  testing::internal::CaptureStdout();
  a.miniVector->get3DAngleMV(b.miniVector.get());
  a.miniVector->get3DAngleMV(b.miniVector.get());
  const std::string twice = testing::internal::GetCapturedStdout();
  EXPECT_EQ(twice, lineAB + lineAB);
}

TEST(MiniVector, ParallelDirectionsGiveZeroNotNaN) {
  // Directions for which the quotient of the scalar product and the lengths
  // rounds to just above 1 (or below -1 for the reverse).
  struct Case {
    double dx, dy, dz;
  };
  const Case cases[] = {{0.1, 1.2, 0.7}, {0.1, 0.3, 0.7}};
  // With the inner hit at the origin the difference of the hits is the direction itself, and no
  // further rounding changes the quotient.
  const double origin[3] = {0., 0., 0.};
  int pastOne = 0;
  for (const auto& c : cases) {
    const double tip[3] = {c.dx, c.dy, c.dz};
    Pair a = makePair(tip, origin);
    Pair same = makePair(tip, origin);
    // Uses the hits of a, so it must not outlive that pair.
    MiniVector reversed(a.inner.get(), a.outer.get());

    // Repeats the quotient for a direction with itself to see whether rounding takes it above 1,
    // where acos would return NaN.
    const double s = c.dx * c.dx + c.dy * c.dy + c.dz * c.dz;
    const double m = std::sqrt(s);
    if (s / (m * m) > 1.) {
      ++pastOne;
    }

    std::string line;
    const double angle = angleCapturingOutput(*a.miniVector, *same.miniVector, line);
    EXPECT_FALSE(std::isnan(angle));
    EXPECT_NEAR(angle, 0., 1e-7);  // acos near 1 turns one rounding step into ~2e-8
    const double opposite = angleCapturingOutput(*a.miniVector, reversed, line);
    EXPECT_FALSE(std::isnan(opposite));
    EXPECT_NEAR(opposite, kPi, 1e-7);
  }
  // Keeps the test meaningful: if no direction went past 1, the checks above would pass even
  // without any limit on the cosine.
  EXPECT_GE(pastOne, 1) << "no case takes the cosine past 1";
}

TEST(MiniVector, ZeroLengthGivesNaN) {
  const double point[3] = {5., 5., 5.};
  const double tip[3] = {6., 5., 5.};
  Pair degenerate = makePair(point, point);
  Pair other = makePair(tip, point);
  std::string line;
  // With a length of 0 the cosine is 0 / 0. This NaN has to reach the caller, unlike the rounding
  // cases above, which must give a number.
  EXPECT_TRUE(std::isnan(angleCapturingOutput(*degenerate.miniVector, *other.miniVector, line)));
  EXPECT_EQ(line,
            "####### MINIVECTOR::get3DAngle, Scalar product 0 mag. of the instantiate mv 0 mag. of the second mv 1\n");
}

// ----------------------------------------------------------- MiniVectorHit01

TEST(MiniVectorHit01, SectorFromInnerLayerAndDirection) {
  struct Case {
    const char* what;
    CellFields innerCell;
    double outer[3], inner[3];
    // Expected divisions, not angles. With 8 phi divisions each covers 45 degrees; with 4 theta
    // divisions each covers 0.5 in cos theta, counted from -1.
    int layer, phi, theta;
  };
  // The direction (-1, 2, -1) has azimuth 116.6 degrees, and 116.6 / 45 = 2.6 gives phi division
  // 2; its cos theta of -0.408 gives 0.592 / 0.5 = 1.18, theta division 1. SIT layers are counted
  // on from the six VXD layers, so SIT layer 1 is 7.
  const Case cases[] = {
      // cos theta = sqrt(2)/2: (1 + 0.707) / 0.5 = 3.4
      {"the example", {kVXD, 0, 2, 0, 0}, {16., 0., 2.}, {15., 0., 1.}, 2, 0, 3},
      {"VXD cell-ID layer 2 keeps layer 2", {kVXD, 0, 2, 0, 0}, {16., 0., 1.}, {15., 0., 1.}, 2, 0, 2},
      {"VXD cell-ID layer 0", {kVXD, 0, 0, 0, 0}, {16., 0., 1.}, {15., 0., 1.}, 0, 0, 2},
      {"SIT cell-ID layer 1 gives layer 7", {kSIT, 0, 1, 0, 0}, {16., 0., 1.}, {15., 0., 1.}, 7, 0, 2},
      // along -y: azimuth -pi/2 + 2 pi = 3 pi/2, division 6
      {"direction along -y", {kVXD, 0, 1, 0, 0}, {15., -1., 1.}, {15., 0., 1.}, 1, 6, 2},
      // the direction (-1, 2, -1), not the position (azimuth 0), gives the divisions
      {"direction, not position", {kVXD, 0, 1, 0, 0}, {14., 2., 0.}, {15., 0., 1.}, 1, 2, 1},
      {"backward direction", {kVXD, 0, 1, 0, 0}, {15., 0., -4.}, {15., 0., 1.}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p = makePair(c.outer, c.inner, c.innerCell);
    const MiniVectorHit01 hit(p.miniVector.get(), &kSystem);
    // Layers run fastest, then phi, then theta: the first case gives 2 + 0 + 80 * 3 = 242, the one
    // along -y gives 1 + 60 + 160 = 221.
    EXPECT_EQ(hit.getSector(), c.layer + 10 * c.phi + 80 * c.theta);
    EXPECT_EQ(kSystem.getLayer(hit.getSector()), static_cast<unsigned>(c.layer));
    // Called on the MiniVectorHit01 itself, getPhi and getTheta return division numbers; the same
    // names called through the IHit reference below return angles.
    EXPECT_EQ(hit.getPhi(), static_cast<unsigned>(c.phi));
    EXPECT_EQ(hit.getTheta(), c.theta);
    EXPECT_EQ(hit.getMiniVector(), p.miniVector.get());
    EXPECT_EQ(hit.getSectorSystem(), &kSystem);
    EXPECT_FALSE(hit.isVirtual());
    // The hit's coordinates come back as float, so the expected values are narrowed in the same
    // way.
    EXPECT_EQ(hit.getX(), static_cast<float>(c.inner[0]));
    EXPECT_EQ(hit.getY(), static_cast<float>(c.inner[1]));
    EXPECT_EQ(hit.getZ(), static_cast<float>(c.inner[2]));
    // Through Orvex::IHit the angles of the direction.
    const Orvex::IHit& asHit = hit;
    EXPECT_EQ(asHit.getPhi(), p.miniVector->getPhi());
    EXPECT_EQ(asHit.getTheta(), p.miniVector->getTheta());
  }
}

TEST(MiniVectorHit01, RejectsWhatTheSectorSystemDoesNotNumber) {
  struct Case {
    const char* what;
    CellFields innerCell;
    double outer[3], inner[3];
    const char* text;
  };
  // A direction exactly along +z has cos theta 1, and (1 + 1) / 0.5 = 4 is one past the last
  // division. Nothing folds it back into division 3, so it is rejected.
  const Case cases[] = {
      {"straight up the beam: cos theta 1",
       {kVXD, 0, 1, 0, 0},
       {15., 0., 9.},
       {15., 0., 1.},
       "Orvex::OutOfRange: Theta 4 is too big, the highest theta division is 3"},
      {"layer reaches the count",
       {kVXD, 0, 10, 0, 0},
       {16., 0., 1.},
       {15., 0., 1.},
       "Orvex::OutOfRange: Layer 10 is too big, the outermost layer is layer 9"},
      {"SIT layer 4 becomes 10",
       {kSIT, 0, 4, 0, 0},
       {16., 0., 1.},
       {15., 0., 1.},
       "Orvex::OutOfRange: Layer 10 is too big, the outermost layer is layer 9"},
      {"outer hit not a number",
       {kVXD, 0, 1, 0, 0},
       {NAN, 0., 1.},
       {15., 0., 1.},
       "Orvex::OutOfRange: MiniVectorHit01 (outer hit): the tracker hit's position (nan, 0, 1) is not finite"},
      {"inner hit infinite",
       {kVXD, 0, 1, 0, 0},
       {16., 0., 1.},
       {15., INFINITY, 1.},
       "Orvex::OutOfRange: MiniVectorHit01 (inner hit): the tracker hit's position (15, inf, 1) is not finite"},
      // atan2(0, 0) gives theta 0, so a mini-vector of zero length points along +z
      {"both hits at one point",
       {kVXD, 0, 1, 0, 0},
       {15., 0., 1.},
       {15., 0., 1.},
       "Orvex::OutOfRange: Theta 4 is too big, the highest theta division is 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair p = makePair(c.outer, c.inner, c.innerCell);
    // The full text is compared, which also shows which check refused the pair: theta, layer, or
    // the position of the outer or inner hit.
    EXPECT_EQ(outOfRangeText([&] { MiniVectorHit01 hit(p.miniVector.get(), &kSystem); }), c.text);
  }
}

#ifdef __SANITIZE_ADDRESS__
// Fewer rounds when built with the address sanitizer; the limits at the end of the test are
// fractions of this number.
constexpr int kFuzzRounds = 10000;
#else
constexpr int kFuzzRounds = 30000;
#endif

TEST(MiniVectorHit01Fuzz, EveryCellIDGivesTheSectorOrOutOfRange) {
  std::mt19937 rng(1220);
  std::uniform_int_distribution<std::uint32_t> anyWord;
  std::uniform_real_distribution<double> coord(-100., 100.);
  int made = 0, rejected = 0;
  for (int round = 0; round < kFuzzRounds; ++round) {
    // Even rounds use any 32-bit word as cell ID. Odd rounds alternate between SIT and VXD with
    // layers 0 to 11, so that layers on both sides of the limit turn up often.
    const int cellID0 =
        round % 2 == 0
            ? static_cast<int>(anyWord(rng))
            : hitfixtures::encodeCellID({round % 4 == 1 ? kSIT : kVXD, 0, static_cast<int>(rng() % 12), 0, 0});
    const CellFields f = hitfixtures::decodeCellID(cellID0);
    auto outer = makeHit({kVXD, 0, 0, 0, 0}, coord(rng), coord(rng), coord(rng));
    auto inner = hitfixtures::makeHitWithCellID(cellID0, coord(rng), coord(rng), coord(rng));
    MiniVector mv(outer.get(), inner.get());
    // The expected layer is worked out here from the decoded fields, with SIT moved up by 6: VXD
    // is accepted up to layer 9, SIT up to layer 3.
    const int layer = f.layer + (f.subdet == kSIT ? 6 : 0);
    try {
      const MiniVectorHit01 hit(&mv, &kSystem);
      ++made;
      // A hit that could be made must have a layer the system numbers; the cell ID is printed so
      // that a failing round can be repeated.
      ASSERT_LT(layer, 10) << cellID0;
      ASSERT_EQ(hit.getSector(), layer + 10 * static_cast<int>(hit.getPhi()) + 80 * hit.getTheta());
      ASSERT_LT(hit.getPhi(), 8u);
      ASSERT_LT(hit.getTheta(), 4);
    } catch (const Orvex::OutOfRange&) {
      ++rejected;
      // The coordinates are finite and random, so a rejection is expected only for the layer. Any
      // other exception type is not caught and fails the test.
      ASSERT_GE(layer, 10) << cellID0;
    }
  }
  // Guards against a run that tests one outcome only. The odd rounds alone should give about 29
  // percent accepted (10 of 12 VXD layers, 4 of 12 SIT layers) and 21 percent rejected, well above
  // a tenth.
  EXPECT_GT(made, kFuzzRounds / 10);
  EXPECT_GT(rejected, kFuzzRounds / 10);
}

}  // namespace
