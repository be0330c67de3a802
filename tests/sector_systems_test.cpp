// FTD and VXD sector numbering: the codes, their descriptions, the exact
// refusal texts, and what bad codes and indices give.
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Orvex/OrvexExceptions.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"

using OrvexMarlin::SectorSystemFTD;
using OrvexMarlin::SectorSystemVXD;

namespace {

/// The text of the Orvex::OutOfRange that `call` throws ("" when it throws none).
template <typename Call>
std::string outOfRangeText(Call call) {
  // Only Orvex::OutOfRange is turned into text. An exception of another type passes through and
  // GoogleTest reports it as a failure of the calling test.
  try {
    call();
  } catch (const Orvex::OutOfRange& e) {
    return e.what();
  }
  // Every expected text in these tests starts with kPrefix, so the empty string can match none of
  // them and a call that fails to throw is still caught by the comparison.
  return "";
}

// This is a plain character pointer, so joining it to a string literal needs std::string(kPrefix)
// first. Adding a std::string, as in kPrefix + c.text, works directly.
const char* const kPrefix = "Orvex::OutOfRange: ";

// ---------------------------------------------------------------- FTD

struct FTDCase {
  int side;
  unsigned int layer, module, sensor;
  // The sensor counts fastest, then module, layer and side. With s = 0 for side -1 and 1 for side
  // +1, code = sensor + 2 * (module + 4 * (layer + 3 * s)). Side +1, layer 1, module 0, sensor 1
  // gives 1 + 2 * (0 + 4 * 4) = 33.
  int code;
  const char* info;
};

// A system of 3 layers, 4 modules, 2 sensors: 24 sectors per side, codes 0 to 47.
const FTDCase kFTDCases[] = {
    {-1, 0, 0, 0, 0, " (si-1,la0,mo0,se0)"}, {-1, 1, 2, 1, 13, " (si-1,la1,mo2,se1)"},
    {+1, 0, 0, 0, 24, " (si1,la0,mo0,se0)"}, {+1, 1, 0, 1, 33, " (si1,la1,mo0,se1)"},
    {+1, 2, 3, 1, 47, " (si1,la2,mo3,se1)"},
};

TEST(SectorSystemFTD, WorkedExampleEncodesAndDescribes) {
  const SectorSystemFTD system(3, 4, 2);
  EXPECT_EQ(system.getNumberOfLayers(), 3u);
  EXPECT_EQ(system.getNumberOfModules(), 4u);
  EXPECT_EQ(system.getNumberOfSensors(), 2u);
  for (const FTDCase& c : kFTDCases) {
    SCOPED_TRACE(c.code);
    // Each row is checked in both directions, from the coordinates to the code and back, so an
    // encoder and a decoder that agree with each other on a wrong layout still fail here.
    EXPECT_EQ(system.getSector(c.side, c.layer, c.module, c.sensor), c.code);
    EXPECT_EQ(system.getSide(c.code), c.side);
    EXPECT_EQ(system.getLayer(c.code), c.layer);
    EXPECT_EQ(system.getModule(c.code), c.module);
    EXPECT_EQ(system.getSensor(c.code), c.sensor);
    EXPECT_EQ(system.getInfoOnSector(c.code), c.info);
  }
}

TEST(SectorSystemFTD, EveryQuadrupleRoundTripsAndTheForwardHalfStartsAtN) {
  // A count of 1 leaves that coordinate with the single value 0. The smallest system, {1, 1, 1},
  // has just the codes 0 (backward) and 1 (forward).
  for (const auto& [nL, nM, nS] :
       std::vector<std::tuple<unsigned, unsigned, unsigned>>{{1, 1, 1}, {3, 4, 2}, {8, 16, 2}, {2, 1, 5}, {7, 3, 1}}) {
    const SectorSystemFTD system(nL, nM, nS);
    const int n = static_cast<int>(nL * nM * nS);
    // The two halves meet without a gap: for 3, 4, 2 the last backward sector is 23 and the first
    // forward sector is 24.
    EXPECT_EQ(system.getSector(+1, 0, 0, 0), n);
    EXPECT_EQ(system.getSector(-1, nL - 1, nM - 1, nS - 1), n - 1);
    // The loops make exactly 2 * n calls. If each code lies in [0, 2 * n) and none repeats, every
    // code in that range is used once.
    std::vector<bool> seen(2 * n, false);
    for (int side : {-1, +1})
      for (unsigned la = 0; la < nL; ++la)
        for (unsigned mo = 0; mo < nM; ++mo)
          for (unsigned se = 0; se < nS; ++se) {
            const int code = system.getSector(side, la, mo, se);
            // These two bounds are ASSERTs because the code is used as an index into seen just
            // below; a failure leaves the test before the vector is read out of range.
            ASSERT_GE(code, 0);
            ASSERT_LT(code, 2 * n);
            EXPECT_FALSE(seen[code]) << "code " << code << " given twice";
            seen[code] = true;
            EXPECT_EQ(system.getSide(code), side);
            EXPECT_EQ(system.getLayer(code), la);
            EXPECT_EQ(system.getModule(code), mo);
            EXPECT_EQ(system.getSensor(code), se);
          }
  }
}

TEST(SectorSystemFTD, HighestCodeDecodesToTheLastSectorAndTheNextIsRefused) {
  const SectorSystemFTD system(5, 6, 3);
  // Here this is 179. Dividing step by step: 179 % 3 = 2 (sensor), 59 % 6 = 5 (module), 9 % 5 = 4
  // (layer), and 9 / 5 = 1 is the forward side.
  const int highest = 2 * 5 * 6 * 3 - 1;
  EXPECT_EQ(system.getSide(highest), 1);
  EXPECT_EQ(system.getLayer(highest), 4u);
  EXPECT_EQ(system.getModule(highest), 5u);
  EXPECT_EQ(system.getSensor(highest), 2u);
  // The first value, 180, is the tightest case. By arithmetic alone it would wrap round to the
  // first backward sector, so only an explicit range test can refuse it.
  for (int bad : {highest + 1, highest + 1000, INT_MAX}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(system.getSide(bad), Orvex::OutOfRange);
    EXPECT_THROW(system.getLayer(bad), Orvex::OutOfRange);
    EXPECT_THROW(system.getModule(bad), Orvex::OutOfRange);
    EXPECT_THROW(system.getSensor(bad), Orvex::OutOfRange);
    EXPECT_THROW(system.getInfoOnSector(bad), Orvex::OutOfRange);
  }
}

TEST(SectorSystemFTD, RefusalTexts) {
  const SectorSystemFTD system(3, 4, 2);
  struct Case {
    int side;
    unsigned int layer, module, sensor;
    std::string text;
  };
  // Rows with several bad indices fix the order of the checks: side, layer, module, sensor. In {1,
  // 2, 4, 5} both module 4 and sensor 5 are too big, and only the module is named.
  const Case cases[] = {
      {0, 0, 0, 0, "Side has to be either +1 or -1 and not 0"},
      // the side is looked at before anything else
      {2, 99, 99, 99, "Side has to be either +1 or -1 and not 2"},
      {-2, 99, 99, 99, "Side has to be either +1 or -1 and not -2"},
      {1, 3, 0, 0, "Layer 3 is too big, the outermost layer is layer 2"},
      {-1, 7, 9, 9, "Layer 7 is too big, the outermost layer is layer 2"},
      {1, 2, 4, 0, "Module 4 is too big, the highest module is module 3"},
      {1, 2, 4, 5, "Module 4 is too big, the highest module is module 3"},
      {-1, 0, 3, 2, "Sensor 2 is too big, the highest sensor is sensor 1"},
      // the comparisons are unsigned: -1 is a very big layer
      {1, static_cast<unsigned>(-1), 0, 0, "Layer 4294967295 is too big, the outermost layer is layer 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outOfRangeText([&] { system.getSector(c.side, c.layer, c.module, c.sensor); }), kPrefix + c.text);
  }
}

TEST(SectorSystemFTD, RangeTestTextHasFourLines) {
  const SectorSystemFTD system(3, 4, 2);
  const std::string expected =
      "Orvex::OutOfRange: SectorSystemFTD:\n"
      " Sector 48 is too big, the highest possible number for a sector in this configuration of "
      "FTDSegRepresentation is47.\n"
      "The configuration is: nLayers = 3, nModules = 4, nSensors = 2\n"
      " With 2 sides (forward and backward) this gives sectors from 0 to 2*3*4*2 -1 = 47";
  // 48 is the lowest refused code, one above 47. The text contains the code itself, so one
  // expected string serves all the calls below only because each of them passes 48.
  EXPECT_EQ(outOfRangeText([&] { system.getLayer(48); }), expected);
  // Every decoder, and the description, runs the same test.
  EXPECT_EQ(outOfRangeText([&] { system.getSide(48); }), expected);
  EXPECT_EQ(outOfRangeText([&] { system.getModule(48); }), expected);
  EXPECT_EQ(outOfRangeText([&] { system.getSensor(48); }), expected);
  EXPECT_EQ(outOfRangeText([&] { system.getInfoOnSector(48); }), expected);
}

TEST(SectorSystemFTD, NegativeCodeIsDecodedAsItsUnsignedValue) {
  // Not a code getSector makes; the decoders take it as code + 2^32.
  const SectorSystemFTD system(3, 4, 2);
  for (int code : {-1, -2, -47, INT_MIN}) {
    SCOPED_TRACE(code);
    // The conversion is modulo 2^32, so -1 becomes 4294967295. That leaves a remainder of 15
    // modulo 24, which is sensor 1, module 3, layer 1; the quotient 178956970 is even, so the side
    // is -1.
    const unsigned int u = static_cast<unsigned int>(code);
    EXPECT_EQ(system.getSensor(code), u % 2);
    EXPECT_EQ(system.getModule(code), (u / 2) % 4);
    EXPECT_EQ(system.getLayer(code), (u / 8) % 3);
    // The quotient by 24 can be far larger than 1 for such codes, so it is reduced modulo 2 before
    // it selects a side.
    EXPECT_EQ(system.getSide(code), (u / 24) % 2 == 0 ? -1 : 1);
  }
}

TEST(SectorSystemFTD, SystemWithNoSectorRefusesEveryCode) {
  // The last system has no zero count, but 65536 * 65536 is 2^32, which wraps to 0 in 32-bit
  // unsigned arithmetic. It must therefore refuse codes just like the systems with a zero count.
  for (const auto& [nL, nM, nS] : std::vector<std::tuple<unsigned, unsigned, unsigned>>{
           {0, 4, 2}, {3, 0, 2}, {3, 4, 0}, {0, 0, 0}, {65536, 65536, 1}}) {
    const SectorSystemFTD system(nL, nM, nS);
    // Negative codes are refused here too, whereas a system with sectors decodes them. With no
    // sectors there is no nonzero size to divide by.
    for (int code : {0, 1, 47, INT_MAX, -1, -100, INT_MIN}) {
      SCOPED_TRACE(code);
      EXPECT_THROW(system.getSide(code), Orvex::OutOfRange);
      EXPECT_THROW(system.getLayer(code), Orvex::OutOfRange);
      EXPECT_THROW(system.getModule(code), Orvex::OutOfRange);
      EXPECT_THROW(system.getSensor(code), Orvex::OutOfRange);
      EXPECT_THROW(system.getInfoOnSector(code), Orvex::OutOfRange);
    }
  }
  const SectorSystemFTD noLayers(0, 4, 2);
  // The highest layer is the unsigned 0 - 1, printed as 4294967295. The range test below prints
  // its own highest code as a signed value, hence -1 there.
  EXPECT_EQ(outOfRangeText([&] { noLayers.getSector(1, 0, 0, 0); }),
            std::string(kPrefix) + "Layer 0 is too big, the outermost layer is layer 4294967295");
  EXPECT_EQ(outOfRangeText([&] { noLayers.getLayer(0); }),
            std::string(kPrefix) +
                "SectorSystemFTD:\n Sector 0 is too big, the highest possible number for a sector in this "
                "configuration of FTDSegRepresentation is-1.\nThe configuration is: nLayers = 0, nModules = 4, "
                "nSensors = 2\n With 2 sides (forward and backward) this gives sectors from 0 to 2*0*4*2 -1 = -1");
}

// ---------------------------------------------------------------- VXD

struct VXDCase {
  int layer, phi, theta;
  // Unlike FTD, the layer counts fastest: code = layer + 4 * (phi + 8 * theta). Layer 2, phi 5,
  // theta 3 gives 2 + 4 * (5 + 24) = 118. The description names theta before phi, although
  // getSector takes phi first.
  int code;
  const char* info;
};

// A system of 4 layers, 8 phi and 4 theta divisions: codes 0 to 127.
const VXDCase kVXDCases[] = {
    {0, 0, 0, 0, " (layer0,theta0,phi0)"},
    {1, 1, 2, 69, " (layer1,theta2,phi1)"},
    {2, 5, 3, 118, " (layer2,theta3,phi5)"},
    {3, 7, 3, 127, " (layer3,theta3,phi7)"},
};

TEST(SectorSystemVXD, WorkedExampleEncodesAndDescribes) {
  const SectorSystemVXD system(4, 8, 4);
  EXPECT_EQ(system.getNumberOfLayers(), 4u);
  EXPECT_EQ(system.getNLayers(), 4u);
  EXPECT_EQ(system.getPhiSectors(), 8u);
  EXPECT_EQ(system.getThetaSectors(), 4u);
  for (const VXDCase& c : kVXDCases) {
    SCOPED_TRACE(c.code);
    // Integer arguments select the index form of getSector; floating-point ones select the angle
    // form tested further down.
    EXPECT_EQ(system.getSector(c.layer, c.phi, c.theta), c.code);
    EXPECT_EQ(system.getLayer(c.code), static_cast<unsigned>(c.layer));
    EXPECT_EQ(system.getPhi(c.code), static_cast<unsigned>(c.phi));
    EXPECT_EQ(system.getTheta(c.code), static_cast<unsigned>(c.theta));
    EXPECT_EQ(system.getInfoOnSector(c.code), c.info);
  }
}

TEST(SectorSystemVXD, AngleForm) {
  const SectorSystemVXD system(4, 8, 4);  // dPhi = pi/4, dTheta = 0.5
  const double pi = 3.141592653589793;
  struct Case {
    int layer;
    double phi, cosTheta;
    int code;
  };
  // The phi division is phi / dPhi and the theta division is (1 + cosTheta) / dTheta, both
  // truncated, so theta divisions are equal steps in the cosine. The small 1e-9 offsets keep an
  // angle clearly on one side of a division edge, where rounding could otherwise choose the
  // neighbour.
  const Case cases[] = {
      {1, 1.0, 0.3, 69},  // iPhi 1 (1.27), iTheta 2 (2.6)
      {0, 0.0, -1.0, 0},  // backward end is theta division 0
      {3, 2 * pi - 1e-9, 0.999, 127},
      {2, -0.5, -0.9, 2},  // phi in (-dPhi, 0) truncates to division 0
      {2, 5 * pi / 4 + 1e-9, 0.5, 2 + 4 * 5 + 32 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(system.getSector(c.layer, c.phi, c.cosTheta), c.code);
  }
}

TEST(SectorSystemVXD, RefusalTexts) {
  const SectorSystemVXD system(4, 8, 4);
  const double pi = 3.141592653589793;
  const std::string p = kPrefix;
  struct Case {
    std::string got, text;
  };
  // Each call runs while the table is being built, so the loop below only compares strings. The
  // first row shows that the upper end is excluded: cosTheta 1.0 gives 2 / 0.5 = 4, one past the
  // last division. Fractions are truncated before they are reported, so cosTheta -1.7 gives -1.4
  // and is named as -1.
  const Case cases[] = {
      {outOfRangeText([&] { system.getSector(0, 0.0, 1.0); }), "Theta 4 is too big, the highest theta division is 3"},
      {outOfRangeText([&] { system.getSector(4, 0, 0); }), "Layer 4 is too big, the outermost layer is layer 3"},
      {outOfRangeText([&] { system.getSector(0, 8, 0); }), "Phi 8 is too big, the highest phi division is 7"},
      {outOfRangeText([&] { system.getSector(0, 0, 4); }), "Theta 4 is too big, the highest theta division is 3"},
      // layer first, then phi, then theta
      {outOfRangeText([&] { system.getSector(9, 9, 9); }), "Layer 9 is too big, the outermost layer is layer 3"},
      {outOfRangeText([&] { system.getSector(3, 9, 9); }), "Phi 9 is too big, the highest phi division is 7"},
      {outOfRangeText([&] { system.getSector(9, 99.0, 9.0); }), "Layer 9 is too big, the outermost layer is layer 3"},
      {outOfRangeText([&] { system.getSector(1, 2 * pi, 9.0); }), "Phi 8 is too big, the highest phi division is 7"},
      // negative indices fail the same unsigned comparison
      {outOfRangeText([&] { system.getSector(-1, 0, 0); }), "Layer -1 is too big, the outermost layer is layer 3"},
      {outOfRangeText([&] { system.getSector(0, -1, 0); }), "Phi -1 is too big, the highest phi division is 7"},
      {outOfRangeText([&] { system.getSector(0, 0, -3); }), "Theta -3 is too big, the highest theta division is 3"},
      {outOfRangeText([&] { system.getSector(0, -1.0, 0.0); }), "Phi -1 is too big, the highest phi division is 7"},
      {outOfRangeText([&] { system.getSector(0, 1.0, -1.7); }), "Theta -1 is too big, the highest theta division is 3"},
      // quotients beyond any int are refused, not converted
      {outOfRangeText([&] { system.getSector(0, 1e300, 0.0); }),
       "Phi 1.27324e+300 is too big, the highest phi division is 7"},
      {outOfRangeText([&] { system.getSector(0, 1.0, -1e12); }),
       "Theta -2e+12 is too big, the highest theta division is 3"},
      {outOfRangeText([&] { system.getSector(0, 1.0, std::numeric_limits<double>::infinity()); }),
       "Theta inf is too big, the highest theta division is 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, p + c.text);

  // A NaN may be printed with or without a minus sign, so the text is matched in two parts, its
  // start and its tail, leaving the sign open.
  const std::string nanText = outOfRangeText([&] { system.getSector(0, std::nan(""), 0.0); });
  EXPECT_EQ(nanText.rfind(p + "Phi ", 0), 0u) << nanText;
  EXPECT_NE(nanText.find("nan is too big, the highest phi division is 7"), std::string::npos) << nanText;
}

TEST(SectorSystemVXD, EveryTripleRoundTrips) {
  for (const auto& [nL, nP, nT] :
       std::vector<std::tuple<unsigned, unsigned, unsigned>>{{1, 1, 1}, {4, 8, 4}, {7, 8, 4}, {10, 16, 9}, {3, 1, 5}}) {
    const SectorSystemVXD system(nL, nP, nT);
    // Comparing with a running counter shows at once that the codes start at 0, have no gaps and
    // never repeat, so no table of seen codes is needed.
    int expected = 0;
    // the code counts layers fastest, then phi, then theta
    for (unsigned t = 0; t < nT; ++t)
      for (unsigned p = 0; p < nP; ++p)
        for (unsigned l = 0; l < nL; ++l, ++expected) {
          // The casts keep the call on the index form, which takes signed integers.
          const int code = system.getSector(static_cast<int>(l), static_cast<int>(p), static_cast<int>(t));
          ASSERT_EQ(code, expected);
          EXPECT_EQ(system.getLayer(code), l);
          EXPECT_EQ(system.getPhi(code), p);
          EXPECT_EQ(system.getTheta(code), t);
        }
  }
}

TEST(SectorSystemVXD, DecodersOfCodesOutsideTheSystem) {
  const SectorSystemVXD system(4, 8, 4);
  // Beyond the last code the theta division simply grows.
  EXPECT_EQ(system.getTheta(128), 4u);
  // 128 is 4 * 32, a whole number of theta divisions, so nothing is left over for phi or layer.
  EXPECT_EQ(system.getPhi(128), 0u);
  EXPECT_EQ(system.getLayer(128), 0u);
  // A negative code is decoded as its unsigned value.
  const unsigned int u = static_cast<unsigned int>(-1);
  // With u = 4294967295 this is theta 134217727, and the remainder 31 gives phi 7 and layer 3.
  EXPECT_EQ(system.getTheta(-1), u / 32);
  EXPECT_EQ(system.getPhi(-1), (u % 32) / 4);
  EXPECT_EQ(system.getLayer(-1), u % 4);

  // A system with no sector divides by zero nowhere.
  const SectorSystemVXD noLayers(0, 8, 4);
  // With no layers there is nothing to divide by, so the whole code comes back as the layer and
  // the other two are 0.
  EXPECT_EQ(noLayers.getTheta(77), 0u);
  EXPECT_EQ(noLayers.getPhi(77), 0u);
  EXPECT_EQ(noLayers.getLayer(77), 77u);
  EXPECT_EQ(noLayers.getInfoOnSector(77), " (layer77,theta0,phi0)");
  const SectorSystemVXD noPhi(4, 0, 4);
  // Without phi divisions theta is 0, but the layer is still split off: 9 / 4 = 2 becomes phi and
  // 9 % 4 = 1 the layer.
  EXPECT_EQ(noPhi.getTheta(9), 0u);
  EXPECT_EQ(noPhi.getPhi(9), 2u);
  EXPECT_EQ(noPhi.getLayer(9), 1u);
  EXPECT_THROW(noPhi.getSector(0, 0, 0), Orvex::OutOfRange);
  EXPECT_THROW(noPhi.getSector(0, 0.0, 0.0), Orvex::OutOfRange);
  const SectorSystemVXD noTheta(4, 8, 0);
  // Layer 0 and phi division 0 are valid here, so the theta check is reached. No index is below a
  // count of 0, and the highest division printed is the unsigned 0 - 1.
  EXPECT_EQ(outOfRangeText([&] { noTheta.getSector(0, 0.0, 0.0); }),
            std::string(kPrefix) + "Theta 0 is too big, the highest theta division is 4294967295");
}

// ---------------------------------------------------------------- fuzz

// Random systems (zero counts included) and random codes, indices and angles:
// every call returns a consistent result or throws Orvex::OutOfRange.
TEST(SectorSystemsFuzz, RandomCountsAndCodes) {
  // The fixed seed repeats the same sequence on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<unsigned> count(0, 12);
  std::uniform_int_distribution<int> anyInt(INT_MIN, INT_MAX);
  // This range straddles the codes of the small systems, while anyInt lands almost entirely
  // outside them; the loop alternates between the two.
  std::uniform_int_distribution<int> smallInt(-20, 400);
  std::uniform_real_distribution<double> angle(-10.0, 10.0);
  const double specials[] = {std::nan(""),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e30,
                             -1e30,
                             0.0,
                             6.283185307179586};
  for (int round = 0; round < 300; ++round) {
    const unsigned a = count(rng), b = count(rng), c = count(rng);
    const SectorSystemFTD ftd(a, b, c);
    // The product is at most 2 * 12 * 12 * 12 = 3456 and fits an int. It is cast before the
    // subtraction, so a zero count gives -1 and no code passes the test for a valid one.
    const int highest = static_cast<int>(2 * a * b * c) - 1;
    const SectorSystemVXD vxd(a, b, c);
    for (int i = 0; i < 100; ++i) {
      const int code = (i % 2) ? anyInt(rng) : smallInt(rng);
      if (code >= 0 && code <= highest) {
        const int side = ftd.getSide(code);
        const unsigned la = ftd.getLayer(code), mo = ftd.getModule(code), se = ftd.getSensor(code);
        EXPECT_EQ(ftd.getSector(side, la, mo, se), code);
      } else if (code >= 0 || a * b * c == 0) {
        // Two cases meet here: a code above the highest one, and any code at all, negative
        // included, when the system has no sectors.
        EXPECT_THROW(ftd.getInfoOnSector(code), Orvex::OutOfRange) << code;
      } else {
        // negative: decodes to coordinates that are valid
        const int side = ftd.getSide(code);
        // Only validity is checked, not equality: getSector gives codes from 0 upwards, so it
        // cannot return the negative code that was decoded.
        EXPECT_NO_THROW(ftd.getSector(side, ftd.getLayer(code), ftd.getModule(code), ftd.getSensor(code)));
      }

      // The VXD decoders have no range test, so they are called with every code and every system,
      // zero counts included, and must return without throwing.
      const unsigned vl = vxd.getLayer(code), vp = vxd.getPhi(code), vt = vxd.getTheta(code);
      EXPECT_FALSE(vxd.getInfoOnSector(code).empty());
      if (code >= 0 && code < static_cast<int>(a * b * c)) {
        EXPECT_EQ(vxd.getSector(static_cast<int>(vl), static_cast<int>(vp), static_cast<int>(vt)), code);
      }
      // The remainder keeps the sign of its left operand, so the indices run from -15 to 15 and
      // cover negative, valid and too large values.
      const int l = smallInt(rng) % 16, p = smallInt(rng) % 16, t = smallInt(rng) % 16;
      // The sign tests come first, because a negative index cast to unsigned would turn into a
      // huge value. A zero count makes every triple invalid.
      const bool valid = l >= 0 && p >= 0 && t >= 0 && static_cast<unsigned>(l) < a && static_cast<unsigned>(p) < b &&
                         static_cast<unsigned>(t) < c;
      if (valid) {
        EXPECT_EQ(vxd.getSector(l, p, t), l + static_cast<int>(a) * (p + static_cast<int>(b) * t));
      } else {
        EXPECT_THROW(vxd.getSector(l, p, t), Orvex::OutOfRange);
      }
      // Over 100 rounds i / 7 runs from 0 to 14 and i / 11 from 0 to 9, so both angles pass
      // through all seven special values. They coincide at i = 0 and i = 77. The ordinary cosines
      // span -2 to 2, so many are out of range.
      const double phi = (i % 7 == 0) ? specials[(i / 7) % 7] : angle(rng);
      const double cosTheta = (i % 11 == 0) ? specials[(i / 11) % 7] : angle(rng) / 5.0;
      // Layer, phi and cosine may each be invalid, so both outcomes are accepted: a code inside
      // the system with the layer unchanged, or OutOfRange. In a system without sectors a returned
      // code would fail the upper bound.
      try {
        const int angleCode = vxd.getSector(l, phi, cosTheta);
        EXPECT_GE(angleCode, 0);
        EXPECT_LT(angleCode, static_cast<int>(a * b * c));
        EXPECT_EQ(vxd.getLayer(angleCode), static_cast<unsigned>(l));
      } catch (const Orvex::OutOfRange&) {
      }
    }
  }
}

}  // namespace
