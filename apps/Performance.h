#ifndef APPS_PERFORMANCE_H
#define APPS_PERFORMANCE_H

// Judges the found tracks of a road against the simulated truth and sums up
// efficiency, fake and clone rates (in all and per bin of pT, theta and phi),
// resolutions and pulls (in all and per bin of pT) next to the least-squares
// limit, fit probabilities and time.
//
// Everything is accumulated in fixed-size histograms (ReportHistograms.h), so
// the memory does not grow with the number of events, and two Performance
// objects merge exactly: events judged on several objects (threads, shards)
// and merged give the summary that one object judging all of them gives,
// whatever the order (the stage times, sums of measured times, aside).
//
// Threads: not synchronised; use one object per thread and merge them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "OrvexSim/Event.h"
#include "ReportHistograms.h"
#include "Roads.h"

namespace OrvexApp {

/// One entry of the output trees: branch name -> value.
using Row = std::map<std::string, float>;

/// A found track belongs to the particle that left at least this fraction of its hits.
constexpr double kMinPurity = 0.75;

/// The helix parameters in the order of the fit's covariance.
constexpr std::size_t kHelixParameters = 5;
extern const std::array<const char*, kHelixParameters> kHelixParameterNames;  ///< "d0", "phi0", ...
extern const std::array<const char*, kHelixParameters> kHelixParameterUnits;  ///< "mm", "rad", "1/mm", "mm", ""

/// Counts of one bin of pT, theta or phi. Particles are binned by their true
/// value, tracks by their fitted one.
struct RateBin {
  std::uint64_t findable = 0, found = 0;            ///< findable particles, those with a matched track
  std::uint64_t tracks = 0, fakes = 0, clones = 0;  ///< chosen tracks, unmatched ones, clones
  void merge(const RateBin& o);
};

/// Resolutions of one bin of true pT (or of all), over matched fitted tracks
/// of findable particles.
struct ResolutionBin {
  explicit ResolutionBin(int binsPerDecade = Distribution::kCoarse);
  std::array<Distribution, kHelixParameters> residual;  ///< fit - true
  std::array<Distribution, kHelixParameters> pull;      ///< (fit - true) / error of the fit
  std::array<Distribution, kHelixParameters> limit;     ///< the least-squares limit of each track
  Distribution relativePt;                              ///< (pT fit - pT true) / pT true
  Distribution relativePtLimit;                         ///< the limit of sigma(pT) / pT of each track
  void merge(const ResolutionBin& o);
};

class Performance {
public:
  enum Variable { kPt = 0, kTheta = 1, kPhi = 2 };
  /// Bins of pT (GeV, at round values about equally wide in log pT), theta and phi (degrees).
  static const Axis& axis(Variable v);
  static const char* variableName(Variable v);  ///< "pT", "theta", "phi"
  static const char* variableUnit(Variable v);  ///< "GeV", "deg", "deg"

  /// Judges the tracks of `road`, which must outlive the calls of addEvent
  /// (only addEvent uses it; the figures and the summary stand alone).
  /// A track is matched to a particle that left at least `minPurity` of its hits.
  Performance(const Road& road, double bz, double minPurity = kMinPurity);

  /// Judges one event; appends one row per true particle and per found track.
  /// A track's true parameters are NaN when it matches no particle.
  void addEvent(int eventNumber, const OrvexSim::Event& event, const RoadOutput& output, std::vector<Row>& particleRows,
                std::vector<Row>& trackRows);

  /// For events without truth: appends one row per found track, its fit as
  /// in addEvent, unmatched (matched 0, particle -1, purity and truths NaN).
  void addUnjudgedEvent(int eventNumber, const RoadOutput& output, std::vector<Row>& trackRows) const;

  /// Adds the events another object judged (of the same road); throws
  /// std::invalid_argument for another road.
  void merge(const Performance& other);

  /// Everything merge() adds, as exact doubles (StateWriter), to be stored
  /// with a shard's output and merged into the figures of the whole run.
  std::vector<double> state() const;
  /// Adds the events of a saved state of the same road; throws
  /// std::invalid_argument for a damaged state or another road's.
  void mergeState(const std::vector<double>& state);

  /// The summary table; ticksPerSecond turns cycles into seconds.
  void printSummary(std::ostream& out, double ticksPerSecond) const;

  /// False when no particle was findable: then efficiency() is NaN and
  /// there is no efficiency to compare with a requirement.
  bool hasFindableParticles() const { return _nFindable > 0; }
  /// Efficiency in percent; NaN without findable particles.
  double efficiency() const;
  double fakeRate() const;   ///< percent; NaN without tracks
  double cloneRate() const;  ///< percent; NaN without tracks
  std::size_t numberOfEvents() const { return _nEvents; }
  const StageTicks& ticks() const { return _ticks; }
  const std::string& roadName() const { return _roadName; }

  const std::vector<RateBin>& rateBins(Variable v) const { return _rates[v]; }
  const std::vector<ResolutionBin>& resolutionBins() const { return _byPt; }
  const ProbabilityHistogram& chi2Probability() const { return _chi2Prob; }
  /// Over all pT.
  const ResolutionBin& allPt() const { return _all; }
  /// (fit - true) / limit of each parameter, all pT.
  const std::array<Distribution, kHelixParameters>& overLimit() const { return _overLimit; }
  /// (omega fit - true) / limit above 20 GeV, where scattering is negligible.
  const Distribution& omegaOverLimitHighPt() const { return _omegaOverLimitHighPt; }

  static std::vector<std::string> particleBranches();
  static std::vector<std::string> trackBranches();

private:
  void save(StateWriter& out) const;
  void load(StateReader& in);
  /// A found track's row, unmatched.
  Row trackRow(int eventNumber, const FoundTrack& track) const;

  const Road* _road;
  std::string _roadName;
  std::string _findableDefinition;
  double _bz;
  double _minPurity;
  std::size_t _nEvents = 0;
  std::uint64_t _nParticles = 0, _nFindable = 0, _nFoundFindable = 0;
  std::uint64_t _nTracks = 0, _nFakes = 0, _nClones = 0, _nUnfitted = 0;
  std::uint64_t _nHits = 0, _nSegments = 0, _nCandidates = 0;
  StageTicks _ticks;
  std::array<std::vector<RateBin>, 3> _rates;
  ResolutionBin _all{Distribution::kFine};
  std::array<Distribution, kHelixParameters> _overLimit;    ///< (fit - true) / limit, all pT
  Distribution _omegaOverLimitHighPt{Distribution::kFine};  ///< the same for omega, pT above 20 GeV
  std::vector<ResolutionBin> _byPt;
  ProbabilityHistogram _chi2Prob;
};

}  // namespace OrvexApp

#endif
