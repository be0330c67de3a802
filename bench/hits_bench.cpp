// Construction of the hit adaptors from event-data hits, the cell-ID decoder
// made afresh for every hit as the adaptors do.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "IMPL/TrackerHitPlaneImpl.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/MiniVector.h"
#include "ZUNImpl/MiniVectorHit01.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDHit01.h"

namespace {

// Packs the five fields into one word and keeps its low 32 bits, the half that planeHit stores as
// cell ID 0. Each call builds an encoder of its own, so the benchmarks call this before their
// timed loops.
int cellID(int subdet, int side, int layer, int module, int sensor) {
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  encoder[UTIL::ZUNCellID0::subdet] = subdet;
  encoder[UTIL::ZUNCellID0::side] = side;
  encoder[UTIL::ZUNCellID0::layer] = layer;
  encoder[UTIL::ZUNCellID0::module] = module;
  encoder[UTIL::ZUNCellID0::sensor] = sensor;
  return static_cast<int>(encoder.lowWord());
}

// The caller owns the hit. The adaptors are handed only a raw pointer, so the returned unique_ptr
// has to stay alive for the whole timed loop.
std::unique_ptr<IMPL::TrackerHitPlaneImpl> planeHit(int cellID0, double x, double y, double z) {
  auto hit = std::make_unique<IMPL::TrackerHitPlaneImpl>();
  const double pos[3] = {x, y, z};
  hit->setPosition(pos);
  hit->setCellID0(cellID0);
  // The arguments are polar and azimuthal angle: (pi/2, 0) points u along x and (0, 0) points v
  // along z.
  hit->setU(1.5707963f, 0.f);
  hit->setV(0.f, 0.f);
  hit->setdU(0.007f);
  hit->setdV(0.007f);
  return hit;
}

void BM_FTDHit01(benchmark::State& state) {
  const OrvexMarlin::SectorSystemFTD system(8, 16, 2);
  auto hit = planeHit(cellID(UTIL::ZUNDetID::FTD, 1, 2, 5, 1), 80.5, -31.25, 1200.);
  for (auto _ : state) {
    OrvexMarlin::FTDHit01 ftdHit(hit.get(), &system);
    benchmark::DoNotOptimize(ftdHit);
  }
}
BENCHMARK(BM_FTDHit01);

void BM_VXDHit01(benchmark::State& state) {
  const OrvexMarlin::SectorSystemVXD system(10, 16, 10);
  // Here r = sqrt(10^2 + 10^2) = 14.1421356 equals z, so the hit sits at a polar angle of 45
  // degrees, cos(theta) about 0.707, and at azimuth -135 degrees.
  auto hit = planeHit(cellID(UTIL::ZUNDetID::VXD, 0, 2, 7, 1), -10., -10., 14.1421356);
  for (auto _ : state) {
    OrvexMarlin::VXDHit01 vxdHit(hit.get(), &system);
    benchmark::DoNotOptimize(vxdHit);
  }
}
BENCHMARK(BM_VXDHit01);

void BM_MiniVectorHit01(benchmark::State& state) {
  const OrvexMarlin::SectorSystemVXD system(10, 16, 10);
  // Neighbouring layers 3 and 2 with the same module and sensor; the radii are about 40.07 and
  // 38.93, so the pair is some 1.1 apart in r.
  auto outer = planeHit(cellID(UTIL::ZUNDetID::VXD, 0, 3, 7, 1), 38.2, 12.1, 20.4);
  auto inner = planeHit(cellID(UTIL::ZUNDetID::VXD, 0, 2, 7, 1), 37.1, 11.8, 19.6);
  // Built once before the loop, so only the adaptor around it is timed.
  OrvexMarlin::MiniVector miniVector(outer.get(), inner.get());
  for (auto _ : state) {
    OrvexMarlin::MiniVectorHit01 mvHit(&miniVector, &system);
    benchmark::DoNotOptimize(mvHit);
  }
}
BENCHMARK(BM_MiniVectorHit01);

/// The decoder alone: made from the encoder string, loaded, one field read.
void BM_BitField64Decode(benchmark::State& state) {
  const int id = cellID(UTIL::ZUNDetID::FTD, 1, 2, 5, 1);
  for (auto _ : state) {
    UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
    decoder.setValue(id);
    benchmark::DoNotOptimize(decoder[UTIL::ZUNCellID0::layer].value());
  }
}
BENCHMARK(BM_BitField64Decode);

}  // namespace
