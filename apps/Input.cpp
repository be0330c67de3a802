/*
 * Chooses where one road's events come from and passes them on one at a time, writing each to the
 * hit output on the way if one is set. The constructor settles everything: it narrows the input to
 * the road's part, refuses one named for the other road, and sets up a ROOT reader, a CSV reader
 * or a simulator, then perhaps an output. After that next() draws from whichever was set up and
 * moves the event counter, from which describe() takes its count of written events. finish()
 * belongs after the last next(), since it closes the ROOT output.
 */
#include "Input.h"

#include <filesystem>
#include <system_error>

namespace OrvexApp {

namespace {

namespace fs = std::filesystem;

// The name must be longer than the ending, so ".root" alone is no hit file and cutting off five
// characters leaves a stem.
bool isRootFile(const std::string& name) { return name.size() > 5 && name.compare(name.size() - 5, 5, ".root") == 0; }

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* const kRoads[] = {"forward", "vertex"};

}  // namespace

std::string roadNamed(const std::string& input) {
  // Normalising first lets "csv/./forward" and "csv/forward" give the same last component. A
  // trailing slash leaves an empty file name, hence the step up to the parent path.
  fs::path path = fs::path(input).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();  // "csv/forward/"
  const std::string folder = path.filename().string();
  for (const std::string road : kRoads)
    if (isRootFile(input) ? endsWith(input, "-" + road + ".root") : folder == road) return road;
  return "";
}

namespace {

// The input of one road: the hit output of both roads (NAME.root for
// NAME-<road>.root, a folder holding <road>/) gives that road's part.
std::string inputOfRoad(const std::string& input, const std::string& road) {
  std::error_code ignored;
  // An existing file is taken as it is. Only when "hits.root" is absent and "hits-forward.root" is
  // a regular file does the forward road switch to the latter. If neither is there, the given name
  // comes back unchanged, so later errors speak of what the user typed.
  if (isRootFile(input)) {
    const std::string ofRoad = input.substr(0, input.size() - 5) + "-" + road + ".root";
    return !fs::exists(input, ignored) && fs::is_regular_file(ofRoad, ignored) ? ofRoad : input;
  }
  const fs::path ofRoad = fs::path(input) / road;
  return fs::is_directory(ofRoad, ignored) ? ofRoad.string() : input;
}

// Refuses an input whose name says it holds the other road's hits.
void checkRoad(const std::string& input, const std::string& road) {
  const std::string named = roadNamed(input);
  if (!named.empty() && named != road)
    throw InputError(input + " holds the " + named + " road's hits (as its name says), not the " + road +
                     " road's: run it with Job.road (--road) " + named);
}

// Refuses a folder that holds event files already: they would be mixed with this run's.
void checkEmptyEventFolder(const std::string& folder) {
  std::error_code error;
  // A failed open or step sets the error and ends the loop, and the check after the loop then
  // reports it, so an unreadable folder does not pass for an empty one.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.compare(0, 5, "event") == 0 && endsWith(name, ".csv"))
      throw InputError(folder + " already holds event files (" + name +
                       ", ...) of an earlier run, which would be mixed with this run's: write the hits to another "
                       "folder or remove them");
  }
  if (error) throw InputError(folder + ": the folder for the hit files cannot be read (" + error.message() + ")");
}

}  // namespace

EventSource::EventSource(const Options& options, const OrvexSim::Detector& detector, const HitMap& map,
                         const OrvexSim::EventContent& content, std::uint64_t seed, const std::string& road)
    : _detector(detector), _map(map), _content(content) {
  // The name is narrowed to the road before it is checked: a folder holding both roads has become
  // its "forward" part by then, while a direct "hits-vertex.root" is still refused for the forward
  // road.
  const std::string input = options.inputHits.empty() ? "" : inputOfRoad(options.inputHits, road);
  if (!input.empty()) checkRoad(input, road);
  if (isRootFile(input)) {
    _rootReader = std::make_unique<RootHitReader>(input, detector, map);
    _nEvents = _rootReader->numberOfEvents();
  } else if (!input.empty()) {
    _csvReader = std::make_unique<CsvEventReader>(input, detector, map);
    _nEvents = _csvReader->numberOfEvents();
  } else {
    _simulator = std::make_unique<OrvexSim::Simulator>(detector, options.simulation, seed);
    _nEvents = static_cast<std::size_t>(options.events);
    // Simulated events keep their run-wide numbers: with firstEvent 100 and 5 events, next() makes
    // events 100 to 104. The readers leave both counters at 0.
    _first = static_cast<std::size_t>(options.firstEvent);
    _next = _first;
  }
  if (isRootFile(options.outputHits)) {
    const std::string& name = options.outputHits;
    // Each road gets its own file: "hits.root" becomes "hits-forward.root", the name that
    // inputOfRoad looks for when "hits.root" is later given as input.
    _rootWriter = std::make_unique<RootHitWriter>(name.substr(0, name.size() - 5) + "-" + road + ".root", map);
  } else if (!options.outputHits.empty()) {
    _csvFolder = (fs::path(options.outputHits) / road).string();
    std::error_code error;
    fs::create_directories(_csvFolder, error);
    if (error) throw InputError(_csvFolder + ": the folder for the hit files cannot be made (" + error.message() + ")");
    // Making the folders succeeds for a folder that is there already, so its contents must be
    // looked at separately.
    checkEmptyEventFolder(_csvFolder);
  }
}

EventSource::~EventSource() = default;

bool EventSource::hasTruth() const {
  if (_csvReader) return _csvReader->hasTruth();
  if (_rootReader) return _rootReader->hasTruth();
  return true;
}

OrvexSim::Event EventSource::next() {
  // The counter moves before the event is made, so an event that throws is not tried again by the
  // next call. The same number picks the event and labels it in the output.
  const std::size_t i = _next++;
  OrvexSim::Event event = _csvReader    ? _csvReader->read(i)
                          : _rootReader ? _rootReader->read(i)
                                        : _simulator->simulateEvent(static_cast<std::uint64_t>(i), _content);
  if (!_csvFolder.empty()) writeCsvEvent(_csvFolder, i, event, _detector, _map);
  if (_rootWriter) _rootWriter->write(i, event);
  return event;
}

void EventSource::finish() {
  // CSV events were handed to their writer one by one in next(), so only the ROOT output has a
  // closing step.
  if (_rootWriter) _rootWriter->close();
}

std::string EventSource::describe() const {
  std::string text;
  const auto read = [&](const std::string& from, std::size_t unmapped) {
    text += "hits read from " + from + ": " + std::to_string(_nEvents) + " events" +
            (hasTruth() ? " with truth" : " without truth (found tracks only)") + ", " + std::to_string(unmapped) +
            " hits on layers the hit map does not name ignored\n";
  };
  if (_csvReader) read(_csvReader->folder(), _csvReader->unmappedHits());
  if (_rootReader) read(_rootReader->path(), _rootReader->unmappedHits());
  if (!_csvFolder.empty())
    text += "hits written to " + _csvFolder + "/event*-{hits,truth,particles}.csv (" + std::to_string(_next - _first) +
            " events)\n";
  if (_rootWriter)
    text += "hits written to " + _rootWriter->path() + " (trees hits, truth, particles; " +
            std::to_string(_next - _first) + " events)\n";
  return text;
}

}  // namespace OrvexApp
