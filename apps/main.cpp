// orvex-tracking: simulates events in the built-in toy detector, finds the
// tracks of the forward disks and of the vertex detector with the library
// and the Orvex track finder, fits and chooses them, and reports how well
// and how fast.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Input.h"
#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Occupancy.h"
#include "OrvexSim/Simulator.h"
#include "Output.h"
#include "Performance.h"
#include "Progress.h"
#include "Report.h"
#include "Roads.h"
#include "SteeringOptions.h"
#include "gear/GearMgr.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// One road over all events: simulate (or read), find, judge.
// Returns the road's figures; nothing for events without truth.
std::optional<OrvexApp::Performance> runRoad(OrvexApp::Road& road, const OrvexApp::ProgramSteering& steering,
                                             double thetaMin, double thetaMax, std::uint64_t seed,
                                             OrvexApp::Output& output) {
  const OrvexApp::Options& options = steering.options();
  const OrvexSim::Detector& detector = steering.detector();
  OrvexSim::EventContent content;
  content.jets = options.jets;
  content.beamSpot = options.beamSpot;
  content.background = options.background;
  OrvexSim::ParticleGun& gun = content.gun;
  gun.nParticles = options.particles;
  gun.charge = options.charge;
  gun.momentumMin = options.ptMin;
  gun.momentumMax = options.ptMax;
  gun.transverseMomentum = true;
  gun.thetaMin = thetaMin * kDegree;
  gun.thetaMax = thetaMax * kDegree;
  gun.bothHemispheres = road.name() == "forward";
  gun.vertexSigmaXY = options.vertexSigmaXY;
  gun.vertexSigmaZ = options.vertexSigmaZ;
  gun.logMomentum = options.logPt;
  if (options.species == "pion")
    gun.species = {OrvexSim::Species::Pion};
  else if (options.species == "both")
    gun.species = {OrvexSim::Species::Muon, OrvexSim::Species::Pion};
  else
    gun.species = {OrvexSim::Species::Muon};
  OrvexSim::Occupancy occupancy(detector);

  OrvexApp::EventSource source(options, detector, steering.hitMap(), content, seed, road.name());
  const int nEvents = static_cast<int>(source.numberOfEvents());
  OrvexApp::Performance performance(road, detector.bz, options.minPurity);
  OrvexApp::Progress progress(road.name() + " road", nEvents, options.progress && isatty(STDOUT_FILENO));
  std::vector<OrvexApp::Row> particleRows, trackRows;
  std::size_t nFound = 0;
  for (int i = 0; i < nEvents; ++i) {
    const OrvexSim::Event event = source.next();
    occupancy.addEvent(event);
    std::unique_ptr<OrvexApp::EventObserver> picture = i == 0 ? output.pictureFor(road) : nullptr;
    const OrvexApp::RoadOutput found = road.process(event, picture.get());
    if (source.hasTruth()) performance.addEvent(i, event, found, particleRows, trackRows);
    nFound += found.tracks.size();
    progress.step();
  }
  progress.finish();
  source.finish();
  std::cout << "\ncuts of the " << road.name() << " road:\n" << road.describeCuts() << "\n" << source.describe();
  if (!source.hasTruth()) {
    std::cout << "=== " << road.name() << " road: " << nEvents << " events without truth ===\n  tracks found " << nFound
              << "\n";
    return std::nullopt;
  }
  performance.printSummary(std::cout, OrvexApp::ticksPerSecond());
  if (content.background.meanParticles() > 0.) occupancy.print(std::cout, content.background.crossings);
  output.addRows(road, particleRows, trackRows);
  output.addSummaryTree("efficiencyBins", OrvexApp::efficiencyRows(performance));
  output.addSummaryTree("resolutionBins", OrvexApp::resolutionRows(performance));
  output.addSummaryTree("chi2ProbBins", OrvexApp::chi2ProbRows(performance));
  return performance;
}

}  // namespace

int main(int argc, char** argv) {
  OrvexApp::ProgramSteering steering;
  if (const std::optional<int> status = steering.readCommandLine(argc, argv, std::cout, std::cerr)) return *status;
  const OrvexApp::Options& options = steering.options();

  try {
    const OrvexSim::Detector& detector = steering.detector();
    gear::GearMgr gearMgr;
    detector.applyTo(gearMgr);
    marlin::Global::GEAR = &gearMgr;
    MarlinTrk::MarlinKalTest trkSystem(gearMgr);
    const std::string fitMass =
        options.fitMass != "auto" ? options.fitMass : (options.species == "muon" ? "muon" : "pion");
    trkSystem.setParticleMass(fitMass == "muon"       ? OrvexSim::kMuonMass
                              : fitMass == "electron" ? OrvexSim::kElectronMass
                                                      : OrvexSim::kPionMass);
    OrvexApp::startClock();

    std::ostringstream heading;
    heading << "orvex-tracking: " << options.events << " events of " << options.particles << " particles per road, pT "
            << options.ptMin << " to " << options.ptMax << " GeV, charge "
            << (options.charge == 0 ? std::string("+-1") : std::to_string(options.charge)) << ", noise "
            << options.noise * 100 << " %, seed " << options.seed << ", field " << detector.bz << " T, "
            << options.species << (options.logPt ? " flat in log(pT)" : "") << ", " << options.jets.nJets
            << " jets, beam spot " << options.beamSpot.sigmaXY << " mm (x, y) " << options.beamSpot.sigmaZ
            << " mm (z), background " << options.background.meanParticles() << " pairs per event";
    std::cout << heading.str() << "\nsteering (effective values):\n";
    steering.steering().printValues(std::cout);
    OrvexApp::Output output(options.rootFile, options.picture);
    std::vector<OrvexApp::Performance> performances;
    if (options.road != "vertex") {
      OrvexApp::ForwardRoad road(&trkSystem, steering.forwardRoad());
      if (auto performance =
              runRoad(road, steering, options.forwardThetaMin, options.forwardThetaMax, options.seed, output))
        performances.push_back(std::move(*performance));
    }
    if (options.road != "forward") {
      OrvexApp::VertexRoad road(&trkSystem, steering.vertexRoad());
      if (auto performance =
              runRoad(road, steering, options.vertexThetaMin, options.vertexThetaMax, options.seed + 1, output))
        performances.push_back(std::move(*performance));
    }
    output.write(std::cout);
    if (!options.picture.empty()) {
      std::vector<const OrvexApp::Performance*> roads;
      for (const OrvexApp::Performance& p : performances) roads.push_back(&p);
      std::cout << "report: " << OrvexApp::writeReport(roads, options.picture, output.pictures(), heading.str())
                << " (plots: " << options.picture << "-<road>-*.svg)\n";
    }
    marlin::Global::GEAR = nullptr;
    for (const OrvexApp::Performance& p : performances) {
      if (!p.hasFindableParticles()) continue;  // nothing to judge; the summary says "no findable particles"
      if (p.efficiency() < options.minEfficiency) {
        std::cerr << "orvex-tracking: the efficiency of the " << p.roadName() << " road, " << p.efficiency()
                  << " %, is below --min-efficiency " << options.minEfficiency << " %\n";
        return 3;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "orvex-tracking: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
