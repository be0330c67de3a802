// Speed of the fast helix fit and of the two helix fitters built on it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "IMPL/TrackerHitImpl.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "MarlinTrk/HelixFit.h"
#include "Tools/FTDHelixFitter.h"
#include "Tools/VXDHelixFitter.h"
#include "UTIL/ZUNConf.h"

namespace {

// Run with --benchmark_repetitions=10 (or more): on a shared machine the
// smallest of the repetitions is the figure to quote.
double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

/// A 1.2 GeV track (3.5 T) from near the origin: omega, tanLambda, phi0, d0, z0.
struct Track {
  double omega = 2.99792458e-4 * 3.5 / 1.2, tanL = 1.6, phi0 = 0.9, d0 = 0.05, z0 = -0.2;

  std::array<double, 3> at(double s) const {
    const double h = 0.5 * omega * s;
    const double f = s * std::sin(h) / h;
    return {-d0 * std::sin(phi0) + f * std::cos(phi0 - h), d0 * std::cos(phi0) + f * std::sin(phi0 - h), z0 + s * tanL};
  }
};

/// Seven FTD hits (two pixel disks, five space points) and six VXD pixel hits,
/// slightly off the helix.
class Hits {
public:
  Hits() {
    const Track t;
    const double disks[7] = {220., 370., 640., 950., 1300., 1590., 1880.};
    for (int k = 0; k < 7; ++k) {
      const auto p = t.at((disks[k] - t.z0) / t.tanL);
      const double pos[3] = {p[0] + 0.003 * ((k % 3) - 1), p[1] - 0.002 * ((k % 2) - 0.5), disks[k]};
      if (k < 2) {
        auto hit = std::make_unique<IMPL::TrackerHitPlaneImpl>();
        hit->setPosition(pos);
        hit->setdU(0.004f);
        hit->setdV(0.004f);
        ftd.push_back(hit.get());
        _owned.push_back(std::move(hit));
      } else {
        auto hit = std::make_unique<IMPL::TrackerHitImpl>();
        hit->setPosition(pos);
        const float cov[6] = {5e-5f, 0.f, 5e-5f, 0.f, 0.f, 0.f};
        hit->setCovMatrix(cov);
        hit->setType(1 << UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT);
        ftd.push_back(hit.get());
        _owned.push_back(std::move(hit));
      }
    }
    const double arcs[6] = {16., 18., 37., 39., 58., 60.};  // close to the layer radii
    for (int k = 0; k < 6; ++k) {
      const auto p = t.at(arcs[k]);
      const double pos[3] = {p[0] + 0.002 * ((k % 3) - 1), p[1], p[2] + 0.003 * ((k % 2) - 0.5)};
      auto hit = std::make_unique<IMPL::TrackerHitPlaneImpl>();
      hit->setPosition(pos);
      hit->setdU(0.004f);
      hit->setdV(0.004f);
      vxd.push_back(hit.get());
      _owned.push_back(std::move(hit));
    }
  }

  std::vector<EVENT::TrackerHit*> ftd, vxd;

private:
  std::vector<std::unique_ptr<EVENT::TrackerHit>> _owned;
};

void BM_FTDHelixFitter_7hits(benchmark::State& state) {
  const Hits hits;
  for (auto _ : state) {
    FTDHelixFitter fitter(hits.ftd);
    benchmark::DoNotOptimize(fitter.getOmega());
  }
}
BENCHMARK(BM_FTDHelixFitter_7hits)->ComputeStatistics("min", smallest);

void BM_VXDHelixFitter_6hits(benchmark::State& state) {
  const Hits hits;
  for (auto _ : state) {
    VXDHelixFitter fitter(hits.vxd);
    benchmark::DoNotOptimize(fitter.getOmega());
  }
}
BENCHMARK(BM_VXDHelixFitter_6hits)->ComputeStatistics("min", smallest);

/// The fast fit alone on the seven FTD hits' arrays; the argument is the option.
void BM_fastHelixFit_7hits(benchmark::State& state) {
  const Hits hits;
  std::vector<double> x, y, wr;
  std::vector<float> r, ph, z, wz;
  for (EVENT::TrackerHit* h : hits.ftd) {
    const double* p = h->getPosition();
    x.push_back(p[0]);
    y.push_back(p[1]);
    r.push_back(static_cast<float>(std::hypot(p[0], p[1])));
    ph.push_back(static_cast<float>(std::atan2(p[1], p[0])));
    z.push_back(static_cast<float>(p[2]));
    wr.push_back(1. / 5e-5);
    wz.push_back(100.f);
  }
  const int iopt = static_cast<int>(state.range(0));
  const MarlinTrk::HelixFit fit;
  float par[5], epar[15], chi2RPhi, chi2Z;
  for (auto _ : state) {
    const int status = fit.fastHelixFit(7, x.data(), y.data(), r.data(), ph.data(), wr.data(), z.data(), wz.data(),
                                        iopt, par, epar, chi2RPhi, chi2Z);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(par);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_fastHelixFit_7hits)->Arg(0)->Arg(2)->ComputeStatistics("min", smallest);

}  // namespace
