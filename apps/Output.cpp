/*
 * Writes a run's results: a ROOT file with one tree for true particles and one for chosen tracks,
 * and two SVG pictures per road. The constructor makes and opens the file; flatten() turns a
 * road's rows into plain floats in branch order, and fill() or appendShard() puts such values into
 * the trees. Summary rows and states are only collected in memory until close() writes them, so
 * they reach the disk through that call alone. Pictures are drawn by observers that hold
 * references into this object. Without a ROOT file name, fill() and the file part of close() do
 * nothing.
 */
#include "Output.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "FileWriting.h"
#include "ROOTIO/DeferredWrites.h"
#include "TFile.h"
#include "TTree.h"
#include "Tools/OrvexMarlinCEDTools.h"
#include "Tools/OrvexMarlinTools.h"
#include "ced_cli.h"
#include "ced_picture.h"

namespace OrvexApp {

namespace {

// Any name other than "forward" gets 1. Both values are exact as floats, so appendShard() can
// select a road's entries with a plain comparison.
float roadCode(const Road& road) { return road.name() == "forward" ? 0.f : 1.f; }

constexpr unsigned kHitColor = 0x404040;
constexpr unsigned kTrackColor = 0x30C030;

// Draws the finder's state of one event with the CED calls into two SVG
// pictures: the hits with every segment of every pass coloured and widened by
// its CA state, and the hits with the found tracks of all passes, each in its
// own colour.
class Picture : public EventObserver {
public:
  // Keeps a reference to the caller's list of written paths, so that list must outlive the
  // observer.
  Picture(std::string base, std::string title, std::vector<std::string>& written)
      : _base(std::move(base)), _title(std::move(title)), _written(written) {}

  void observe(const std::vector<const Orvex::Automaton*>& passes, const std::vector<Orvex::IHit*>& hits,
               const std::vector<Orvex::ITrack*>& chosen) override {
    // The CED calls draw into one recording of the process: one picture at a time.
    static std::mutex drawing;
    // The mutex is static, hence shared by the observers of all roads. It is held until both files
    // are written, because another observer's ced_new_event() in between would disturb the
    // recording that write() still has to save.
    const std::lock_guard<std::mutex> lock(drawing);
    ced_new_event();
    for (const Orvex::Automaton* automaton : passes) OrvexMarlin::drawAutomatonSegments(*automaton);
    drawHits(hits);
    ced_send_event();
    std::vector<ced::LegendEntry> legend{{"hit", kHitColor, 2, ced::Mark::Dot}};
    // Widths follow the state: state 0 has width 2, state 7 has width 9, and the last entry also
    // stands for higher states.
    for (int state = 0; state <= 7; ++state)
      legend.push_back({"segment, CA state " + std::to_string(state) + (state == 7 ? " and above" : ""),
                        unsigned(OrvexMarlin::segmentStateColor(state)), unsigned(state + 2)});
    write("-segments.svg", legend,
          std::string(", segments reaching the IP by cellular-automaton state") +
              (passes.size() > 1 ? " (every pass's, on the hits it saw)" : ""));

    ced_new_event();
    for (Orvex::ITrack* track : chosen) OrvexMarlin::drawTrackRandColor(track);
    drawHits(hits);
    ced_send_event();
    write("-tracks.svg", {{"hit", kHitColor, 2, ced::Mark::Dot}, {"found track (one colour each)", kTrackColor, 5}},
          ", " + std::to_string(chosen.size()) + " found tracks");
  }

private:
  static void drawHits(const std::vector<Orvex::IHit*>& hits) {
    for (const Orvex::IHit* hit : hits) ced_hit(hit->getX(), hit->getY(), hit->getZ(), 0, 2, kHitColor);
  }

  void write(const std::string& suffix, const std::vector<ced::LegendEntry>& legend, const std::string& what) {
    const std::string path = _base + suffix;
    // Written whole under a temporary name, then renamed; a failure names the reason.
    ced::writeSVG(ced::recording(), path, legend, _title + what);
    _written.push_back(path);
  }

  std::string _base;
  std::string _title;
  std::vector<std::string>& _written;
};

// Puts "road" last; appendShard() finds the column by that position, not by its name.
std::vector<std::string> withRoad(std::vector<std::string> names) {
  names.push_back("road");
  return names;
}

}  // namespace

// One tree of the file, its branches bound to one value each.
class Output::Tree {
public:
  // The tree must exist already: the constructor looks it up and hands the address of each element
  // of _values to ROOT. The vector gets its full size before that and must not be resized later,
  // or the branches would point to freed memory.
  Tree(TFile& file, const std::string& name, std::vector<std::string> branches)
      : _file(file), _name(name), _branches(std::move(branches)), _values(_branches.size(), 0.f) {
    _tree = dynamic_cast<TTree*>(file.Get(name.c_str()));
    if (_tree == nullptr) throw OutputError("the tree " + name + " is missing from " + file.GetName());
    for (std::size_t i = 0; i < _branches.size(); ++i)
      if (_tree->SetBranchAddress(_branches[i].c_str(), &_values[i]) != TTree::kMatch)
        throw OutputError("the tree " + name + " of " + file.GetName() + " has no float branch " + _branches[i]);
  }

  /// One entry per branches().size() values.
  void fill(const std::vector<float>& values) {
    // Offsets, not iterators: an iterator moved past the end (or off an empty vector) is undefined.
    const std::size_t n = _values.size();
    // With 16 branches, 32 values make two entries and an empty vector makes none. The test of n
    // keeps a tree without branches from looping forever, and a rest shorter than one entry is not
    // written.
    for (std::size_t at = 0; n > 0 && at + n <= values.size(); at += n) {
      std::copy(values.begin() + long(at), values.begin() + long(at + n), _values.begin());
      if (_tree->Fill() < 0) throw OutputError("cannot write the tree " + _name + ": " + _file.GetErrorText());
      ++_entries;
    }
  }

  void write() {
    if (_tree->Write("", TObject::kOverwrite) == 0)
      throw OutputError("cannot write the tree " + _name + ": " + _file.GetErrorText());
  }

  long entries() const { return _entries; }

private:
  TFile& _file;
  std::string _name;
  std::vector<std::string> _branches;
  std::vector<float> _values;
  TTree* _tree = nullptr;  // owned by the file
  // Counted here rather than asked of ROOT, because close() still reports the number after the
  // file, and the TTree with it, is gone.
  long _entries = 0;
};

const std::vector<std::string>& Output::particleBranches() {
  static const std::vector<std::string> names = withRoad(Performance::particleBranches());
  return names;
}

const std::vector<std::string>& Output::trackBranches() {
  static const std::vector<std::string> names = withRoad(Performance::trackBranches());
  return names;
}

// Looks up each branch in the row, so the order of the result comes from `branches` alone. For the
// forward road, branches event, pT, road and a row with event 3 and pT 1.5 give 3, 1.5, 0; a row
// without pT would give 3, 0, 0.
std::vector<float> Output::flatten(const Road& road, const std::vector<std::string>& branches,
                                   const std::vector<Row>& rows) {
  std::vector<float> values;
  values.reserve(rows.size() * branches.size());
  for (const Row& row : rows)
    for (const std::string& branch : branches) {
      const auto it = row.find(branch);
      values.push_back(branch == "road" ? roadCode(road) : it != row.end() ? it->second : 0.f);
    }
  return values;
}

Output::Output(std::string rootFile, std::string pictureBase, int threads)
    : _rootFile(std::move(rootFile)), _pictureBase(std::move(pictureBase)), _threads(std::max(threads, 1)) {
  if (!_pictureBase.empty()) checkFolderWritable(_pictureBase + "-*.svg", "the pictures");
  if (_rootFile.empty()) return;
  const std::string suffix = ".root";
  if (_rootFile.size() <= suffix.size() || _rootFile.compare(_rootFile.size() - suffix.size(), suffix.size(), suffix))
    throw OutputError("the ROOT file's name must end in .root: " + _rootFile);
  checkFolderWritable(_rootFile, "the ROOT file");

  // The trees are made empty by the library's set-up, then filled here event
  // by event; the file is complete on disk after every flush of their baskets.
  const std::vector<std::string>& particles = particleBranches();
  const std::vector<std::string>& tracks = trackBranches();
  OrvexMarlin::setUpRootFile(_rootFile, "particles", {particles.begin(), particles.end()}, true);
  OrvexMarlin::setUpRootFile(_rootFile, "tracks", {tracks.begin(), tracks.end()}, false);
  // Opened for update, since the set-up calls have just made the file and its trees, which the
  // Tree objects then look up by name.
  _file = std::make_unique<TFile>(_rootFile.c_str(), "UPDATE", "", 1);
  if (_file->IsZombie() || !_file->IsWritable())
    throw OutputError("cannot write the ROOT file " + _rootFile + ": " + _file->GetErrorText());
  _file->SetDeferredCompression(_threads > 1);
  _particles = std::make_unique<Tree>(*_file, "particles", particles);
  _tracks = std::make_unique<Tree>(*_file, "tracks", tracks);
}

// Defined here because TFile and Tree are incomplete types in the header, and unique_ptr needs
// them complete to delete them.
Output::~Output() = default;

std::unique_ptr<EventObserver> Output::pictureFor(const Road& road) {
  if (_pictureBase.empty()) return nullptr;
  // Each call gets a list of its own on the heap: the observer's reference stays valid when
  // _pictures grows, and two observers never append to the same list.
  _pictures.push_back(std::make_unique<std::vector<std::string>>());
  return std::make_unique<Picture>(_pictureBase + "-" + road.name(),
                                   "orvex-tracking, " + road.name() + " road, first event", *_pictures.back());
}

std::vector<std::string> Output::pictures() const {
  std::vector<std::string> all;
  for (const auto& road : _pictures) all.insert(all.end(), road->begin(), road->end());
  return all;
}

void Output::compressWaiting() { TFile::CompressWaitingBaskets(); }

void Output::fill(const std::vector<float>& particles, const std::vector<float>& tracks) {
  if (!_file) return;
  _particles->fill(particles);
  _tracks->fill(tracks);
}

void Output::addSummaryTree(const std::string& name, std::vector<Row> rows) {
  auto tree = std::find_if(_summaryTrees.begin(), _summaryTrees.end(), [&](const auto& t) { return t.first == name; });
  if (tree == _summaryTrees.end())
    _summaryTrees.emplace_back(name, std::move(rows));
  else
    tree->second.insert(tree->second.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

// The skipped events go in as a second record under the code plus 2: forward uses 0 and 2, vertex
// 1 and 3. Converting them to double is exact up to 2^53.
void Output::addSummaryState(const Road& road, std::vector<double> state, const std::vector<long>& skipped) {
  const double code = roadCode(road);
  _summaryState.emplace_back(code, std::move(state));
  _summaryState.emplace_back(code + 2., std::vector<double>(skipped.begin(), skipped.end()));
}

// Entries are copied one at a time, so those before a failure stay in the trees; the caller cannot
// simply repeat the call for the same shard.
void Output::appendShard(const std::string& shardFile, const Road& road) {
  if (!_file) throw OutputError("merging shards needs a ROOT file to write (Output.rootFile)");
  TFile file(shardFile.c_str(), "READ");
  if (file.IsZombie() || !file.IsOpen()) throw OutputError("cannot read the shard's ROOT file " + shardFile);
  const float code = roadCode(road);
  for (const bool particles : {true, false}) {
    const std::string name = particles ? "particles" : "tracks";
    const std::vector<std::string>& branches = particles ? particleBranches() : trackBranches();
    auto* tree = dynamic_cast<TTree*>(file.Get(name.c_str()));
    if (tree == nullptr) throw OutputError("the shard's ROOT file " + shardFile + " holds no tree " + name);
    std::vector<float> values(branches.size(), 0.f);
    for (std::size_t i = 0; i < branches.size(); ++i)
      if (tree->SetBranchAddress(branches[i].c_str(), &values[i]) != TTree::kMatch)
        throw OutputError("the tree " + name + " of " + shardFile + " has no float branch " + branches[i]);
    const std::size_t roadIndex = branches.size() - 1, eventIndex = 0;  // see withRoad; "event" first
    // One mark per road and tree, kept across calls, so the order is checked from shard to shard.
    // Starting at -1, events 4, 4, 7 pass, since an event may have several entries; a 5 after the
    // 7 throws.
    float& last = _lastShardEvent.try_emplace(road.name() + name, -1.f).first->second;
    Tree& target = particles ? *_particles : *_tracks;
    for (Long64_t entry = 0; entry < tree->GetEntries(); ++entry) {
      if (tree->GetEntry(entry) <= 0)
        throw OutputError("cannot read entry " + std::to_string(entry) + " of the tree " + name + " in " + shardFile);
      if (values[roadIndex] != code) continue;
      if (values[eventIndex] < last)
        throw OutputError("the shard " + shardFile + " holds event " + std::to_string(long(values[eventIndex])) +
                          " of the " + road.name() + " road after event " + std::to_string(long(last)) +
                          ": give the shards in event order");
      last = values[eventIndex];
      target.fill(values);
    }
  }
}

std::map<std::string, std::vector<double>> Output::readSummaryStates(const std::string& rootFile) {
  TFile file(rootFile.c_str(), "READ");
  if (file.IsZombie() || !file.IsOpen()) throw OutputError("cannot read the ROOT file " + rootFile);
  auto* tree = dynamic_cast<TTree*>(file.Get("summaryState"));
  if (tree == nullptr) throw OutputError("the ROOT file " + rootFile + " holds no tree summaryState");
  double road = 0, value = 0;
  if (tree->SetBranchAddress("road", &road) != TTree::kMatch ||
      tree->SetBranchAddress("value", &value) != TTree::kMatch)
    throw OutputError("the tree summaryState of " + rootFile + " has no double branches road and value");
  std::map<std::string, std::vector<double>> states;
  for (Long64_t entry = 0; entry < tree->GetEntries(); ++entry) {
    if (tree->GetEntry(entry) <= 0)
      throw OutputError("cannot read entry " + std::to_string(entry) + " of summaryState in " + rootFile);
    // Undoes the coding of addSummaryState(): 3 leaves a remainder of 1 and is at least 2, so it
    // becomes "vertex skipped".
    const std::string name = std::fmod(road, 2.) == 0. ? "forward" : "vertex";
    // Values keep their order in the file, which Performance::load() depends on. A record without
    // values left no entries, so its name is absent from the map.
    states[road >= 2. ? name + " skipped" : name].push_back(value);
  }
  return states;
}

// Makes one pass to collect the names and another to fill: rows {a: 1} and {b: 2} give branches a
// and b with entries (1, 0) and (0, 2).
void Output::writeSummaryTree(const std::string& name, const std::vector<Row>& rows) {
  std::set<std::string> names;
  for (const Row& row : rows)
    for (const auto& entry : row) names.insert(entry.first);
  const std::vector<std::string> branches(names.begin(), names.end());
  // A new TTree joins ROOT's current directory, which has to be this file and not, for instance,
  // one opened for a shard.
  _file->cd();
  auto* tree = new TTree(name.c_str(), "My tree");  // owned by the file
  std::vector<float> values(branches.size(), 0.f);
  for (std::size_t i = 0; i < branches.size(); ++i) tree->Branch(branches[i].c_str(), &values[i]);
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < branches.size(); ++i) {
      const auto it = row.find(branches[i]);
      values[i] = it != row.end() ? it->second : 0.f;
    }
    if (tree->Fill() < 0) throw OutputError("cannot write the tree " + name + ": " + _file->GetErrorText());
  }
  if (tree->Write("", TObject::kOverwrite) == 0)
    throw OutputError("cannot write the tree " + name + ": " + _file->GetErrorText());
}

void Output::writeSummaryState() {
  _file->cd();
  auto* tree = new TTree("summaryState", "saved summary of each road, to merge shards");  // owned by the file
  double road = 0, value = 0;
  // Baskets of 32,000 entries, not ROOT's 32,000 bytes: the state has a few
  // hundred thousand values, and each flushed basket costs a commit of the file.
  constexpr int kBasketBytes = 256000;
  tree->Branch("road", &road, kBasketBytes);
  tree->Branch("value", &value, kBasketBytes);
  for (const auto& [code, values] : _summaryState)
    for (const double v : values) {
      road = code;
      value = v;
      if (tree->Fill() < 0) throw OutputError("cannot write the tree summaryState: " + _file->GetErrorText());
    }
  if (tree->Write("", TObject::kOverwrite) == 0)
    throw OutputError("cannot write the tree summaryState: " + _file->GetErrorText());
}

void Output::close(std::ostream& log, int threads) {
  // Logged first, so the pictures are named even when there is no ROOT file or completing it
  // fails.
  for (const std::string& picture : pictures()) log << "picture of the first event: " << picture << "\n";
  if (!_file) return;
  // The last baskets and the summary's trees are compressed in parallel.
  std::optional<ROOTIO::PackingHelpers> helpers;
  // The calling thread counts as one of `threads`, hence one helper less; none is started if the
  // constructor left deferred compression off.
  if (_threads > 1 && threads > 1) helpers.emplace(threads - 1);
  _particles->write();
  _tracks->write();
  for (const auto& [name, rows] : _summaryTrees) writeSummaryTree(name, rows);
  if (!_summaryState.empty()) writeSummaryState();
  _file->Close();
  // The helpers are kept until Close() has returned, as it may still have baskets to compress.
  helpers.reset();
  // Close() reports no result, so the file's error bit tells of a failed write; it has to be read
  // before the file object is released.
  if (_file->TestBit(TFile::kWriteError))
    throw OutputError("cannot complete the ROOT file " + _rootFile + ": " + _file->GetErrorText());
  _file.reset();
  log << "ROOT file: " << _rootFile << " (trees \"particles\": " << _particles->entries()
      << " entries, \"tracks\": " << _tracks->entries() << " entries";
  for (const auto& [name, rows] : _summaryTrees) log << ", \"" << name << "\": " << rows.size();
  log << ")\n";
}

}  // namespace OrvexApp
