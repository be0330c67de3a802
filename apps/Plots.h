#ifndef APPS_PLOTS_H
#define APPS_PLOTS_H

// Plots of binned figures as SVG documents, as a physicist draws them: points
// at the bin centres with the bin width as horizontal bar and the
// uncertainty as vertical bar, lines for references, steps for histograms;
// linear or logarithmic axes with ticks at round values, axis titles with
// units, a legend.
//
// Threads: free functions without state, safe on several threads at once.

#include <string>
#include <utility>
#include <vector>

namespace OrvexApp {

struct PlotSeries {
  enum class Style { Points, Line, Steps };
  /// An empty label keeps the series out of the legend.
  PlotSeries(std::string label_, unsigned color_, Style style_ = Style::Points)
      : label(std::move(label_)), color(color_), style(style_) {}
  std::string label;
  unsigned color;  ///< 0xRRGGBB
  Style style;
  /// One entry per bin: x from xLow to xHigh, value y with the interval
  /// [yLow, yHigh] (equal to y for none). Non-finite values are left out.
  std::vector<double> xLow, xHigh, y, yLow, yHigh;
  void add(double low, double high, double value, double valueLow, double valueHigh);
  void add(double low, double high, double value) { add(low, high, value, value, value); }
};

struct Plot {
  Plot(std::string title_, std::string xTitle_, std::string yTitle_, bool logX_ = false, bool logY_ = false)
      : title(std::move(title_)), xTitle(std::move(xTitle_)), yTitle(std::move(yTitle_)), logX(logX_), logY(logY_) {}
  std::string title;
  std::string xTitle;  ///< with its unit, e.g. "pT [GeV]"
  std::string yTitle;
  bool logX = false, logY = false;
  /// Fixed y range when yMin < yMax; otherwise from the data.
  double yMin = 0, yMax = 0;
  std::vector<PlotSeries> series;
};

/// The plot as a complete SVG document.
std::string toSVG(const Plot& plot);

/// Writes toSVG to `path` through a neighbouring file renamed when complete;
/// throws std::runtime_error naming the path and the reason when it cannot.
void writeSVG(const Plot& plot, const std::string& path);

/// Writes `text` to `path` the same way.
void writeFile(const std::string& text, const std::string& path);

}  // namespace OrvexApp

#endif
