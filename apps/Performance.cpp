#include "Performance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace OrvexApp {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Half-width of the central 68.3 % of the values: the Gaussian sigma for
// Gaussian values, insensitive to a few outliers.
double sigma68(std::vector<double> v) {
  if (v.size() < 2) return std::nan("");
  std::sort(v.begin(), v.end());
  const auto at = [&v](double q) {
    const double x = q * double(v.size() - 1);
    const std::size_t i = std::size_t(x);
    const double f = x - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v.back();
  };
  return 0.5 * (at(0.841345) - at(0.158655));
}

double mean(const std::vector<double>& v) {
  if (v.empty()) return std::nan("");
  double s = 0;
  for (double x : v) s += x;
  return s / double(v.size());
}

double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Kolmogorov-Smirnov test of values in [0, 1] against the uniform
// distribution: the distance D and the asymptotic p-value.
std::pair<double, double> ksUniform(std::vector<double> v) {
  if (v.empty()) return {std::nan(""), std::nan("")};
  std::sort(v.begin(), v.end());
  const double n = double(v.size());
  double d = 0;
  for (std::size_t i = 0; i < v.size(); ++i) d = std::max({d, double(i + 1) / n - v[i], v[i] - double(i) / n});
  const double sqrtN = std::sqrt(n);
  const double lambda = (sqrtN + 0.12 + 0.11 / sqrtN) * d;
  double p = 0;
  for (int k = 1; k <= 100; ++k) p += 2 * ((k % 2) ? 1 : -1) * std::exp(-2.0 * k * k * lambda * lambda);
  return {d, std::clamp(p, 0.0, 1.0)};
}

double percent(std::size_t a, std::size_t b) { return b == 0 ? std::nan("") : 100.0 * double(a) / double(b); }

std::string fixed(double x, int digits) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << x;
  return s.str();
}

std::string general(double x) {
  std::ostringstream s;
  s << std::setprecision(3) << x;
  return s.str();
}

double wrap(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a < -kPi) a += 2 * kPi;
  return a;
}

}  // namespace

Performance::Performance(const Road& road, double bz, double resolutionRPhi, double minPurity)
    : _road(road), _bz(bz), _resolutionRPhi(resolutionRPhi), _minPurity(minPurity) {}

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
    std::map<int, int> counts;
    for (const EVENT::TrackerHit* hit : track.hits) ++counts[event.particleOf(hit)];
    const auto best = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const double purity = track.hits.empty() ? 0. : double(best->second) / double(track.hits.size());
    const bool matched = best != counts.end() && best->first >= 0 && purity >= _minPurity;
    if (!matched) ++_nFakes;

    const double pT =
        track.helix.omega != 0 ? OrvexSim::kSpeedOfLight * std::fabs(_bz) / std::fabs(track.helix.omega) : 0.;
    Row row{{"event", float(eventNumber)},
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
            {"matched", float(matched)},
            {"particle", float(matched ? best->first : -1)},
            {"purity", float(purity)}};
    if (matched) {
      const OrvexSim::SimParticle& p = particles[std::size_t(best->first)];
      if (nMatched[std::size_t(best->first)]++ > 0) ++_nClones;
      const double truePT = std::hypot(p.momentum[0], p.momentum[1]);
      row.insert({{"trueD0", float(p.helix.d0)},
                  {"truePhi0", float(p.helix.phi0)},
                  {"trueOmega", float(p.helix.omega)},
                  {"trueZ0", float(p.helix.z0)},
                  {"trueTanLambda", float(p.helix.tanLambda)},
                  {"truePT", float(truePT)}});
      if (track.fitted && _road.isFindable(p)) {
        const double fit[5] = {track.helix.d0, track.helix.phi0, track.helix.omega, track.helix.z0,
                               track.helix.tanLambda};
        const double truth[5] = {p.helix.d0, p.helix.phi0, p.helix.omega, p.helix.z0, p.helix.tanLambda};
        for (int i = 0; i < 5; ++i) {
          const double residual = i == 1 ? wrap(fit[i] - truth[i]) : fit[i] - truth[i];
          _residuals[i].push_back(residual);
          if (track.sigma[i] > 0) _pulls[i].push_back(residual / track.sigma[i]);
        }
        _relativePt.push_back((pT - truePT) / truePT);
        _chi2Prob.push_back(track.chi2Prob);
        // Gluckstern: sigma(curvature) = sigma_rphi / L^2 * sqrt(720 / (N + 4)) for N
        // equally spaced points over the projected length L.
        double length = 0;
        for (const EVENT::TrackerHit* a : track.hits)
          for (const EVENT::TrackerHit* b : track.hits)
            length = std::max(length, std::hypot(a->getPosition()[0] - b->getPosition()[0],
                                                 a->getPosition()[1] - b->getPosition()[1]));
        const double n = double(track.hits.size());
        const double sigmaOmega = _resolutionRPhi / (length * length) * std::sqrt(720.0 / (n + 4));
        if (length > 0) {
          _gluckstern.push_back((track.helix.omega - p.helix.omega) / sigmaOmega);
          if (truePT > 20) _gluckHighPt.push_back(_gluckstern.back());
          _gluckLimit.push_back(sigmaOmega / std::fabs(p.helix.omega));
        }
      }
    }
    trackRows.push_back(row);
  }

  for (std::size_t i = 0; i < particles.size(); ++i) {
    const OrvexSim::SimParticle& p = particles[i];
    const bool findable = _road.isFindable(p);
    ++_nParticles;
    if (findable) {
      ++_nFindable;
      if (nMatched[i] > 0) ++_nFoundFindable;
    }
    const double pT = std::hypot(p.momentum[0], p.momentum[1]);
    particleRows.push_back({{"event", float(eventNumber)},
                            {"particle", float(i)},
                            {"charge", float(p.charge)},
                            {"pT", float(pT)},
                            {"theta", float(std::atan2(pT, p.momentum[2]))},
                            {"phi", float(std::atan2(p.momentum[1], p.momentum[0]))},
                            {"d0", float(p.helix.d0)},
                            {"phi0", float(p.helix.phi0)},
                            {"omega", float(p.helix.omega)},
                            {"z0", float(p.helix.z0)},
                            {"tanLambda", float(p.helix.tanLambda)},
                            {"nHits", float(p.hits.size())},
                            {"findable", float(findable)},
                            {"found", float(findable && nMatched[i] > 0)},
                            {"nMatched", float(nMatched[i])}});
  }
}

double Performance::efficiency() const { return percent(_nFoundFindable, _nFindable); }
double Performance::fakeRate() const { return percent(_nFakes, _nTracks); }
double Performance::cloneRate() const { return percent(_nClones, _nTracks); }

void Performance::printSummary(std::ostream& out, double ticksPerSecond) const {
  const double events = double(std::max<std::size_t>(_nEvents, 1));
  out << "\n=== " << _road.name() << " road: " << _nEvents << " events, " << _nParticles << " particles ===\n"
      << "  findable  = " << _road.findableDefinition() << "\n"
      << "  matched   = a chosen track with at least " << int(_minPurity * 100) << " % of its hits from one particle\n"
      << "  efficiency = findable particles with a matched track / findable particles\n"
      << "  fake rate  = chosen tracks matched to no particle / chosen tracks\n"
      << "  clone rate = matched tracks beyond the first of their particle / chosen tracks\n"
      << "  sigma68    = half-width of the central 68.3 % (the Gaussian sigma), over matched fitted tracks\n"
      << "  pull       = (fit - true) / error of the fit\n";
  out << "  efficiency      " << std::setw(7) << fixed(efficiency(), 2) << " %   (" << _nFoundFindable << " / "
      << _nFindable << ")\n";
  out << "  fake rate       " << std::setw(7) << fixed(fakeRate(), 2) << " %   (" << _nFakes << " / " << _nTracks
      << ")\n";
  out << "  clone rate      " << std::setw(7) << fixed(cloneRate(), 2) << " %   (" << _nClones << " / " << _nTracks
      << ")\n";
  out << "  parameter       sigma68(fit-true)  pull mean  pull sigma68\n";
  const char* names[5] = {"d0 [mm]", "phi0 [rad]", "omega [1/mm]", "z0 [mm]", "tanLambda"};
  for (int i = 0; i < 5; ++i)
    out << "  " << std::left << std::setw(14) << names[i] << std::right << std::setw(18)
        << general(sigma68(_residuals[i])) << std::setw(11) << fixed(mean(_pulls[i]), 3) << std::setw(13)
        << fixed(sigma68(_pulls[i]), 3) << "\n";
  out << "  pT              sigma68(dpT/pT) = " << fixed(100 * sigma68(_relativePt), 3)
      << " %, Gluckstern limit (median over tracks) = " << fixed(100 * median(_gluckLimit), 3) << " %\n"
      << "                  (omega fit - true) / Gluckstern sigma: sigma68 = " << fixed(sigma68(_gluckstern), 2)
      << " (all), " << fixed(sigma68(_gluckHighPt), 2) << " (pT > 20 GeV; 1 = at the limit)\n";
  const auto [ksD, ksP] = ksUniform(_chi2Prob);
  std::size_t low = 0;
  for (double p : _chi2Prob) low += p < 0.01;
  out << "  chi2 probability mean = " << fixed(mean(_chi2Prob), 3)
      << " (flat: 0.5), below 1 %: " << fixed(percent(low, _chi2Prob.size()), 2)
      << " % (flat: 1 %), Kolmogorov-Smirnov D = " << fixed(ksD, 4) << ", p = " << general(ksP) << "\n";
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
