/*
 * Registers each setting against the variable that holds it, fills those variables from a steering
 * file and the command line, and derives the detector, the hit map and the two roads'
 * configurations from them. The constructor copies the built-in detector into plain columns before
 * registering, so that its values become the defaults. readCommandLine() collects the options
 * first, reads the steering file, applies the options over it and then calls finish(). finish()
 * runs the checks across parameters, builds the detector and then works out everything that
 * depends on it, so the order of its steps matters. Bad input is raised as SteeringError and
 * becomes exit status 2.
 */
#include "SteeringOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <map>
#include <sstream>
#include <utility>

#include "Input.h"
#include "UTIL/ZUNConf.h"

namespace OrvexApp {

namespace {

// Needed for the upper limit of StripDisks.stereoAngle, kPi / 4 or about 0.785 rad.
constexpr double kPi = 3.14159265358979323846;

// Cell-ID field widths (ZUNCellID0: layer 9 bits, module 8, sensor 8).
constexpr int kMaxCellLayer = 511;
// The largest number that fits 8 bits, 2^8 - 1. Petals count from 0, so 256 petals still fit.
constexpr int kMaxCellModule = 255;

// Goes from code to text for the Barrel.subdetector column; build() goes the other way. A code
// without a name here becomes its number, which build() does not accept for a barrel layer, so a
// new barrel subdetector has to be added in both places.
std::string subdetectorName(int code) {
  switch (code) {
    case UTIL::ZUNDetID::VXD:
      return "VXD";
    case UTIL::ZUNDetID::SIT:
      return "SIT";
    case UTIL::ZUNDetID::FTD:
      return "FTD";
    default:
      return std::to_string(code);
  }
}

// A length as the stream writes it (371, 0.5), not std::to_string's 371.000000.
std::string numberText(double x) {
  // The stream's default precision is six significant digits, so 1234.5678 reads 1234.57. That
  // suits messages; the text is not meant to be read back as the exact value.
  std::ostringstream s;
  s << x;
  return s.str();
}

// Gives the form used in the check messages, such as "Generator.ptMax = 0.5 (default)", with the
// place the value came from in brackets. The key must be registered, since at() throws
// std::logic_error for an unknown one.
std::string describeValue(const Steering& steering, const std::string& key) {
  return key + " = " + steering.at(key).valueText() + " (" + steering.originOf(key) + ")";
}

// An option of the older command line that sets one steering parameter.
struct Alias {
  // Option names as CLI11 takes them, separated by commas. Each entry needs a long name and it
  // must stand last, because readCommandLine() takes everything from the first "--" on as the name
  // shown in messages.
  const char* names;
  // Must be a registered "Section.param": readCommandLine() looks it up with at() while it sets up
  // the parser, so a misspelt key throws on every start, whether or not the option is used.
  const char* key;
};

// Each row only forwards text to a parameter. Type, limits, default and help text come from the
// registration, so they are changed in addParameters() and not here.
const Alias kAliases[] = {
    {"--road", "Job.road"},
    {"-n,--events", "Generator.events"},
    {"--first-event", "Generator.firstEvent"},
    {"-j,--threads", "Job.threads"},
    {"-p,--particles", "Generator.particles"},
    {"--charge", "Generator.charge"},
    {"--pt-min", "Generator.ptMin"},
    {"--pt-max", "Generator.ptMax"},
    {"--forward-theta-min", "Generator.forwardThetaMin"},
    {"--forward-theta-max", "Generator.forwardThetaMax"},
    {"--vertex-theta-min", "Generator.vertexThetaMin"},
    {"--vertex-theta-max", "Generator.vertexThetaMax"},
    {"--seed", "Generator.seed"},
    {"--noise", "Generator.noise"},
    {"--root-file", "Output.rootFile"},
    {"--picture", "Output.picture"},
    {"--min-efficiency", "Job.minEfficiency"},
    {"--input", "Input.hits"},
    {"--merge", "Input.shards"},
    {"--write-hits", "Output.hits"},
};

// One assignment found on the command line, held back until the steering file has been read, so
// that it can override the file.
struct Setting {
  // The value stays text until Steering::set() reads it; origin is the argument as the user typed
  // it, for messages.
  std::string key, value, origin;
};

// A road's passes and its lowest transverse momentum, for the checks.
struct RoadPasses {
  // Points into the caller's road configuration, so a check that keeps this struct sees the values
  // present when it runs, not those at registration. The configuration must outlive the check.
  std::vector<double>* passMinPt;
  double* minPt;
};

// Lets code treat both roads in one loop although their configurations are different types. The
// names are the steering sections, from which callers form keys such as "ForwardRoad.passMinPt".
// The configurations are taken by non-const reference because finish() shortens the pass lists
// through these pointers.
std::vector<std::pair<std::string, RoadPasses>> roadPassesOf(ForwardRoad::Config& f, VertexRoad::Config& v) {
  return {{"ForwardRoad", {&f.passMinPt, &f.helix.minPt}}, {"VertexRoad", {&v.passMinPt, &v.helix.minPt}}};
}

/// The settings both roads end with: the helix criteria's windows, the
/// luminous region and the chi-squared probability cut of the choice.
template <typename RoadConfig>
void addWindowsRegionAndChi2Cut(SteeringSection& section, RoadConfig& c) {
  // A template, because the two configurations share these member names but no common type is used
  // here. The variables are registered by reference, so the configuration passed in must live as
  // long as the steering.
  section
      .add("minPt", c.helix.minPt, "Lowest transverse momentum the helix criteria's windows admit (GeV)",
           Range::above(0.))
      .add("passMinPt", c.passMinPt,
           "Iterative tracking: the lowest transverse momentum of each pass before the last (GeV, descending, each "
           "above minPt; empty: one pass). Each pass builds segments, links, fits and chooses with the windows at "
           "its own lowest pT, on the hits the tracks of the passes before it left; the last pass seeks down to "
           "minPt. When not given, the default passes not above minPt are left out",
           Range::above(0.))
      .add("passMinHits", c.passMinHits,
           "The passes before the last run only in events of at least this many finder hits (fewer: the last "
           "pass alone, where the earlier ones cost more than they spare; 0: always). When not given, the "
           "forward road with a luminous region of half-length 30 mm or more runs its passes in every event",
           0)
      .add("windowSigmas", c.helix.nSigma,
           "Half-width of the helix criteria's windows in standard deviations of resolution and scattering",
           Range::above(0.))
      .add("scatteringMass", c.helix.mass, "Mass taken for the scattering in the windows (GeV)", Range::atLeast(0.))
      .add("luminousZCentre", c.luminousRegion.zCentre, "Centre in z of the region where tracks start (mm)")
      .add("luminousZHalfLength", c.luminousRegion.zHalfLength,
           "Tracks start within this distance in z of the centre (mm; 0: a point); when not given, 3 x "
           "BeamSpot.sigmaZ",
           Range::atLeast(0.))
      .add("luminousTransverseSize", c.luminousRegion.transverseSize,
           "Tracks start within this distance of the beam line (mm); when not given, 3 x BeamSpot.sigmaXY",
           Range::atLeast(0.))
      .add("minChi2Probability", c.minChi2Probability,
           "A fitted candidate below this chi-squared probability is not chosen", Range::between(0., 1.));
}

}  // namespace

// --- DetectorSteering ---

DetectorSteering DetectorSteering::from(const OrvexSim::Detector& detector) {
  // Turns the list of layers into columns, one vector per property, because a steering parameter
  // holds a single value or a list. Entry i of every disk column belongs to disk i, so each pass
  // of the loop must append to all of them; build() refuses columns of different length.
  DetectorSteering s;
  s.field = detector.bz;
  for (const OrvexSim::DiskLayer& disk : detector.diskLayers) {
    s.diskZ.push_back(disk.z);
    s.diskInnerRadius.push_back(disk.innerRadius);
    s.diskOuterRadius.push_back(disk.outerRadius);
    s.diskResolutionU.push_back(disk.resolutionU);
    s.diskResolutionV.push_back(disk.resolutionV);
    s.diskThicknessX0.push_back(disk.thicknessX0);
    s.diskPetals.push_back(disk.nPetals);
    s.diskSensors.push_back(disk.sensorsPerPetal);
    // Kept as 1 or 0, since there is no registration for a list of bools; build() turns it back
    // with != 0.
    s.diskStrips.push_back(disk.strips ? 1 : 0);
  }
  s.stripResolution = detector.stripGeometry.resolution;
  s.stripStereoAngle = detector.stripGeometry.stereoAngle;
  s.stripGap = detector.stripGeometry.gap;
  // The barrel columns follow the same rule with their own index, for vertex and inner tracker
  // layers together in the detector's order.
  for (const OrvexSim::BarrelLayer& layer : detector.barrelLayers) {
    // Written as a name, so that the steering file shows VXD or SIT instead of a number.
    s.barrelSubdetector.push_back(subdetectorName(layer.subdetector));
    s.barrelLayer.push_back(layer.layer);
    s.barrelRadius.push_back(layer.radius);
    s.barrelHalfLength.push_back(layer.halfLength);
    s.barrelResolutionU.push_back(layer.resolutionU);
    s.barrelResolutionV.push_back(layer.resolutionV);
    s.barrelThicknessX0.push_back(layer.thicknessX0);
    s.barrelLadders.push_back(layer.nLadders);
  }
  s.vertexPhiDivisions = detector.vertexDivisions.phi;
  s.vertexThetaDivisions = detector.vertexDivisions.theta;
  s.calorimeterBarrelRadius = detector.calorimeter.barrelRadius;
  s.calorimeterBarrelHalfLength = detector.calorimeter.barrelHalfLength;
  s.calorimeterEndcapZ = detector.calorimeter.endcapZ;
  s.calorimeterEndcapInnerRadius = detector.calorimeter.endcapInnerRadius;
  s.calorimeterEndcapOuterRadius = detector.calorimeter.endcapOuterRadius;
  return s;
}

// The reverse of from(), with the checks that limits on single parameters cannot express. The
// values come from the members; the steering is consulted only for where they were set, so that a
// message can point to the file line or argument at fault.
OrvexSim::Detector DetectorSteering::build(const Steering& steering) const {
  const auto from = [&steering](const std::string& key) { return " (" + steering.originOf(key) + ")"; };
  // Compares the length of every column with that of the first one named and stops at the first
  // mismatch. With three values in ForwardDisks.z and two in ForwardDisks.petals, the message
  // gives both keys, both origins and the counts 3 and 2.
  const auto sameLength = [&from](const std::string& section, const std::string& first, std::size_t n,
                                  const std::vector<std::pair<std::string, std::size_t>>& others) {
    for (const auto& [name, size] : others)
      if (size != n) {
        std::ostringstream msg;
        msg << "detector: " << section << "." << first << from(section + "." + first) << " has " << n
            << " values (one per layer) but " << section << "." << name << from(section + "." + name) << " has "
            << size;
        throw SteeringError(msg.str());
      }
  };
  // Has to come before the loop over the disks, which runs to diskZ.size() and indexes all these
  // columns without a further bounds check. Overriding one column with another number of layers
  // therefore means overriding all of them.
  sameLength("ForwardDisks", "z", diskZ.size(),
             {{"innerRadius", diskInnerRadius.size()},
              {"outerRadius", diskOuterRadius.size()},
              {"resolutionU", diskResolutionU.size()},
              {"resolutionV", diskResolutionV.size()},
              {"thicknessX0", diskThicknessX0.size()},
              {"petals", diskPetals.size()},
              {"sensors", diskSensors.size()},
              {"stripPairs", diskStrips.size()}});
  // The same guard for the loop over the barrel layers, with the radius column setting the number
  // of layers.
  sameLength("Barrel", "radius", barrelRadius.size(),
             {{"subdetector", barrelSubdetector.size()},
              {"layer", barrelLayer.size()},
              {"halfLength", barrelHalfLength.size()},
              {"resolutionU", barrelResolutionU.size()},
              {"resolutionV", barrelResolutionV.size()},
              {"thicknessX0", barrelThicknessX0.size()},
              {"ladders", barrelLadders.size()}});

  // Filled only from the columns and single values below, so none of the default detector's layers
  // remain when the user gives others.
  OrvexSim::Detector detector;
  detector.bz = field;
  for (std::size_t i = 0; i < diskZ.size(); ++i) {
    std::ostringstream where;
    where << "detector: forward disk " << i + 1 << " (ForwardDisks.*[" << i << "]): ";
    // Written as "not above" instead of "at or below" so that a NaN, for which every comparison is
    // false, is refused as well. Equal radii are refused too, as the ring would have no width.
    if (!(diskOuterRadius[i] > diskInnerRadius[i]))
      throw SteeringError(where.str() + "outerRadius " + numberText(diskOuterRadius[i]) + " is not above innerRadius " +
                          numberText(diskInnerRadius[i]) + from("ForwardDisks.outerRadius"));
    // Strictly ascending, so two disks at the same |z| are refused. The first disk has no
    // predecessor to compare with.
    if (i > 0 && !(diskZ[i] > diskZ[i - 1]))
      throw SteeringError(where.str() + "z " + numberText(diskZ[i]) + " is not beyond the z of the disk before it, " +
                          numberText(diskZ[i - 1]) + " (disks ascend in |z|)" + from("ForwardDisks.z"));
    // Compared with the first disk because finish() takes the petal count of the whole sector
    // system from it; a disk with more petals would have petals without a number.
    if (diskPetals[i] != diskPetals.front())
      throw SteeringError(where.str() + std::to_string(diskPetals[i]) + " petals, but disk 1 has " +
                          std::to_string(diskPetals.front()) +
                          ": the forward sector system numbers the same petals on every disk" +
                          from("ForwardDisks.petals"));
    // The same rule for the sensors: finish() reads the first disk's count for all disks.
    if (diskSensors[i] != diskSensors.front())
      throw SteeringError(where.str() + std::to_string(diskSensors[i]) + " sensors per petal, but disk 1 has " +
                          std::to_string(diskSensors.front()) +
                          ": the forward sector system numbers the same sensors on every disk" +
                          from("ForwardDisks.sensors"));
    // The position in the list becomes the layer number in the cell ID, from 0, and a hit map's
    // mapDetectorLayer refers to this number. The values are matched to DiskLayer's members by
    // position, so their order must follow that struct; several neighbours are doubles and a swap
    // would compile.
    detector.diskLayers.push_back({UTIL::ZUNDetID::FTD, int(i), diskZ[i], diskInnerRadius[i], diskOuterRadius[i],
                                   diskResolutionU[i], diskResolutionV[i], diskThicknessX0[i], diskPetals[i],
                                   diskStrips[i] != 0, diskSensors[i]});
  }
  // The forward sector system numbers the IP and the disks as layers, in a cell
  // ID of 9 layer bits and 8 module bits, and its codes must fit an int.
  if (diskZ.size() + 1 > std::size_t(kMaxCellLayer))
    throw SteeringError("detector: " + std::to_string(diskZ.size()) + " forward disks; the cell ID numbers at most " +
                        std::to_string(kMaxCellLayer - 1) + " disks per side");
  // Petals are numbered from 0, so the highest number is the count less one: 256 petals end at 255
  // and pass, 257 end at 256 and are refused. Looking at the first disk is enough, since the loop
  // above made all counts equal.
  if (!diskPetals.empty() && diskPetals.front() - 1 > kMaxCellModule)
    throw SteeringError("detector: ForwardDisks.petals = " + std::to_string(diskPetals.front()) +
                        "; the cell ID numbers at most " + std::to_string(kMaxCellModule + 1) + " petals" +
                        from("ForwardDisks.petals"));
  if (!diskPetals.empty() && double(diskZ.size() + 1) * diskPetals.front() * 2 * 2 > double(INT_MAX))
    throw SteeringError("detector: the forward sector system cannot number " + std::to_string(diskZ.size()) +
                        " disks of " + std::to_string(diskPetals.front()) + " petals in an int");

  detector.stripGeometry.resolution = stripResolution;
  detector.stripGeometry.stereoAngle = stripStereoAngle;
  detector.stripGeometry.gap = stripGap;

  // Serves both as the count of VXD layers so far and as the number the next one must carry.
  int nVXD = 0;
  for (std::size_t i = 0; i < barrelRadius.size(); ++i) {
    std::ostringstream where;
    where << "detector: barrel layer " << i + 1 << " (Barrel.*[" << i << "]): ";
    // Compared exactly, so "vxd" in lower case or with a blank is refused.
    const std::string& name = barrelSubdetector[i];
    int code = 0;
    if (name == "VXD")
      code = UTIL::ZUNDetID::VXD;
    else if (name == "SIT")
      code = UTIL::ZUNDetID::SIT;
    else
      throw SteeringError(where.str() + "subdetector \"" + name + "\" is neither VXD nor SIT" +
                          from("Barrel.subdetector"));
    // The numbering from 0 without gaps is required of VXD layers only. Numbers 0, 1, 3 fail at
    // the third, which should be 2. SIT layers keep the number given, within the cell ID's limit.
    if (code == UTIL::ZUNDetID::VXD) {
      if (barrelLayer[i] != nVXD)
        throw SteeringError(where.str() + "VXD layer " + std::to_string(barrelLayer[i]) + " should be layer " +
                            std::to_string(nVXD) + " (VXD layers are numbered 0, 1, ... outwards)" +
                            from("Barrel.layer"));
      ++nVXD;
    }
    // Compares neighbours in the list whatever their subdetector, so the VXD and SIT layers
    // together must be ordered by radius.
    if (i > 0 && !(barrelRadius[i] > barrelRadius[i - 1]))
      throw SteeringError(where.str() + "radius " + numberText(barrelRadius[i]) +
                          " is not beyond the radius of the layer before it (layers ascend in radius)" +
                          from("Barrel.radius"));
    // The lower end needs no test here, as Barrel.layer is registered with a minimum of 0.
    if (barrelLayer[i] > kMaxCellLayer)
      throw SteeringError(where.str() + "layer " + std::to_string(barrelLayer[i]) + " does not fit the cell ID");
    // Matched to BarrelLayer's members by position, as for the disks above.
    detector.barrelLayers.push_back({code, barrelLayer[i], barrelRadius[i], barrelHalfLength[i], barrelResolutionU[i],
                                     barrelResolutionV[i], barrelThicknessX0[i], barrelLadders[i]});
  }
  // The vertex road pairs the VXD layers into double layers (mini-vectors).
  if (nVXD % 2 != 0)
    throw SteeringError("detector: " + std::to_string(nVXD) +
                        " VXD layers; the vertex road pairs them into double layers and needs an even number" +
                        from("Barrel.subdetector"));

  // The remaining values stand alone, each already held to its own limits when it was read, and
  // are copied over before validate() sees the whole detector.
  detector.vertexDivisions.phi = vertexPhiDivisions;
  detector.vertexDivisions.theta = vertexThetaDivisions;
  detector.calorimeter.barrelRadius = calorimeterBarrelRadius;
  detector.calorimeter.barrelHalfLength = calorimeterBarrelHalfLength;
  detector.calorimeter.endcapZ = calorimeterEndcapZ;
  detector.calorimeter.endcapInnerRadius = calorimeterEndcapInnerRadius;
  detector.calorimeter.endcapOuterRadius = calorimeterEndcapOuterRadius;
  try {
    // Called after every member is filled, since it judges the detector as a whole.
    detector.validate();
    // The result is dropped; the call is made so that a pairing problem shows up here. finish()
    // asks for the double layers again, where an exception would not be converted.
    detector.vertexDoubleLayers();
  } catch (const std::invalid_argument& e) {
    // readCommandLine() catches SteeringError and no other type around finish(), so without this
    // conversion a bad detector would end in an uncaught exception instead of a message and status
    // 2.
    throw SteeringError(std::string("detector: ") + e.what());
  }
  return detector;
}

// --- ProgramSteering ---

ProgramSteering::ProgramSteering()
    : _detectorSteering(DetectorSteering::from(OrvexSim::Detector::defaultDetector())), _steering("orvex-tracking") {
  // Runs after the members are constructed, because registration records each variable's present
  // value as its default. The detector columns must therefore hold the built-in detector by now.
  addParameters();
}

// Ties parameters to members of this object by reference and adds the checks, which capture this.
// Each add() returns its section, hence the chains. Limits given here concern one value at a time;
// rules between two parameters are the checks at the end, and rules that need the detector are in
// finish() and build().
void ProgramSteering::addParameters() {
  Options& o = _options;
  _steering.section("Job", "What the job runs and when it fails")
      .add("road", o.road, "Which road: forward, vertex or both", {"forward", "vertex", "both"})
      .add("minEfficiency", o.minEfficiency, "Exit with status 3 when a road's efficiency (percent) is below this",
           Range::between(0., 100.))
      .add("progress", o.progress, "A progress bar on a terminal")
      .add("threads", o.threads, "Worker threads, 0 for all cores (the results do not depend on it)",
           Range::between(0, 1024));
  // The pT and angle limits are bounded separately here; that the upper one fits the lower one is
  // left to the checks below, as either may be set first or come from another source.
  _steering.section("Generator", "The simulated events: particle gun and noise")
      .add("events", o.events, "Number of events per road", Range::atLeast(1))
      .add("firstEvent", o.firstEvent,
           "Number of the first event, to run a shard of a larger run (event k is the same in every shard)",
           Range::atLeast(0))
      .add("particles", o.particles, "Particles per event", Range::atLeast(1))
      .add("charge", o.charge, "Charge of the particles: +1, -1, or 0 for either", Range::between(-1, 1))
      .add("ptMin", o.ptMin, "Lowest transverse momentum (GeV)", Range::above(0.))
      .add("ptMax", o.ptMax, "Highest transverse momentum (GeV)", Range::above(0.))
      .add("forwardThetaMin", o.forwardThetaMin, "Forward road: lowest polar angle (degrees)", Range::between(0., 90.))
      .add("forwardThetaMax", o.forwardThetaMax, "Forward road: highest polar angle (degrees)", Range::between(0., 90.))
      .add("vertexThetaMin", o.vertexThetaMin, "Vertex road: lowest polar angle (degrees)", Range::between(0., 180.))
      .add("vertexThetaMax", o.vertexThetaMax, "Vertex road: highest polar angle (degrees)", Range::between(0., 180.))
      .add("seed", o.seed, "Seed of the simulation (the vertex road uses seed + 1)")
      .add("noise", o.noise, "Noise hits as a fraction of the particles' hits (0.01 = 1 %)", Range::between(0., 10.))
      .add("species", o.species, "The gun's particles (their mass sets their scattering): muon, pion or both",
           {"muon", "pion", "both"})
      .add("logPt", o.logPt, "The gun's pT flat in log(pT) between ptMin and ptMax (else flat in pT)");
  // With a count of 0 the other values have no jets to shape, but they are still held to their
  // limits and to the check of ptMax against ptMin.
  _steering
      .section("Jets",
               "Collimated bunches of charged pions in every event, their axes drawn like the gun's particles (the "
               "road's theta range)")
      .add("count", o.jets.nJets, "Jets per event (0: none)", Range::atLeast(0))
      .add("particles", o.jets.particlesPerJet, "Charged particles per jet", Range::atLeast(1))
      .add("coneSize", o.jets.coneSize, "Half-angle of the cone about the jet axis (rad)", Range::between(0.001, 1.5))
      .add("ptMin", o.jets.ptMin, "Lowest pT of a jet particle (GeV)", Range::above(0.))
      .add("ptMax", o.jets.ptMax, "Highest pT of a jet particle (GeV)", Range::above(0.))
      .add("spectrumIndex", o.jets.spectrumIndex, "The pT spectrum falls as pT^-index", Range::atLeast(0.));
  // These widths act beyond the simulation: followBeamSpot() widens the roads' luminous regions
  // from them unless the user set those regions.
  _steering
      .section("BeamSpot",
               "Where the collisions happen: each event's vertex drawn from Gaussians about the origin, so that true "
               "d0 and z0 are not 0")
      .add("sigmaXY", o.beamSpot.sigmaXY, "Spread in x and in y (mm)", Range::atLeast(0.))
      .add("sigmaZ", o.beamSpot.sigmaZ, "Spread in z (mm; 55 and more for a long interaction region)",
           Range::atLeast(0.));
  _steering
      .section("Background",
               "Beam-induced e+e- pairs from the interaction point: a steep pT spectrum, loopers that cross the "
               "inner layers again and again; drawn from their own random stream")
      .add("crossings", o.background.crossings, "Bunch crossings overlaid per event (0: no background)",
           Range::atLeast(0))
      .add("particlesPerCrossing", o.background.particlesPerCrossing, "Pair particles per bunch crossing",
           Range::atLeast(0.))
      .add("ptMin", o.background.ptMin, "Lowest pT of a pair particle (GeV)", Range::above(0.))
      .add("ptMax", o.background.ptMax, "Highest pT of a pair particle (GeV)", Range::above(0.))
      .add("spectrumIndex", o.background.spectrumIndex, "The pT spectrum falls as pT^-index", Range::atLeast(0.))
      .add("maxCosTheta", o.background.maxCosTheta, "Directions uniform in cos(theta) up to this",
           Range::between(0.01, 0.999))
      .add("maxTurns", o.background.maxTurns, "A looper is followed for at most this many turns", Range::above(0.));
  _steering.section("Output", "What the job writes")
      .add("rootFile", o.rootFile,
           "ROOT file with the trees of particles and tracks and the summary's trees of bins (an existing file is "
           "moved aside to a numbered name); empty for none")
      .add("picture", o.picture,
           "Base name of the SVG pictures of the first event (<name>-<road>-segments.svg, -tracks.svg), of the "
           "performance plots (<name>-<road>-<figure>.svg) and of the report page showing them all "
           "(<name>-report.html); empty for none")
      .add("hits", o.outputHits,
           "Where to write every road's events with their truth: NAME.root for the program's hit file "
           "(NAME-<road>.root; an earlier file is moved aside), else a folder of CSV event files (<folder>/<road>/, "
           "refused when it holds event files already); empty for none");

  HitMapSteering& m = _hitMapSteering;
  // The five map lists are columns of one table and must have equal length. Registration sees them
  // one by one, so the comparison is left to buildHitMap().
  _steering
      .section("Input",
               "Hits from files instead of the simulation (CSV event files eventNNNNNNNNN-hits.csv, -truth.csv, "
               "-particles.csv, or the program's ROOT hit file), and which (volume_id, layer_id) is which layer of the "
               "detector; one value per map entry, "
               "all empty for the map of the files this program writes (volume 7 the disks at -z, 9 at +z, 8 VXD, "
               "13 SIT; layer_id = 2 (layer + 1))")
      .add("hits", o.inputHits,
           "A hit file (.root) written by Output.hits, or a folder of CSV event files, to read (all of its events, "
           "with truth when it has the truth); the folder or NAME.root that Output.hits wrote gives each road its "
           "part, and an input named after one road runs that road; empty to simulate")
      .add("shards", o.mergeShards,
           "Instead of running events: the ROOT files of shards of this run (the same steering, --first-event K "
           "--events N each), comma-separated in event order, merged into Output.rootFile and one summary, as one "
           "run of all their events gives; Generator.events is then the total of the shards")
      .add("mapVolume", m.volume, "volume_id of each map entry")
      .add("mapLayer", m.layer, "layer_id of each map entry")
      .add("mapSubdetector", m.subdetector, "FTD, VXD or SIT: the subdetector of each map entry")
      .add("mapDetectorLayer", m.detectorLayer, "The cell-ID layer (disk or barrel layer, from 0) of each entry",
           Range::atLeast(0))
      .add("mapSide", m.side, "Disks: -1 or +1 for a volume of one side, 0 for both (the sign of z decides)",
           Range::between(-1, 1));

  // Already filled from the built-in detector, so these registrations take its geometry as their
  // defaults.
  DetectorSteering& d = _detectorSteering;
  _steering.section("Detector", "The solenoid field and the calorimeter faces the fit extrapolates to")
      .add("field", d.field, "Solenoid field along z (T)", Range::above(0.))
      .add("calorimeterBarrelRadius", d.calorimeterBarrelRadius, "Radius of the barrel calorimeter face (mm)",
           Range::above(0.))
      .add("calorimeterBarrelHalfLength", d.calorimeterBarrelHalfLength, "Half-length of the barrel face (mm)",
           Range::above(0.))
      .add("calorimeterEndcapZ", d.calorimeterEndcapZ, "|z| of the endcap calorimeter faces (mm)", Range::above(0.))
      .add("calorimeterEndcapInnerRadius", d.calorimeterEndcapInnerRadius, "Inner radius of the endcap faces (mm)",
           Range::atLeast(0.))
      .add("calorimeterEndcapOuterRadius", d.calorimeterEndcapOuterRadius, "Outer radius of the endcap faces (mm)",
           Range::above(0.));
  // Giving one of these lists replaces the whole list, not a single disk's entry, so a different
  // number of disks needs all nine lists.
  _steering
      .section("ForwardDisks",
               "The forward disks, one value per disk, ascending in |z|; each disk is a pair at +z and -z, of petals "
               "of two sensors (inner and outer half in radius)")
      .add("z", d.diskZ, "|z| of each disk (mm)", Range::above(0.))
      .add("innerRadius", d.diskInnerRadius, "Inner radius (mm)", Range::atLeast(0.))
      .add("outerRadius", d.diskOuterRadius, "Outer radius (mm)", Range::above(0.))
      .add("petals", d.diskPetals, "Petals per disk (the same on every disk)", Range::atLeast(1))
      .add("sensors", d.diskSensors,
           "Sensors per petal, equal bands in radius numbered from 1 at the inner edge (the same on every disk)",
           Range::atLeast(1))
      .add("resolutionU", d.diskResolutionU, "Pixel resolution along the azimuth (mm)", Range::above(0.))
      .add("resolutionV", d.diskResolutionV, "Pixel resolution along the radius (mm)", Range::above(0.))
      .add("thicknessX0", d.diskThicknessX0, "Thickness in radiation lengths (per plane on a strip disk)",
           Range::atLeast(0.))
      .add("stripPairs", d.diskStrips, "1: a pair of stereo strip planes, 0: a pixel disk", Range::between(0, 1));
  _steering.section("StripDisks", "The two strip planes of a strip disk")
      .add("resolution", d.stripResolution, "Resolution across the strips (mm)", Range::above(0.))
      .add("stereoAngle", d.stripStereoAngle, "Strip angle from the petal's radial direction (rad), +- per plane",
           Range::between(0., kPi / 4))
      .add("gap", d.stripGap, "Distance in z between the two planes (mm)", Range::above(0.));
  // VXD and SIT layers share these lists; the subdetector column tells them apart. The two
  // division counts at the end are single values for the whole vertex detector.
  _steering
      .section("Barrel",
               "The barrel layers, one value per layer, ascending in radius: the vertex detector (VXD, double "
               "layers) and the silicon inner tracker (SIT)")
      .add("subdetector", d.barrelSubdetector, "VXD or SIT")
      .add("layer", d.barrelLayer, "Layer number in the cell ID, from 0 outwards within each subdetector",
           Range::atLeast(0))
      .add("radius", d.barrelRadius, "Radius (mm)", Range::above(0.))
      .add("halfLength", d.barrelHalfLength, "Half-length in z (mm)", Range::above(0.))
      .add("resolutionU", d.barrelResolutionU, "Resolution in r-phi (mm)", Range::above(0.))
      .add("resolutionV", d.barrelResolutionV, "Resolution in z (mm)", Range::above(0.))
      .add("thicknessX0", d.barrelThicknessX0, "Thickness in radiation lengths at normal incidence", Range::atLeast(0.))
      .add("ladders", d.barrelLadders, "Modules (ladders) in azimuth", Range::atLeast(1))
      .add("phiDivisions", d.vertexPhiDivisions, "Vertex road: sector divisions of the azimuth", Range::atLeast(1))
      .add("thetaDivisions", d.vertexThetaDivisions, "Vertex road: sector divisions of cos(theta) from -1 to 1",
           Range::atLeast(1));

  // The layer, petal and sensor counts of this configuration are deliberately not parameters:
  // finish() overwrites them from the detector.
  ForwardRoad::Config& f = _forward;
  SteeringSection forwardSection = _steering.section(
      "ForwardRoad",
      "Track finding on the forward disks: connectors, cuts, minimum hits, fit probability (the sector "
      "system follows the detector: the IP and the disks of a side, their petals and sensors)");
  // For the unsigned counts the last argument is the smallest value allowed, here at least 1; the
  // signed and floating-point ones take a Range instead.
  forwardSection.add("layerStepMax", f.layerStepMax, "A segment spans at most this many disks inwards", 1)
      .add("petalStepMax", f.petalStepMax,
           "... and at most this many petals sideways (neighbouring petals of one disk are always joined)", 0)
      .add("lastLayerToIP", f.lastLayerToIP, "Disks up to this one connect straight to the IP", 1)
      .add("minHits", f.minHits, "A candidate needs hits on this many disks; so does a findable particle", 3)
      .add("hitOnEveryCrossedDisk", f.hitOnEveryCrossedDisk,
           "Every disk a track crosses inside its sensitive ring gives a hit: a segment jumps over a disk only "
           "where its track can pass beside it (a track with a hit missing or far out is then lost; fewer "
           "noise tracks in busy events)")
      .add("crossedDiskMargin", f.crossedDiskMargin,
           "... a disk counts as crossed when the track's radius there lies this far inside its ring (mm)",
           Range::atLeast(0.));
  // Appends to the section begun above, which is why it was kept in a variable.
  addWindowsRegionAndChi2Cut(forwardSection, f);
  VertexRoad::Config& v = _vertex;
  SteeringSection vertexSection = _steering.section(
      "VertexRoad",
      "Track finding in the vertex detector from mini-vectors of its double layers: connectors, cuts, "
      "minimum hits, fit probability (the sector system follows the detector)");
  // minHits counts single hits, two per mini-vector, whereas the two layer settings count
  // mini-vector layers. Its upper limit depends on the detector and is tested in finish().
  vertexSection.add("layerStepMax", v.layerStepMax, "A segment spans at most this many mini-vector layers inwards", 1)
      .add("lastLayerToIP", v.lastLayerToIP, "Mini-vector layers up to this one connect to the IP", 0)
      .add("neighPhi", v.neighPhi, "Neighbouring phi divisions a segment may reach", Range::atLeast(0))
      .add("neighTheta", v.neighTheta, "Neighbouring theta divisions a segment may reach", Range::atLeast(0))
      .add("minHits", v.minHits, "A candidate needs this many hits (two per mini-vector); so does a findable particle",
           2)
      .add("miniVectorPairingMargin", v.miniVectorPairingMargin,
           "Pairing: margin (rad) on the angle a mini-vector may turn from its inner hit's direction from the "
           "origin (with a long luminous region: on its azimuth turn and around the polar angles seen from the "
           "region)",
           Range::above(0.))
      .add("uncrossPairs", v.uncrossPairs,
           "Choice: two chosen tracks are replaced by two other candidates that share their hits out with a "
           "smaller total chi-squared (soft neighbours whose inner mini-vectors fit either way)");
  addWindowsRegionAndChi2Cut(vertexSection, v);

  _steering.section("Fit", "The Kalman fit of the candidates")
      .add("massHypothesis", o.fitMass,
           "Mass taken for the scattering in the fit: auto (muon for a muon gun, else pion), muon, pion or electron",
           {"auto", "muon", "pion", "electron"});
  _steering.section("Matching", "How found tracks are judged against the simulated truth")
      .add("minPurity", o.minPurity,
           "A found track belongs to the particle that left at least this fraction of its hits",
           Range::between(0.5, 1.));
  _steering.section("Simulation", "The toy simulation's physics")
      .add("smearing", o.simulation.smearing, "Gaussian smearing of the hits by their layer's resolution")
      .add("multipleScattering", o.simulation.multipleScattering,
           "Multiple scattering in the layers' material (Highland, each particle's mass)")
      .add("maxTurningAngle", o.simulation.maxTurningAngle,
           "A particle is followed until it has turned by this much in the transverse plane (rad)", Range::above(0.))
      .add("vertexSigmaXY", o.vertexSigmaXY,
           "Gaussian spread of each gun particle's own vertex about the event's in x and y (mm); the event's "
           "vertex is the beam spot's (BeamSpot)",
           Range::atLeast(0.))
      .add("vertexSigmaZ", o.vertexSigmaZ, "... and in z (mm)", Range::atLeast(0.));

  // Adds one check per road. The vector looped over is gone when the checks run, so each check has
  // to own what it uses.
  for (const auto& [road, config] : roadPassesOf(_forward, _vertex)) {
    // The name and the pointers are captured by value under new names; a structured binding cannot
    // be captured directly in C++17. The pointers lead to this object's own configurations, which
    // still exist when check() is called.
    _steering.addCheck([this, road = road, config = config] {
      const std::string key = road + ".passMinPt";
      // Default passes that do not fit a changed minPt are no mistake of the user's: finish()
      // drops them. Only a list the user gave is judged here.
      if (!_steering.isGiven(key)) return std::string();
      // The text is empty when the list is fine; otherwise it becomes the middle of a message that
      // also shows both values and their origins.
      const std::string problem = passLowestPtProblem(*config.passMinPt, *config.minPt);
      if (problem.empty()) return problem;
      return describeValue(_steering, key) + ": " + problem + "; " + describeValue(_steering, road + ".minPt");
    });
  }
  // Equal limits pass and give a range of a single pT. The check runs even when no jets are asked
  // for.
  _steering.addCheck([this] {
    if (_options.jets.ptMax >= _options.jets.ptMin) return std::string();
    return describeValue(_steering, "Jets.ptMax") + " is below " + describeValue(_steering, "Jets.ptMin");
  });
  _steering.addCheck([this] {
    if (_options.background.ptMax >= _options.background.ptMin) return std::string();
    return describeValue(_steering, "Background.ptMax") + " is below " + describeValue(_steering, "Background.ptMin");
  });
  // Added as doubles, since the sum of two ints could overflow before it is compared. First event
  // 2147483640 with 10 events gives 2147483650, above the largest int 2147483647, and is refused.
  _steering.addCheck([this] {
    if (double(_options.firstEvent) + double(_options.events) <= double(INT_MAX)) return std::string();
    return describeValue(_steering, "Generator.firstEvent") + " plus " + describeValue(_steering, "Generator.events") +
           " goes beyond event " + std::to_string(INT_MAX);
  });
  _steering.addCheck([this] {
    if (_options.ptMax >= _options.ptMin) return std::string();
    return describeValue(_steering, "Generator.ptMax") + " is below " + describeValue(_steering, "Generator.ptMin");
  });
  // Stricter than the pT checks: equal angles are refused, so the range must have a width.
  _steering.addCheck([this] {
    if (_options.forwardThetaMax > _options.forwardThetaMin) return std::string();
    return describeValue(_steering, "Generator.forwardThetaMax") + " is not above " +
           describeValue(_steering, "Generator.forwardThetaMin");
  });
  _steering.addCheck([this] {
    if (_options.vertexThetaMax > _options.vertexThetaMin) return std::string();
    return describeValue(_steering, "Generator.vertexThetaMax") + " is not above " +
           describeValue(_steering, "Generator.vertexThetaMin");
  });
}

// Turns the values read into what the job uses; call it once they are all in. The detector comes
// before the hit map and the sector counts, which are read from it, and the luminous regions come
// before the choice of passMinHits, which depends on their length. A failure throws part of the
// way through, so the object is not to be used afterwards.
void ProgramSteering::finish() {
  // Comes first so that contradictions between the user's values are reported before anything is
  // derived from them.
  _steering.check();
  // The default passes keep to those above the road's minPt (one given is checked above).
  for (const auto& [road, config] : roadPassesOf(_forward, _vertex)) {
    // A given list has passed its check and is kept exactly as the user wrote it.
    if (_steering.isGiven(road + ".passMinPt")) continue;
    std::vector<double>& passes = *config.passMinPt;
    const double minPt = *config.minPt;
    // A pass at exactly minPt goes as well, because the last pass already seeks down to there.
    // With minPt 0.5, a list of 1.0, 0.5 and 0.3 keeps only 1.0; a high enough minPt empties the
    // list and leaves a single pass.
    passes.erase(std::remove_if(passes.begin(), passes.end(), [minPt](double pt) { return pt <= minPt; }),
                 passes.end());
  }
  // Everything below reads _detector, including buildHitMap(), so nothing that needs the geometry
  // may move above this line.
  _detector = _detectorSteering.build(_steering);
  // Generator.noise is registered on its own variable, so the simulation's copy has to be brought
  // up to date here.
  _options.simulation.noiseFraction = _options.noise;

  _hitMap = buildHitMap();

  // A hit input of one road runs that road; another road is refused before anything runs.
  const std::string inputRoad = roadNamed(_options.inputHits);
  // An input named after a road replaces only a default Job.road. A road the user chose must be
  // the same one: with an input of the forward road, "both" is refused just as "vertex" is.
  if (!inputRoad.empty() && !_steering.isGiven("Job.road"))
    _options.road = inputRoad;
  else if (!inputRoad.empty() && _options.road != inputRoad)
    throw SteeringError(describeValue(_steering, "Input.hits") + " holds the " + inputRoad +
                        " road's hits (as its name says), but " + describeValue(_steering, "Job.road"));

  // The sector systems number what the detector has.
  const std::vector<std::size_t> disks = _detector.disksOf(UTIL::ZUNDetID::FTD);
  // The second lambda of this kind in the file; this one reads the steering held by the object.
  const auto origin = [this](const std::string& key) { return " (" + _steering.originOf(key) + ")"; };
  // Without disks there is no first disk to read, so the forward road keeps its configured sector
  // counts; the minHits test below still stops a job that would run that road.
  if (!disks.empty()) {
    // The indices from disksOf() refer to diskLayers. The first disk can speak for all in petals
    // and sensors, because build() made sure that they agree.
    const OrvexSim::DiskLayer& first = _detector.diskLayers[disks.front()];
    // One layer more than there are disks, for the interaction point: 7 disks give 8 layers.
    _forward.nLayers = static_cast<unsigned int>(disks.size() + 1);
    _forward.nPetals = static_cast<unsigned int>(first.nPetals);
    _forward.nSensors = static_cast<unsigned int>(first.sensorsPerPetal);
    _forward.disks = ForwardRoad::Config::disksOf(_detector);
    // The helix criteria's windows follow the first disk's resolution and material.
    _forward.helix.hitResolution = std::max(first.resolutionU, first.resolutionV);
    _forward.helix.layerX0 = first.thicknessX0;
  }
  // Set outside the block above, so that the field reaches both roads even for a detector without
  // disks or double layers.
  _forward.helix.bz = _detector.bz;
  _vertex.helix.bz = _detector.bz;
  // Must stay above the test of zHalfLength that follows, or a long beam spot would not yet have
  // lengthened the region when the passes are decided.
  followBeamSpot("ForwardRoad", _forward.luminousRegion);
  followBeamSpot("VertexRoad", _vertex.luminousRegion);
  // With a long luminous region the forward road's passes pay in every event.
  if (!_steering.isGiven("ForwardRoad.passMinHits") &&
      _forward.luminousRegion.zHalfLength >= ForwardRoad::Config::kLongRegionHalfLength)
    _forward.passMinHits = 0;
  // More hits than disks could never be met. The test is left out when only the vertex road runs,
  // so a detector with few disks does not hinder a vertex job. disks counts one side, as a disk
  // entry stands for the pair at +z and -z.
  if (_forward.minHits > disks.size() && _options.road != "vertex")
    throw SteeringError("ForwardRoad.minHits = " + std::to_string(_forward.minHits) + origin("ForwardRoad.minHits") +
                        " is more than the " + std::to_string(disks.size()) + " forward disks of a side");
  const std::size_t nDoubleLayers = _detector.vertexDoubleLayers().size();
  // n double layers give 2n - 1 layers, so 3 give 5. None at all is a case of its own, because 2 x
  // 0 - 1 in an unsigned type would wrap round to a huge number.
  _vertex.nLayers = static_cast<unsigned int>(nDoubleLayers == 0 ? 1 : 2 * nDoubleLayers - 1);
  _vertex.layerMax = static_cast<int>(_vertex.nLayers);
  _vertex.nPhi = static_cast<unsigned int>(_detector.vertexDivisions.phi);
  _vertex.nTheta = static_cast<unsigned int>(_detector.vertexDivisions.theta);
  // Without double layers there is no front pair to read, and the windows keep their configured
  // values.
  if (nDoubleLayers > 0) {
    // The helix criteria's windows and the mini-vectors' direction error follow the first double layer.
    const auto [innerIndex, outerIndex] = _detector.vertexDoubleLayers().front();
    // The pair holds positions in barrelLayers, not layer numbers.
    const OrvexSim::BarrelLayer& inner = _detector.barrelLayers[innerIndex];
    _vertex.helix.hitResolution = inner.resolutionU;
    _vertex.helix.hitResolutionZ = inner.resolutionV;
    _vertex.helix.layerX0 = inner.thicknessX0;
    // The distance in radius between the two layers of the innermost pair: radii of 16 and 18 mm
    // give 2 mm. It stays positive, since build() insists on ascending radii.
    _vertex.miniVectorGap = _detector.barrelLayers[outerIndex].radius - inner.radius;
  }
  // Each double layer can give two hits, so 3 of them allow a minHits of up to 6. Left out when
  // only the forward road runs.
  if (_vertex.minHits > 2 * nDoubleLayers && _options.road != "forward")
    throw SteeringError("VertexRoad.minHits = " + std::to_string(_vertex.minHits) + origin("VertexRoad.minHits") +
                        " is more than the " + std::to_string(2 * nDoubleLayers) + " vertex-detector layers");
  // Multiplied as doubles, because the product in an integer type could wrap round and pass. 5
  // layers of 20000 x 30000 divisions would be 3000000000 sectors, more than an int holds. Unlike
  // the minHits tests, this one does not depend on the road chosen.
  if (double(_vertex.nLayers) * _vertex.nPhi * _vertex.nTheta > double(INT_MAX))
    throw SteeringError("detector: the vertex sector system cannot number " + std::to_string(_vertex.nLayers) +
                        " layers of " + std::to_string(_vertex.nPhi) + " x " + std::to_string(_vertex.nTheta) +
                        " divisions in an int" + origin("Barrel.phiDivisions"));
}

// Called by finish() for each road; the road's name is its steering section and so the start of
// the keys looked up.
void ProgramSteering::followBeamSpot(const std::string& road, Orvex::LuminousRegion& region) const {
  // A region the user did not give covers at least the beam spot's vertices out to 3 sigma
  // (without a beam spot it stays the point-like default).
  const OrvexSim::BeamSpot& spot = _options.beamSpot;
  // A value the user gave wins, even one narrower than the beam spot. Otherwise the larger of the
  // default and three sigma is taken, so a sigmaZ of 55 mm asks for 165 mm and a region already
  // longer is not shortened.
  if (spot.sigmaZ > 0. && !_steering.isGiven(road + ".luminousZHalfLength"))
    region.zHalfLength = std::max(region.zHalfLength, kBeamSpotSigmas * spot.sigmaZ);
  // Decided apart from the z direction, so a user may set one of the two and let the other follow
  // the beam spot.
  if (spot.sigmaXY > 0. && !_steering.isGiven(road + ".luminousTransverseSize"))
    region.transverseSize = std::max(region.transverseSize, kBeamSpotSigmas * spot.sigmaXY);
}

// Needs _detector to be built, as both the standard map and the check of each entry look layers up
// in it.
HitMap ProgramSteering::buildHitMap() const {
  const HitMapSteering& m = _hitMapSteering;
  const std::size_t n = m.volume.size();
  // All five lists must be empty to get the standard map. If only mapVolume was forgotten, the
  // lengths differ and the error below says so, instead of the user's other lists being silently
  // ignored.
  if (n == 0 && m.layer.empty() && m.subdetector.empty() && m.detectorLayer.empty() && m.side.empty())
    return HitMap::standard(_detector);
  const auto from = [this](const std::string& key) { return " (" + _steering.originOf(key) + ")"; };
  // Every list is held to mapVolume's length, which makes the indexing in the loop below valid.
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, std::size_t>>{{"mapLayer", m.layer.size()},
                                                        {"mapSubdetector", m.subdetector.size()},
                                                        {"mapDetectorLayer", m.detectorLayer.size()},
                                                        {"mapSide", m.side.size()}})
    if (size != n)
      throw SteeringError("Input.mapVolume" + from("Input.mapVolume") + " has " + std::to_string(n) +
                          " values (one per map entry) but Input." + name + from("Input." + name) + " has " +
                          std::to_string(size));
  std::vector<HitMapEntry> entries;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string where = "Input map entry " + std::to_string(i + 1) + from("Input.mapSubdetector") + ": ";
    // FTD is accepted here besides the two barrel names, because a map entry may mean a disk.
    int code = 0;
    if (m.subdetector[i] == "FTD")
      code = UTIL::ZUNDetID::FTD;
    else if (m.subdetector[i] == "VXD")
      code = UTIL::ZUNDetID::VXD;
    else if (m.subdetector[i] == "SIT")
      code = UTIL::ZUNDetID::SIT;
    else
      throw SteeringError(where + "subdetector \"" + m.subdetector[i] + "\" is not FTD, VXD or SIT");
    // A layer is first looked for among the disks, then among the barrel layers, and must exist in
    // the detector built from this steering. A map that suits the default detector can therefore
    // fail after layers were removed.
    const bool disk = _detector.findDiskLayer(code, m.detectorLayer[i]) != nullptr;
    if (!disk && _detector.findBarrelLayer(code, m.detectorLayer[i]) == nullptr)
      throw SteeringError(where + "the detector has no " + m.subdetector[i] + " layer " +
                          std::to_string(m.detectorLayer[i]));
    // For a disk the side goes through as given, with 0 leaving the choice to the sign of z. On a
    // barrel layer a side would have no meaning, so it is refused.
    if (!disk && m.side[i] != 0) throw SteeringError(where + "a barrel layer has no side; mapSide must be 0");
    entries.push_back({m.volume[i], m.layer[i], code, m.detectorLayer[i], m.side[i]});
  }
  return HitMap(std::move(entries));
}

// Returns no value when the job should go on, else the exit status: 0 after the help or a dump, 1
// when the dump could not be written, 2 for a command line or steering that cannot be used.
// Arguments are only collected at first and take effect after the steering file, wherever
// --steering stands among them.
std::optional<int> ProgramSteering::readCommandLine(int argc, const char* const* argv, std::ostream& out,
                                                    std::ostream& err) {
  // --Section.param=value and --Section.param value are taken out first; the
  // rest is for CLI11.
  std::vector<Setting> settings;
  std::vector<std::string> rest;
  for (int i = argc - 1; i >= 1; --i) rest.push_back(argv[i]);  // reversed, as CLI11 takes them
  std::vector<std::string> cliArgs;
  // rest is reversed, so taking from its back goes through the arguments from left to right and
  // the value of an option is simply the next one taken.
  while (!rest.empty()) {
    std::string arg = rest.back();
    rest.pop_back();
    // The dot is looked for only before the "=", so "--root-file=out.root" is left for the parser
    // although its value contains a dot.
    const std::string name = arg.substr(0, arg.find('='));
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && name.find('.') != std::string::npos) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        // Split at the first "=", so later ones stay in the value. Nothing after it gives an empty
        // text, which is how "--Output.picture=" turns the pictures off.
        settings.push_back({name.substr(2), arg.substr(eq + 1), "command line " + arg});
      } else if (!rest.empty()) {
        // The next argument is taken as it stands, even with a leading dash, so
        // "--Generator.charge -1" works.
        settings.push_back({name.substr(2), rest.back(), "command line " + arg + " " + rest.back()});
        rest.pop_back();
      } else {
        // Only the last argument can get here, as any other has a follower to serve as its value.
        err << "orvex-tracking: command line " << arg << ": no value given\n";
        return 2;
      }
      continue;
    }
    // Dotted settings have left the loop by now, so this concerns the named options, such as
    // "--picture=".
    if (arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=') {
      // "--option=" gives the option an empty value; the parser alone would take the next argument instead.
      cliArgs.push_back(arg.substr(0, arg.size() - 1));
      cliArgs.push_back("");
      continue;
    }
    cliArgs.push_back(arg);
  }

  CLI::App app{
      "Simulates events (by default in the built-in toy detector: 3.5 T; forward disks, vertex detector), finds\n"
      "the tracks with the OrvexMarlin library and the Orvex cellular-automaton finder, fits them with the\n"
      "Kalman fit, and reports efficiency, fake and clone rates, resolutions and time per stage.\n"
      "Every setting is a steering parameter: --steering FILE reads them from a steering file,\n"
      "--Section.param=value sets one, --dump-steering writes them all with their descriptions.",
      "orvex-tracking"};
  std::string steeringFile;
  bool dump = false;
  app.add_option("--steering", steeringFile, "Steering file (XML) read before the other options");
  app.add_flag("--dump-steering", dump,
               "Write the complete steering file (the values after the steering file and the options) and stop");
  // Filled by the option callbacks during parse(), so it must be declared outside the loop and
  // outlive the parser's run.
  std::vector<Setting> aliasSettings;
  for (const Alias& alias : kAliases) {
    // Help text, default and type name are taken from the registered parameter, so --help agrees
    // with the steering file.
    const Parameter& parameter = _steering.at(alias.key);
    std::string names = alias.names;
    // For "-n,--events" this gives "--events", which messages use even when the user typed -n.
    const std::string longName = names.substr(names.find("--"));
    app.add_option_function<std::string>(
           names,
           [&aliasSettings, alias, longName](const std::string& value) {
             // Only notes the text; the steering converts and checks it later, so an alias obeys
             // the same limits as --Section.param. The loop's variables are captured by value
             // because the callback runs after the loop has ended.
             aliasSettings.push_back({alias.key, value, "command line " + longName + " " + value});
           },
           parameter.description() + " [" + alias.key + "]")
        ->default_str(parameter.defaultText())
        ->type_name(parameter.type());
  }
  bool noProgress = false;
  app.add_flag("--no-progress", noProgress,
               "No progress bar (there is none when output is not a terminal) [Job.progress=false]");
  // This overload of parse() takes its arguments from the back of the vector, so the first one
  // typed has to be last.
  std::reverse(cliArgs.begin(), cliArgs.end());
  try {
    app.parse(cliArgs);
  } catch (const CLI::CallForHelp& e) {
    // Caught ahead of ParseError, which is a base class of CallForHelp; the other way round,
    // --help would be reported as an error with status 2.
    app.exit(e, out, err);
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "orvex-tracking: " << e.what() << " (--help lists the options)\n";
    return 2;
  }

  // Enters the list like any alias, so that it takes part in the search for duplicates: together
  // with --Job.progress=true it is refused.
  if (noProgress) aliasSettings.push_back({"Job.progress", "false", "command line --no-progress"});
  // A parameter given twice on the command line, under any of its names, is
  // refused as in a steering file: which of the two was meant is not known.
  std::map<std::string, std::string> givenAt;
  for (const std::vector<Setting>* list : {&aliasSettings, &settings})
    for (const Setting& s : *list) {
      if (_steering.find(s.key) == nullptr) continue;  // refused below as unknown
      // emplace() leaves an existing entry alone, so where still points to the earlier origin and
      // the message can name both. Aliases are looked at first and are therefore named first,
      // whatever their order on the command line.
      const auto [where, isNew] = givenAt.emplace(s.key, s.origin);
      if (!isNew) {
        err << "orvex-tracking: " << s.key << " is given twice: " << where->second << " and " << s.origin << "\n";
        return 2;
      }
    }
  try {
    // Before any set(), so that a value from the command line replaces the one in the file.
    if (!steeringFile.empty()) _steering.readFile(steeringFile);
    // The options, then the --Section.param ones: both come after the file.
    for (const Setting& s : aliasSettings) _steering.set(s.key, s.value, s.origin);
    // The order of these two loops does not decide between values, since no key can be in both
    // after the search above.
    for (const Setting& s : settings) _steering.set(s.key, s.value, s.origin);
    // Inside the try because its checks throw SteeringError too. It waits for all sources, so a
    // ptMin from the file may be paired with a ptMax from the command line.
    finish();
  } catch (const SteeringError& e) {
    err << "orvex-tracking: " << e.what() << "\n";
    return 2;
  }
  if (!_options.inputHits.empty()) {
    // The events are read: what only the simulation uses has no effect (the
    // gun's species still sets the fit's mass, the beam spot the luminous region).
    std::string unused;
    // Looks at what was given, not at what differs from the default, so a setting repeated at its
    // default value is listed too.
    for (const std::string& key : _steering.givenKeys()) {
      // The key up to its first dot is the section.
      const std::string section = key.substr(0, key.find('.'));
      const bool simulationOnly =
          section == "Generator" || section == "Jets" || section == "Background" || section == "Simulation";
      // Collects every such setting with its origin, so the user gets one warning instead of
      // several. It is no error: the run goes on and the status is unchanged.
      if (simulationOnly && key != "Generator.species") unused += "\n  " + key + " (" + _steering.originOf(key) + ")";
    }
    if (!unused.empty())
      err << "orvex-tracking: warning: Input.hits = " << _options.inputHits
          << " is read instead of simulating, so these settings are not used:" << unused << "\n";
  }
  // Comes after finish(), so a steering that fails a check is not dumped, and values which
  // finish() adjusted, such as shortened default passes, appear as adjusted.
  if (dump) {
    _steering.dump(out);
    // Pushes buffered text out now, so that a full disk or closed pipe shows in the stream's state
    // before the status is chosen.
    out.flush();
    if (!out) {
      err << "orvex-tracking: the steering file could not be written to the output\n";
      return 1;
    }
    return 0;
  }
  // The caller may go on with the job; the options, the detector, the hit map and the road
  // configurations are complete.
  return std::nullopt;
}

}  // namespace OrvexApp
