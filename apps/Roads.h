#ifndef APPS_ROADS_H
#define APPS_ROADS_H

// The two track-finding roads of the program: the forward disks and the
// vertex detector. Each turns the hits of one simulated event into fitted
// track candidates with the library and the Orvex track finder.

#include <array>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CrossedDisks.h"
#include "EVENT/TrackerHit.h"
#include "MarlinTrk/IMarlinTrkSystem.h"
#include "MiniVectorPairing.h"
#include "Orvex/Automaton.h"
#include "Orvex/Criteria.h"
#include "Orvex/HelixCriteria.h"
#include "Orvex/ITrack.h"
#include "Orvex/SegmentBuilder.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Event.h"
#include "OrvexSim/Helix.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDNeighborPetalSecCon.h"
#include "ZUNImpl/FTDSectorConnector.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDSectorConnector.h"

namespace OrvexApp {

/// A chosen candidate of one event, with what its fit gave.
struct FoundTrack {
  std::vector<EVENT::TrackerHit*> hits;
  bool fitted = false;
  double qi = 0., chi2 = 0., ndf = 0., chi2Prob = 0.;
  OrvexSim::HelixParameters helix;  ///< at the IP, referred to the origin
  /// Errors of d0, phi0, omega, z0, tanLambda from the fit's covariance.
  std::array<double, 5> sigma{0., 0., 0., 0., 0.};
};

/// Processor cycles spent in each stage of one event.
struct StageTicks {
  double wrapping = 0., segments = 0., automaton = 0., fits = 0., selection = 0.;
  double total() const { return wrapping + segments + automaton + fits + selection; }
  StageTicks& operator+=(const StageTicks& o);
};

/// What a road found in one event; the counts and times are summed over its passes.
struct RoadOutput {
  std::vector<FoundTrack> tracks;  ///< in the order of the passes that chose them
  StageTicks ticks;
  std::size_t nHits = 0;        ///< track-finder hits of the event, virtual ones included
  std::size_t nSegments = 0;    ///< segments after the removal of those not reaching the IP
  std::size_t nCandidates = 0;  ///< chains turned into candidates
};

/// What is wrong with the earlier passes' lowest pT (GeV) given the road's minPt (empty when nothing is):
/// each must be above the one after it and the last above minPt. (Inline: the steering checks it too.)
inline std::string passLowestPtProblem(const std::vector<double>& passMinPt, double minPt) {
  for (std::size_t i = 0; i < passMinPt.size(); ++i) {
    const bool last = i + 1 == passMinPt.size();
    const double next = last ? minPt : passMinPt[i + 1];
    if (passMinPt[i] > next) continue;
    std::ostringstream s;
    s << "pass " << i + 1 << " seeks down to " << passMinPt[i] << " GeV, not above "
      << (last ? std::string("the road's minPt, ") : "pass " + std::to_string(i + 2) + "'s ") << next
      << " GeV (the passes go from stiff to soft, the last at minPt)";
    return s.str();
  }
  return std::string();
}

/// The lowest transverse momentum of each pass of a road (GeV): the earlier passes' (passMinPt, descending),
/// then the road's minPt. Throws std::invalid_argument (the text of passLowestPtProblem) when they are not so.
inline std::vector<double> passLowestPts(const std::vector<double>& passMinPt, double minPt) {
  const std::string problem = passLowestPtProblem(passMinPt, minPt);
  if (!problem.empty()) throw std::invalid_argument(problem);
  std::vector<double> pts = passMinPt;
  pts.push_back(minPt);
  return pts;
}

/// Receives the finder's state of an event before it is released (for the picture): the segments of every
/// pass (one automaton each, in the order of the passes), all hits of the event and the tracks chosen in all
/// passes.
///
/// Thread safety: called by the thread that runs the road, during process(); an observer shared by roads of
/// several threads must guard its own state.
class EventObserver {
public:
  virtual void observe(const std::vector<const Orvex::Automaton*>& passes, const std::vector<Orvex::IHit*>& hits,
                       const std::vector<Orvex::ITrack*>& chosen) = 0;
  virtual ~EventObserver() = default;
};

/// A road finds its tracks in passes (iterative tracking): each pass builds the segments of the hits left,
/// runs the automaton, fits and chooses, with the helix criteria's windows at that pass's lowest transverse
/// momentum; the hits of the tracks it chose are taken out before the next pass. The stiff tracks are thus
/// found with tight windows, and the last pass, at the road's minPt, sees only the hits they left.
///
/// Thread safety: a road (its segment builders and connectors) is used by one thread at a time; each thread
/// has its own road.
class Road {
public:
  virtual ~Road();
  virtual std::string name() const = 0;
  /// What makes a particle findable on this road, for the printout.
  virtual std::string findableDefinition() const = 0;
  virtual bool isFindable(const OrvexSim::SimParticle& particle) const = 0;
  /// Finds, fits and chooses the tracks of an event.
  virtual RoadOutput process(const OrvexSim::Event& event, EventObserver* observer) = 0;
  /// The cuts of every pass, one line each of two-hit and three-hit criteria, for the printout.
  std::string describeCuts() const;
  /// The number of passes.
  std::size_t passes() const { return _passes.size(); }

protected:
  /// One pass: its segment builder and criteria, the windows at its lowest transverse momentum.
  class Pass;
  /// Adds a pass (in the order they run) and returns it, for its connectors and criteria.
  Pass& addPass(double minPt);
  /// Events with fewer finder hits (virtual ones included) run the last pass only.
  std::size_t _passMinHits = 0;
  /// From the wrapped hits on (wrapping began at t0), pass after pass: segments, automaton, one
  /// `Track` per chain of its real hits (`Hit`s, handed over as `HitInterface`), fits and the
  /// choice of tracks, then the hits that share an event hit with a chosen track are taken out for the next
  /// pass; stage times and counts go into the result. With uncrossChosenPairs two chosen tracks are replaced
  /// by two other candidates that share their hits out with a smaller total chi-squared.
  template <typename Track, typename HitInterface, typename Hit>
  RoadOutput findTracks(const std::vector<Orvex::IHit*>& hits, std::size_t minRealHits, double minChi2Probability,
                        MarlinTrk::IMarlinTrkSystem* trkSystem, double t0, EventObserver* observer,
                        bool uncrossChosenPairs = false);

private:
  std::vector<std::unique_ptr<Pass>> _passes;
};

/// The lowest transverse momentum the roads seek by default (GeV): 5 % below
/// the 0.1 GeV they are meant to find, so that the windows take in the
/// curvature error there; lower ones let soft beam background in.
constexpr double kMinPtSought = 0.095;
/// The lowest transverse momentum of the roads' first pass by default (GeV): the stiff tracks are found
/// with tight windows, and the pass at minPt sees only the hits they leave.
constexpr double kFirstPassMinPt = 1.0;
/// The fewest finder hits of an event in which the roads run their earlier passes by default: in quieter
/// events the segment builder tests about as many pairs in each pass as in one (sectors too sparse for its
/// index), so the earlier passes cost more than they spare.
constexpr unsigned int kPassMinHits = 2000;

/// Every setting of the forward road; the defaults are the built-in detector's.
struct ForwardRoadConfig {
  /// Sector system: layers (the IP and the disks of one side), petals per disk, sensors per petal.
  unsigned int nLayers = 8, nPetals = 16, nSensors = 2;
  /// Connector: segments span at most this many disks inwards ...
  unsigned int layerStepMax = 2;
  /// ... and at most this many petals sideways (FTDSectorConnector; neighbouring petals of one disk are
  /// always joined as well) ...
  unsigned int petalStepMax = 2;
  /// ... and the disks up to this one connect straight to the IP (a steep track may start there).
  unsigned int lastLayerToIP = 4;
  /// A candidate needs hits on at least this many disks; the same number makes a particle findable.
  unsigned int minHits = 4;
  /// Every disk a track crosses inside its sensitive ring gives a hit: a segment jumps over a disk only where
  /// its track can pass beside it (CrossedDiskCriterion, with this margin in mm). Off by default: a track
  /// with a hit missing or far out on a disk (a dead area, a tail of the resolution) is then found only by
  /// a chain that bridges the hole, which the rule forbids.
  bool hitOnEveryCrossedDisk = false;
  double crossedDiskMargin = 3.0;
  /// The disks' |z| and sensitive rings, innermost first (sector layers 1 to nLayers - 1).
  std::vector<DiskExtent> disks = defaultDisks();
  /// The windows of the helix criteria (CritHelixSegment, CritHelixTriplet): the field, the disks' hit
  /// resolution and material, the lowest transverse momentum sought, the width in standard deviations.
  Orvex::HelixWindowSettings helix = defaultForwardWindows();
  /// The lowest transverse momentum of the passes before the last (GeV, descending, above helix.minPt, at
  /// which the last pass seeks); empty: one pass.
  std::vector<double> passMinPt = {kFirstPassMinPt};
  /// The passes before the last run only in events of at least this many finder hits (virtual ones
  /// included); a quieter event runs the last pass alone (0: the passes always run). The program's
  /// steering sets 0 for a luminous region of at least kLongRegionHalfLength, where the soft windows admit
  /// so many more segments that the passes pay in every event.
  unsigned int passMinHits = kPassMinHits;
  static constexpr double kLongRegionHalfLength = 30.0;  ///< mm
  /// Where the tracks start (default: a point at the origin).
  Orvex::LuminousRegion luminousRegion;
  /// A fitted candidate whose chi-squared probability is below this is not chosen (0: every fitted one may be).
  double minChi2Probability = 1e-5;

  /// The built-in detector's forward disks (OrvexSim::Detector::defaultDetector()).
  static std::vector<DiskExtent> defaultDisks() { return disksOf(OrvexSim::Detector::defaultDetector()); }
  /// The forward disks (FTD) of a detector, innermost first.
  static std::vector<DiskExtent> disksOf(const OrvexSim::Detector& detector) {
    std::vector<DiskExtent> disks;
    for (const std::size_t i : detector.disksOf(UTIL::ZUNDetID::FTD)) {
      const OrvexSim::DiskLayer& disk = detector.diskLayers[i];
      disks.push_back({disk.z, disk.innerRadius, disk.outerRadius});
    }
    return disks;
  }
  /// The built-in detector's disks: 3.5 T, 5 um, 0.25 % X0 per disk; tracks from kMinPtSought.
  static Orvex::HelixWindowSettings defaultForwardWindows() {
    Orvex::HelixWindowSettings windows;
    windows.bz = 3.5;
    windows.hitResolution = 0.005;
    windows.hitResolutionZ = 0.0;
    windows.layerX0 = 0.0025;
    windows.layerShape = Orvex::LayerShape::Disk;
    windows.minPt = kMinPtSought;
    return windows;
  }
};

/// Every setting of the vertex road; the defaults are the built-in detector's.
struct VertexRoadConfig {
  /// Sector system: mini-vector layers (0, 2, 4 used: the inner layer of each double layer), divisions
  /// in phi and in cos(theta).
  unsigned int nLayers = 5, nPhi = 16, nTheta = 8;
  /// Connector (VXDSectorConnector): segments span at most layerStepMax layers inwards, the layers up to
  /// lastLayerToIP connect to the IP, neighbouring divisions up to neighPhi and neighTheta away, only onto
  /// layers below layerMax.
  unsigned int layerStepMax = 2, lastLayerToIP = 2;
  int neighPhi = 1, neighTheta = 1, layerMax = 5;
  /// A candidate needs this many hits (two per mini-vector); the same number makes a particle findable.
  unsigned int minHits = 6;
  /// Radial gap between the two layers of a double layer (mm), for the direction error of a mini-vector.
  double miniVectorGap = 2.0;
  /// Pairing: a mini-vector's direction may turn away from the nearest direction from the luminous
  /// region's stretch of the beam line to its inner hit by what a track of the lowest transverse momentum
  /// sought turns there, what the region's transverse size tilts it, and this margin for resolution and
  /// scattering (rad).
  double miniVectorPairingMargin = 0.05;
  /// The windows of the helix criteria (CritHelixSegment, CritMiniVectorHelix, CritHelixTriplet): the
  /// field, the vertex layers' resolution and material, the lowest transverse momentum sought, the width.
  Orvex::HelixWindowSettings helix = defaultVertexWindows();
  /// The lowest transverse momentum of the passes before the last (GeV, descending, above helix.minPt); the
  /// mini-vectors are paired once, for helix.minPt; empty: one pass.
  std::vector<double> passMinPt = {kFirstPassMinPt};
  /// The passes before the last run only in events of at least this many finder hits (mini-vectors and the
  /// virtual IP hit); a quieter event runs the last pass alone (0: the passes always run).
  unsigned int passMinHits = kPassMinHits;
  /// Where the tracks start (default: a point at the origin).
  Orvex::LuminousRegion luminousRegion;
  /// A fitted candidate whose chi-squared probability is below this is not chosen (0: every fitted one may be).
  double minChi2Probability = 1e-5;
  /// Two chosen tracks whose hits two other candidates share out with a smaller total chi-squared are
  /// replaced by those (neighbouring soft particles whose inner mini-vectors the greedy choice crossed).
  bool uncrossPairs = true;

  /// The built-in detector's vertex layers: 3.5 T, 3 um in r-phi and z, 0.15 % X0 per layer; tracks from
  /// kMinPtSought.
  static Orvex::HelixWindowSettings defaultVertexWindows() {
    Orvex::HelixWindowSettings windows;
    windows.bz = 3.5;
    windows.hitResolution = 0.003;
    windows.hitResolutionZ = 0.003;
    windows.layerX0 = 0.0015;
    windows.layerShape = Orvex::LayerShape::Cylinder;
    windows.minPt = kMinPtSought;
    return windows;
  }
  /// The pairing angle for an inner hit at transverse radius r (mm) and distance d (mm) from the nearest
  /// point of the stretch below.
  double miniVectorPairingAngle(double r, double d) const;
  /// The stretch of the beam line the mini-vectors are paired towards: the luminous region's length.
  BeamLineStretch miniVectorPairingStretch() const;
};

/// Forward disks, both sides: SectorSystemFTD, FTDHit01, one virtual IP hit
/// per side, FTDSectorConnector and FTDNeighborPetalSecCon, FTDTrack.
///
/// Thread safety: as Road.
class ForwardRoad : public Road {
public:
  using Config = ForwardRoadConfig;

  explicit ForwardRoad(MarlinTrk::IMarlinTrkSystem* trkSystem, const Config& config = Config());
  std::string name() const override { return "forward"; }
  std::string findableDefinition() const override;
  bool isFindable(const OrvexSim::SimParticle& particle) const override;
  RoadOutput process(const OrvexSim::Event& event, EventObserver* observer) override;
  const Config& config() const { return _config; }

private:
  Config _config;
  MarlinTrk::IMarlinTrkSystem* _trkSystem;
  OrvexMarlin::SectorSystemFTD _sectorSystem;
  OrvexMarlin::FTDSectorConnector _connector;
  OrvexMarlin::FTDNeighborPetalSecCon _petalConnector;
};

/// Vertex detector: mini-vectors from the hits of each double layer,
/// SectorSystemVXD, MiniVectorHit01, the virtual IP hit, VXDSectorConnector
/// (and a connector from the innermost mini-vector layer, which shares layer
/// 0 with the IP, to the IP), VXDTrack.
///
/// Thread safety: as Road.
class VertexRoad : public Road {
public:
  using Config = VertexRoadConfig;

  explicit VertexRoad(MarlinTrk::IMarlinTrkSystem* trkSystem, const Config& config = Config());
  ~VertexRoad() override;
  std::string name() const override { return "vertex"; }
  std::string findableDefinition() const override;
  bool isFindable(const OrvexSim::SimParticle& particle) const override;
  RoadOutput process(const OrvexSim::Event& event, EventObserver* observer) override;
  const Config& config() const { return _config; }

private:
  class InnermostLayerToIP;
  class InnerLayerBelow;
  struct EventStorage;
  Config _config;
  MarlinTrk::IMarlinTrkSystem* _trkSystem;
  OrvexMarlin::SectorSystemVXD _sectorSystem;
  OrvexMarlin::VXDSectorConnector _connector;
  std::unique_ptr<InnermostLayerToIP> _ipConnector;
  std::unique_ptr<EventStorage> _storage;  // what process() makes of an event, its storage kept for the next
};

}  // namespace OrvexApp

#endif
