// Reading CSV event files: one event of N hits on the forward disks and the
// vertex layers of the built-in detector, with its truth and particles files.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "CsvEvent.h"
#include "OrvexSim/Detector.h"

namespace {

namespace fs = std::filesystem;

// Writes event 0 of n hits (ten per particle) into a fresh folder, the
// numbers with `digits` significant digits (the public challenges' files have
// 7, this program writes up to 17), with or without the truth files.
fs::path writeEvent(std::size_t n, const OrvexSim::Detector& detector, int digits, bool withTruth) {
  // A folder of this process's own: other runs may work beside it.
  const fs::path folder =
      fs::temp_directory_path() / ("orvex-csv-bench-" + std::to_string(getpid()) + "-" + std::to_string(n) + "-" +
                                   std::to_string(digits) + (withTruth ? "-truth" : ""));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream hits(folder / "event000000000-hits.csv"), truth(folder / "event000000000-truth.csv"),
      particles(folder / "event000000000-particles.csv");
  char buffer[32];
  const auto num = [&buffer, digits](double x) {
    return std::string_view(
        buffer,
        std::size_t(std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, digits).ptr - buffer));
  };
  hits << "hit_id,x,y,z,volume_id,layer_id,module_id\n";
  truth << "hit_id,particle_id,tx,ty,tz,tpx,tpy,tpz,weight\n";
  particles << "particle_id,vx,vy,vz,px,py,pz,q,nhits\n";
  std::mt19937_64 engine(1);
  std::uniform_real_distribution<double> uniform(0., 1.);
  const std::size_t nParticles = n / 10;
  for (std::size_t p = 1; p <= nParticles; ++p) particles << p << ",0,0,0,1.5,2.5,10.25,1,10\n";
  for (std::size_t h = 1; h <= n; ++h) {
    const double phi = 6.283185307179586 * uniform(engine);
    double x = 0., y = 0., z = 0.;
    int volume = 8, layer = 2;
    if (h % 2 == 0) {
      const OrvexSim::DiskLayer& disk = detector.diskLayers[h / 2 % detector.diskLayers.size()];
      const double r = disk.innerRadius + (disk.outerRadius - disk.innerRadius) * uniform(engine);
      x = r * std::cos(phi);
      y = r * std::sin(phi);
      z = h % 4 == 0 ? disk.z : -disk.z;
      volume = z > 0. ? 9 : 7;
      layer = 2 * (disk.layer + 1);
    } else {
      const OrvexSim::BarrelLayer& barrel = detector.barrelLayers[h / 2 % 6];
      x = barrel.radius * std::cos(phi);
      y = barrel.radius * std::sin(phi);
      z = barrel.halfLength * (2. * uniform(engine) - 1.);
      layer = 2 * (barrel.layer + 1);
    }
    std::string row = std::to_string(h);
    row.append(",").append(num(x)).append(",").append(num(y)).append(",").append(num(z));
    hits << row << ',' << volume << ',' << layer << ",1\n";
    truth << h << ',' << (h - 1) / 10 + 1 << row.substr(row.find(',')) << ",1.5,2.5,10.25,0\n";
  }
  if (!withTruth) {
    truth.close();
    particles.close();
    fs::remove(folder / "event000000000-truth.csv");
    fs::remove(folder / "event000000000-particles.csv");
  }
  return folder;
}

void BM_ReadCsvEvent(benchmark::State& state) {
  const OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const fs::path folder = writeEvent(n, detector, int(state.range(1)), state.range(2) != 0);
  OrvexApp::CsvEventReader reader(folder.string(), detector, OrvexApp::HitMap::standard(detector));
  for (auto _ : state) {
    OrvexSim::Event event = reader.read(0);
    benchmark::DoNotOptimize(event.hits().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  fs::remove_all(folder);
}
// Arguments: hits, significant digits, with truth.
BENCHMARK(BM_ReadCsvEvent)
    ->ArgNames({"hits", "digits", "truth"})
    ->Args({1000, 17, 1})
    ->Args({1000000, 7, 1})
    ->Args({1000000, 17, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
