#ifndef APPS_REPORT_H
#define APPS_REPORT_H

// The performance report of a run: per road, SVG plots of the efficiency, fake
// and clone rate versus pT, theta and phi, of the resolution of each helix
// parameter versus pT next to its least-squares limit, of the pull widths
// versus pT and of the chi-squared probability; one HTML page that shows and
// links them all and the pictures of the first event; and the same figures as
// rows of trees for the ROOT file.
//
// Threads: free functions without state, safe on several threads at once.

#include <string>
#include <vector>

#include "Performance.h"

namespace OrvexApp {

/// Central 68.3 % Clopper-Pearson interval of an efficiency k / n (fractions).
std::pair<double, double> efficiencyInterval(std::uint64_t k, std::uint64_t n);

/// Writes the plots of each road as `base`-<road>-<figure>.svg and the page
/// `base`-report.html, which refers to them and to `pictures` (files in the
/// same folder) by their file names, so the folder is complete in itself.
/// `heading` heads the page (the run's settings). The plots are written on
/// up to `threads` threads. Returns the page's path; throws
/// std::runtime_error naming the file that could not be written.
std::string writeReport(const std::vector<const Performance*>& roads, const std::string& base,
                        const std::vector<std::string>& pictures, const std::string& heading, int threads = 1);

/// Trees for the ROOT file, one entry per bin; "road" is 0 forward, 1 vertex.
/// "efficiencyBins": variable (0 pT [GeV], 1 theta [deg], 2 phi [deg]), low,
/// high, findable, found, efficiency with its 68.3 % interval efficiencyLow
/// and efficiencyHigh, tracks, fakes, clones, fakeRate, cloneRate (fractions;
/// NaN where there is nothing to divide by).
std::vector<Row> efficiencyRows(const Performance& performance);
/// "resolutionBins": per bin of true pT (low, high, tracks): for each helix
/// parameter P (d0, phi0, omega, z0, tanLambda) sigma68_P, limit_P (the
/// median least-squares limit), pullMean_P, pullSigma68_P; and sigma68_relPt,
/// limit_relPt for (pT fit - pT true) / pT true.
std::vector<Row> resolutionRows(const Performance& performance);
/// "chi2ProbBins": the chi-squared probability in 50 bins (low, high, tracks).
std::vector<Row> chi2ProbRows(const Performance& performance);

}  // namespace OrvexApp

#endif
