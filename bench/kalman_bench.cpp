// Speed of the Kalman fitting system MarlinKalTest on a forward track of
// planar disk hits at 3.5 T: the whole fit as the fit wrapper runs it (add the
// hits, initialise, fit, state at the IP), and its cost per added hit.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "IMPL/TrackStateImpl.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "MarlinTrk/IMarlinTrack.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "MarlinUtil/HelixTrack.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "gear/GearMgr.h"
#include "seed_state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

/// Crossings of a 1 GeV, tanLambda 6 helix from the origin with n disks
/// between z = 220 and 2070 mm, as planar hits with stereo-rotated u, v;
/// exact, or displaced by fixed offsets of about one resolution (5 um).
std::vector<std::unique_ptr<IMPL::TrackerHitPlaneImpl>> forwardTrack(int n, bool smeared) {
  const double d0 = 0.02, phi0 = 0.7, omega = 0.001049273603, z0 = -0.03, tanL = 6.0;
  std::vector<std::unique_ptr<IMPL::TrackerHitPlaneImpl>> hits;
  for (int k = 0; k < n; ++k) {
    const double z = 220.0 + (2070.0 - 220.0) * k / std::max(1, n - 1);
    const double s = (z - z0) / tanL, p = phi0 - omega * s;
    const double a = 2.0 + 0.1 * k;
    const double offU = smeared ? 0.005 * std::sin(7.3 * k + 1.1) * 1.6 : 0.0;
    const double offV = smeared ? 0.005 * std::cos(5.1 * k + 0.3) * 1.6 : 0.0;
    const double pos[3] = {
        -d0 * std::sin(phi0) + (std::sin(phi0) - std::sin(p)) / omega + offU * std::cos(a) - offV * std::sin(a),
        d0 * std::cos(phi0) - (std::cos(phi0) - std::cos(p)) / omega + offU * std::sin(a) + offV * std::cos(a), z};
    auto h = std::make_unique<IMPL::TrackerHitPlaneImpl>();
    h->setPosition(pos);
    h->setU(float(kPi / 2), float(a));
    h->setV(float(kPi / 2), float(a + kPi / 2));
    h->setdU(0.005f);
    h->setdV(0.005f);
    UTIL::BitField64 e(UTIL::ZUNCellID0::encoder_string);
    e[UTIL::ZUNCellID0::subdet] = UTIL::ZUNDetID::FTD;
    e[UTIL::ZUNCellID0::side] = 1;
    e[UTIL::ZUNCellID0::layer] = std::min(k, 6);
    h->setCellID0(static_cast<int>(e.lowWord()));
    hits.push_back(std::move(h));
  }
  return hits;
}

IMPL::TrackStateImpl seedFor(const std::vector<std::unique_ptr<IMPL::TrackerHitPlaneImpl>>& hits) {
  const size_t n = hits.size();
  return seedstate::seedThrough(hits[0]->getPosition(), hits[n / 2]->getPosition(), hits[n - 1]->getPosition(), 3.5, 0);
}

/// Arguments: number of hits, with material (0/1), exact or smeared hits
/// (0/1). With exact hits the seed is exact and one pass of the filter
/// suffices; with smeared hits the seed is off by about a standard deviation
/// and a second pass runs.
void BM_FitForwardTrackAndIPState(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  gear::GearMgr gear;
  if (state.range(1) == 0) gear.clearMaterial();
  MarlinTrk::MarlinKalTest system(gear);
  auto hits = forwardTrack(n, state.range(2) != 0);
  const IMPL::TrackStateImpl seed = seedFor(hits);
  IMPL::TrackStateImpl atIP;
  for (auto _ : state) {
    std::unique_ptr<MarlinTrk::IMarlinTrack> track(system.createTrack());
    for (auto& h : hits) track->addHit(h.get());
    track->initialise(seed, 3.5, MarlinTrk::IMarlinTrack::backward);
    if (track->fit(DBL_MAX) != MarlinTrk::IMarlinTrack::success) state.SkipWithError("fit failed");
    double chi2 = 0;
    int ndf = 0;
    track->propagate(gear::Vector3D(0, 0, 0), atIP, chi2, ndf);
    benchmark::DoNotOptimize(atIP.getOmega());
  }
  state.counters["hits"] = n;
}
BENCHMARK(BM_FitForwardTrackAndIPState)
    ->ArgNames({"hits", "material", "smeared"})
    ->Args({7, 0, 0})
    ->Args({14, 0, 0})
    ->Args({28, 0, 0})
    ->Args({7, 1, 0})
    ->Args({7, 0, 1})
    ->Args({14, 0, 1})
    ->Args({28, 0, 1})
    ->Args({7, 1, 1});

}  // namespace
