/*
 * Draws the figures of each judged road as SVG files, gathers them with summary tables in one HTML
 * page, and turns the same counts into rows for the output trees. writeReport collects the plot
 * tasks of a RoadPlots per road, has them run side by side, and then reads the file names and
 * captions they left behind. Plots and rows share fraction and efficiencyInterval, so their rates
 * agree. A rate without entries is NaN: plots leave such a bin out, tables show a dash, and the
 * rows keep the NaN.
 */
#include "Report.h"

#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>

#include "Parallel.h"
#include "Plots.h"
#include "XmlText.h"

namespace OrvexApp {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kOneSigma = 0.682689492137;
// Used by both the plot and chi2ProbRows; the plot's y title states the resulting width, 1 / 50 =
// 0.02, and must change with it.
constexpr std::size_t kChi2Bins = 50;
constexpr unsigned kBlue = 0x1F77B4, kOrange = 0xFF7F0E, kGreen = 0x2CA02C, kRed = 0xD62728, kPurple = 0x9467BD,
                   kGrey = 0x555555;
const unsigned kParameterColors[kHelixParameters] = {kBlue, kOrange, kGreen, kRed, kPurple};

// Converts before dividing, as integers would turn 3 of 4 into 0 instead of 0.75.
double fraction(std::uint64_t k, std::uint64_t n) { return n == 0 ? kNaN : double(k) / double(n); }

// The page refers to its pictures by bare name, so "out/run-pulls.svg" becomes "run-pulls.svg". A
// path without a slash is returned whole.
std::string fileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives "d0 [mm]", and the bare name for a parameter without unit, so no empty brackets appear.
std::string parameterTitle(std::size_t i) {
  const std::string unit = kHelixParameterUnits[i];
  return std::string(kHelixParameterNames[i]) + (unit.empty() ? "" : " [" + unit + "]");
}

std::string axisTitle(Performance::Variable v) {
  return std::string(Performance::variableName(v)) + " [" + Performance::variableUnit(v) + "]";
}

/// Bins of pT with resolution figures: those with at least this many tracks.
constexpr std::uint64_t kMinTracksPerBin = 10;

/// Adds a bin's sigma68 with its statistical error, 0.96 sigma / sqrt(n) for
/// Gaussian values (from the variances of the 15.9 % and 84.1 % quantiles).
void addWidth(PlotSeries& s, double low, double high, const Distribution& d, double scale = 1) {
  // The scale goes into the width first, so the error follows it: a width of 2 from 100 values has
  // the error 0.96 * 2 / 10 = 0.192. An empty distribution would divide by zero; callers ask for
  // kMinTracksPerBin values beforehand.
  const double width = scale * d.sigma68();
  const double error = 0.96 * width / std::sqrt(double(d.count()));
  s.add(low, high, width, width - error, width + error);
}

struct Figure {
  std::string file;  ///< file name, in the folder of the page
  std::string caption;
};

// The plots of one road. Threads: each plot may be written on its own thread.
class RoadPlots {
public:
  // Keeps a reference to the Performance, which must outlive this object and its tasks. `base` is
  // the folder and the start of the file names.
  RoadPlots(const Performance& p, std::string base) : _p(p), _base(std::move(base)) {}

  /// The writing of each plot, in the order of the page; each sets its figure.
  std::vector<std::function<void()>> writings() {
    // The order of these entries is the order on the page: two plots for each of three variables,
    // one for each of five parameters, and three more, 14 in all.
    std::vector<std::function<Figure()>> plots;
    for (Performance::Variable v : {Performance::kPt, Performance::kTheta, Performance::kPhi}) {
      plots.push_back([this, v] { return efficiency(v); });
      plots.push_back([this, v] { return fakesAndClones(v); });
    }
    for (std::size_t i = 0; i < kHelixParameters; ++i) plots.push_back([this, i] { return resolution(i); });
    plots.push_back([this] { return relativePt(); });
    plots.push_back([this] { return pullWidths(); });
    plots.push_back([this] { return chi2Probability(); });
    // Sized before any task runs. Each task then assigns only its own element, so tasks on
    // different threads need no lock and the vector does not grow under them.
    _figures.assign(plots.size(), Figure());
    std::vector<std::function<void()>> writings;
    // Each task holds its own copy of the plot function, since `plots` ends with this call. It
    // also holds `this`, so the object must stay at its address until the tasks are done.
    for (std::size_t k = 0; k < plots.size(); ++k)
      writings.push_back([this, k, plot = plots[k]] { _figures[k] = plot(); });
    return writings;
  }
  /// The figures, once every writing is done.
  const std::vector<Figure>& figures() const { return _figures; }

private:
  // With base "out/run", the road "forward" and "pulls", the file is "out/run-forward-pulls.svg".
  // Road names and `what` must differ between plots, or one file would replace another.
  Figure write(const Plot& plot, const std::string& what, const std::string& caption) const {
    const std::string path = _base + "-" + _p.roadName() + "-" + what + ".svg";
    writeSVG(plot, path);
    return {fileName(path), caption};
  }

  std::string title(const std::string& what) const { return _p.roadName() + " road: " + what; }

  Figure efficiency(Performance::Variable v) const {
    const Axis& axis = Performance::axis(v);
    PlotSeries s{"findable particles with a matched track", kBlue};
    for (std::size_t i = 0; i < axis.size(); ++i) {
      const RateBin& r = _p.rateBins(v)[i];
      // Without findable particles there is no efficiency; leaving the bin out keeps it apart from
      // a measured 0 %.
      if (r.findable == 0) continue;
      const auto [low, high] = efficiencyInterval(r.found, r.findable);
      s.add(axis.low(i), axis.high(i), 100 * fraction(r.found, r.findable), 100 * low, 100 * high);
    }
    // The last argument makes the x axis logarithmic for pT alone, whose bins are about equally
    // wide in log pT; theta and phi stay linear.
    Plot plot{title(std::string("efficiency versus ") + Performance::variableName(v)), axisTitle(v), "efficiency [%]",
              v == Performance::kPt};
    plot.series.push_back(s);
    return write(plot, std::string("efficiency-") + Performance::variableName(v),
                 std::string("Efficiency versus true ") + Performance::variableName(v) +
                     " (findable particles; bars: 68.3 % Clopper-Pearson interval)");
  }

  Figure fakesAndClones(Performance::Variable v) const {
    const Axis& axis = Performance::axis(v);
    PlotSeries fakes{"fake rate", kRed}, clones{"clone rate", kOrange};
    for (std::size_t i = 0; i < axis.size(); ++i) {
      const RateBin& r = _p.rateBins(v)[i];
      // Both rates divide by the chosen tracks of the bin, so one test serves both: 3 fakes and 1
      // clone among 20 tracks give 15 % and 5 %.
      if (r.tracks == 0) continue;
      const auto [fLow, fHigh] = efficiencyInterval(r.fakes, r.tracks);
      const auto [cLow, cHigh] = efficiencyInterval(r.clones, r.tracks);
      fakes.add(axis.low(i), axis.high(i), 100 * fraction(r.fakes, r.tracks), 100 * fLow, 100 * fHigh);
      clones.add(axis.low(i), axis.high(i), 100 * fraction(r.clones, r.tracks), 100 * cLow, 100 * cHigh);
    }
    Plot plot{title(std::string("fake and clone rate versus ") + Performance::variableName(v)), axisTitle(v),
              "fraction of chosen tracks [%]", v == Performance::kPt};
    plot.series = {fakes, clones};
    return write(
        plot, std::string("fakes-") + Performance::variableName(v),
        std::string("Fake and clone rate versus the fitted ") + Performance::variableName(v) + " of the chosen tracks");
  }

  Figure resolution(std::size_t i) const {
    const Axis& axis = Performance::axis(Performance::kPt);
    PlotSeries fit{"sigma68(fit - true)", kBlue}, limit{"least-squares limit (median)", kGrey, PlotSeries::Style::Line};
    for (std::size_t b = 0; b < axis.size(); ++b) {
      // The resolution bins follow the pT axis, so the same index gives the bin's edges and its
      // distributions.
      const ResolutionBin& r = _p.resolutionBins()[b];
      if (r.residual[i].count() < kMinTracksPerBin) continue;
      addWidth(fit, axis.low(b), axis.high(b), r.residual[i]);
      // The median goes with sigma68: a few tracks far out in the tails move neither of them much.
      limit.add(axis.low(b), axis.high(b), r.limit[i].median());
    }
    Plot plot{title(std::string("resolution of ") + kHelixParameterNames[i] + " versus pT"), "true pT [GeV]",
              "resolution of " + parameterTitle(i), true, true};
    plot.series = {fit, limit};
    return write(
        plot, std::string("resolution-") + kHelixParameterNames[i],
        std::string("Resolution of ") + kHelixParameterNames[i] +
            " at the IP versus true pT (bars: statistical error), next to the least-squares limit of the tracks' "
            "hits without multiple scattering");
  }

  Figure relativePt() const {
    const Axis& axis = Performance::axis(Performance::kPt);
    PlotSeries fit{"sigma68((pT fit - true) / true)", kBlue},
        limit{"least-squares limit (median)", kGrey, PlotSeries::Style::Line};
    for (std::size_t b = 0; b < axis.size(); ++b) {
      const ResolutionBin& r = _p.resolutionBins()[b];
      if (r.relativePt.count() < kMinTracksPerBin) continue;
      // The factor 100 turns fractions into percent, here for width and error together and below
      // for the limit, so both series stay comparable.
      addWidth(fit, axis.low(b), axis.high(b), r.relativePt, 100);
      limit.add(axis.low(b), axis.high(b), 100 * r.relativePtLimit.median());
    }
    Plot plot{title("relative pT resolution versus pT"), "true pT [GeV]", "sigma(pT) / pT [%]", true, true};
    plot.series = {fit, limit};
    return write(plot, "resolution-pT", "Relative pT resolution versus true pT, next to the least-squares limit");
  }

  Figure pullWidths() const {
    const Axis& axis = Performance::axis(Performance::kPt);
    Plot plot{title("pull widths versus pT"), "true pT [GeV]", "sigma68 of (fit - true) / error of the fit", true};
    // Reference line at 1; its empty label keeps it out of the legend.
    PlotSeries one{"", kGrey, PlotSeries::Style::Line};
    for (std::size_t i = 0; i < kHelixParameters; ++i) {
      PlotSeries s{kHelixParameterNames[i], kParameterColors[i]};
      for (std::size_t b = 0; b < axis.size(); ++b) {
        const Distribution& pull = _p.resolutionBins()[b].pull[i];
        if (pull.count() < kMinTracksPerBin) continue;
        // the bins of the five parameters side by side within a bin, for readability
        const double step = std::pow(axis.high(b) / axis.low(b), 1.0 / 7);
        // Splits the bin into seven parts of equal width in log pT and gives parameter i the part
        // i + 1, leaving the first and last empty as gaps. In a bin from 1 to 2 the step is 1.104:
        // parameter 0 covers 1.104 to 1.219 and parameter 4 covers 1.641 to 1.811.
        const double low = axis.low(b) * std::pow(step, double(i + 1));
        addWidth(s, low, low * step, pull);
        // Added in the first parameter's pass only, so the line gets one entry per bin; a bin
        // where that parameter has too few tracks gets none.
        if (i == 0) one.add(axis.low(b), axis.high(b), 1.0);
      }
      plot.series.push_back(s);
    }
    // Goes in last and is therefore drawn over the points.
    plot.series.push_back(one);
    return write(
        plot, "pulls",
        "Width (sigma68) of the pulls of the five helix parameters versus true pT (bars: statistical error); 1 is "
        "an honest error");
  }

  Figure chi2Probability() const {
    const ProbabilityHistogram& h = _p.chi2Probability();
    const std::vector<std::uint64_t> counts = h.rebinned(kChi2Bins);
    PlotSeries s{"matched tracks", kBlue, PlotSeries::Style::Steps};
    PlotSeries flat{"flat (correct errors)", kGrey, PlotSeries::Style::Line};
    for (std::size_t i = 0; i < kChi2Bins; ++i) {
      const double low = double(i) / kChi2Bins, high = double(i + 1) / kChi2Bins;
      s.add(low, high, double(counts[i]));
      // The height each bin would have if the tracks were spread evenly: 1000 tracks give 20 per
      // bin.
      flat.add(low, high, double(h.count()) / kChi2Bins);
    }
    Plot plot{title("chi-squared probability of the fit"), "chi-squared probability", "tracks per bin of 0.02"};
    plot.series = {s, flat};
    // A fixed range from zero, so that heights can be compared with the flat line by eye; the
    // range from the data would start near the lowest bin.
    plot.yMin = 0;
    double top = 0;
    for (std::uint64_t c : counts) top = std::max(top, double(c));
    // Leaves 15 % of room above the highest bin: 40 tracks give 46. An empty histogram takes 1,
    // because toSVG uses the fixed range only when yMin < yMax.
    plot.yMax = top > 0 ? 1.15 * top : 1;
    const auto [d, p] = h.ksUniform();
    std::ostringstream caption;
    caption << "Chi-squared probability of the matched tracks' fits (" << h.count() << " tracks); Kolmogorov-Smirnov "
            << "distance to flat D = " << std::setprecision(3) << d << ", p = " << p;
    return write(plot, "chi2prob", caption.str());
  }

  const Performance& _p;
  std::string _base;
  std::vector<Figure> _figures;  ///< by place on the page
};

// The result is ready HTML, with an entity for a missing value, and must not go through escapeXml,
// which would show the entity as text.
std::string percentText(double x) {
  if (!std::isfinite(x)) return "&ndash;";
  std::ostringstream s;
  s << std::fixed << std::setprecision(2) << x << " %";
  return s.str();
}

// The efficiency is asked for only when there were findable particles, so its absence is stated in
// words; the other rates fall back to the dash of percentText.
void summaryTable(std::ostream& html, const Performance& p) {
  html << "<table>\n<tr><th>efficiency</th><th>fake rate</th><th>clone rate</th><th>events</th></tr>\n<tr><td>"
       << (p.hasFindableParticles() ? percentText(p.efficiency()) : std::string("no findable particles")) << "</td><td>"
       << percentText(p.fakeRate()) << "</td><td>" << percentText(p.cloneRate()) << "</td><td>" << p.numberOfEvents()
       << "</td></tr>\n</table>\n";
  const Axis& axis = Performance::axis(Performance::kPt);
  html << "<table>\n<tr><th>pT [GeV]</th><th>efficiency</th><th>found / findable</th><th>fake rate</th>"
       << "<th>clone rate</th></tr>\n";
  for (std::size_t i = 0; i < axis.size(); ++i) {
    const RateBin& r = p.rateBins(Performance::kPt)[i];
    // A bin with tracks but no findable particle still gets a line, because its fakes count; its
    // efficiency then shows as a dash.
    if (r.findable == 0 && r.tracks == 0) continue;
    html << "<tr><td>" << axis.low(i) << "&ndash;" << axis.high(i) << "</td><td>"
         << percentText(100 * fraction(r.found, r.findable)) << "</td><td>" << r.found << " / " << r.findable
         << "</td><td>" << percentText(100 * fraction(r.fakes, r.tracks)) << "</td><td>"
         << percentText(100 * fraction(r.clones, r.tracks)) << "</td></tr>\n";
  }
  html << "</table>\n";
}

// Shows the picture as a link to itself, so a click opens it alone. File name and caption are
// escaped here and must arrive as plain text.
void figureHtml(std::ostream& html, const Figure& f) {
  html << "<figure><a href=\"" << escapeXml(f.file) << "\"><img src=\"" << escapeXml(f.file) << "\" alt=\""
       << escapeXml(f.caption) << "\"></a><figcaption>" << escapeXml(f.caption) << "</figcaption></figure>\n";
}

}  // namespace

// Clopper-Pearson interval for k successes out of n, with about 15.9 % left out on either side.
// The low end is the probability at which k or more successes are that unlikely, the high end the
// one at which k or fewer are. For 0 of 10 it runs from 0 to about 0.168, whereas a sqrt(n)
// estimate would give no width.
std::pair<double, double> efficiencyInterval(std::uint64_t k, std::uint64_t n) {
  // Besides n = 0 this rejects k > n, where the unsigned n - k below would wrap to a huge number.
  if (n == 0 || k > n) return {kNaN, kNaN};
  const double alpha = 1 - kOneSigma;
  const double a = double(k), b = double(n - k);
  // The inverse beta function needs positive shape parameters. k = 0 would make the first one zero
  // here, and k = n the second one in the next line, so these ends are set directly to 0 and 1.
  const double low = k == 0 ? 0.0 : boost::math::ibeta_inv(a, b + 1, alpha / 2);
  const double high = k == n ? 1.0 : boost::math::ibeta_inv(a + 1, b, 1 - alpha / 2);
  return {low, high};
}

// Returns the path of the page. The Performance objects are only read, but their pointers must not
// be null and must stay valid throughout the call.
std::string writeReport(const std::vector<const Performance*>& roads, const std::string& base,
                        const std::vector<std::string>& pictures, const std::string& heading, int threads) {
  std::vector<RoadPlots> plots;
  // Needed for correctness, not only speed: the tasks hold the address of their RoadPlots, and a
  // growing vector would move the objects away from under them.
  plots.reserve(roads.size());
  std::vector<std::function<void()>> writings;
  for (const Performance* road : roads) {
    plots.emplace_back(*road, base);
    for (std::function<void()>& writing : plots.back().writings()) writings.push_back(std::move(writing));
  }
  // Fills the figures of every RoadPlots; the loops below read them, so the page cannot be put
  // together earlier.
  runSideBySide(writings, threads);

  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<title>orvex-tracking performance</title>\n<style>\n"
       << "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
       << "figure { display: inline-block; margin: 0.5em; width: 640px; vertical-align: top; }\n"
       << "figure img { width: 100%; border: 1px solid #ccc; }\n"
       << "figcaption { font-size: 0.85em; }\n"
       << "table { border-collapse: collapse; margin: 0.5em 0 1em 0; }\n"
       << "td, th { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: right; }\n"
       << "</style>\n</head>\n<body>\n<h1>orvex-tracking performance</h1>\n<p>" << escapeXml(heading) << "</p>\n";
  // plots[r] belongs to roads[r], as the loop above added one entry per road in the same order.
  for (std::size_t r = 0; r < roads.size(); ++r) {
    html << "<h2>" << escapeXml(roads[r]->roadName()) << " road</h2>\n";
    summaryTable(html, *roads[r]);
    for (const Figure& f : plots[r].figures()) figureHtml(html, f);
  }
  if (!pictures.empty()) {
    html << "<h2>first event</h2>\n";
    // Only the name is kept, so these pictures must lie in the folder of the page; the name serves
    // as caption too.
    for (const std::string& picture : pictures) figureHtml(html, {fileName(picture), fileName(picture)});
  }
  html << "</body>\n</html>\n";
  const std::string page = base + "-report.html";
  writeFile(html.str(), page);
  return page;
}

// One row per bin of pT, theta and phi, told apart by `variable`, the enum value 0, 1 or 2. Empty
// bins are kept, with NaN as their rates, so the number of rows does not depend on the data.
std::vector<Row> efficiencyRows(const Performance& p) {
  std::vector<Row> rows;
  // Rows hold floats only, so the road is coded as a number: 0 for "forward" and 1 for any other
  // name.
  const float road = p.roadName() == "forward" ? 0.f : 1.f;
  for (Performance::Variable v : {Performance::kPt, Performance::kTheta, Performance::kPhi}) {
    const Axis& axis = Performance::axis(v);
    for (std::size_t i = 0; i < axis.size(); ++i) {
      const RateBin& r = p.rateBins(v)[i];
      const auto [low, high] = efficiencyInterval(r.found, r.findable);
      // Counts become floats, which are exact up to 2^24 = 16777216 and rounded beyond. Rates are
      // fractions from 0 to 1 here, while the plots show percent.
      rows.push_back({{"road", road},
                      {"variable", float(v)},
                      {"low", float(axis.low(i))},
                      {"high", float(axis.high(i))},
                      {"findable", float(r.findable)},
                      {"found", float(r.found)},
                      {"efficiency", float(fraction(r.found, r.findable))},
                      {"efficiencyLow", float(low)},
                      {"efficiencyHigh", float(high)},
                      {"tracks", float(r.tracks)},
                      {"fakes", float(r.fakes)},
                      {"clones", float(r.clones)},
                      {"fakeRate", float(fraction(r.fakes, r.tracks))},
                      {"cloneRate", float(fraction(r.clones, r.tracks))}});
    }
  }
  return rows;
}

// One row per bin of true pT. Unlike the plots, this has no minimum of ten tracks, so readers
// should look at `tracks` before relying on a width.
std::vector<Row> resolutionRows(const Performance& p) {
  std::vector<Row> rows;
  const float road = p.roadName() == "forward" ? 0.f : 1.f;
  const Axis& axis = Performance::axis(Performance::kPt);
  for (std::size_t b = 0; b < axis.size(); ++b) {
    const ResolutionBin& r = p.resolutionBins()[b];
    Row row{{"road", road},
            {"low", float(axis.low(b))},
            {"high", float(axis.high(b))},
            {"tracks", float(r.relativePt.count())},
            {"sigma68_relPt", float(r.relativePt.sigma68())},
            {"limit_relPt", float(r.relativePtLimit.median())}};
    // Adds four values per parameter under names such as "sigma68_d0"; each row gets the same set
    // of names, whatever its bin holds.
    for (std::size_t i = 0; i < kHelixParameters; ++i) {
      const std::string name = kHelixParameterNames[i];
      row["sigma68_" + name] = float(r.residual[i].sigma68());
      row["limit_" + name] = float(r.limit[i].median());
      row["pullMean_" + name] = float(r.pull[i].mean());
      row["pullSigma68_" + name] = float(r.pull[i].sigma68());
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<Row> chi2ProbRows(const Performance& p) {
  std::vector<Row> rows;
  const float road = p.roadName() == "forward" ? 0.f : 1.f;
  // The same rebinning as in the plot, so each row matches one step of the drawn histogram.
  const std::vector<std::uint64_t> counts = p.chi2Probability().rebinned(kChi2Bins);
  for (std::size_t i = 0; i < kChi2Bins; ++i)
    rows.push_back({{"road", road},
                    {"low", float(double(i) / kChi2Bins)},
                    {"high", float(double(i + 1) / kChi2Bins)},
                    {"tracks", float(counts[i])}});
  return rows;
}

}  // namespace OrvexApp
