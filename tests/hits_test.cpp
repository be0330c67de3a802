/*
 * Checks the hit classes that give a tracker hit its sector number, for the forward disks (FTD)
 * and for the vertex and inner barrel layers (VXD, SIT). A tracker hit is built from cell-ID
 * fields and a position, handed to an adaptor together with a sector system, and the sector that
 * comes out is compared with numbers worked out by hand. The "Simple" classes take layer and
 * divisions directly, so they are tested without a tracker hit or the shifts that decoding brings.
 * Rejected input is checked through the full text of the exception. A last test feeds random cell
 * identifiers to both adaptors and compares the outcome with validity rules written out in the
 * test itself.
 */
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/FTDHitSimple.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDHit01.h"
#include "ZUNImpl/VXDHitSimple.h"
#include "hit_fixtures.h"

namespace {

using hitfixtures::CellFields;
using hitfixtures::makeHit;
using hitfixtures::makeHitWithCellID;
using hitfixtures::outOfRangeText;
using OrvexMarlin::FTDHit01;
using OrvexMarlin::FTDHitSimple;
using OrvexMarlin::SectorSystemFTD;
using OrvexMarlin::SectorSystemVXD;
using OrvexMarlin::VXDHit01;
using OrvexMarlin::VXDHitSimple;

constexpr int kFTD = UTIL::ZUNDetID::FTD;
constexpr int kVXD = UTIL::ZUNDetID::VXD;
// VXDHit01 puts these hits behind the six VXD layers: cell-ID layer 0 becomes 0 + 1 + 6 = 7, where
// a VXD hit would get layer 1.
constexpr int kSIT = UTIL::ZUNDetID::SIT;
const double kPi = std::acos(-1.);

// ---------------------------------------------------------------- FTD hits

// 8 layers (IP + 7 disks), 16 petals, 2 sensors: N = 256.
const SectorSystemFTD kFTDSystem(8, 16, 2);

// The cell holds the fields as encoded, with layers counted from 0 at the innermost disk and
// sensors from 1. The other members are what the hit must report: the layer one higher, because
// layer 0 is the IP, and the sensor one lower. Cell layer 2 and sensor 1 thus become layer 3 and
// sensor 0.
struct FTDCase {
  CellFields cell;
  int side;
  unsigned layer;  // in the sector system's numbering
  unsigned module;
  unsigned sensor;
  int sector;
};

// The first row works out as 0 + 2*5 + 32*3 + 256 = 362, and the backward side drops the 256 to
// give 106. The rows with sectors 511 and 255 are the last ones of each side, so a wrong factor or
// shift shows up there.
TEST(FTDHit01, DecodesShiftsAndFindsTheSector) {
  // sector = sensor + 2*module + 32*layer + 256*(side == +1)
  const FTDCase cases[] = {
      {{kFTD, +1, 2, 5, 1}, +1, 3, 5, 0, 362},    // the forward example
      {{kFTD, -1, 2, 5, 1}, -1, 3, 5, 0, 106},    // the same on the backward side
      {{kFTD, -1, 0, 0, 1}, -1, 1, 0, 0, 32},     // innermost disk, first petal and sensor
      {{kFTD, +1, 0, 0, 2}, +1, 1, 0, 1, 289},    // second sensor
      {{kFTD, +1, 6, 15, 2}, +1, 7, 15, 1, 511},  // outermost usable disk: cell-ID layer nLayers - 2
      {{kFTD, -1, 6, 15, 2}, -1, 7, 15, 1, 255},  // last backward sector
      {{kVXD, +1, 3, 7, 1}, +1, 4, 7, 0, 398},    // the subdetector field plays no part
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so a failure message needs the cell fields to tell which
    // row it came from.
    SCOPED_TRACE("cell side " + std::to_string(c.cell.side) + " layer " + std::to_string(c.cell.layer) + " module " +
                 std::to_string(c.cell.module) + " sensor " + std::to_string(c.cell.sensor));
    // These coordinates are exactly representable as float, which is why the checks below can
    // compare without a tolerance.
    auto trackerHit = makeHit(c.cell, 12.5, -40.25, 1800.125);
    const FTDHit01 hit(trackerHit.get(), &kFTDSystem);
    EXPECT_EQ(hit.getSide(), c.side);
    EXPECT_EQ(hit.getModule(), c.module);
    EXPECT_EQ(hit.getSensor(), c.sensor);
    EXPECT_EQ(hit.getSector(), c.sector);
    // The literal sector and the system's own encoding must agree, and the next check decodes the
    // layer back, so the hit and the system cannot use different numberings unnoticed.
    EXPECT_EQ(hit.getSector(), kFTDSystem.getSector(c.side, c.layer, c.module, c.sensor));
    EXPECT_EQ(kFTDSystem.getLayer(hit.getSector()), c.layer);
    EXPECT_FALSE(hit.isVirtual());
    EXPECT_EQ(hit.getTrackerHit(), trackerHit.get());
    EXPECT_EQ(hit.getSectorSystem(), &kFTDSystem);
    EXPECT_EQ(hit.getX(), 12.5f);
    EXPECT_EQ(hit.getY(), -40.25f);
    EXPECT_EQ(hit.getZ(), 1800.125f);
  }
}

TEST(FTDHit01, KeepsThePositionInFloatPrecision) {
  auto trackerHit = makeHit({kFTD, 1, 0, 0, 1}, 0.1, 1e-9, 2345.6789012345);
  const FTDHit01 hit(trackerHit.get(), &kFTDSystem);
  EXPECT_EQ(hit.getX(), static_cast<float>(0.1));
  EXPECT_EQ(hit.getY(), static_cast<float>(1e-9));
  EXPECT_EQ(hit.getZ(), static_cast<float>(2345.6789012345));
  // Shows that 0.1 really loses digits in float; without this the comparisons above would prove
  // nothing about rounding.
  EXPECT_NE(static_cast<double>(hit.getX()), 0.1);
}

TEST(FTDHit01, RejectsCellIDsOutsideTheSectorSystem) {
  struct Case {
    CellFields cell;
    const char* text;
  };
  // Cell sensor 0 becomes 0 - 1 in unsigned arithmetic, hence 4294967295 in the first text. Cell
  // layer 7 is already refused because it is shifted to 8, while the system ends at 7. In the row
  // with module 255 and sensor 255 both are out of range and the text names the module, which
  // fixes the order of those two checks.
  const Case cases[] = {
      {{kFTD, +1, 2, 5, 0}, "Orvex::OutOfRange: Sensor 4294967295 is too big, the highest sensor is sensor 1"},
      {{kFTD, +1, 2, 5, 3}, "Orvex::OutOfRange: Sensor 2 is too big, the highest sensor is sensor 1"},
      {{kFTD, -1, 7, 0, 1}, "Orvex::OutOfRange: Layer 8 is too big, the outermost layer is layer 7"},
      {{kFTD, -1, 511, 0, 1}, "Orvex::OutOfRange: Layer 512 is too big, the outermost layer is layer 7"},
      {{kFTD, +1, 0, 16, 1}, "Orvex::OutOfRange: Module 16 is too big, the highest module is module 15"},
      {{kFTD, +1, 0, 255, 255}, "Orvex::OutOfRange: Module 255 is too big, the highest module is module 15"},
      // the side is looked at before anything else
      {{kFTD, 0, 0, 0, 1}, "Orvex::OutOfRange: Side has to be either +1 or -1 and not 0"},
      {{kFTD, -2, 511, 255, 0}, "Orvex::OutOfRange: Side has to be either +1 or -1 and not -2"},
  };
  for (const auto& c : cases) {
    auto trackerHit = makeHit(c.cell, 1., 2., 3.);
    EXPECT_EQ(outOfRangeText([&] { FTDHit01 hit(trackerHit.get(), &kFTDSystem); }), c.text);
  }
}

TEST(FTDHit01, CopiesShareTheTrackerHitAndTheSectorSystem) {
  auto trackerHit = makeHit({kFTD, +1, 2, 5, 1}, 1., 2., 3.);
  const FTDHit01 hit(trackerHit.get(), &kFTDSystem);
  auto otherTrackerHit = makeHit({kFTD, -1, 0, 0, 1}, 4., 5., 6.);
  const SectorSystemFTD otherSystem(3, 4, 2);
  // Starts from a different hit and a different system, so the assignment has to replace both
  // pointers for the checks below to pass.
  FTDHit01 copy(otherTrackerHit.get(), &otherSystem);
  copy = hit;
  EXPECT_EQ(copy.getTrackerHit(), trackerHit.get());
  EXPECT_EQ(copy.getSectorSystem(), &kFTDSystem);
  EXPECT_EQ(copy.getSector(), 362);
  EXPECT_EQ(copy.getX(), 1.f);
}

TEST(FTDHitSimple, TakesTheFieldsAsPassed) {
  const SectorSystemFTD system(3, 4, 2);  // N = 24
  struct Case {
    int side;
    unsigned layer, module, sensor;
    int sector;
  };
  // No shift is applied here: layer 1, module 2, sensor 1 gives 1 + 2*2 + 8*1 = 13, and the
  // forward side adds N = 24, so the last row is 1 + 6 + 16 + 24 = 47.
  const Case cases[] = {{-1, 0, 0, 0, 0}, {+1, 0, 0, 0, 24}, {-1, 1, 2, 1, 13}, {+1, 2, 3, 1, 47}};
  for (const auto& c : cases) {
    const FTDHitSimple hit(1.f, -2.f, 3.5f, c.side, c.layer, c.module, c.sensor, &system);
    EXPECT_EQ(hit.getSector(), c.sector);
    EXPECT_FALSE(hit.isVirtual());
    EXPECT_EQ(hit.getSectorSystem(), &system);
    EXPECT_EQ(hit.getX(), 1.f);
    EXPECT_EQ(hit.getY(), -2.f);
    EXPECT_EQ(hit.getZ(), 3.5f);
  }
  // Layers run from 0 to 2 in this system, so 3 is the first one refused. The other fields are
  // valid, which leaves the layer as the only possible reason.
  EXPECT_EQ(outOfRangeText([&] { FTDHitSimple hit(0.f, 0.f, 0.f, 1, 3, 0, 0, &system); }),
            "Orvex::OutOfRange: Layer 3 is too big, the outermost layer is layer 2");
  EXPECT_EQ(outOfRangeText([&] { FTDHitSimple hit(0.f, 0.f, 0.f, 2, 0, 0, 0, &system); }),
            "Orvex::OutOfRange: Side has to be either +1 or -1 and not 2");
}

// ---------------------------------------------------------------- VXD hits

// 10 layers (IP, 6 VXD, 3 SIT), 8 phi and 4 theta divisions: 80 codes per theta division.
const SectorSystemVXD kVXDSystem(10, 8, 4);

// The layer is the expected one after the shift; phi and theta are indices of divisions, not
// angles.
struct VXDCase {
  const char* what;
  CellFields cell;
  double x, y, z;
  int layer, phi, theta;
};

TEST(VXDHit01, LayerFromTheCellIDDivisionsFromTheDirection) {
  const double r2 = std::sqrt(2.);
  // A phi division is 2 pi / 8 wide and a theta division covers 2 / 4 = 0.5 in cos theta, counted
  // from -1. In the first row cos theta is 0.707, so 1.707 / 0.5 = 3.41 gives division 3, and the
  // sector is 3 + 10*5 + 80*3 = 293. The position (3, 0, 4) has cos theta 4/5 and lands in
  // division 3; dividing by the transverse radius would give 4/3, which is no cosine.
  const VXDCase cases[] = {
      {"the example: phi 5 pi/4, cos theta sqrt(2)/2", {kVXD, 0, 2, 0, 0}, -10., -10., 10. * r2, 3, 5, 3},
      {"VXD cell-ID layer 0", {kVXD, 0, 0, 0, 0}, 10., 1., 0.5, 1, 0, 2},
      {"SIT cell-ID layer 0", {kSIT, 0, 0, 0, 0}, 10., 1., 0.5, 7, 0, 2},
      {"SIT cell-ID layer 2", {kSIT, 0, 2, 0, 0}, 10., 1., -0.5, 9, 0, 1},
      {"y = 0, x < 0: phi = pi", {kVXD, 0, 1, 0, 0}, -30., 0., 0., 2, 4, 2},
      {"(100, -1): phi just below 2 pi", {kVXD, 0, 1, 0, 0}, 100., -1., 0., 2, 7, 2},
      {"beam axis below the origin: cos theta -1", {kVXD, 0, 1, 0, 0}, 0., 0., -50., 2, 0, 0},
      {"radius from the origin, not transverse", {kVXD, 0, 1, 0, 0}, 3., 0., 4., 2, 0, 3},
      {"side, module and sensor fields play no part", {kVXD, -1, 1, 200, 0}, 0., 5., 0., 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto trackerHit = makeHit(c.cell, c.x, c.y, c.z);
    const VXDHit01 hit(trackerHit.get(), &kVXDSystem);
    EXPECT_EQ(hit.getSector(), c.layer + 10 * c.phi + 80 * c.theta);
    EXPECT_EQ(kVXDSystem.getLayer(hit.getSector()), static_cast<unsigned>(c.layer));
    EXPECT_EQ(hit.getPhi(), static_cast<unsigned>(c.phi));
    EXPECT_EQ(hit.getTheta(), c.theta);
    EXPECT_FALSE(hit.isVirtual());
    EXPECT_EQ(hit.getTrackerHit(), trackerHit.get());
    EXPECT_EQ(hit.getSectorSystem(), &kVXDSystem);
    EXPECT_EQ(hit.getX(), static_cast<float>(c.x));
    EXPECT_EQ(hit.getY(), static_cast<float>(c.y));
    EXPECT_EQ(hit.getZ(), static_cast<float>(c.z));
  }
}

// An azimuth below the x axis comes out of atan2 as negative, here about -0.01, and would give no
// valid division. The 800 narrow divisions make a small error in the shift visible, which the 8
// divisions of the shared system could hide.
TEST(VXDHit01, NegativeAzimuthIsMovedUpByTwoPi) {
  // 2 pi - atan(1/100) over dPhi = 2 pi / 800 is 798.7...: the last but one division.
  const SectorSystemVXD fine(2, 800, 1);
  auto trackerHit = makeHit({kVXD, 0, 0, 0, 0}, 100., -1., 0.);
  const VXDHit01 hit(trackerHit.get(), &fine);
  const double phi = 2. * kPi - std::atan(1. / 100.);
  EXPECT_EQ(hit.getPhi(), static_cast<unsigned>(phi / (2. * kPi / 800.)));
  EXPECT_EQ(hit.getPhi(), 798u);
}

TEST(VXDHit01, RejectsWhatTheSectorSystemDoesNotNumber) {
  struct Case {
    const char* what;
    CellFields cell;
    double x, y, z;
    const char* text;
  };
  // Division indices are half open: cos theta 1 gives 2 / 0.5 = 4, one past the last, although cos
  // theta -1 is accepted as division 0. The layer rows use the direction (1, 1, 1), which falls in
  // valid divisions, so only the layer can cause the refusal.
  const Case cases[] = {
      {"beam axis above the origin: cos theta 1",
       {kVXD, 0, 0, 0, 0},
       0.,
       0.,
       25.,
       "Orvex::OutOfRange: Theta 4 is too big, the highest theta division is 3"},
      {"shifted layer reaches the count",
       {kVXD, 0, 9, 0, 0},
       1.,
       1.,
       1.,
       "Orvex::OutOfRange: Layer 10 is too big, the outermost layer is layer 9"},
      {"SIT layer 3 becomes layer 10",
       {kSIT, 0, 3, 0, 0},
       1.,
       1.,
       1.,
       "Orvex::OutOfRange: Layer 10 is too big, the outermost layer is layer 9"},
      {"largest cell-ID layer",
       {kSIT, 0, 511, 0, 0},
       1.,
       1.,
       1.,
       "Orvex::OutOfRange: Layer 518 is too big, the outermost layer is layer 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto trackerHit = makeHit(c.cell, c.x, c.y, c.z);
    EXPECT_EQ(outOfRangeText([&] { VXDHit01 hit(trackerHit.get(), &kVXDSystem); }), c.text);
  }
  // A hit at the origin has no direction: cos theta is NaN and the sector system rejects it.
  // So is a position that is not a number.
  const double nan = std::nan("");
  // The cell identifier is valid, so the position is the sole cause. Only the exception type is
  // checked here, not its text.
  const double positions[][3] = {{0., 0., 0.}, {nan, 1., 1.}, {1., nan, 1.}, {1., 1., nan}};
  for (const auto& p : positions) {
    auto trackerHit = makeHit({kVXD, 0, 0, 0, 0}, p[0], p[1], p[2]);
    EXPECT_THROW(VXDHit01(trackerHit.get(), &kVXDSystem), Orvex::OutOfRange);
  }
}

TEST(VXDHitSimple, TakesTheFieldsAsPassed) {
  const SectorSystemVXD system(4, 8, 4);
  struct Case {
    int layer, phi, theta, sector;
  };
  // With 4 layers and 8 phi divisions a theta step is 32: layer 2, phi 5, theta 3 gives 2 + 4*5 +
  // 32*3 = 118. The last row, 127, is the highest sector of the system.
  const Case cases[] = {{0, 0, 0, 0}, {1, 1, 2, 69}, {2, 5, 3, 118}, {3, 7, 3, 127}};
  for (const auto& c : cases) {
    const VXDHitSimple hit(0.5f, 1.5f, -2.5f, c.layer, c.phi, c.theta, &system);
    EXPECT_EQ(hit.getSector(), c.sector);
    EXPECT_FALSE(hit.isVirtual());
    EXPECT_EQ(hit.getSectorSystem(), &system);
    EXPECT_EQ(hit.getX(), 0.5f);
    EXPECT_EQ(hit.getY(), 1.5f);
    EXPECT_EQ(hit.getZ(), -2.5f);
  }
  EXPECT_EQ(outOfRangeText([&] { VXDHitSimple hit(0.f, 0.f, 0.f, 4, 0, 0, &system); }),
            "Orvex::OutOfRange: Layer 4 is too big, the outermost layer is layer 3");
  // The negative index must appear in the text as -1, not wrapped to a large unsigned number as
  // sensor 0 is in FTDHit01.
  EXPECT_EQ(outOfRangeText([&] { VXDHitSimple hit(0.f, 0.f, 0.f, 0, -1, 0, &system); }),
            "Orvex::OutOfRange: Phi -1 is too big, the highest phi division is 7");
  EXPECT_EQ(outOfRangeText([&] { VXDHitSimple hit(0.f, 0.f, 0.f, 0, 0, 4, &system); }),
            "Orvex::OutOfRange: Theta 4 is too big, the highest theta division is 3");
}

// ------------------------------------------------- random cell identifiers

#ifdef __SANITIZE_ADDRESS__
constexpr int kFuzzRounds = 20000;
#else
// The floors at the end of the random test scale with this count: 2500 here, 1000 for the shorter
// run under the address sanitizer.
constexpr int kFuzzRounds = 50000;
#endif

// A position that is not finite has no sector: both adaptors refuse it, naming it.
TEST(HitAdaptors, RefuseAPositionThatIsNotFinite) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const struct {
    double x, y, z;
    const char* text;
  } cases[] = {
      {nan, 20., 300., "(nan, 20, 300) is not finite"},
      {10., -inf, 300., "(10, -inf, 300) is not finite"},
      {10., 20., inf, "(10, 20, inf) is not finite"},
  };
  // Both cell identifiers are valid and each row spoils a single coordinate, so the refusal must
  // come from the position, and the text must name the adaptor that refused.
  for (const auto& c : cases) {
    auto ftd = makeHit({kFTD, +1, 2, 5, 1}, c.x, c.y, c.z);
    EXPECT_EQ(outOfRangeText([&] { FTDHit01 hit(ftd.get(), &kFTDSystem); }),
              std::string("Orvex::OutOfRange: FTDHit01: the tracker hit's position ") + c.text);
    auto vxd = makeHit({kVXD, 0, 0, 0, 0}, c.x, c.y, c.z);
    EXPECT_EQ(outOfRangeText([&] { VXDHit01 hit(vxd.get(), &kVXDSystem); }),
              std::string("Orvex::OutOfRange: VXDHit01: the tracker hit's position ") + c.text);
  }
}

// Each round builds both adaptors from the same tracker hit. Construction must succeed exactly
// when the rules below call the identifier valid; the fixed seed keeps the sequence of generator
// words the same from run to run.
TEST(HitAdaptorsFuzz, EveryCellIDGivesTheSectorOrOutOfRange) {
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<std::uint32_t> anyWord;
  // Mostly well-formed identifiers near the valid range, some arbitrary words.
  std::uniform_int_distribution<int> subdet(0, 31), side(-2, 1), layer(0, 12), module(0, 20), sensor(0, 3);
  std::uniform_real_distribution<double> coord(-200., 200.);
  // Guard against a test that passes because one outcome hardly occurs. For well-formed
  // identifiers an FTD hit is valid in about 2/4 * 7/13 * 16/21 * 2/4 = 10% of cases; with three
  // rounds in four well-formed that is near 7.7%, not far above the 5% floor. Widening the ranges
  // above can therefore break the floor.
  int ftdMade = 0, ftdRejected = 0, vxdMade = 0, vxdRejected = 0;
  for (int round = 0; round < kFuzzRounds; ++round) {
    // The draws sit in a braced list, which C++ evaluates from left to right, so the generator's
    // words go to the same fields with each compiler.
    const int cellID0 = round % 4 == 0
                            ? static_cast<int>(anyWord(rng))
                            : hitfixtures::encodeCellID({subdet(rng), side(rng), layer(rng), module(rng), sensor(rng)});
    // The rules work on the decoded fields, not the drawn ones, so they also cover the rounds that
    // use an arbitrary word.
    const CellFields f = hitfixtures::decodeCellID(cellID0);
    // Every seventh round sets y to 0, which puts the azimuth exactly on a division edge, 0 or pi.
    const double x = coord(rng), y = round % 7 == 0 ? 0. : coord(rng), z = coord(rng);
    auto trackerHit = makeHitWithCellID(cellID0, x, y, z);

    const bool ftdValid =
        (f.side == 1 || f.side == -1) && f.layer + 1 < 8 && f.module < 16 && f.sensor >= 1 && f.sensor <= 2;
    // A failing ASSERT returns from the test body instead of throwing, so it does not end up in
    // the catch block as a rejection.
    try {
      const FTDHit01 hit(trackerHit.get(), &kFTDSystem);
      ++ftdMade;
      ASSERT_TRUE(ftdValid) << cellID0;
      ASSERT_EQ(hit.getSector(),
                kFTDSystem.getSector(f.side, static_cast<unsigned>(f.layer + 1), static_cast<unsigned>(f.module),
                                     static_cast<unsigned>(f.sensor - 1)));
    } catch (const Orvex::OutOfRange&) {
      ++ftdRejected;
      ASSERT_FALSE(ftdValid) << cellID0;
    }

    // The side, module and sensor take no part in the VXD rule. The limit of 10 layers means that
    // VXD cell-ID layers up to 8 pass, but SIT ones only up to 2.
    const int vxdLayer = f.layer + 1 + (f.subdet == kSIT ? 6 : 0);
    try {
      const VXDHit01 hit(trackerHit.get(), &kVXDSystem);
      ++vxdMade;
      ASSERT_LT(vxdLayer, 10) << cellID0;
      ASSERT_EQ(kVXDSystem.getLayer(hit.getSector()), static_cast<unsigned>(vxdLayer));
      ASSERT_EQ(hit.getSector(), vxdLayer + 10 * static_cast<int>(hit.getPhi()) + 80 * hit.getTheta());
    } catch (const Orvex::OutOfRange&) {
      ++vxdRejected;
      // A rejection is accepted only for the layer. A drawn position whose cos theta rounds to 1
      // would fail here, which is why the message prints the coordinates.
      ASSERT_GE(vxdLayer, 10) << cellID0 << " at " << x << " " << y << " " << z;
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(ftdMade, kFuzzRounds / 20);
  EXPECT_GT(ftdRejected, kFuzzRounds / 20);
  EXPECT_GT(vxdMade, kFuzzRounds / 20);
  EXPECT_GT(vxdRejected, kFuzzRounds / 20);
}

}  // namespace
