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

// The figures of a road for the ROOT file's summary trees.
struct SummaryTrees {
  std::vector<Row> efficiency, resolution, chi2Prob;
  std::vector<double> state;
};

// A road's figures for the summary trees, made side by side on up to `threads` threads.
SummaryTrees summaryTreesOf(const Performance& p, int threads) {
  SummaryTrees t;
  runSideBySide({[&] { t.efficiency = efficiencyRows(p); }, [&] { t.resolution = resolutionRows(p); },
                 [&] { t.chi2Prob = chi2ProbRows(p); }, [&] { t.state = p.state(); }},
                threads);
  return t;
}

struct RoadResult {
  std::string name;
  /// The road of the main thread, which names the cuts.
  std::unique_ptr<Road> road;
  /// The road's merged judgement; none for events without truth.
  std::unique_ptr<Performance> performance;
  /// The events too dense for the finder.
  std::vector<long> skipped;
  /// Made with the judgement, until handed to the file.
  SummaryTrees trees;
};

// Hands a judged road's figures to the file's summary trees (written by
// Output::close in the order the roads were handed).
void addSummaryTrees(RoadResult& result, Output& output) {
  if (!result.performance) return;
  output.addSummaryTree("efficiencyBins", std::move(result.trees.efficiency));
  output.addSummaryTree("resolutionBins", std::move(result.trees.resolution));
  output.addSummaryTree("chi2ProbBins", std::move(result.trees.chi2Prob));
  output.addSummaryState(*result.road, std::move(result.trees.state), result.skipped);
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

// A road under way: what its events need and what they leave behind.
struct RoadRun {
  std::string name;
  RoadJob job;
  std::unique_ptr<EventSource> source;
  /// The road of the main thread, which names the cuts.
  std::unique_ptr<Road> road;
  /// The road's merged judgement.
  std::unique_ptr<Performance> performance;
  std::unique_ptr<Progress> progress;
  std::unique_ptr<EventObserver> picture;
  std::unique_ptr<OrvexSim::Occupancy> occupancy;
  /// Simulated events are numbered from the first event of the shard; files are read whole.
  long first = 0;
  long count = 0;
  std::size_t tracksFound = 0;
  std::vector<long> skipped;
};

// One road over the run's events, before its first event: its source of
// events, its judge and its picture.
std::unique_ptr<RoadRun> startRoad(const EventLoop& loop, RoadJob job, const std::string& name,
                                   const ProgramSteering& steering, double bz, Output& output) {
  const Options& options = steering.options();
  auto run = std::make_unique<RoadRun>();
  run->name = name;
  run->source = std::make_unique<EventSource>(options, loop.detector(), steering.hitMap(), job.content, job.seed, name);
  job.source = run->source.get();
  job.judge = run->source->hasTruth();
  job.fitMass = fitMassOf(options);
  if (loop.threads() > 1) job.betweenEvents = &Output::compressWaiting;
  run->first = long(run->source->firstEvent());
  run->count = long(run->source->numberOfEvents());
  const double minPurity = options.minPurity;
  job.makePerformance = [bz, minPurity](const Road& road) {
    return std::make_unique<Performance>(road, bz, minPurity);
  };
  run->road = job.makeRoad(nullptr);
  run->performance = job.makePerformance(*run->road);
  run->job = std::move(job);
  run->progress =
      std::make_unique<Progress>(name + " road", int(run->count), options.progress && isatty(STDOUT_FILENO));
  run->picture = output.pictureFor(*run->road);
  run->occupancy = std::make_unique<OrvexSim::Occupancy>(loop.detector());
  return run;
}

// What a road's events leave in the trees, as they come.
void consumeRows(RoadRun& run, EventRows& rows, Output& output, std::ostream& err) {
  run.tracksFound += rows.tracksFound;
  if (rows.skipped) {
    run.skipped.push_back(rows.number);
    err << "orvex-tracking: " << run.name << " road, event " << rows.number << " skipped: " << rows.skipReason << "\n";
  } else {
    output.fill(rows.particles, rows.tracks);
  }
  run.progress->step();
}

// A road after its last event: its summary, and its figures for the
// summary trees made on up to `threads` threads.
RoadResult finishRoad(RoadRun& run, std::ostream& out, int threads) {
  run.progress->finish();
  run.source->finish();
  out << "\ncuts of the " << run.name << " road:\n" << run.road->describeCuts() << "\n" << run.source->describe();
  if (!run.job.judge) {
    out << "=== " << run.name << " road: " << run.count << " events without truth ===\n  tracks found "
        << run.tracksFound << "\n";
    return {run.name, std::move(run.road), nullptr, std::move(run.skipped), {}};
  }
  run.performance->printSummary(out, ticksPerSecond());
  if (run.job.content.background.meanParticles() > 0.) run.occupancy->print(out, run.job.content.background.crossings);
  const std::vector<long>& skipped = run.skipped;
  out << "  skipped events  " << skipped.size() << " (too dense for the finder; not in the figures above)";
  for (std::size_t i = 0; i < skipped.size() && i < 10; ++i) out << (i == 0 ? ": " : ", ") << skipped[i];
  out << (skipped.size() > 10 ? ", ...\n" : "\n");
  SummaryTrees trees = summaryTreesOf(*run.performance, threads);
  return {run.name, std::move(run.road), std::move(run.performance), std::move(run.skipped), std::move(trees)};
}

// Every road over the run's events, road after road, the events of the
// next road under way while a road's last ones are found and summed up.
std::vector<RoadResult> runRoads(const EventLoop& loop, std::vector<std::unique_ptr<RoadRun>>& runs,
                                 const Options& options, Output& output, std::ostream& out, std::ostream& err) {
  std::vector<RoadResult> results;
  if (!options.mergeShards.empty()) {
    for (const std::unique_ptr<RoadRun>& run : runs) {
      mergeShards(options, *run->road, *run->performance, run->skipped, output);
      results.push_back(finishRoad(*run, out, loop.threads()));
      addSummaryTrees(results.back(), output);
    }
    return results;
  }
  std::vector<RoadPass> passes;
  for (const std::unique_ptr<RoadRun>& run : runs) {
    RoadRun& r = *run;
    RoadPass pass;
    pass.job = &r.job;
    pass.firstEvent = r.first;
    pass.count = r.count;
    pass.firstEventObserver = r.picture.get();
    pass.performance = r.performance.get();
    pass.occupancy = r.occupancy.get();
    pass.consume = [&r, &output, &err](EventRows& rows) { consumeRows(r, rows, output, err); };
    pass.finished = [&r, &results, &out, &loop, &output] {
      results.push_back(finishRoad(r, out, loop.threads()));
      addSummaryTrees(results.back(), output);
    };
    passes.push_back(std::move(pass));
  }
  loop.run(passes);
  return results;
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
    std::vector<std::unique_ptr<RoadRun>> runs;
    if (options.road != "vertex") {
      RoadJob job = makeJob(options, options.forwardThetaMin, options.forwardThetaMax, true);
      const ForwardRoad::Config config = steering.forwardRoad();
      job.makeRoad = [config](MarlinTrk::IMarlinTrkSystem* trk) { return std::make_unique<ForwardRoad>(trk, config); };
      job.seed = options.seed;
      runs.push_back(startRoad(loop, std::move(job), "forward", steering, detector.bz, output));
    }
    if (options.road != "forward") {
      RoadJob job = makeJob(options, options.vertexThetaMin, options.vertexThetaMax, false);
      const VertexRoad::Config config = steering.vertexRoad();
      job.makeRoad = [config](MarlinTrk::IMarlinTrkSystem* trk) { return std::make_unique<VertexRoad>(trk, config); };
      job.seed = options.seed + 1;
      runs.push_back(startRoad(loop, std::move(job), "vertex", steering, detector.bz, output));
    }
    results = runRoads(loop, runs, options, output, out, err);
    // With several threads the ROOT file is completed while the report's plots are written.
    std::ostringstream closing;
    std::string page;
    // Half of the threads write the plots, the others complete the file.
    const int plotThreads = options.picture.empty() ? 0 : loop.threads() / 2;
    const int fileThreads = std::max(loop.threads() - plotThreads, 1);
    std::vector<std::function<void()>> ending{[&] { output.close(closing, fileThreads); }};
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
