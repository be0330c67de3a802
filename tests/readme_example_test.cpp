// The forward-road example of the README, as it stands there, on one
// simulated muon: if this stops compiling or working, the README is wrong.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Simulator.h"
#include "Tools/OrvexMarlinTools.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/FTDSectorConnector.h"
#include "ZUNImpl/FTDTrack.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "gear/GearMgr.h"

namespace {

using namespace OrvexMarlin;

TEST(ReadmeExample, ForwardRoadFromHitsToAJudgedCandidate) {
  OrvexSim::Simulator simulator(OrvexSim::Detector::defaultDetector(), OrvexSim::SimOptions{}, 7);
  OrvexSim::ParticleGun gun;
  gun.momentumMin = gun.momentumMax = 5.;
  gun.thetaMin = gun.thetaMax = 0.2;  // through every disk of the forward side
  const OrvexSim::Event event = simulator.simulate(gun);
  const std::vector<EVENT::TrackerHit*> ftdTrackerHits = event.hits(UTIL::ZUNDetID::FTD);
  ASSERT_GE(ftdTrackerHits.size(), 4u);
  gear::GearMgr* const previousGear = marlin::Global::GEAR;

  // --- from here on as in the README ---
  gear::GearMgr gearMgr;  // the toy detector's field and material
  marlin::Global::GEAR = &gearMgr;
  MarlinTrk::MarlinKalTest trkSystem(gearMgr);  // the Kalman fitting system
  const SectorSystemFTD sectorSystem(8, 16, 2);
  FTDSectorConnector connector(&sectorSystem, 2, 1, 1);

  std::vector<std::unique_ptr<FTDHit01>> hits;
  for (EVENT::TrackerHit* trackerHit : ftdTrackerHits)
    hits.push_back(std::make_unique<FTDHit01>(trackerHit, &sectorSystem));
  std::unique_ptr<FTDHitSimple> ip(createVirtualIPHit(+1, &sectorSystem));

  std::set<int> targets = connector.getTargetSectors(hits[0]->getSector());

  FTDTrack candidate({hits[0].get(), hits[1].get(), hits[2].get(), hits[3].get()}, &trkSystem);
  candidate.fit();
  double quality = candidate.getQI();
  // --- end of the README's example ---

  marlin::Global::GEAR = previousGear;
  EXPECT_EQ(ip->getSector(), 8 * 16 * 2);       // first sector of the forward side
  EXPECT_TRUE(targets.count(ip->getSector()));  // disk 1 may connect to the IP
  EXPECT_GE(quality, 0.);
  EXPECT_LE(quality, 1.);
  EXPECT_EQ(candidate.getNdf(), 4 * 2 - 5);
}

}  // namespace
