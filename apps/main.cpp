// orvex-tracking: simulates events in the built-in toy detector, finds the
// tracks of the forward disks and of the vertex detector with the library
// and the Orvex track finder, fits and chooses them, and reports how well
// and how fast.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Output.h"
#include "Performance.h"
#include "Progress.h"
#include "Roads.h"
#include "gear/GearMgr.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

struct Options {
  std::string road = "both";
  int events = 100;
  int particles = 100;
  int charge = 0;
  double ptMin = 1.0;
  double ptMax = 50.0;
  double forwardThetaMin = 5.0, forwardThetaMax = 20.0;
  double vertexThetaMin = 30.0, vertexThetaMax = 150.0;
  std::uint64_t seed = 1;
  double noise = 0.0;
  std::string rootFile = "orvex-tracking.root";
  std::string picture = "orvex-tracking";
  bool progress = true;
  double minEfficiency = 0.0;
};

// One road over all events: simulate, find, judge.
// Returns the road's efficiency in percent.
double runRoad(OrvexApp::Road& road, const OrvexSim::Detector& detector, const Options& options, double thetaMin,
               double thetaMax, std::uint64_t seed, double resolutionRPhi, OrvexApp::Output& output) {
  OrvexSim::SimOptions simOptions;
  simOptions.noiseFraction = options.noise;
  OrvexSim::Simulator simulator(detector, simOptions, seed);
  OrvexSim::ParticleGun gun;
  gun.nParticles = options.particles;
  gun.charge = options.charge;
  gun.momentumMin = options.ptMin;
  gun.momentumMax = options.ptMax;
  gun.transverseMomentum = true;
  gun.thetaMin = thetaMin * kDegree;
  gun.thetaMax = thetaMax * kDegree;
  gun.bothHemispheres = road.name() == "forward";

  OrvexApp::Performance performance(road, detector.bz, resolutionRPhi);
  OrvexApp::Progress progress(road.name() + " road", options.events, options.progress && isatty(STDOUT_FILENO));
  std::vector<OrvexApp::Row> particleRows, trackRows;
  for (int i = 0; i < options.events; ++i) {
    const OrvexSim::Event event = simulator.simulate(gun);
    std::unique_ptr<OrvexApp::EventObserver> picture = i == 0 ? output.pictureFor(road) : nullptr;
    const OrvexApp::RoadOutput found = road.process(event, picture.get());
    performance.addEvent(i, event, found, particleRows, trackRows);
    progress.step();
  }
  progress.finish();
  std::cout << "\ncuts of the " << road.name() << " road:\n" << road.describeCuts() << "\n";
  performance.printSummary(std::cout, OrvexApp::ticksPerSecond());
  output.addRows(road, particleRows, trackRows);
  return performance.efficiency();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Simulates events in the built-in toy detector (3.5 T; forward disks, vertex detector), finds the\n"
      "tracks with the OrvexMarlin library and the Orvex cellular-automaton finder, fits them with the\n"
      "Kalman fit, and reports efficiency, fake and clone rates, resolutions and time per stage.",
      "orvex-tracking"};
  app.add_option("--road", options.road, "Which road: forward, vertex or both")
      ->check(CLI::IsMember({"forward", "vertex", "both"}))
      ->capture_default_str();
  app.add_option("-n,--events", options.events, "Number of events per road")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("-p,--particles", options.particles, "Particles per event")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--charge", options.charge, "Charge of the particles: +1, -1, or 0 for either")
      ->check(CLI::IsMember({-1, 0, 1}))
      ->capture_default_str();
  app.add_option("--pt-min", options.ptMin, "Lowest transverse momentum (GeV)")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--pt-max", options.ptMax, "Highest transverse momentum (GeV)")->capture_default_str();
  app.add_option("--forward-theta-min", options.forwardThetaMin, "Forward road: lowest polar angle (degrees)")
      ->check(CLI::Range(0.0, 90.0))
      ->capture_default_str();
  app.add_option("--forward-theta-max", options.forwardThetaMax, "Forward road: highest polar angle (degrees)")
      ->check(CLI::Range(0.0, 90.0))
      ->capture_default_str();
  app.add_option("--vertex-theta-min", options.vertexThetaMin, "Vertex road: lowest polar angle (degrees)")
      ->check(CLI::Range(0.0, 180.0))
      ->capture_default_str();
  app.add_option("--vertex-theta-max", options.vertexThetaMax, "Vertex road: highest polar angle (degrees)")
      ->check(CLI::Range(0.0, 180.0))
      ->capture_default_str();
  app.add_option("--seed", options.seed, "Seed of the simulation")->capture_default_str();
  app.add_option("--noise", options.noise, "Noise hits as a fraction of the particles' hits (0.01 = 1 %)")
      ->check(CLI::Range(0.0, 10.0))
      ->capture_default_str();
  app.add_option("--root-file", options.rootFile,
                 "ROOT file with the trees of particles and tracks (an existing file is moved aside to a numbered "
                 "name); empty for none")
      ->capture_default_str();
  app.add_option(
         "--picture", options.picture,
         "Base name of the SVG pictures of the first event (<name>-<road>-segments.svg, -tracks.svg); empty for none")
      ->capture_default_str();
  app.add_option("--min-efficiency", options.minEfficiency,
                 "Exit with status 3 when a road's efficiency (percent) is below this")
      ->check(CLI::Range(0.0, 100.0))
      ->capture_default_str();
  app.add_flag("!--no-progress", options.progress, "No progress bar (there is none when output is not a terminal)");
  CLI11_PARSE(app, argc, argv);

  if (!(options.ptMax >= options.ptMin)) {
    std::cerr << "orvex-tracking: --pt-max " << options.ptMax << " is below --pt-min " << options.ptMin << "\n";
    return 2;
  }
  if (!(options.forwardThetaMax > options.forwardThetaMin) || !(options.vertexThetaMax > options.vertexThetaMin)) {
    std::cerr << "orvex-tracking: each theta range needs its maximum above its minimum\n";
    return 2;
  }

  try {
    const OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
    gear::GearMgr gearMgr;
    detector.applyTo(gearMgr);
    marlin::Global::GEAR = &gearMgr;
    MarlinTrk::MarlinKalTest trkSystem(gearMgr);
    OrvexApp::startClock();

    std::cout << "orvex-tracking: " << options.events << " events of " << options.particles
              << " particles per road, pT " << options.ptMin << " to " << options.ptMax << " GeV, charge "
              << (options.charge == 0 ? std::string("+-1") : std::to_string(options.charge)) << ", noise "
              << options.noise * 100 << " %, seed " << options.seed << ", field " << detector.bz << " T\n";
    OrvexApp::Output output(options.rootFile, options.picture);
    std::vector<std::pair<std::string, double>> efficiencies;
    if (options.road != "vertex") {
      OrvexApp::ForwardRoad road(&trkSystem);
      efficiencies.emplace_back(
          road.name(), runRoad(road, detector, options, options.forwardThetaMin, options.forwardThetaMax, options.seed,
                               detector.diskLayers.front().resolutionU, output));
    }
    if (options.road != "forward") {
      OrvexApp::VertexRoad road(&trkSystem);
      efficiencies.emplace_back(road.name(),
                                runRoad(road, detector, options, options.vertexThetaMin, options.vertexThetaMax,
                                        options.seed + 1, detector.barrelLayers.front().resolutionU, output));
    }
    output.write(std::cout);
    marlin::Global::GEAR = nullptr;
    for (const auto& [name, efficiency] : efficiencies) {
      if (!(efficiency >= options.minEfficiency)) {
        std::cerr << "orvex-tracking: the efficiency of the " << name << " road, " << efficiency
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
