// Sector encode plus decode, and the target sectors of each connector for a
// typical window (layer step 2, petal or phi window 1).
#include <benchmark/benchmark.h>

#include "ZUNImpl/FTDNeighborPetalSecCon.h"
#include "ZUNImpl/FTDSectorConnector.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDSectorConnector.h"

using namespace OrvexMarlin;

namespace {

// The FTD of a typical detector: 7 disks plus the IP layer, 16 petals, 2 sensors.
void BM_FTDEncodeDecode(benchmark::State& state) {
  const SectorSystemFTD system(8, 16, 2);
  unsigned int i = 0;
  for (auto _ : state) {
    const int side = (i & 1) ? 1 : -1;
    // The bits of i are cut into side (bit 0), layer (bits 1-3), module (bits 4-7) and sensor (bit
    // 8), so 512 passes visit every combination once and then repeat. For i = 345 this gives side
    // 1, layer 4, module 5, sensor 1.
    const unsigned int layer = (i >> 1) % 8, module = (i >> 4) % 16, sensor = (i >> 8) & 1;
    const int code = system.getSector(side, layer, module, sensor);
    benchmark::DoNotOptimize(system.getSide(code));
    benchmark::DoNotOptimize(system.getLayer(code));
    benchmark::DoNotOptimize(system.getModule(code));
    benchmark::DoNotOptimize(system.getSensor(code));
    ++i;
  }
}
BENCHMARK(BM_FTDEncodeDecode);

// The two halves apart: the decoders hold the integer divisions.
void BM_FTDEncode(benchmark::State& state) {
  const SectorSystemFTD system(8, 16, 2);
  unsigned int i = 0;
  for (auto _ : state) {
    // Same slicing of i as in BM_FTDEncodeDecode, so the two figures can be compared.
    benchmark::DoNotOptimize(system.getSector((i & 1) ? 1 : -1, (i >> 1) % 8, (i >> 4) % 16, (i >> 8) & 1));
    ++i;
  }
}
BENCHMARK(BM_FTDEncode);

void BM_FTDDecode(benchmark::State& state) {
  const SectorSystemFTD system(8, 16, 2);
  unsigned int i = 0;
  for (auto _ : state) {
    // 512 = 2 sides x 8 layers x 16 modules x 2 sensors, the number of distinct sectors in this
    // system.
    const int code = static_cast<int>(i % 512);
    benchmark::DoNotOptimize(system.getSide(code));
    benchmark::DoNotOptimize(system.getLayer(code));
    benchmark::DoNotOptimize(system.getModule(code));
    benchmark::DoNotOptimize(system.getSensor(code));
    ++i;
  }
}
BENCHMARK(BM_FTDDecode);

// VXD and SIT: 6 + 4 layers plus the IP layer, 40 phi and 40 theta divisions.
void BM_VXDEncodeDecode(benchmark::State& state) {
  const SectorSystemVXD system(11, 40, 40);
  unsigned int i = 0;
  for (auto _ : state) {
    const int code =
        system.getSector(static_cast<int>(i % 11), static_cast<int>((i >> 4) % 40), static_cast<int>((i >> 10) % 40));
    benchmark::DoNotOptimize(system.getLayer(code));
    benchmark::DoNotOptimize(system.getPhi(code));
    benchmark::DoNotOptimize(system.getTheta(code));
    ++i;
  }
}
BENCHMARK(BM_VXDEncodeDecode);

void BM_VXDEncodeFromAnglesDecode(benchmark::State& state) {
  const SectorSystemVXD system(11, 40, 40);
  unsigned int i = 0;
  for (auto _ : state) {
    // Runs from 0 to 6.27, just short of a full turn.
    const double phi = (i % 628) * 0.01;
    // Runs from -0.99 to 0.99, staying off the poles. For i = 1000, phi is 3.72 and cosTheta
    // -0.94, on layer 10.
    const double cosTheta = -0.99 + (i % 199) * 0.01;
    const int code = system.getSector(static_cast<int>(i % 11), phi, cosTheta);
    benchmark::DoNotOptimize(system.getLayer(code));
    benchmark::DoNotOptimize(system.getPhi(code));
    benchmark::DoNotOptimize(system.getTheta(code));
    ++i;
  }
}
BENCHMARK(BM_VXDEncodeFromAnglesDecode);

void BM_FTDSectorConnector(benchmark::State& state) {
  const SectorSystemFTD system(8, 16, 2);
  FTDSectorConnector connector(&system, 2, 1, 1);
  // Module 7 lies well inside 0..15, so a window of one petal to either side (6 to 8) does not
  // wrap around. The source is the same on every pass, so the figure is for this one sector and
  // not an average.
  const int source = system.getSector(1, 5, 7, 1);
  for (auto _ : state) benchmark::DoNotOptimize(connector.getTargetSectors(source));
}
BENCHMARK(BM_FTDSectorConnector);

void BM_FTDNeighborPetalSecCon(benchmark::State& state) {
  // The system is declared before the connector that points to it, and so is destroyed after it.
  const SectorSystemFTD system(8, 16, 2);
  FTDNeighborPetalSecCon connector(&system);
  const int source = system.getSector(1, 5, 7, 1);
  for (auto _ : state) benchmark::DoNotOptimize(connector.getTargetSectors(source));
}
BENCHMARK(BM_FTDNeighborPetalSecCon);

void BM_VXDSectorConnector(benchmark::State& state) {
  const SectorSystemVXD system(11, 40, 40);
  VXDSectorConnector connector(&system, 2, 1, 1, 1, 11);
  // Integer arguments again mean division indices: layer 5 of 0..10 and the middle of the 40 phi
  // and 40 theta divisions, so a window of one division stays clear of the edges.
  const int source = system.getSector(5, 20, 20);
  for (auto _ : state) benchmark::DoNotOptimize(connector.getTargetSectors(source));
}
BENCHMARK(BM_VXDSectorConnector);

}  // namespace
