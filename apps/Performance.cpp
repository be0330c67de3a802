/*
 * Judges the tracks a road's finder chose against the simulated particles and keeps running
 * figures: counts, rates binned in pT, theta and phi, and distributions of the fit's errors.
 * addEvent() matches each track to a particle by its hits, updates the figures and appends the
 * rows for the ROOT trees. Figures gathered apart are joined with merge(), or through state() and
 * mergeState(), which pass them as a flat list of doubles. Merging relies on all objects using the
 * same bin edges, and the list on save() and load() keeping the same order. printSummary() turns
 * the totals into the report.
 */
#include "Performance.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "ReportLimit.h"

namespace OrvexApp {

// This order is the index used for residuals, pulls, limits and errors throughout; addEvent()
// picks phi0 as 1 and omega as 2 by number.
const std::array<const char*, kHelixParameters> kHelixParameterNames{"d0", "phi0", "omega", "z0", "tanLambda"};
const std::array<const char*, kHelixParameters> kHelixParameterUnits{"mm", "rad", "1/mm", "mm", ""};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
/// Above this pT (GeV) multiple scattering is negligible against the hit resolution.
constexpr double kHighPt = 20.0;

// Without a denominator the result is NaN, which fixed() prints as "-": 0 of 0 findable particles
// is no efficiency, not 0 %.
double percent(std::uint64_t a, std::uint64_t b) { return b == 0 ? std::nan("") : 100.0 * double(a) / double(b); }

// A figure without a value (no tracks, no clock) prints as "-".
constexpr const char* kNoFigure = "-";

std::string fixed(double x, int digits) {
  if (std::isnan(x)) return kNoFigure;
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << x;
  return s.str();
}

std::string general(double x) {
  if (std::isnan(x)) return kNoFigure;
  std::ostringstream s;
  s << std::setprecision(3) << x;
  return s.str();
}

std::string edgeText(double x) {
  std::ostringstream s;
  s << x;
  return s.str();
}

// Round values about equally spaced in log pT (1, 1.5, 2, 3, 5, 7 per decade).
std::vector<double> ptEdges() {
  // The edges fix the number of rate and resolution bins. save() writes those bins without edges
  // or count, so states saved with other edges no longer fit.
  return {0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.5, 0.7, 1, 1.5, 2, 3, 5, 7, 10, 15, 20, 30, 50, 70, 100};
}

std::vector<double> equalEdges(double low, double high, int n) {
  std::vector<double> edges;
  // n bins need n + 1 edges, hence the <=. The range 0 to 180 with n = 90 gives 0, 2, 4 up to 180;
  // multiplying before dividing makes the last edge exactly 180.
  for (int i = 0; i <= n; ++i) edges.push_back(low + (high - low) * i / n);
  return edges;
}

// The polar angle in degrees from the dip: tanLambda 0 gives 90, 1 gives 45 and -1 gives 135.
double thetaOf(double tanLambda) { return 90.0 - std::atan(tanLambda) / kDegree; }

/// The particle a track's hits come from: the particle with the most hits, if
/// it left at least `minPurity` of them. Noise hits belong to no particle, so a
/// track of noise alone matches nothing, whatever its purity.
struct Match {
  int particle = -1;
  double purity = 0;
};

Match matchOf(const FoundTrack& track, const OrvexSim::Event& event, double minPurity) {
  std::map<int, int> counts;
  for (const EVENT::TrackerHit* hit : track.hits) {
    const int particle = event.particleOf(hit);
    if (particle >= 0) ++counts[particle];
  }
  if (counts.empty() || track.hits.empty()) return {};
  const auto best =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  const double purity = double(best->second) / double(track.hits.size());
  return {purity >= minPurity ? best->first : -1, purity};
}

}  // namespace

void RateBin::merge(const RateBin& o) {
  findable += o.findable;
  found += o.found;
  tracks += o.tracks;
  fakes += o.fakes;
  clones += o.clones;
}

ResolutionBin::ResolutionBin(int binsPerDecade) : relativePt(binsPerDecade), relativePtLimit(binsPerDecade) {
  for (std::size_t i = 0; i < kHelixParameters; ++i) residual[i] = pull[i] = limit[i] = Distribution(binsPerDecade);
}

void ResolutionBin::merge(const ResolutionBin& o) {
  for (std::size_t i = 0; i < kHelixParameters; ++i) {
    residual[i].merge(o.residual[i]);
    pull[i].merge(o.pull[i]);
    limit[i].merge(o.limit[i]);
  }
  relativePt.merge(o.relativePt);
  relativePtLimit.merge(o.relativePtLimit);
}

// Built once on first use and shared by all objects, so a bin number means the same range in each
// of them; merge() adds bins by number and depends on that.
const Axis& Performance::axis(Variable v) {
  static const Axis pt(ptEdges());
  static const Axis theta(equalEdges(0, 180, 90));
  static const Axis phi(equalEdges(-180, 180, 36));
  return v == kPt ? pt : v == kTheta ? theta : phi;
}

const char* Performance::variableName(Variable v) { return v == kPt ? "pT" : v == kTheta ? "theta" : "phi"; }
const char* Performance::variableUnit(Variable v) { return v == kPt ? "GeV" : "deg"; }

// The name and definition are copied, but addEvent() asks the road itself through the pointer, so
// the road must stay alive as long as events are added.
Performance::Performance(const Road& road, double bz, double minPurity)
    : _road(&road),
      _roadName(road.name()),
      _findableDefinition(road.findableDefinition()),
      _bz(bz),
      _minPurity(minPurity),
      _byPt(axis(kPt).size()) {
  for (Variable v : {kPt, kTheta, kPhi}) _rates[v].resize(axis(v).size());
  _overLimit.fill(Distribution(Distribution::kFine));
}

// Output::flatten() looks up these names in the rows and writes 0 for one it cannot find, so a
// name here and its key in addEvent() must agree to the letter. "event" has to stay first:
// Output::appendShard() reads it by position.
std::vector<std::string> Performance::particleBranches() {
  return {"event", "particle", "charge",    "pT",    "theta",    "phi",   "d0",      "phi0",
          "omega", "z0",       "tanLambda", "nHits", "findable", "found", "nMatched"};
}

std::vector<std::string> Performance::trackBranches() {
  return {"event",
          "nHits",
          "QI",
          "chi2",
          "ndf",
          "chi2Prob",
          "fitted",
          "d0",
          "phi0",
          "omega",
          "z0",
          "tanLambda",
          "sigmaD0",
          "sigmaPhi0",
          "sigmaOmega",
          "sigmaZ0",
          "sigmaTanLambda",
          "pT",
          "matched",
          "particle",
          "purity",
          "trueD0",
          "truePhi0",
          "trueOmega",
          "trueZ0",
          "trueTanLambda",
          "truePT"};
}

// pT follows from the curvature, in proportion to the field over |omega|, so half the omega means
// twice the pT; an omega of 0 gives pT 0 instead of a division by zero. The fields about the true
// particle start as no match: matched 0, particle -1 and NaN for the rest, since 0 would be a
// possible d0. addEvent() replaces them as far as it finds a match.
Row Performance::trackRow(int eventNumber, const FoundTrack& track) const {
  const double pT =
      track.helix.omega != 0 ? OrvexSim::kSpeedOfLight * std::fabs(_bz) / std::fabs(track.helix.omega) : 0.;
  return Row{{"event", float(eventNumber)},
             {"nHits", float(track.hits.size())},
             {"QI", float(track.qi)},
             {"chi2", float(track.chi2)},
             {"ndf", float(track.ndf)},
             {"chi2Prob", float(track.chi2Prob)},
             {"fitted", float(track.fitted)},
             {"d0", float(track.helix.d0)},
             {"phi0", float(track.helix.phi0)},
             {"omega", float(track.helix.omega)},
             {"z0", float(track.helix.z0)},
             {"tanLambda", float(track.helix.tanLambda)},
             {"sigmaD0", float(track.sigma[0])},
             {"sigmaPhi0", float(track.sigma[1])},
             {"sigmaOmega", float(track.sigma[2])},
             {"sigmaZ0", float(track.sigma[3])},
             {"sigmaTanLambda", float(track.sigma[4])},
             {"pT", float(pT)},
             {"matched", 0.f},
             {"particle", -1.f},
             {"purity", kNoValue},
             {"trueD0", kNoValue},
             {"truePhi0", kNoValue},
             {"trueOmega", kNoValue},
             {"trueZ0", kNoValue},
             {"trueTanLambda", kNoValue},
             {"truePT", kNoValue}};
}

// The rows keep trackRow()'s no-match values and no counter changes, so these events are absent
// from the efficiency, the rates and the per-event averages.
void Performance::addUnjudgedEvent(int eventNumber, const RoadOutput& output, std::vector<Row>& trackRows) const {
  for (const FoundTrack& track : output.tracks) trackRows.push_back(trackRow(eventNumber, track));
}

// The tracks go first because they fill nMatched, from which the particle loop decides what was
// found. Rows are appended, so the caller can gather several events in one vector.
void Performance::addEvent(int eventNumber, const OrvexSim::Event& event, const RoadOutput& output,
                           std::vector<Row>& particleRows, std::vector<Row>& trackRows) {
  ++_nEvents;
  _ticks += output.ticks;
  _nHits += output.nHits;
  _nSegments += output.nSegments;
  _nCandidates += output.nCandidates;
  const auto& particles = event.particles();
  std::vector<int> nMatched(particles.size(), 0);

  for (const FoundTrack& track : output.tracks) {
    ++_nTracks;
    if (!track.fitted) ++_nUnfitted;
    const Match match = matchOf(track, event, _minPurity);
    const bool matched = match.particle >= 0;
    // The count is read before it is raised: of three tracks matched to one particle the first
    // sees 0 and is no clone, the second and third see 1 and 2 and are. The order of output.tracks
    // thus decides which one is the clone. A particle number of -1 must not reach the index, hence
    // the test of `matched` first.
    const bool clone = matched && nMatched[std::size_t(match.particle)]++ > 0;
    if (!matched) ++_nFakes;
    if (clone) ++_nClones;

    const double pT =
        track.helix.omega != 0 ? OrvexSim::kSpeedOfLight * std::fabs(_bz) / std::fabs(track.helix.omega) : 0.;
    // The bins need fitted values, so an unfitted track counts in the totals and in no bin; the
    // bins can add up to less than _nTracks.
    if (track.fitted) {
      const double values[3] = {pT, thetaOf(track.helix.tanLambda), OrvexSim::wrapAngle(track.helix.phi0) / kDegree};
      for (Variable v : {kPt, kTheta, kPhi}) {
        const int bin = axis(v).bin(values[v]);
        if (bin < 0) continue;
        RateBin& rate = _rates[v][std::size_t(bin)];
        ++rate.tracks;
        rate.fakes += !matched;
        rate.clones += clone;
      }
    }

    Row row = trackRow(eventNumber, track);
    row["matched"] = float(matched);
    row["particle"] = float(match.particle);
    row["purity"] = float(match.purity);
    if (matched) {
      const OrvexSim::SimParticle& p = particles[std::size_t(match.particle)];
      const double truePT = std::hypot(p.momentum[0], p.momentum[1]);
      row["trueD0"] = float(p.helix.d0);
      row["truePhi0"] = float(p.helix.phi0);
      row["trueOmega"] = float(p.helix.omega);
      row["trueZ0"] = float(p.helix.z0);
      row["trueTanLambda"] = float(p.helix.tanLambda);
      row["truePT"] = float(truePT);
      if (track.fitted && _road->isFindable(p)) {
        const double fit[5] = {track.helix.d0, track.helix.phi0, track.helix.omega, track.helix.z0,
                               track.helix.tanLambda};
        const double truth[5] = {p.helix.d0, p.helix.phi0, p.helix.omega, p.helix.z0, p.helix.tanLambda};
        const std::array<double, 5> limit = leastSquaresLimit(p.helix, track.hits);
        const int ptBin = axis(kPt).bin(truePT);
        // A true pT off the axis has no bin of its own: the pointer is null and the track enters
        // _all only.
        ResolutionBin* bin = ptBin >= 0 ? &_byPt[std::size_t(ptBin)] : nullptr;
        for (std::size_t i = 0; i < kHelixParameters; ++i) {
          // Differences in phi0 have to be taken around the circle: a fit of 3.14 against a true
          // -3.14 differs by 6.28, which wrapping turns into about -0.003.
          const double residual = i == 1 ? OrvexSim::wrapAngle(fit[i] - truth[i]) : fit[i] - truth[i];
          const double pull = track.sigma[i] > 0 ? residual / track.sigma[i] : std::nan("");
          for (ResolutionBin* b : {&_all, bin}) {
            if (b == nullptr) continue;
            b->residual[i].fill(residual);
            b->pull[i].fill(pull);
            b->limit[i].fill(limit[i]);
          }
          _overLimit[i].fill(residual / limit[i]);
        }
        const double relativePt = (pT - truePT) / truePT;
        // pT goes as 1 / |omega|, so to first order its relative error equals that of omega: a
        // limit of 1e-6 on an omega of 1e-3 is 0.1 % in pT.
        const double relativePtLimit = limit[2] / std::fabs(p.helix.omega);
        for (ResolutionBin* b : {&_all, bin}) {
          if (b == nullptr) continue;
          b->relativePt.fill(relativePt);
          b->relativePtLimit.fill(relativePtLimit);
        }
        if (truePT > kHighPt) _omegaOverLimitHighPt.fill((fit[2] - truth[2]) / limit[2]);
        _chi2Prob.fill(track.chi2Prob);
      }
    }
    trackRows.push_back(row);
  }

  for (std::size_t i = 0; i < particles.size(); ++i) {
    const OrvexSim::SimParticle& p = particles[i];
    const bool findable = _road->isFindable(p);
    // nMatched also counts matches to particles that are not findable; limiting found to findable
    // ones keeps the efficiency at 100 % or below.
    const bool found = findable && nMatched[i] > 0;
    ++_nParticles;
    _nFindable += findable;
    _nFoundFindable += found;
    const double pT = std::hypot(p.momentum[0], p.momentum[1]);
    // atan2 with pz as its second argument gives 0 to pi and copes with pz = 0, where the angle is
    // pi / 2. The row stores radians; only the rate bins use degrees.
    const double theta = std::atan2(pT, p.momentum[2]);
    const double phi = std::atan2(p.momentum[1], p.momentum[0]);
    if (findable) {
      const double values[3] = {pT, theta / kDegree, phi / kDegree};
      for (Variable v : {kPt, kTheta, kPhi}) {
        const int bin = axis(v).bin(values[v]);
        if (bin < 0) continue;
        // Particles are binned by true values and tracks by fitted ones. A particle of 0.98 GeV
        // fitted at 1.02 GeV raises found in the bin 0.7-1 and tracks in the bin 1-1.5, so the two
        // counts of one bin need not describe the same tracks.
        ++_rates[v][std::size_t(bin)].findable;
        _rates[v][std::size_t(bin)].found += found;
      }
    }
    particleRows.push_back({{"event", float(eventNumber)},
                            {"particle", float(i)},
                            {"charge", float(p.charge)},
                            {"pT", float(pT)},
                            {"theta", float(theta)},
                            {"phi", float(phi)},
                            {"d0", float(p.helix.d0)},
                            {"phi0", float(p.helix.phi0)},
                            {"omega", float(p.helix.omega)},
                            {"z0", float(p.helix.z0)},
                            {"tanLambda", float(p.helix.tanLambda)},
                            {"nHits", float(p.hits.size())},
                            {"findable", float(findable)},
                            {"found", float(found)},
                            {"nMatched", float(nMatched[i])}});
  }
}

void Performance::merge(const Performance& other) {
  // Checked before the first addition, so a refused merge leaves the figures unchanged.
  if (other._roadName != _roadName)
    throw std::invalid_argument("Performance::merge: the " + other._roadName + " road's figures cannot join the " +
                                _roadName + " road's");
  _nEvents += other._nEvents;
  _nParticles += other._nParticles;
  _nFindable += other._nFindable;
  _nFoundFindable += other._nFoundFindable;
  _nTracks += other._nTracks;
  _nFakes += other._nFakes;
  _nClones += other._nClones;
  _nUnfitted += other._nUnfitted;
  _nHits += other._nHits;
  _nSegments += other._nSegments;
  _nCandidates += other._nCandidates;
  _ticks += other._ticks;
  for (Variable v : {kPt, kTheta, kPhi})
    for (std::size_t i = 0; i < _rates[v].size(); ++i) _rates[v][i].merge(other._rates[v][i]);
  _all.merge(other._all);
  for (std::size_t i = 0; i < kHelixParameters; ++i) _overLimit[i].merge(other._overLimit[i]);
  _omegaOverLimitHighPt.merge(other._omegaOverLimitHighPt);
  for (std::size_t i = 0; i < _byPt.size(); ++i) _byPt[i].merge(other._byPt[i]);
  _chi2Prob.merge(other._chi2Prob);
}

namespace {

void saveResolution(StateWriter& out, const ResolutionBin& bin) {
  for (std::size_t i = 0; i < kHelixParameters; ++i) {
    bin.residual[i].save(out);
    bin.pull[i].save(out);
    bin.limit[i].save(out);
  }
  bin.relativePt.save(out);
  bin.relativePtLimit.save(out);
}

void loadResolution(StateReader& in, ResolutionBin& bin) {
  for (std::size_t i = 0; i < kHelixParameters; ++i) {
    bin.residual[i].load(in);
    bin.pull[i].load(in);
    bin.limit[i].load(in);
  }
  bin.relativePt.load(in);
  bin.relativePtLimit.load(in);
}

// Marks the start of a saved state and the road it belongs to.
constexpr double kStateMark = 20261221.;
double roadCodeOf(const std::string& name) { return name == "forward" ? 0. : name == "vertex" ? 1. : 2.; }

}  // namespace

// The layout is purely positional: mark, road code, 11 counters, 5 times, 5 counts per rate bin,
// then the distributions. A figure added, removed or moved here needs the same change in load(),
// and states written before the change no longer fit.
void Performance::save(StateWriter& out) const {
  out.value(kStateMark);
  out.value(roadCodeOf(_roadName));
  for (std::uint64_t n : {std::uint64_t(_nEvents), _nParticles, _nFindable, _nFoundFindable, _nTracks, _nFakes,
                          _nClones, _nUnfitted, _nHits, _nSegments, _nCandidates})
    out.count(n);
  for (double t : {_ticks.wrapping, _ticks.segments, _ticks.automaton, _ticks.fits, _ticks.selection}) out.value(t);
  for (Variable v : {kPt, kTheta, kPhi})
    for (const RateBin& bin : _rates[v])
      for (std::uint64_t n : {bin.findable, bin.found, bin.tracks, bin.fakes, bin.clones}) out.count(n);
  saveResolution(out, _all);
  for (const Distribution& d : _overLimit) d.save(out);
  _omegaOverLimitHighPt.save(out);
  for (const ResolutionBin& bin : _byPt) saveResolution(out, bin);
  _chi2Prob.save(out);
}

// Overwrites the figures one after another, so an exception half-way leaves a mixture;
// mergeState() therefore loads into a copy. The mark is tested first, to refuse a list that is
// something else before anything is changed.
void Performance::load(StateReader& in) {
  if (in.value() != kStateMark) throw std::invalid_argument("not a saved state of the performance figures");
  const double road = in.value();
  if (road != roadCodeOf(_roadName))
    throw std::invalid_argument("a saved state of another road (code " + std::to_string(road) + ") for the " +
                                _roadName + " road");
  _nEvents = std::size_t(in.count());
  for (std::uint64_t* n : {&_nParticles, &_nFindable, &_nFoundFindable, &_nTracks, &_nFakes, &_nClones, &_nUnfitted,
                           &_nHits, &_nSegments, &_nCandidates})
    *n = in.count();
  for (double* t : {&_ticks.wrapping, &_ticks.segments, &_ticks.automaton, &_ticks.fits, &_ticks.selection})
    *t = in.value();
  for (Variable v : {kPt, kTheta, kPhi})
    for (RateBin& bin : _rates[v])
      for (std::uint64_t* n : {&bin.findable, &bin.found, &bin.tracks, &bin.fakes, &bin.clones}) *n = in.count();
  loadResolution(in, _all);
  for (Distribution& d : _overLimit) d.load(in);
  _omegaOverLimitHighPt.load(in);
  for (ResolutionBin& bin : _byPt) loadResolution(in, bin);
  _chi2Prob.load(in);
}

std::vector<double> Performance::state() const {
  StateWriter out;
  save(out);
  return out.values();
}

void Performance::mergeState(const std::vector<double>& state) {
  // The copy brings the right road name and bin sizes; load() then replaces its figures. This
  // object is touched only by the last line, after the leftover check, so a rejected state changes
  // nothing.
  Performance saved(*this);
  StateReader in(state);
  saved.load(in);
  if (!in.atEnd()) throw std::invalid_argument("the saved state holds more values than the figures");
  merge(saved);
}

double Performance::efficiency() const { return percent(_nFoundFindable, _nFindable); }
double Performance::fakeRate() const { return percent(_nFakes, _nTracks); }
double Performance::cloneRate() const { return percent(_nClones, _nTracks); }

void Performance::printSummary(std::ostream& out, double ticksPerSecond) const {
  const double events = double(std::max<std::size_t>(_nEvents, 1));
  out << "\n=== " << _roadName << " road: " << _nEvents << " events, " << _nParticles << " particles ===\n"
      << "  findable  = " << _findableDefinition << "\n"
      << "  matched   = a chosen track with at least " << int(_minPurity * 100)
      << " % of its hits from one particle (noise hits belong to none)\n"
      << "  efficiency = findable particles with a matched track / findable particles\n"
      << "  fake rate  = chosen tracks matched to no particle / chosen tracks\n"
      << "  clone rate = matched tracks beyond the first of their particle / chosen tracks\n"
      << "  sigma68    = half-width of the central 68.3 % (the Gaussian sigma), over matched fitted tracks\n"
      << "  pull       = (fit - true) / error of the fit\n"
      << "  LS limit   = error of the least-squares fit to the track's hits without multiple scattering\n";
  if (hasFindableParticles())
    out << "  efficiency      " << std::setw(7) << fixed(efficiency(), 2) << " %   (" << _nFoundFindable << " / "
        << _nFindable << ")\n";
  else
    out << "  efficiency      no findable particles\n";
  if (_nTracks > 0) {
    out << "  fake rate       " << std::setw(7) << fixed(fakeRate(), 2) << " %   (" << _nFakes << " / " << _nTracks
        << ")\n";
    out << "  clone rate      " << std::setw(7) << fixed(cloneRate(), 2) << " %   (" << _nClones << " / " << _nTracks
        << ")\n";
  } else {
    out << "  fake rate       no chosen tracks\n"
        << "  clone rate      no chosen tracks\n";
  }
  if (_nUnfitted > 0) out << "  not fitted      " << _nUnfitted << " chosen tracks\n";

  out << "  pT bin [GeV]   efficiency                 fake rate clone rate\n";
  const Axis& ptAxis = axis(kPt);
  for (std::size_t i = 0; i < ptAxis.size(); ++i) {
    const RateBin& r = _rates[kPt][i];
    if (r.findable == 0 && r.tracks == 0) continue;
    std::ostringstream counts;
    counts << "(" << r.found << " / " << r.findable << ")";
    out << "  " << std::left << std::setw(14) << (edgeText(ptAxis.low(i)) + "-" + edgeText(ptAxis.high(i)))
        << std::right << std::setw(8) << (r.findable ? fixed(percent(r.found, r.findable), 2) + " %" : "-   ") << "  "
        << std::left << std::setw(16) << counts.str() << std::right << std::setw(11)
        << (r.tracks ? fixed(percent(r.fakes, r.tracks), 2) + " %" : "-   ") << std::setw(11)
        << (r.tracks ? fixed(percent(r.clones, r.tracks), 2) + " %" : "-   ") << "\n";
  }

  out << "  parameter       sigma68(fit-true)  pull mean  pull sigma68  LS limit (median)\n";
  // Must keep the order of kHelixParameterNames, since the loop uses one index for the names and
  // the figures.
  const char* names[5] = {"d0 [mm]", "phi0 [rad]", "omega [1/mm]", "z0 [mm]", "tanLambda"};
  for (std::size_t i = 0; i < kHelixParameters; ++i)
    out << "  " << std::left << std::setw(14) << names[i] << std::right << std::setw(18)
        << general(_all.residual[i].sigma68()) << std::setw(11) << fixed(_all.pull[i].mean(), 3) << std::setw(13)
        << fixed(_all.pull[i].sigma68(), 3) << std::setw(19) << general(_all.limit[i].median()) << "\n";
  out << "  pT              sigma68(dpT/pT) = " << fixed(100 * _all.relativePt.sigma68(), 3)
      << " %, LS limit (median over tracks) = " << fixed(100 * _all.relativePtLimit.median(), 3) << " %\n"
      << "                  (omega fit - true) / LS limit: sigma68 = " << fixed(_overLimit[2].sigma68(), 2)
      << " (all), " << fixed(_omegaOverLimitHighPt.sigma68(), 2) << " (pT > " << kHighPt << " GeV; 1 = at the limit)\n";
  const auto [ksD, ksP] = _chi2Prob.ksUniform();
  out << "  chi2 probability mean = " << fixed(_chi2Prob.mean(), 3)
      << " (flat: 0.5), below 1 %: " << fixed(100 * _chi2Prob.fractionBelow(0.01), 2)
      << " % (flat: 1 %), Kolmogorov-Smirnov D = " << fixed(ksD, 4) << ", p = " << general(ksP) << "\n";
  // Milliseconds per tick, shared among the events: 2e9 ticks per second and 100 events give 5e-9,
  // so 4e8 ticks print as 2.000 ms. Without a clock rate the factor is NaN and the times print as
  // "-".
  const double ms = ticksPerSecond > 0 ? 1e3 / ticksPerSecond / events : std::nan("");
  out << "  time per event  " << fixed(_ticks.total() * ms, 3) << " ms = wrapping " << fixed(_ticks.wrapping * ms, 3)
      << " + segments " << fixed(_ticks.segments * ms, 3) << " + automaton " << fixed(_ticks.automaton * ms, 3)
      << " + fits " << fixed(_ticks.fits * ms, 3) << " + selection " << fixed(_ticks.selection * ms, 3) << "\n";
  out << "  per event       " << fixed(double(_nHits) / events, 1) << " finder hits, "
      << fixed(double(_nSegments) / events, 1) << " segments reaching the IP, "
      << fixed(double(_nCandidates) / events, 1) << " candidates, " << fixed(double(_nTracks) / events, 1)
      << " chosen tracks\n";
}

}  // namespace OrvexApp
