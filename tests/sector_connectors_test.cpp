// Which sectors a segment may continue into: the FTD connector, the FTD
// neighbour-petal connector and the VXD connector.
#include <climits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orvex/OrvexExceptions.h"
#include "ZUNImpl/FTDNeighborPetalSecCon.h"
#include "ZUNImpl/FTDSectorConnector.h"
#include "ZUNImpl/VXDSectorConnector.h"
#include "streamlog/streamlog.h"

using OrvexMarlin::FTDNeighborPetalSecCon;
using OrvexMarlin::FTDSectorConnector;
using OrvexMarlin::SectorSystemFTD;
using OrvexMarlin::SectorSystemVXD;
using OrvexMarlin::VXDSectorConnector;

namespace {

// Both ends are included: range(32, 39) has 8 codes. If last is below first, the set is empty.
std::set<int> range(int first, int last) {
  std::set<int> s;
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}

// a is taken by value, so the caller's set stays as it was.
std::set<int> join(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Returns the exception text, or "" when nothing was thrown. Two calls that both succeed therefore
// compare as equal, so a test that relies on a refusal also has to check that the text is not
// empty.
template <typename Call>
std::string outOfRangeText(Call call) {
  try {
    call();
  } catch (const Orvex::OutOfRange& e) {
    return e.what();
  }
  return "";
}

// The FTD rule written out step by step, window loop and wrapping as stated,
// to compare against on random input.
std::set<int> ftdReference(const SectorSystemFTD& sys, unsigned layerStepMax, unsigned petalStepMax,
                           unsigned lastLayerToIP, int sector) {
  // The getters refuse a code that is out of range, so the reference throws here, before it has
  // collected anything.
  const int side = sys.getSide(sector);
  const unsigned layer = sys.getLayer(sector);
  const unsigned module = sys.getModule(sector);
  // Signed, because the petal window below can start under 0.
  const int nModules = static_cast<int>(sys.getNumberOfModules());
  const unsigned nSensors = sys.getNumberOfSensors();
  std::set<int> out;
  for (unsigned step = 1; step <= layerStepMax; ++step) {
    // Skips the steps that would reach layer 0 or go past it: from layer 2 step 1 gives layer 1,
    // but step 2 is left out. Layer 0 is added only by the last rule, and the unsigned layer -
    // step cannot wrap.
    if (layer < step + 1) continue;
    for (unsigned s = 0; s < nSensors; ++s)
      for (int p = static_cast<int>(module) - static_cast<int>(petalStepMax);
           p <= static_cast<int>(module) + static_cast<int>(petalStepMax); ++p) {
        // Brings the petal back onto the disk: with 4 modules, -1 becomes 3 and 4 becomes 0. If
        // the window is wider than the disk, modules repeat and the set keeps them once. The loops
        // need at least one module to end.
        int m = p;
        while (m < 0) m += nModules;
        while (m >= nModules) m -= nModules;
        out.insert(sys.getSector(side, layer - step, static_cast<unsigned>(m), s));
      }
  }
  // Layer 0 stands for the interaction point. It is reached from any petal, so all its modules and
  // sensors are added with no window, and a source in layer 0 itself is excluded.
  if (layer != 0 && layer <= lastLayerToIP)
    for (int m = 0; m < nModules; ++m)
      for (unsigned s = 0; s < nSensors; ++s) out.insert(sys.getSector(side, 0, static_cast<unsigned>(m), s));
  return out;
}

// ---------------------------------------------------------------- FTD connector

struct FTDConnectorCase {
  int source;
  unsigned layerStepMax, petalStepMax, lastLayerToIP;
  std::set<int> targets;
};

TEST(FTDSectorConnector, WorkedExamples) {
  // 4 layers, 4 modules, 2 sensors: code = sensor + 2 module + 8 layer + 32 [side = +1]
  const SectorSystemFTD system(4, 4, 2);
  // 49 is 32 + 2*8 + 0*2 + 1: side +1, layer 2, module 0, sensor 1. One step inwards is layer 1,
  // starting at 40; modules 3, 0 and 1 give 46, 47 and 40 to 43. In the second case lastLayerToIP
  // is 2, so layer 0 (32 to 39) joins. Source 40 is in layer 1 and has no targets, because one
  // step would reach layer 0 and lastLayerToIP is 0.
  const FTDConnectorCase cases[] = {
      {49, 1, 1, 1, {40, 41, 42, 43, 46, 47}},
      {49, 2, 1, 2, join(range(32, 39), {40, 41, 42, 43, 46, 47})},
      {40, 1, 1, 0, {}},
      {30, 1, 1, 0, {16, 17, 20, 21, 22, 23}},
      {59, 2, 2, 0, range(40, 55)},
      {59, 3, 0, 3, join(range(32, 39), {42, 43, 50, 51})},
  };
  for (const FTDConnectorCase& c : cases) {
    FTDSectorConnector connector(&system, c.layerStepMax, c.petalStepMax, c.lastLayerToIP);
    EXPECT_EQ(connector.getTargetSectors(c.source), c.targets)
        << "source " << c.source << " steps " << c.layerStepMax << "," << c.petalStepMax << "," << c.lastLayerToIP;
  }
}

TEST(FTDSectorConnector, PetalWindowWrapsAroundTheDisk) {
  const SectorSystemFTD system(3, 6, 1);  // code = module + 6 layer + 18 [side = +1]
  FTDSectorConnector narrow(&system, 1, 1, 0);
  // From module 0 the window -1 to 1 becomes modules 5, 0 and 1 of layer 1.
  EXPECT_EQ(narrow.getTargetSectors(system.getSector(1, 2, 0, 0)), (std::set<int>{18 + 6, 18 + 6 + 1, 18 + 6 + 5}));
  FTDSectorConnector wide(&system, 1, 2, 0);
  // From module 5 the window 3 to 7 becomes modules 3, 4, 5, 0 and 1.
  EXPECT_EQ(wide.getTargetSectors(system.getSector(-1, 2, 5, 0)), (std::set<int>{6 + 3, 6 + 4, 6 + 5, 6 + 0, 6 + 1}));
  // a window wider than the disk takes every module once, even a huge one
  FTDSectorConnector huge(&system, 1, UINT_MAX, 0);
  // 6 to 11 are the six modules of layer 1 on side -1. The connector has to bound the window
  // itself, since module plus UINT_MAX cannot be computed without wrapping.
  EXPECT_EQ(huge.getTargetSectors(system.getSector(-1, 2, 5, 0)), range(6, 11));
}

TEST(FTDSectorConnector, InteractionPointRule) {
  const SectorSystemFTD system(5, 3, 2);  // 30 sectors per side
  for (unsigned layer = 0; layer < 5; ++layer) {
    SCOPED_TRACE(layer);
    const int source = system.getSector(1, layer, 1, 0);
    // no steps: only the interaction point can be a target
    FTDSectorConnector never(&system, 0, 1, 0);
    EXPECT_TRUE(never.getTargetSectors(source).empty());
    FTDSectorConnector always(&system, 0, 1, 4);
    // 30 to 35 is layer 0 on side +1: 3 modules with 2 sensors each. A source already in layer 0
    // gets nothing.
    EXPECT_EQ(always.getTargetSectors(source), layer == 0 ? std::set<int>{} : range(30, 35));
    // A limit above the highest layer acts just like the highest layer, 4.
    FTDSectorConnector beyond(&system, 0, 1, 1000);
    EXPECT_EQ(beyond.getTargetSectors(source), always.getTargetSectors(source));
  }
}

TEST(FTDSectorConnector, SourceSensorDoesNotMatterAndTargetsStayOnSideAndGoInwards) {
  const SectorSystemFTD system(7, 16, 2);
  FTDSectorConnector connector(&system, 2, 1, 3);
  for (int side : {-1, 1})
    for (unsigned layer = 0; layer < 7; ++layer)
      for (unsigned module = 0; module < 16; module += 5) {
        // Stepping by 5 visits modules 0, 5, 10 and 15, so both ends of the disk, where the window
        // wraps, are covered.
        const std::set<int> t0 = connector.getTargetSectors(system.getSector(side, layer, module, 0));
        EXPECT_EQ(t0, connector.getTargetSectors(system.getSector(side, layer, module, 1)));
        for (int target : t0) {
          EXPECT_EQ(system.getSide(target), side);
          EXPECT_LT(system.getLayer(target), layer);
        }
      }
  // From layer 0 there is no layer further in, and the interaction-point rule leaves it out,
  // although lastLayerToIP is 3.
  EXPECT_TRUE(connector.getTargetSectors(system.getSector(1, 0, 3, 1)).empty());
}

TEST(FTDSectorConnector, CodeOutOfRangePassesTheSectorSystemsRefusal) {
  const SectorSystemFTD system(4, 4, 2);
  FTDSectorConnector connector(&system, 2, 1, 2);
  // The system has 2 * 4 * 4 * 2 = 64 codes, 0 to 63, so 64 is the first one refused.
  for (int bad : {64, 1000, INT_MAX}) {
    // The connector must pass on the sector system's own message unchanged. The next check is
    // needed as well, because two empty texts would be equal.
    EXPECT_EQ(outOfRangeText([&] { connector.getTargetSectors(bad); }), outOfRangeText([&] { system.getLayer(bad); }));
    EXPECT_FALSE(outOfRangeText([&] { connector.getTargetSectors(bad); }).empty());
  }
  // a negative code is decoded as its unsigned value (see the sector system)
  const unsigned u = static_cast<unsigned>(-1);  // side +1, layer 3, module 3, sensor 1 of (u mod 64)
  // UINT_MAX is 4294967295, and its remainder by 64 is 63, hence the comparison with code 63
  // below.
  ASSERT_EQ(u % 64, 63u);
  EXPECT_EQ(connector.getTargetSectors(-1), connector.getTargetSectors(63));
  // a system that numbers no sector refuses every code
  const SectorSystemFTD empty(4, 0, 2);
  FTDSectorConnector onEmpty(&empty, 2, 1, 2);
  FTDNeighborPetalSecCon neighboursOnEmpty(&empty);
  for (int code : {0, 5, -1}) {
    EXPECT_THROW(onEmpty.getTargetSectors(code), Orvex::OutOfRange);
    EXPECT_THROW(neighboursOnEmpty.getTargetSectors(code), Orvex::OutOfRange);
  }
}

// ---------------------------------------------------------------- neighbour petals

TEST(FTDNeighborPetalSecCon, WorkedExamples) {
  const SectorSystemFTD system(4, 4, 2);
  FTDNeighborPetalSecCon connector(&system);
  // The neighbours are the petals on either side in the same layer, with all their sensors. 49 is
  // module 0 of layer 2 on side +1, whose codes start at 48: module 1 gives 50 and 51, module 3
  // gives 54 and 55.
  const std::vector<std::pair<int, std::set<int>>> cases = {
      {49, {50, 51, 54, 55}},
      {30, {24, 25, 28, 29}},
      {44, {42, 43, 46, 47}},
      {0, {2, 3, 6, 7}},  // layer 0 has neighbours too
  };
  for (const auto& [source, targets] : cases) EXPECT_EQ(connector.getTargetSectors(source), targets) << source;
}

TEST(FTDNeighborPetalSecCon, FewPetals) {
  const SectorSystemFTD two(3, 2, 3);  // code = sensor + 3 module + 6 layer + 18 [side = +1]
  FTDNeighborPetalSecCon connectTwo(&two);
  // With two petals the left and the right neighbour are the same one, so its three sensors appear
  // once.
  EXPECT_EQ(connectTwo.getTargetSectors(two.getSector(1, 1, 0, 2)), (std::set<int>{27, 28, 29}));
  EXPECT_EQ(connectTwo.getTargetSectors(two.getSector(-1, 2, 1, 0)), (std::set<int>{12, 13, 14}));
  const SectorSystemFTD one(3, 1, 2);  // one petal: its own sensors, the source included
  FTDNeighborPetalSecCon connectOne(&one);
  // With a single petal both neighbours wrap back to the source petal: 6 for side +1 and 2 * 2 for
  // layer 2 give 10 and 11.
  EXPECT_EQ(connectOne.getTargetSectors(one.getSector(1, 2, 0, 1)), (std::set<int>{10, 11}));
}

TEST(FTDNeighborPetalSecCon, NeverTheSourcePetalAnotherLayerOrTheOtherSide) {
  const SectorSystemFTD system(7, 16, 2);
  FTDNeighborPetalSecCon connector(&system);
  // Runs through all 448 codes of the system.
  for (int code = 0; code < 7 * 16 * 2 * 2; ++code) {
    const std::set<int> targets = connector.getTargetSectors(code);
    // Two neighbouring petals with two sensors each.
    ASSERT_EQ(targets.size(), 4u);
    for (int t : targets) {
      EXPECT_EQ(system.getSide(t), system.getSide(code));
      EXPECT_EQ(system.getLayer(t), system.getLayer(code));
      // Distance around the disk; adding 16 first keeps the unsigned difference from dropping
      // below 0. From module 15 to 0 it is (0 + 16 - 15) % 16 = 1, and the neighbour on the other
      // side gives 15.
      const unsigned d = (system.getModule(t) + 16 - system.getModule(code)) % 16;
      EXPECT_TRUE(d == 1 || d == 15) << code << " -> " << t;
    }
  }
  EXPECT_THROW(connector.getTargetSectors(7 * 16 * 2 * 2), Orvex::OutOfRange);
}

// ---------------------------------------------------------------- VXD connector

struct VXDReference {
  std::set<int> targets;
  // Number of debug lines the connector should write: one for each phi and theta pair of the
  // window, although they all add the same target 0.
  unsigned long long messages = 0;
};

// The VXD rule written out step by step, for comparison on random input.
VXDReference vxdReference(const SectorSystemVXD& sys, unsigned layerStepMax, unsigned lastLayerToIP, int neighPhi,
                          int neighTheta, int layerMax, int sector) {
  const unsigned nL = sys.getNLayers(), nP = sys.getPhiSectors(), nT = sys.getThetaSectors();
  const unsigned u = static_cast<unsigned>(sector);
  // Undoes code = layer + nL * (phi + nP * theta). With 7 layers and 8 phi divisions, 115 gives
  // theta 115 / 56 = 2, phi 3 / 7 = 0 and layer 3. Both nL and nP must be above 0.
  const unsigned iTheta = u / (nL * nP);
  const unsigned iPhi = (u - nL * iTheta * nP) / nL;
  const unsigned layer = u - nL * iTheta * nP - iPhi * nL;
  const int phiLow = static_cast<int>(iPhi) - neighPhi, phiHigh = static_cast<int>(iPhi) + neighPhi;
  int thetaLow = static_cast<int>(iTheta) - neighTheta, thetaHigh = static_cast<int>(iTheta) + neighTheta;
  // Theta has two ends and is cut there, while phi closes to a circle and is wrapped further down.
  if (thetaLow < 0) thetaLow = 0;
  if (thetaHigh >= static_cast<int>(nT)) thetaHigh = static_cast<int>(nT) - 1;
  VXDReference r;
  for (unsigned step = 1; step <= layerStepMax; ++step) {
    // Here layer 0 can be reached by an ordinary step, unlike in the FTD rule; only steps beyond
    // it are skipped, which also keeps the subtraction from wrapping.
    if (layer < step) continue;
    const unsigned target = layer - step;
    // The cast turns a negative layerMax into a very large number, so it limits nothing, while 0
    // admits no layer.
    if (!(target < static_cast<unsigned>(layerMax))) continue;
    for (int p = phiLow; p <= phiHigh; ++p) {
      // Wraps by one circle only. A division still outside after that goes to getSector as it is
      // and is refused there.
      const int ip = p < 0 ? p + static_cast<int>(nP) : (p >= static_cast<int>(nP) ? p - static_cast<int>(nP) : p);
      for (int t = thetaLow; t <= thetaHigh; ++t) r.targets.insert(sys.getSector(static_cast<int>(target), ip, t));
    }
  }
  // Uses the same phi and theta window as the steps, so an empty window also means no target 0 and
  // no message.
  if (layer > 0 && layer <= lastLayerToIP)
    for (int p = phiLow; p <= phiHigh; ++p)
      for (int t = thetaLow; t <= thetaHigh; ++t) {
        ++r.messages;
        r.targets.insert(0);
      }
  return r;
}

unsigned long long countOf(const std::string& text, const std::string& line) {
  // With "\n" as the line this counts all lines written, which shows whether anything besides the
  // expected message was logged.
  unsigned long long n = 0;
  for (std::size_t pos = text.find(line); pos != std::string::npos; pos = text.find(line, pos + 1)) ++n;
  return n;
}

struct VXDConnectorCase {
  int source;
  unsigned layerStepMax, lastLayerToIP;
  int neighPhi, neighTheta, layerMax;
  std::set<int> targets;
  int messages;
};

TEST(VXDSectorConnector, WorkedExamples) {
  // 7 layers, 8 phi, 4 theta divisions: code = layer + 7 (phi + 8 theta)
  const SectorSystemVXD system(7, 8, 4);
  // 22 is layer 1, phi 3, theta 0. Layer 0 at phi 2 to 4 and theta 0 to 1 gives 14, 21, 28, 70, 77
  // and 84, and the interaction-point rule adds 0 with 3 * 2 = 6 messages. 206 is layer 3 with
  // layerMax 2, so its step to layer 2 is dropped and only layer 1 remains.
  const VXDConnectorCase cases[] = {
      {115, 1, 1, 1, 1, 7, {58, 65, 107, 114, 121, 163, 170, 177, 219}, 0},
      {22, 2, 2, 1, 1, 7, {0, 14, 21, 28, 70, 77, 84}, 6},
      {206, 2, 0, 1, 1, 2, {141, 148, 155, 197, 204, 211}, 0},
      {58, 1, 0, 2, 0, 7, {57, 64, 71, 99, 106}, 0},
  };
  for (const VXDConnectorCase& c : cases) {
    SCOPED_TRACE(c.source);
    VXDSectorConnector connector(&system, c.layerStepMax, c.lastLayerToIP, c.neighPhi, c.neighTheta, c.layerMax);
    std::ostringstream log;
    // Declared after log, so the redirection ends before the buffer is destroyed at the end of
    // each round.
    streamlog::ScopedStream toLog(log);
    streamlog::ScopedLevel debug(streamlog::Level::DEBUG1);
    EXPECT_EQ(connector.getTargetSectors(c.source), c.targets);
    // The text can name layer 1 for all cases, because only source 22 writes messages and it lies
    // in layer 1.
    EXPECT_EQ(countOf(log.str(), "[ DEBUG1 ]  VXDSectorConnector: from layer 1 to layer 0\n"),
              static_cast<unsigned long long>(c.messages));
    EXPECT_EQ(countOf(log.str(), "\n"), static_cast<unsigned long long>(c.messages)) << log.str();
  }
}

TEST(VXDSectorConnector, InteractionPointMessageOnlyAtDebug1) {
  const SectorSystemVXD system(7, 8, 4);
  VXDSectorConnector connector(&system, 2, 2, 1, 1, 7);
  // Both levels lie above DEBUG1, so the message is held back, but the targets must stay the same.
  for (streamlog::Level level : {streamlog::Level::DEBUG2, streamlog::Level::MESSAGE}) {
    std::ostringstream log;
    streamlog::ScopedStream toLog(log);
    streamlog::ScopedLevel quiet(level);
    EXPECT_EQ(connector.getTargetSectors(22), (std::set<int>{0, 14, 21, 28, 70, 77, 84}));
    EXPECT_EQ(log.str(), "");
  }
  // from layer 2 the message names layer 2
  std::ostringstream log;
  streamlog::ScopedStream toLog(log);
  streamlog::ScopedLevel debug(streamlog::Level::DEBUG0);
  connector.getTargetSectors(system.getSector(2, 0, 0));
  std::string sixLines;
  // Six lines: phi -1 to 1 makes three divisions, and theta -1 to 1 is cut to 0 and 1.
  for (int i = 0; i < 6; ++i) sixLines += "[ DEBUG1 ]  VXDSectorConnector: from layer 2 to layer 0\n";
  EXPECT_EQ(log.str(), sixLines);
}

TEST(VXDSectorConnector, EdgeCases) {
  const SectorSystemVXD system(5, 6, 3);  // code = layer + 5 (phi + 6 theta)
  // The arguments are layer, phi and theta, in that order.
  auto code = [&](int l, int p, int t) { return system.getSector(l, p, t); };
  // phi division 0 reaches the last division and division 1; the last reaches 0
  VXDSectorConnector phiOne(&system, 1, 0, 1, 0, -1);
  EXPECT_EQ(phiOne.getTargetSectors(code(3, 0, 1)), (std::set<int>{code(2, 5, 1), code(2, 0, 1), code(2, 1, 1)}));
  EXPECT_EQ(phiOne.getTargetSectors(code(3, 5, 1)), (std::set<int>{code(2, 4, 1), code(2, 5, 1), code(2, 0, 1)}));
  // a window of the full circle lists every division once
  VXDSectorConnector full(&system, 1, 0, 6, 0, 5);
  std::set<int> ring;
  for (int p = 0; p < 6; ++p) ring.insert(code(1, p, 2));
  EXPECT_EQ(full.getTargetSectors(code(2, 4, 2)), ring);
  // from layer 1 layer 0 comes from the window and the interaction point as well
  VXDSectorConnector fromOne(&system, 1, 1, 0, 0, 5);
  // code(0, 3, 2) is 5 * (3 + 6 * 2) = 75 and comes from the window; the 0 comes from the
  // interaction-point rule.
  EXPECT_EQ(fromOne.getTargetSectors(code(1, 3, 2)), (std::set<int>{0, code(0, 3, 2)}));
  // layer 0 never reaches the interaction-point rule; lastLayerToIP 0 never adds 0
  VXDSectorConnector toIP(&system, 3, 4, 1, 1, 5);
  EXPECT_TRUE(toIP.getTargetSectors(code(0, 3, 2)).empty());
  VXDSectorConnector noIP(&system, 3, 0, 1, 1, 5);
  // Three steps from layer 4 end at layer 1, so code 0 could only come from the interaction-point
  // rule.
  EXPECT_EQ(noIP.getTargetSectors(code(4, 3, 2)).count(0), 0u);
  // layerMax: negative admits every layer, 0 admits none
  VXDSectorConnector none(&system, 4, 0, 0, 0, 0);
  EXPECT_TRUE(none.getTargetSectors(code(4, 3, 2)).empty());
  VXDSectorConnector all(&system, 4, 0, 0, 0, -7);
  EXPECT_EQ(all.getTargetSectors(code(4, 3, 2)),
            (std::set<int>{code(0, 3, 2), code(1, 3, 2), code(2, 3, 2), code(3, 3, 2)}));
  // negative half-widths give empty windows
  VXDSectorConnector emptyWindow(&system, 4, 4, -1, 0, 5);
  EXPECT_TRUE(emptyWindow.getTargetSectors(code(4, 3, 2)).empty());
  // A plain unsigned loop up to UINT_MAX would never end, so the connector has to stop by itself
  // at layer 0.
  VXDSectorConnector hugeStep(&system, UINT_MAX, 0, 0, 0, -1);
  EXPECT_EQ(hugeStep.getTargetSectors(code(2, 1, 0)), (std::set<int>{code(0, 1, 0), code(1, 1, 0)}));
}

TEST(VXDSectorConnector, PhiWindowBeyondTheCirclePassesTheSectorSystemsRefusal) {
  const SectorSystemVXD system(5, 6, 3);
  VXDSectorConnector connector(&system, 1, 0, 7, 0, 5);
  // from phi 0 the window starts at -7, which wraps to -1
  EXPECT_EQ(outOfRangeText([&] { connector.getTargetSectors(system.getSector(2, 0, 1)); }),
            "Orvex::OutOfRange: Phi -1 is too big, the highest phi division is 5");
  VXDSectorConnector huge(&system, 1, 0, INT_MAX, 0, 5);
  // One wrap of 6 barely moves a window this wide, so its first division is still far below 0 and
  // gets refused.
  EXPECT_THROW(huge.getTargetSectors(system.getSector(2, 0, 1)), Orvex::OutOfRange);
}

TEST(VXDSectorConnector, CodesOutsideTheSectorSystem) {
  // Not detected: the result follows from the decoded numbers, or the sector
  // system refuses a target, but nothing crashes.
  const SectorSystemVXD system(5, 6, 3);
  // One theta division holds 5 * 6 = 30 codes, so the system ends at 89. 92 decodes to theta 3,
  // phi 0, layer 2; its targets are layer 1 at phi 5, 0 and 1 in theta 2: 86, 61 and 66.
  VXDSectorConnector connector(&system, 1, 1, 1, 1, 5);
  // theta 3 (one past the last): the window 2 to 4 is cut to division 2
  EXPECT_EQ(connector.getTargetSectors(92), (std::set<int>{61, 66, 86}));
  // theta 4: the window 3 to 5 is cut to nothing
  EXPECT_TRUE(connector.getTargetSectors(122).empty());
  // Either a result or Orvex::OutOfRange is accepted here; any other exception fails the test.
  for (int bad : {-1, INT_MIN, INT_MAX}) {
    try {
      connector.getTargetSectors(bad);
    } catch (const Orvex::OutOfRange&) {
    }
  }
  // a system that numbers no sector
  const SectorSystemVXD empty(0, 6, 3);
  VXDSectorConnector onEmpty(&empty, 1, 1, 1, 1, 5);
  EXPECT_THROW(onEmpty.getTargetSectors(3), Orvex::OutOfRange);
  // Without phi divisions, decoding would divide by zero, so the refusal has to come before that.
  const SectorSystemVXD noPhi(5, 0, 3);
  VXDSectorConnector onNoPhi(&noPhi, 1, 5, 1, 1, 5);
  EXPECT_THROW(onNoPhi.getTargetSectors(3), Orvex::OutOfRange);
}

// ---------------------------------------------------------------- fuzz

// Random systems, connector settings and codes: the connectors agree with the
// step-by-step rule or throw Orvex::OutOfRange as the rule does.
TEST(SectorConnectorsFuzz, AgreeWithTheRuleOnRandomInput) {
  // The fixed seed repeats the same numbers on each run, so a failure can be reproduced with the
  // same standard library.
  std::mt19937 rng(4242);
  std::uniform_int_distribution<unsigned> count(1, 9);
  std::uniform_int_distribution<unsigned> step(0, 5);
  // Negative values give empty windows, and values up to 10 exceed the at most 9 divisions, so the
  // refusal beyond the circle occurs too.
  std::uniform_int_distribution<int> half(-2, 10);
  std::uniform_int_distribution<int> anyInt(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int> nearRange(-5, 600);
  for (int round = 0; round < 200; ++round) {
    const unsigned a = count(rng), b = count(rng), c = count(rng);
    const SectorSystemFTD ftd(a, b, c);
    const unsigned layerStepMax = step(rng), petalStepMax = step(rng), lastLayerToIP = step(rng);
    FTDSectorConnector ftdConnector(&ftd, layerStepMax, petalStepMax, lastLayerToIP);
    FTDNeighborPetalSecCon neighbours(&ftd);
    const SectorSystemVXD vxd(a, b, c);
    const int neighPhi = half(rng), neighTheta = half(rng), layerMax = half(rng);
    // The order in which the two step(rng) arguments are evaluated is unspecified, so it is not
    // known which value went where. This connector only serves the check for crashes; the compared
    // one below takes its settings from named variables.
    VXDSectorConnector vxdConnector(&vxd, step(rng), step(rng), neighPhi, neighTheta, layerMax);
    const unsigned vStep = step(rng), vIP = step(rng);
    VXDSectorConnector vxdConnector2(&vxd, vStep, vIP, neighPhi, neighTheta, layerMax);
    for (int i = 0; i < 40; ++i) {
      // Every fourth code comes from the whole int range; the rest stay near the valid codes,
      // where real targets are found.
      const int code = (i % 4 == 0) ? anyInt(rng) : nearRange(rng);
      std::string expectedError;
      std::set<int> expected;
      try {
        // If the rule throws, expected stays empty, just as got does when the connector throws, so
        // both comparisons below hold without a special case.
        expected = ftdReference(ftd, layerStepMax, petalStepMax, lastLayerToIP, code);
      } catch (const Orvex::OutOfRange& e) {
        expectedError = e.what();
      }
      std::string error;
      std::set<int> got;
      try {
        got = ftdConnector.getTargetSectors(code);
      } catch (const Orvex::OutOfRange& e) {
        error = e.what();
      }
      EXPECT_EQ(error, expectedError);
      EXPECT_EQ(got, expected) << code;
      try {
        const std::set<int> n = neighbours.getTargetSectors(code);
        // At most two petals with c sensors each; with one or two petals per disk the neighbours
        // coincide and there are fewer.
        EXPECT_LE(n.size(), 2 * c);
      } catch (const Orvex::OutOfRange&) {
        // Only a code above the last valid one may be refused. A refusal of a negative code would
        // fail here.
        EXPECT_GT(code, static_cast<int>(2 * a * b * c) - 1);
      }

      // VXD: only codes of the system have a meaningful result
      const int vcode = static_cast<int>(static_cast<unsigned>(nearRange(rng)) % (a * b * c));
      VXDReference ref;
      expectedError.clear();
      try {
        ref = vxdReference(vxd, vStep, vIP, neighPhi, neighTheta, layerMax, vcode);
      } catch (const Orvex::OutOfRange& e) {
        expectedError = e.what();
      }
      std::ostringstream log;
      // The FTD check above left its results in error and got, and a call that throws assigns
      // nothing to got.
      error.clear();
      got.clear();
      {
        streamlog::ScopedStream toLog(log);
        streamlog::ScopedLevel debug(streamlog::Level::DEBUG1);
        try {
          got = vxdConnector2.getTargetSectors(vcode);
        } catch (const Orvex::OutOfRange& e) {
          error = e.what();
        }
      }
      EXPECT_EQ(error, expectedError) << vcode;
      // After a refusal ref still has its default values, so there are no targets or message
      // counts to compare.
      if (expectedError.empty()) {
        EXPECT_EQ(got, ref.targets) << vcode;
        EXPECT_EQ(countOf(log.str(), "\n"), ref.messages);
      }
      try {
        vxdConnector.getTargetSectors(code);  // any code: no crash
      } catch (const Orvex::OutOfRange&) {
      }
    }
  }
}

}  // namespace
