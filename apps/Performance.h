#ifndef APPS_PERFORMANCE_H
#define APPS_PERFORMANCE_H

// Judges the found tracks of a road against the simulated truth and sums up
// efficiency, fake and clone rates, resolutions, fit probabilities and time.

#include <array>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "OrvexSim/Event.h"
#include "Roads.h"

namespace OrvexApp {

/// One entry of the output trees: branch name -> value.
using Row = std::map<std::string, float>;

/// A found track belongs to the particle that left at least this fraction of its hits.
constexpr double kMinPurity = 0.75;

class Performance {
public:
  Performance(const Road& road, double bz, double resolutionRPhi, double minPurity = kMinPurity);

  /// Judges one event; appends one row per true particle and per found track.
  void addEvent(int eventNumber, const OrvexSim::Event& event, const RoadOutput& output, std::vector<Row>& particleRows,
                std::vector<Row>& trackRows);

  /// The summary table; ticksPerSecond turns cycles into seconds.
  void printSummary(std::ostream& out, double ticksPerSecond) const;

  double efficiency() const;
  double fakeRate() const;
  double cloneRate() const;
  std::size_t numberOfEvents() const { return _nEvents; }
  const StageTicks& ticks() const { return _ticks; }

  static std::vector<std::string> particleBranches();
  static std::vector<std::string> trackBranches();

private:
  const Road& _road;
  double _bz;
  double _resolutionRPhi;
  double _minPurity;
  std::size_t _nEvents = 0;
  std::size_t _nParticles = 0;
  std::size_t _nFindable = 0;
  std::size_t _nFoundFindable = 0;
  std::size_t _nTracks = 0;
  std::size_t _nFakes = 0;
  std::size_t _nClones = 0;
  std::size_t _nHits = 0;
  std::size_t _nSegments = 0;
  std::size_t _nCandidates = 0;
  StageTicks _ticks;
  /// Residuals (fit - true) and pulls of d0, phi0, omega, z0, tanLambda.
  std::array<std::vector<double>, 5> _residuals;
  std::array<std::vector<double>, 5> _pulls;
  std::vector<double> _relativePt;   ///< (pT fit - pT true) / pT true
  std::vector<double> _gluckstern;   ///< (omega fit - omega true) / Gluckstern's sigma(omega)
  std::vector<double> _gluckHighPt;  ///< the same for pT above 20 GeV
  std::vector<double> _gluckLimit;   ///< Gluckstern's sigma(pT)/pT of each track
  std::vector<double> _chi2Prob;
};

}  // namespace OrvexApp

#endif
