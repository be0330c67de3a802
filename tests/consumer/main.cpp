// The forward road in a few lines: one simulated muon through the built-in toy
// detector, its hits wrapped with their sectors, the connector asked where a
// segment may go, and the hits judged as a track candidate by the Kalman fit.
// Built against the installed package only.
#include <iostream>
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

using namespace OrvexMarlin;

int main() {
  // The detector (field, material and layer shapes for the fit) and one event
  // of the simulation: a 5 GeV muon at 11.5 degrees, through five forward disks.
  const OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  gear::GearMgr gearMgr;
  detector.applyTo(gearMgr);
  marlin::Global::GEAR = &gearMgr;
  MarlinTrk::MarlinKalTest trkSystem(gearMgr);  // the Kalman fitting system
  OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions{}, 7);
  OrvexSim::ParticleGun gun;
  gun.momentumMin = gun.momentumMax = 5.;
  gun.thetaMin = gun.thetaMax = 0.2;
  const OrvexSim::Event event = simulator.simulate(gun);

  // Set-up, once: 7 disks plus the interaction point (layer 0), 16 petals, 2
  // sensors per petal. The connector of orvex-tracking: a segment goes up to 2
  // disks inwards and 1 petal sideways, and from disks 1 to 4 also to the IP.
  const SectorSystemFTD sectorSystem(8, 16, 2);
  FTDSectorConnector connector(&sectorSystem, 2, 1, 4);

  // Per event: every event-data hit becomes a hit that knows its sector.
  std::vector<std::unique_ptr<FTDHit01>> hits;
  for (EVENT::TrackerHit* trackerHit : event.hits(UTIL::ZUNDetID::FTD))
    hits.push_back(std::make_unique<FTDHit01>(trackerHit, &sectorSystem));
  std::unique_ptr<FTDHitSimple> ip(createVirtualIPHit(+1, &sectorSystem));  // the IP, forward side

  // The track finder asks the connector where a segment may go ...
  const std::set<int> targets = connector.getTargetSectors(hits.back()->getSector());

  // ... and a chain of hits it found becomes a candidate judged by a Kalman fit.
  std::vector<IFTDHit*> chain;
  for (const auto& hit : hits) chain.push_back(hit.get());
  FTDTrack candidate(chain, &trkSystem);
  candidate.fit();                           // throws FitterException when no fit can be made
  const double quality = candidate.getQI();  // the fit's chi-squared probability, in [0, 1]

  std::cout << hits.size() << " hits; the outermost, in" << sectorSystem.getInfoOnSector(hits.back()->getSector())
            << ", connects to " << targets.size() << " sectors; fit quality " << quality << "\n";
  marlin::Global::GEAR = nullptr;
  const bool ok = hits.size() == 5 && !targets.empty() && quality > 0. && quality <= 1.;
  std::cout << (ok ? "consumer ok" : "consumer FAILED") << std::endl;
  return ok ? 0 : 1;
}
