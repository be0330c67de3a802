// The forward road's rule for segments that jump over a disk, judged on
// simulated particles (with scattering, soft to stiff, polar angles past the
// edges of the inner disks): a jump a particle had to make, over disks where
// it left no hit, is always kept; most jumps over a disk where it left a hit
// go.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CrossedDisks.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Roads.h"
#include "Tools/OrvexMarlinTools.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/FTDHitSimple.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "hit_fixtures.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

double radius(const Orvex::IHit& h) { return std::hypot(double(h.getX()), double(h.getY())); }

struct RegionCase {
  const char* name;
  double vertexSigmaXY, vertexSigmaZ;  ///< of the simulated vertices (mm)
  Orvex::LuminousRegion region;        ///< what the criteria are told
};

/// Jumps of particles judged by a criterion: those a particle had to make (no hit of it on a jumped disk),
/// and those over a disk with its hit.
struct JumpTally {
  int needed = 0, neededLost = 0, overHits = 0, overHitsRejected = 0;
  // A rejected jump adds one to its kind's total and one to its loss counter, so a loss counter
  // never exceeds its total.
  void add(bool hitOnAJumpedDisk, bool kept) {
    if (hitOnAJumpedDisk) {
      ++overHits;
      overHitsRejected += kept ? 0 : 1;
    } else {
      ++needed;
      neededLost += kept ? 0 : 1;
    }
  }
};

// Pairs and triples are built from the hits of one simulated particle, so whether a jump passed
// over a hit is known without any track finding.
TEST(CrossedDisks, JumpsAParticleHadToMakeAreKeptAndJumpsOverItsHitsMostlyGo) {
  const OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  const OrvexMarlin::SectorSystemFTD sectors(8, 16, 2);
  // Index 0 holds the virtual IP hit of the -z side, index 1 that of the +z side; the lookup by
  // the sign of z below relies on this order.
  const std::unique_ptr<Orvex::IHit> ipHits[2] = {
      std::unique_ptr<Orvex::IHit>(OrvexMarlin::createVirtualIPHit(-1, &sectors)),
      std::unique_ptr<Orvex::IHit>(OrvexMarlin::createVirtualIPHit(1, &sectors))};
  // The region told to the criteria is three times the simulated spread: 0.3 mm for a beam spot of
  // 0.1 mm, 165 mm for a sigma_z of 55 mm. A vertex far outside it could make a needed jump look
  // impossible.
  const RegionCase cases[] = {
      {"point-like", 0.0, 0.0, {}},
      {"beam spot 0.1 mm", 0.1, 0.0, {0.0, 0.0, 0.3}},
      {"sigma_z 55 mm", 0.0, 55.0, {0.0, 165.0, 0.0}},
  };
  for (const RegionCase& c : cases) {
    // The margin is the road's default, so the test judges the cut with the value a default
    // configuration uses.
    const OrvexApp::DiskCrossings disks(&sectors, OrvexApp::ForwardRoadConfig::defaultDisks(), c.region,
                                        OrvexApp::ForwardRoadConfig().crossedDiskMargin);
    const OrvexApp::CrossedDiskCriterion segments(disks);
    const OrvexApp::CrossedDiskTriplet triplets(disks);
    OrvexSim::ParticleGun gun;
    gun.nParticles = 400;
    gun.momentumMin = 0.08;
    gun.momentumMax = 50.0;
    gun.logMomentum = true;
    gun.species = {OrvexSim::Species::Muon, OrvexSim::Species::Pion};
    gun.thetaMin = 4 * kDegree;
    gun.thetaMax = 40 * kDegree;
    gun.bothHemispheres = true;
    gun.vertexSigmaXY = c.vertexSigmaXY;
    gun.vertexSigmaZ = c.vertexSigmaZ;
    JumpTally twoHit, threeHit;
    // The seeds are fixed, so a failure repeats. Twenty events of 400 requested particles give the
    // counts demanded at the end.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions(), seed);
      const OrvexSim::Event event = simulator.simulate(gun);
      for (const OrvexSim::SimParticle& particle : event.particles()) {
        // A particle crosses a disk once; the IP is layer 0.
        std::map<unsigned int, std::unique_ptr<OrvexMarlin::FTDHit01>> byDisk;
        for (EVENT::TrackerHit* hit : particle.hits) {
          // Only hits on the forward disks are sorted into the map; hits of other detectors do not
          // count as a hit on a jumped disk.
          if (hitfixtures::decodeCellID(hit->getCellID0()).subdet != UTIL::ZUNDetID::FTD) continue;
          auto wrapped = std::make_unique<OrvexMarlin::FTDHit01>(hit, &sectors);
          const unsigned int disk = sectors.getLayer(wrapped->getSector());
          // The map keeps the first hit of a disk and ignores a later one on the same disk. Its
          // keys ascend, so begin() is the innermost disk hit.
          byDisk.emplace(disk, std::move(wrapped));
        }
        if (byDisk.empty()) continue;
        // The z sign of the innermost disk hit decides which side's IP hit closes the triplets.
        const Orvex::IHit& ip = *ipHits[byDisk.begin()->second->getZ() < 0.0f ? 0 : 1];
        // Both ends are excluded: from disk 1 to disk 4 it looks at 2 and 3, and for neighbouring
        // disks it returns false.
        const auto hitBetween = [&](unsigned int inner, unsigned int outer) {
          for (unsigned int d = inner + 1; d < outer; ++d)
            if (byDisk.count(d) > 0) return true;
          return false;
        };
        const auto describe = [&](const Orvex::IHit& h) {
          std::ostringstream s;
          s << "(r " << radius(h) << ", z " << h.getZ() << ")";
          return s.str();
        };
        const double pt = std::hypot(particle.momentum[0], particle.momentum[1]);
        for (const auto& [middleDisk, middle] : byDisk) {
          for (const auto& [outerDisk, outer] : byDisk) {
            if (outerDisk <= middleDisk) continue;
            // A segment jumps only if a disk lies between its ends: disks 1 and 3 qualify, 1 and 2
            // do not.
            if (outerDisk >= middleDisk + 2) {
              const bool kept = segments.areCompatible(*outer, *middle);
              twoHit.add(hitBetween(middleDisk, outerDisk), kept);
              if (!kept && !hitBetween(middleDisk, outerDisk))
                ADD_FAILURE() << c.name << ", pT " << pt << " GeV: the jump " << describe(*middle) << " to "
                              << describe(*outer) << " without a hit between is rejected";
            }
            // The IP enters as layer 0, so a triplet from it to a middle hit on disk 2 counts as a
            // jump over disk 1.
            std::vector<std::pair<unsigned int, const Orvex::IHit*>> inners{{0u, &ip}};
            for (const auto& [innerDisk, inner] : byDisk)
              if (innerDisk < middleDisk) inners.emplace_back(innerDisk, inner.get());
            for (const auto& [innerDisk, inner] : inners) {
              // Either gap makes the triplet a jump: layers 0, 1, 2 are skipped, while 0, 2, 3 and
              // 1, 2, 4 are judged.
              if (outerDisk < middleDisk + 2 && middleDisk < innerDisk + 2) continue;  // no jump
              const bool over = hitBetween(middleDisk, outerDisk) || hitBetween(innerDisk, middleDisk);
              const bool kept = triplets.areCompatible(*outer, *middle, *inner);
              threeHit.add(over, kept);
              // The failure does not end the test, so all wrongly rejected jumps are listed with
              // their radii and z before the tallies are checked.
              if (!kept && !over)
                ADD_FAILURE() << c.name << ", pT " << pt << " GeV: the jumps " << describe(*inner) << " to "
                              << describe(*middle) << " to " << describe(*outer) << " without a hit between are "
                              << "rejected";
            }
          }
        }
      }
    }
    for (const auto& [what, tally] : {std::pair<const char*, JumpTally>{"two-hit", twoHit}, {"three-hit", threeHit}}) {
      EXPECT_EQ(tally.neededLost, 0) << c.name << ", " << what;
      // The sample holds jumps of both kinds, so that each check means something.
      EXPECT_GT(tally.needed, 500) << c.name << ", " << what;
      EXPECT_GT(tally.overHits, 5000) << c.name << ", " << what;
      const double rejectedShare = double(tally.overHitsRejected) / tally.overHits;
      // With a region extended in z a track may start at many points, which leaves more jumps
      // possible; there 0.4 must be exceeded instead of 0.9.
      EXPECT_GT(rejectedShare, c.region.zHalfLength > 0.0 ? 0.4 : 0.9)
          << c.name << ", " << what << ": " << tally.overHitsRejected << " of " << tally.overHits;
    }
  }
}

TEST(CrossedDisks, SegmentsWithTheIPOrOnNeighbouringDisksAreNotJudged) {
  const OrvexMarlin::SectorSystemFTD sectors(8, 16, 2);
  const OrvexApp::CrossedDiskCriterion criterion(
      OrvexApp::DiskCrossings(&sectors, OrvexApp::ForwardRoadConfig::defaultDisks(), {}, 3.0));
  // Disks 1, 2 and 3 at 220, 371 and 645 mm; a straight track from the origin at r = 0.3 |z|.
  const auto hitOnDisk = [&](unsigned int disk, double z) {
    // With y at 0 the radius is 0.3 z: 66 mm on disk 1, 111.3 mm on disk 2 and 193.5 mm on disk 3.
    return std::make_unique<OrvexMarlin::FTDHitSimple>(float(0.3 * z), 0.0f, float(z), 1, disk, 0, 0, &sectors);
  };
  const auto one = hitOnDisk(1, 220.0), two = hitOnDisk(2, 371.0), three = hitOnDisk(3, 645.0);
  const std::unique_ptr<Orvex::IHit> ip(OrvexMarlin::createVirtualIPHit(1, &sectors));
  EXPECT_FALSE(criterion.areCompatible(*three, *one));  // r 111 mm on disk 2 (49.6 to 152 mm)
  EXPECT_TRUE(criterion.areCompatible(*two, *one));
  EXPECT_TRUE(criterion.areCompatible(*three, *two));
  // Accepted although disks 1 and 2 lie between: a segment that ends at the IP is passed without
  // looking at the disks it crosses.
  EXPECT_TRUE(criterion.areCompatible(*three, *ip));
}

TEST(CrossedDisks, UnsoundDisksOrMarginAreRefusedSayingWhat) {
  const OrvexMarlin::SectorSystemFTD sectors(8, 16, 2);
  struct Case {
    std::vector<OrvexApp::DiskExtent> disks;
    double margin;
    const char* said;
  };
  // Each case breaks one rule and keeps the rest sound: a negative margin, inner and outer radius
  // swapped, |z| falling from 371 to 220. Messages number the disks from 1, so the second entry is
  // disk 2.
  const Case cases[] = {
      {{{220.0, 39.0, 152.0}}, -1.0, "the margin (mm) must not be negative, got -1"},
      {{{220.0, 152.0, 39.0}}, 3.0, "disk 1 needs 0 <= inner radius < outer radius"},
      {{{371.0, 39.0, 152.0}, {220.0, 39.0, 152.0}}, 3.0, "the disks must ascend in |z|, but disk 2 lies at 220"},
  };
  for (const Case& c : cases) {
    try {
      // The constructor itself must throw. An exception of another type is not caught here and
      // fails the test as well.
      OrvexApp::DiskCrossings disks(&sectors, c.disks, {}, c.margin);
      ADD_FAILURE() << "taken: " << c.said;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
  }
}

}  // namespace
