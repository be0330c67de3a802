#ifndef APPS_STEERINGOPTIONS_H
#define APPS_STEERINGOPTIONS_H

// Every setting of orvex-tracking, bound to its steering parameter, and the
// reading of the command line: defaults, then the steering file (--steering),
// then the options and --Section.param=value overrides in the order given.
// The older short options (--events, --pt-min, ...) are aliases of steering
// parameters.
//
// Not for use from several threads: filled once on the main thread.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CsvEvent.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Roads.h"
#include "Steering.h"

namespace OrvexApp {

/// The program's settings other than the detector.
struct Options {
  std::string road = "both";
  int events = 100;
  /// Number of the first event: a shard of a larger run (event k is the same event in every shard).
  int firstEvent = 0;
  int particles = 100;
  int charge = 0;
  double ptMin = 1.0;
  double ptMax = 50.0;
  double forwardThetaMin = 5.0, forwardThetaMax = 20.0;
  double vertexThetaMin = 30.0, vertexThetaMax = 150.0;
  std::uint64_t seed = 1;
  double noise = 0.0;
  std::string rootFile = "orvex-tracking.root";
  /// Shard ROOT files to merge instead of running events, comma-separated.
  std::string mergeShards;
  std::string picture = "orvex-tracking";
  bool progress = true;
  double minEfficiency = 0.0;
  /// Worker threads; 0 for all cores.
  int threads = 0;
  /// A found track belongs to the particle that left at least this fraction of its hits.
  double minPurity = 0.75;
  /// Simulation switches (smearing, scattering, noise fraction, turning angle) and the vertex spread.
  OrvexSim::SimOptions simulation;
  double vertexSigmaXY = 0., vertexSigmaZ = 0.;
  /// The gun's particles: "muon", "pion" or "both"; flat in log(pT) or in pT.
  std::string species = "muon";
  bool logPt = false;
  /// The Kalman fit's mass hypothesis for the scattering: "auto" (the gun's:
  /// muon for muons, else pion), "muon", "pion" or "electron".
  std::string fitMass = "auto";
  /// Jets, beam spot and pair background of every event (none by default).
  OrvexSim::JetGun jets;
  OrvexSim::BeamSpot beamSpot;
  OrvexSim::PairBackground background{kDefaultPairsPerCrossing};
  /// Pair-background particles per bunch crossing when none is set: about 5
  /// hits/cm^2 per crossing on the innermost vertex layer of the toy detector.
  static constexpr double kDefaultPairsPerCrossing = 500.;
  /// A hit file (.root) or a folder of CSV event files to read instead of simulating; empty to simulate.
  std::string inputHits;
  /// Where to write every road's events: NAME.root (NAME-<road>.root) or a folder of CSV event files
  /// (<folder>/<road>/); empty for none.
  std::string outputHits;
};

/// The hit map of the CSV input as steering parameters (all empty: the standard map).
struct HitMapSteering {
  std::vector<int> volume, layer, detectorLayer, side;
  std::vector<std::string> subdetector;
};

/// The detector as steering parameters: one vector entry per disk or layer.
struct DetectorSteering {
  double field = 0.;
  // Forward disks, ascending in |z|; each is a pair at +-z.
  std::vector<double> diskZ, diskInnerRadius, diskOuterRadius, diskResolutionU, diskResolutionV, diskThicknessX0;
  std::vector<int> diskPetals, diskSensors, diskStrips;
  double stripResolution = 0., stripStereoAngle = 0., stripGap = 0.;
  // Barrel layers, ascending in radius.
  std::vector<std::string> barrelSubdetector;
  std::vector<int> barrelLayer, barrelLadders;
  std::vector<double> barrelRadius, barrelHalfLength, barrelResolutionU, barrelResolutionV, barrelThicknessX0;
  int vertexPhiDivisions = 0, vertexThetaDivisions = 0;
  double calorimeterBarrelRadius = 0., calorimeterBarrelHalfLength = 0., calorimeterEndcapZ = 0.,
         calorimeterEndcapInnerRadius = 0., calorimeterEndcapOuterRadius = 0.;

  static DetectorSteering from(const OrvexSim::Detector& detector);
  /// The detector these values describe; throws SteeringError saying which
  /// parameters do not agree (vectors of different lengths, disks out of
  /// order, a detector the sector systems cannot number), and where the
  /// values came from by the steering that holds them.
  OrvexSim::Detector build(const Steering& steering) const;
};

class ProgramSteering {
public:
  ProgramSteering();
  ProgramSteering(const ProgramSteering&) = delete;
  ProgramSteering& operator=(const ProgramSteering&) = delete;

  /// Reads the command line. Returns the exit status when the program should
  /// stop (0 after --help or --dump-steering, 2 for a bad option, steering
  /// file or value, with the message on stderr), nothing when it should run.
  std::optional<int> readCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

  const Options& options() const { return _options; }
  const OrvexSim::Detector& detector() const { return _detector; }
  /// The roads' settings, their sector systems sized by the detector.
  const ForwardRoad::Config& forwardRoad() const { return _forward; }
  const VertexRoad::Config& vertexRoad() const { return _vertex; }
  /// Which (volume_id, layer_id) of the CSV event files is which layer of the detector.
  const HitMap& hitMap() const { return _hitMap; }
  const Steering& steering() const { return _steering; }
  Steering& steering() { return _steering; }
  /// Checks across parameters, builds the detector and sizes the roads' sector
  /// systems by it; throws SteeringError.
  void finish();

private:
  void addParameters();
  HitMap buildHitMap() const;
  /// Sets the parts of the road's luminous region not given to the beam spot's kBeamSpotSigmas.
  void followBeamSpot(const std::string& road, Orvex::LuminousRegion& region) const;
  static constexpr double kBeamSpotSigmas = 3.;

  Options _options;
  DetectorSteering _detectorSteering;
  OrvexSim::Detector _detector;
  ForwardRoad::Config _forward;
  VertexRoad::Config _vertex;
  HitMapSteering _hitMapSteering;
  HitMap _hitMap{{}};
  Steering _steering;
};

}  // namespace OrvexApp

#endif
