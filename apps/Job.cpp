#include "Job.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Clock.h"
#include "EventLoop.h"
#include "FileWriting.h"
#include "Input.h"
#include "Marlin/Global.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Helix.h"
#include "Output.h"
#include "Parallel.h"
#include "Performance.h"
#include "Progress.h"
#include "Report.h"
#include "Roads.h"
#include "gear/GearMgr.h"

namespace OrvexApp {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

struct RoadResult {
  std::string name;
  /// The road of the main thread, which names the cuts.
  std::unique_ptr<Road> road;
  /// The road's merged judgement; none for events without truth.
  std::unique_ptr<Performance> performance;
  /// The events too dense for the finder.
  std::vector<long> skipped;
};

// The figures of a road for the ROOT file's summary trees.
struct SummaryTrees {
  std::vector<Row> efficiency, resolution, chi2Prob;
  std::vector<double> state;
};

// Adds every judged road's summary trees to the file, in the order of the
// roads; the figures are made side by side on up to `threads` threads.
void addSummaryTrees(const std::vector<RoadResult>& results, Output& output, int threads) {
  std::vector<SummaryTrees> trees(results.size());
  std::vector<std::function<void()>> making;
  for (std::size_t r = 0; r < results.size(); ++r) {
    if (!results[r].performance) continue;
    const Performance& p = *results[r].performance;
    SummaryTrees& t = trees[r];
    making.push_back([&p, &t] { t.efficiency = efficiencyRows(p); });
    making.push_back([&p, &t] { t.resolution = resolutionRows(p); });
    making.push_back([&p, &t] { t.chi2Prob = chi2ProbRows(p); });
    making.push_back([&p, &t] { t.state = p.state(); });
  }
  runSideBySide(making, threads);
  for (std::size_t r = 0; r < results.size(); ++r) {
    if (!results[r].performance) continue;
    output.addSummaryTree("efficiencyBins", trees[r].efficiency);
    output.addSummaryTree("resolutionBins", trees[r].resolution);
    output.addSummaryTree("chi2ProbBins", trees[r].chi2Prob);
    output.addSummaryState(*results[r].road, trees[r].state, results[r].skipped);
  }
}

// The mass the fits assume: the steering's, or the gun's species ("auto").
double fitMassOf(const Options& options) {
  const std::string mass = options.fitMass != "auto" ? options.fitMass : (options.species == "muon" ? "muon" : "pion");
  return mass == "muon" ? OrvexSim::kMuonMass : mass == "electron" ? OrvexSim::kElectronMass : OrvexSim::kPionMass;
}

std::vector<std::string> shardFiles(const std::string& list) {
  std::vector<std::string> files;
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');)
    if (!item.empty()) files.push_back(item);
  return files;
}

// The shards' entries and saved figures of one road, in event order, as one
// run of all their events would have them.
void mergeShards(const Options& options, const Road& road, Performance& performance, std::vector<long>& skipped,
                 Output& output) {
  if (options.background.meanParticles() > 0.)
    throw std::runtime_error("shards with beam background cannot be merged yet: their occupancy is not stored");
  if (!options.inputHits.empty() || !options.outputHits.empty())
    throw std::runtime_error(
        "Input.shards (--merge) reads no hits and writes none: leave Input.hits and Output.hits "
        "empty");
  for (const std::string& file : shardFiles(options.mergeShards)) {
    const std::map<std::string, std::vector<double>> states = Output::readSummaryStates(file);
    const auto state = states.find(road.name());
    if (state == states.end())
      throw std::runtime_error("the shard " + file + " holds no summary of the " + road.name() + " road");
    performance.mergeState(state->second);
    const auto shardSkipped = states.find(road.name() + " skipped");
    if (shardSkipped != states.end())
      for (double event : shardSkipped->second) skipped.push_back(long(event));
    output.appendShard(file, road);
  }
  if (long(performance.numberOfEvents() + skipped.size()) != long(options.events))
    throw std::runtime_error("the shards hold " + std::to_string(performance.numberOfEvents() + skipped.size()) +
                             " events of the " + road.name() + " road, Generator.events (--events) says " +
                             std::to_string(options.events));
}

// One road over the run's events: simulate, find, judge, fill the trees.
RoadResult runRoad(const EventLoop& loop, RoadJob job, const std::string& name, const ProgramSteering& steering,
                   double bz, Output& output, std::ostream& out, std::ostream& err) {
  const Options& options = steering.options();
  EventSource source(options, loop.detector(), steering.hitMap(), job.content, job.seed, name);
  job.source = &source;
  job.judge = source.hasTruth();
  job.fitMass = fitMassOf(options);
  if (loop.threads() > 1) job.betweenEvents = &Output::compressWaiting;
  // Simulated events are numbered from the first event of the shard; files are read whole.
  const long first = long(source.firstEvent());
  const long count = long(source.numberOfEvents());
  const double minPurity = options.minPurity;
  job.makePerformance = [bz, minPurity](const Road& road) {
    return std::make_unique<Performance>(road, bz, minPurity);
  };
  // A road of the main thread: names the cuts and holds the merged judgement.
  std::unique_ptr<Road> road = job.makeRoad(nullptr);
  std::unique_ptr<Performance> performance = job.makePerformance(*road);
  Progress progress(name + " road", int(count), options.progress && isatty(STDOUT_FILENO));
  std::size_t tracksFound = 0;
  std::vector<long> skipped;
  const std::unique_ptr<EventObserver> picture = output.pictureFor(*road);
  OrvexSim::Occupancy occupancy(loop.detector());
  if (!options.mergeShards.empty()) {
    mergeShards(options, *road, *performance, skipped, output);
  } else {
    loop.run(job, first, count, picture.get(), *performance, occupancy, [&](EventRows& rows) {
      tracksFound += rows.tracksFound;
      if (rows.skipped) {
        skipped.push_back(rows.number);
        err << "orvex-tracking: " << name << " road, event " << rows.number << " skipped: " << rows.skipReason << "\n";
      } else {
        output.fill(rows.particles, rows.tracks);
      }
      progress.step();
    });
  }
  progress.finish();
  source.finish();
  out << "\ncuts of the " << name << " road:\n" << road->describeCuts() << "\n" << source.describe();
  if (!job.judge) {
    out << "=== " << name << " road: " << count << " events without truth ===\n  tracks found " << tracksFound << "\n";
    return {name, std::move(road), nullptr, std::move(skipped)};
  }
  performance->printSummary(out, ticksPerSecond());
  if (job.content.background.meanParticles() > 0.) occupancy.print(out, job.content.background.crossings);
  out << "  skipped events  " << skipped.size() << " (too dense for the finder; not in the figures above)";
  for (std::size_t i = 0; i < skipped.size() && i < 10; ++i) out << (i == 0 ? ": " : ", ") << skipped[i];
  out << (skipped.size() > 10 ? ", ...\n" : "\n");
  return {name, std::move(road), std::move(performance), std::move(skipped)};
}

RoadJob makeJob(const Options& options, double thetaMin, double thetaMax, bool bothHemispheres) {
  RoadJob job;
  job.simOptions = options.simulation;
  job.content.jets = options.jets;
  job.content.beamSpot = options.beamSpot;
  job.content.background = options.background;
  OrvexSim::ParticleGun& gun = job.content.gun;
  gun.nParticles = options.particles;
  gun.charge = options.charge;
  gun.momentumMin = options.ptMin;
  gun.momentumMax = options.ptMax;
  gun.transverseMomentum = true;
  gun.thetaMin = thetaMin * kDegree;
  gun.thetaMax = thetaMax * kDegree;
  gun.bothHemispheres = bothHemispheres;
  gun.vertexSigmaXY = options.vertexSigmaXY;
  gun.vertexSigmaZ = options.vertexSigmaZ;
  gun.logMomentum = options.logPt;
  if (options.species == "pion")
    gun.species = {OrvexSim::Species::Pion};
  else if (options.species == "both")
    gun.species = {OrvexSim::Species::Muon, OrvexSim::Species::Pion};
  else
    gun.species = {OrvexSim::Species::Muon};
  return job;
}

int threadsFor(const Options& options) {
  if (options.threads > 0) return options.threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? int(cores) : 1;
}

}  // namespace

int runJob(const ProgramSteering& steering, std::ostream& out, std::ostream& err) {
  const Options& options = steering.options();
  const OrvexSim::Detector& detector = steering.detector();
  gear::GearMgr gearMgr;
  detector.applyTo(gearMgr);
  marlin::Global::GEAR = &gearMgr;
  startClock();
  const EventLoop loop(detector, gearMgr, threadsFor(options));

  std::ostringstream heading;
  heading << "orvex-tracking: ";
  if (!options.inputHits.empty()) {
    // Hits read from a file: the generator's settings describe nothing that runs.
    heading << "hits read from " << options.inputHits << ", field " << detector.bz << " T";
  } else {
    heading << options.events << " events";
    if (options.firstEvent != 0) heading << " (from event " << options.firstEvent << ")";
    heading << " of " << options.particles << " particles per road, pT " << options.ptMin << " to " << options.ptMax
            << " GeV, charge " << (options.charge == 0 ? std::string("+-1") : std::to_string(options.charge))
            << ", noise " << options.noise * 100 << " %, seed " << options.seed << ", field " << detector.bz << " T, "
            << options.species << (options.logPt ? " flat in log(pT)" : "") << ", " << options.jets.nJets
            << " jets, beam spot " << options.beamSpot.sigmaXY << " mm (x, y) " << options.beamSpot.sigmaZ
            << " mm (z), background " << options.background.meanParticles() << " pairs per event";
  }
  out << heading.str() << "\nsteering (effective values):\n";
  steering.steering().printValues(out);

  std::vector<RoadResult> results;
  try {
    // With several threads the workers compress the file's baskets between
    // their events, off the ordered output.
    Output output(options.rootFile, options.picture, loop.threads());
    if (options.road != "vertex") {
      RoadJob job = makeJob(options, options.forwardThetaMin, options.forwardThetaMax, true);
      const ForwardRoad::Config config = steering.forwardRoad();
      job.makeRoad = [config](MarlinTrk::IMarlinTrkSystem* trk) { return std::make_unique<ForwardRoad>(trk, config); };
      job.seed = options.seed;
      results.push_back(runRoad(loop, std::move(job), "forward", steering, detector.bz, output, out, err));
    }
    if (options.road != "forward") {
      RoadJob job = makeJob(options, options.vertexThetaMin, options.vertexThetaMax, false);
      const VertexRoad::Config config = steering.vertexRoad();
      job.makeRoad = [config](MarlinTrk::IMarlinTrkSystem* trk) { return std::make_unique<VertexRoad>(trk, config); };
      job.seed = options.seed + 1;
      results.push_back(runRoad(loop, std::move(job), "vertex", steering, detector.bz, output, out, err));
    }
    // With several threads the ROOT file is completed while the report's plots are written.
    std::ostringstream closing;
    std::string page;
    // Half of the threads write the plots, the others complete the file.
    const int plotThreads = options.picture.empty() ? 0 : loop.threads() / 2;
    const int fileThreads = std::max(loop.threads() - plotThreads, 1);
    std::vector<std::function<void()>> ending{[&] {
      addSummaryTrees(results, output, fileThreads);
      output.close(closing, fileThreads);
    }};
    if (!options.picture.empty())
      ending.push_back([&] {
        std::vector<const Performance*> roads;
        for (const RoadResult& result : results)
          if (result.performance) roads.push_back(result.performance.get());
        page = writeReport(roads, options.picture, output.pictures(), heading.str(), plotThreads);
      });
    try {
      runSideBySide(ending, std::min(loop.threads(), 2));
    } catch (...) {
      out << closing.str();
      throw;
    }
    out << closing.str();
    if (!page.empty()) out << "report: " << page << " (plots: " << options.picture << "-<road>-*.svg)\n";
  } catch (const std::exception& e) {
    marlin::Global::GEAR = nullptr;
    out.flush();
    err << "orvex-tracking: " << e.what() << "\n";
    return kFailed;
  }
  marlin::Global::GEAR = nullptr;

  int status = kSuccess;
  for (const RoadResult& result : results) {
    if (!result.performance) continue;
    // Without findable particles there is nothing to judge; the summary says so.
    if (result.performance->hasFindableParticles() && result.performance->efficiency() < options.minEfficiency) {
      err << "orvex-tracking: the efficiency of the " << result.name << " road, " << result.performance->efficiency()
          << " %, is below Job.minEfficiency (--min-efficiency) " << options.minEfficiency << " %\n";
      status = kLowEfficiency;
    }
  }
  return status;
}

}  // namespace OrvexApp
