#include "Output.h"

#include <algorithm>
#include <set>
#include <utility>

#include "Tools/OrvexMarlinCEDTools.h"
#include "Tools/OrvexMarlinTools.h"
#include "ced_cli.h"
#include "ced_picture.h"

namespace OrvexApp {

namespace {

float roadCode(const Road& road) { return road.name() == "forward" ? 0.f : 1.f; }

constexpr unsigned kHitColor = 0x404040;
constexpr unsigned kTrackColor = 0x30C030;

// Draws the finder's state of one event with the CED calls into two SVG
// pictures: the hits with every segment coloured and widened by its CA state,
// and the hits with the found tracks, each in its own colour.
class Picture : public EventObserver {
public:
  Picture(std::string base, std::string title, std::vector<std::string>& written)
      : _base(std::move(base)), _title(std::move(title)), _written(written) {}

  void observe(const Orvex::Automaton& automaton, const std::vector<Orvex::IHit*>& hits,
               const std::vector<Orvex::ITrack*>& chosen) override {
    ced_new_event();
    OrvexMarlin::drawAutomatonSegments(automaton);
    drawHits(hits);
    ced_send_event();
    std::vector<ced::LegendEntry> legend{{"hit", kHitColor, 2, ced::Mark::Dot}};
    for (int state = 0; state <= 7; ++state)
      legend.push_back({"segment, CA state " + std::to_string(state) + (state == 7 ? " and above" : ""),
                        unsigned(OrvexMarlin::segmentStateColor(state)), unsigned(state + 2)});
    write("-segments.svg", legend, ", segments reaching the IP by cellular-automaton state");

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
    ced::writeSVG(ced::recording(), path, legend, _title + what);
    _written.push_back(path);
  }

  std::string _base;
  std::string _title;
  std::vector<std::string>& _written;
};

std::set<std::string> branchesOf(const std::vector<Row>& rows) {
  std::set<std::string> names;
  for (const Row& row : rows)
    for (const auto& entry : row) names.insert(entry.first);
  return names;
}

}  // namespace

Output::Output(std::string rootFile, std::string pictureBase)
    : _rootFile(std::move(rootFile)), _pictureBase(std::move(pictureBase)) {}

std::unique_ptr<EventObserver> Output::pictureFor(const Road& road) {
  if (_pictureBase.empty()) return nullptr;
  return std::make_unique<Picture>(_pictureBase + "-" + road.name(),
                                   "orvex-tracking, " + road.name() + " road, first event", _pictures);
}

void Output::addRows(const Road& road, const std::vector<Row>& particleRows, const std::vector<Row>& trackRows) {
  for (Row row : particleRows) {
    row["road"] = roadCode(road);
    _particleRows.push_back(std::move(row));
  }
  for (Row row : trackRows) {
    row["road"] = roadCode(road);
    _trackRows.push_back(std::move(row));
  }
}

void Output::addSummaryTree(const std::string& name, const std::vector<Row>& rows) {
  auto tree = std::find_if(_summaryTrees.begin(), _summaryTrees.end(), [&](const auto& t) { return t.first == name; });
  if (tree == _summaryTrees.end()) tree = _summaryTrees.insert(tree, {name, {}});
  tree->second.insert(tree->second.end(), rows.begin(), rows.end());
}

void Output::write(std::ostream& log) {
  for (const std::string& picture : _pictures) log << "picture of the first event: " << picture << "\n";
  if (_rootFile.empty()) return;
  // One tree of the true particles, one of the chosen tracks (road 0 forward, 1 vertex).
  OrvexMarlin::setUpRootFile(_rootFile, "particles", branchesOf(_particleRows), true);
  OrvexMarlin::setUpRootFile(_rootFile, "tracks", branchesOf(_trackRows), false);
  OrvexMarlin::saveToRoot(_rootFile, "particles", _particleRows);
  OrvexMarlin::saveToRoot(_rootFile, "tracks", _trackRows);
  for (const auto& [name, rows] : _summaryTrees) {
    OrvexMarlin::setUpRootFile(_rootFile, name, branchesOf(rows), false);
    OrvexMarlin::saveToRoot(_rootFile, name, rows);
  }
  log << "ROOT file: " << _rootFile << " (trees \"particles\": " << _particleRows.size()
      << " entries, \"tracks\": " << _trackRows.size() << " entries";
  for (const auto& tree : _summaryTrees) log << ", \"" << tree.first << "\": " << tree.second.size();
  log << ")\n";
}

}  // namespace OrvexApp
