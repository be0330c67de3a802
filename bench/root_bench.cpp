// Writing 100,000 entries of 10 float branches into a ROOT file (zlib level
// 1): through the tree directly (flushing at several rates) and through
// saveToRoot with one vector of maps. Counters: file size, raw data size (entries x branches x 4 bytes) and
// their ratio.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "TFile.h"
#include "TTree.h"
#include "Tools/OrvexMarlinTools.h"
#include "streamlog/streamlog.h"

namespace {

constexpr int kEntries = 100000;
constexpr int kBranches = 10;

std::string branchName(int b) { return "b" + std::to_string(b); }

// Measurement-like values: Gaussian residuals of a few units, fixed seed.
std::vector<std::vector<float>> makeData(bool smooth) {
  std::mt19937 random(12345);
  std::normal_distribution<float> gauss(0.f, 3.f);
  std::vector<std::vector<float>> data(kEntries, std::vector<float>(kBranches));
  for (int i = 0; i < kEntries; ++i)
    for (int b = 0; b < kBranches; ++b) data[size_t(i)][size_t(b)] = smooth ? float(i % 1000) * 0.5f : gauss(random);
  return data;
}

long fileSize(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

void report(benchmark::State& state, const std::string& file) {
  const double raw = double(kEntries) * kBranches * sizeof(float);
  const double size = double(fileSize(file));
  state.counters["file_bytes"] = size;
  state.counters["raw_bytes"] = raw;
  state.counters["size_over_raw"] = size / raw;
  state.counters["entries_per_s"] = benchmark::Counter(double(kEntries), benchmark::Counter::kIsIterationInvariantRate);
  std::remove(file.c_str());
}

void BM_TreeFill100kEntries10Branches(benchmark::State& state) {
  const auto data = makeData(state.range(0) != 0);
  const std::string file = "root_bench_tree.root";
  for (auto _ : state) {
    TFile f(file.c_str(), "RECREATE", "", 1);
    TTree* tree = new TTree("t", "My tree", 99);
    float values[kBranches] = {};
    for (int b = 0; b < kBranches; ++b) tree->Branch(branchName(b).c_str(), &values[b], 32000, 99);
    for (const auto& row : data) {
      for (int b = 0; b < kBranches; ++b) values[b] = row[size_t(b)];
      tree->Fill();
    }
    tree->Write("", TObject::kOverwrite, 0);
    f.Close("");
  }
  report(state, file);
}
BENCHMARK(BM_TreeFill100kEntries10Branches)->Arg(0)->Arg(1)->ArgName("smooth")->Unit(benchmark::kMillisecond);

void BM_SaveToRootVector100kEntries10Branches(benchmark::State& state) {
  const auto data = makeData(state.range(0) != 0);
  std::set<std::string> names;
  for (int b = 0; b < kBranches; ++b) names.insert(branchName(b));
  std::vector<std::map<std::string, float>> maps(kEntries);
  for (int i = 0; i < kEntries; ++i)
    for (int b = 0; b < kBranches; ++b) maps[size_t(i)][branchName(b)] = data[size_t(i)][size_t(b)];
  const std::string file = "root_bench_tools.root";
  streamlog::ScopedLevel quiet(streamlog::Level::SILENT);  // the probe for an old file reports its absence
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(file.c_str());  // so that no old file is moved aside
    state.ResumeTiming();
    OrvexMarlin::setUpRootFile(file, "t", names, true);
    OrvexMarlin::saveToRoot(file, "t", maps);
  }
  report(state, file);
}
BENCHMARK(BM_SaveToRootVector100kEntries10Branches)->Arg(0)->Arg(1)->ArgName("smooth")->Unit(benchmark::kMillisecond);

// Streaming: the tree flushes every `range(0)` entries (0: only when a
// basket is full), and each flush makes the file complete on disk (tree
// record, keys list, header rewritten). Compare with the first benchmark.
void BM_TreeFillStreamed100kEntries10Branches(benchmark::State& state) {
  const auto data = makeData(false);
  const std::string file = "root_bench_streamed.root";
  for (auto _ : state) {
    TFile f(file.c_str(), "RECREATE", "", 1);
    TTree* tree = new TTree("t", "My tree", 99);
    float values[kBranches] = {};
    for (int b = 0; b < kBranches; ++b) tree->Branch(branchName(b).c_str(), &values[b], 32000, 99);
    tree->SetAutoFlush(state.range(0));
    for (const auto& row : data) {
      for (int b = 0; b < kBranches; ++b) values[b] = row[size_t(b)];
      tree->Fill();
    }
    tree->Write("", TObject::kOverwrite, 0);
    f.Close("");
  }
  report(state, file);
}
BENCHMARK(BM_TreeFillStreamed100kEntries10Branches)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(100)
    ->ArgName("autoflush")
    ->Unit(benchmark::kMillisecond);

// The per-event use: one saveToRoot call (open, append one entry, write,
// close) per entry, `range(0)` calls into a fresh file. Each call adds one
// basket per branch, so the tree record grows with the number of calls.
void BM_SaveToRootOneEntryPerCall(benchmark::State& state) {
  const int calls = int(state.range(0));
  std::set<std::string> names;
  for (int b = 0; b < kBranches; ++b) names.insert(branchName(b));
  const std::string file = "root_bench_calls.root";
  streamlog::ScopedLevel quiet(streamlog::Level::SILENT);
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(file.c_str());
    OrvexMarlin::setUpRootFile(file, "t", names, true);
    state.ResumeTiming();
    for (int i = 0; i < calls; ++i) {
      std::map<std::string, float> values;
      for (int b = 0; b < kBranches; ++b) values[branchName(b)] = float(i + b);
      OrvexMarlin::saveToRoot(file, "t", values);
    }
  }
  state.counters["time_per_call"] =
      benchmark::Counter(double(calls), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["file_bytes"] = double(fileSize(file));
  std::remove(file.c_str());
}
BENCHMARK(BM_SaveToRootOneEntryPerCall)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
