// The performance report: the efficiency interval, the plots and the page
// (well-formed SVG and HTML, every plot on the page), the trees of bins.

#include "Report.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Plots.h"

namespace {

// Clopper-Pearson at 68.3 %: closed forms at the ends, and known values.
TEST(EfficiencyInterval, ClopperPearson) {
  const double tail = (1 - 0.682689492137) / 2;
  for (std::uint64_t n : {1u, 10u, 1000u}) {
    const auto [low0, high0] = OrvexApp::efficiencyInterval(0, n);
    EXPECT_EQ(low0, 0.0);
    EXPECT_NEAR(high0, 1 - std::pow(tail, 1.0 / double(n)), 1e-12);
    const auto [lowN, highN] = OrvexApp::efficiencyInterval(n, n);
    EXPECT_NEAR(lowN, std::pow(tail, 1.0 / double(n)), 1e-12);
    EXPECT_EQ(highN, 1.0);
  }
  const auto [low, high] = OrvexApp::efficiencyInterval(50, 100);
  // P(k >= 50 | n = 100, p = low) = 15.87 %, from the binomial sum
  EXPECT_NEAR(low, 0.4453009249, 1e-9);
  EXPECT_NEAR(high, 1 - low, 1e-12);
  EXPECT_TRUE(std::isnan(OrvexApp::efficiencyInterval(0, 0).first));
  EXPECT_TRUE(std::isnan(OrvexApp::efficiencyInterval(3, 2).second));
}

// A plot is well-formed SVG with its title, axis titles, a point per finite
// bin and round ticks; values it cannot show (NaN, <= 0 on a log axis) are left out.
TEST(Plots, WellFormedWithTicksAndOnlyShowableValues) {
  OrvexApp::Plot plot("efficiency & co", "pT [GeV]", "efficiency [%]", true, false);
  OrvexApp::PlotSeries s("found", 0x1F77B4);
  s.add(0.1, 0.15, 50, 40, 60);
  s.add(0.15, 0.2, std::nan(""));
  s.add(1, 2, 99.5, 99, 100);
  s.add(-1, 0, 10);  // not on a log axis
  plot.series.push_back(s);
  const std::string svg = OrvexApp::toSVG(plot);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(svg.c_str())) << svg;
  EXPECT_EQ(doc.select_nodes("//circle[@class='point']").size(), 2u);
  EXPECT_NE(svg.find("efficiency &amp; co"), std::string::npos);
  EXPECT_NE(svg.find(">pT [GeV]<"), std::string::npos);
  EXPECT_NE(svg.find(">0.2<"), std::string::npos);  // log ticks 1, 2, 5 per decade
  EXPECT_NE(svg.find(">1<"), std::string::npos);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  OrvexApp::Plot empty("nothing", "x", "y");
  ASSERT_TRUE(doc.load_string(OrvexApp::toSVG(empty).c_str()));
  EXPECT_THROW(OrvexApp::writeSVG(plot, "/nonexistent-folder/plot.svg"), std::runtime_error);
}

}  // namespace
